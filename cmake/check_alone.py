#!/usr/bin/env python3
"""Compiles every batched source file of a build on its own, with the flags of the batch that holds
it (from the build's compile_commands.json): a file that compiles only after a neighbour in its
batch has included what it needs, or declared or defined something for it, fails here, naming the
file, instead of on the day a file is added to or taken from its folder. The first file of a batch
is compiled as if alone by the build itself, and is not compiled again, unless the build compiles
its batch against the shared precompiled header (cmake/shared_headers.cmake) and the file's own
includes do not reach every file of that header: it could then use what only the header brings.
The same holds for a file the build compiles on its own against that header (the listener's, a
fuzzing harness).

Each file is compiled syntax-only, without debug information and sanitizers, which change nothing
of what a file must include: its templates are still instantiated and judged, and no code is made
for them, which is about half of such a compile. No compiler cache keeps a syntax-only run, so the
check keeps its own: a file that passed is not compiled again while its flags, the compiler and the
contents of every file it reaches are what they were (build/.../alone-passed, one empty file per
pass named by their digest).

Most of a file's compile is parsing the headers many files reach (the standard library, fmt, the
project's decimal and date types, the database pool, the JSON value tree and the readers and
writers over it, the route machinery) and instantiating the templates they use. Those are compiled
once per family of flags into precompiled headers, their templates instantiated there: a tree of
lists of the most reached headers (LEVELS), and headers of groups of files: among the files of each
folder, and across the folders among the files that take the same level, the files that
gain most from one header of everything they all reach (the standard library's headers, fmt's and
the JSON library's, the project's) get one, on the largest level they all reach; the
files a group leaves out make the next, and the groups are sought again once the files have taken
those found. A file is compiled against the largest such header whose files its own includes reach,
every one of them: it then sees no declaration it would not see alone, only meets some of them
sooner. A header fewer than FEWEST_USERS files take is left out, and so is a group's that saves its
files less than making it costs, one at a time, the weakest first. What this check judges is a
file's reliance on its neighbours, which such a header never holds; a header that leans on one its
includer brings only later is met only where a file reaching it is compiled without one: the first
file of each batch below the http layer, by the build itself, and here the files that reach no
level, which take none. Above the http layer every build (the tests', the optimised and the
shipped one) reads the same shared header first, so such a header is hidden alike in all of them,
and shows only where that header's list changes. The precompiled headers are made afresh in each
run that has a file to compile.

The libraries' files are checked; the tests' and the benches' only with --with-tests. A test
file costs twice a library file (each parses the test framework and the server's fixtures), and
all of them together would add about as much to a run with an empty cache as the sanitized build
of everything does.

Exits 1 when a file does not compile, 2 when the build's listing or compile commands cannot be
read or leave a listed file without a command, so a check that cannot run never passes.

    check_alone.py BUILD_DIR [JOBS] [--with-tests]
"""

import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

INCLUDE = re.compile(r'^#include "([^"]+)"$')


def arguments_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# What only the objects' code depends on, left out of the compile alone.
# A shared library's export macro is named after its target, which would give every library a
# family of its own; nothing in the tree reads it.
LEFT_OUT = re.compile(r"^(-g|-g[a-z-]+|-fsanitize.*|-fno-sanitize.*|-fno-omit-frame-pointer|-D\w+_EXPORTS)$")
# The headers precompiled, a tree of lists: each extends its parent's (named second). They name
# the project's headers most files reach, which bring the standard library's and the others'
# they need: the decimal and date types nearly every file, the database pool most, then the JSON
# readers and writers, the route machinery every route file reaches and the repository helpers
# every store. Groups of files that reach more of the same headers add their own on a level (see
# precompiled_headers). The levels in WHOLE are made whole, every other header on the nearest of
# them it extends, so only what it adds is parsed for it; never deeper, for clang 16 crashes on
# files read against a chain of them.
# The build's own shared precompiled header (cmake/shared_headers.cmake) holds the levels core to
# routes.
LEVELS = (
    ("core", None, ('"core/decimal.hpp"', '"core/date.hpp"')),
    ("pool", "core", ('"core/domain_error.hpp"', '"sql/pool.hpp"')),
    ("json", "pool", ('"json/record.hpp"', '"json/reader.hpp"', '"formats/book_enumerations.hpp"',
                      '"json/output.hpp"', '"json/encode.hpp"', '"json/decode.hpp"')),
    ("routes", "json", ('"http/error.hpp"', '"http/lib.hpp"')),
    ("store", "pool", ('"sql/repository_support.hpp"',)),
)
WHOLE = ("core", "json")
# A precompiled header made for fewer files than this costs more than it saves.
FEWEST_USERS = 2
# A group's own precompiled header must add at least this much (bytes of the headers it adds).
FEWEST_BYTES = 20000
# How often the groups are sought again among the places as they take the headers found so far.
GROUP_ROUNDS = 3


def shared_header_of(entry):
    """The header the build precompiled for the batch of `entry` (CMake's cmake_pch.hxx), or None."""
    given = arguments_of(entry)
    for index in range(len(given) - 3):
        if given[index:index + 3] == ["-Xclang", "-include", "-Xclang"]:
            return os.path.normpath(os.path.join(entry["directory"], given[index + 3]))
        if given[index] == "-include" and given[index + 1].endswith("cmake_pch.hxx"):
            return os.path.normpath(os.path.join(entry["directory"], given[index + 1]))
    return None


def alone(entry, source):
    """The command that compiles `source` alone, syntax-only, with the flags of `entry` less the
    build's precompiled header, which brings what the file may not include."""
    given = arguments_of(entry)
    kept = []
    index = 0
    while index < len(given):
        argument = given[index]
        if argument in ("-o", "-c", "-MF", "-MT", "-MQ"):
            index += 2
            continue
        if argument == "-Xclang" and given[index + 1:index + 2] in (["-include-pch"], ["-include"]):
            index += 4
            continue
        if argument == "-include" and given[index + 1:index + 2] and given[index + 1].endswith("cmake_pch.hxx"):
            index += 2
            continue
        if argument == "-Winvalid-pch":
            index += 1
            continue
        if argument.startswith("-D"):
            # A value naming the checkout (the tests' CORVANTA_SOURCE_DIR) would make every clone's
            # pass differ; nothing is run, so any path does.
            argument = argument.replace(CHECKOUT, "/checkout")
        if argument not in ("-MD", "-MMD") and not LEFT_OUT.match(argument):
            kept.append(argument)
        index += 1
    return kept + ["-fsyntax-only", source]


def flags_of(arguments):
    """A compile command without its input (the last two arguments alone() gives)."""
    return arguments[:-2]


def digest_of(arguments, files, contents):
    """What a pass depends on: the compiler's own file, the flags, and the path and contents of
    every file reached (`contents` keeps each file's digest across the run). None when a file
    cannot be read."""
    whole = hashlib.sha256()
    try:
        compiler = shutil.which(arguments[0]) or arguments[0]
        state = os.stat(os.path.realpath(compiler))
        whole.update(f"{os.path.realpath(compiler)} {state.st_size} {state.st_mtime_ns}\0".encode())
        whole.update("\0".join(arguments).encode() + b"\0\0")
        for name in sorted(files):
            if name not in contents:
                with open(name, "rb") as text:
                    contents[name] = hashlib.sha256(text.read()).hexdigest()
            whole.update(f"{name}\0{contents[name]}\0".encode())
    except OSError:
        return None
    return whole.hexdigest()


def family_of(arguments):
    """What a precompiled header and the files compiled against it must share: the flags but the
    search paths, which only decide where the headers are found (the files they reach are compared
    by path). Macros named once each, and -pthread, are taken in any order: the compiler defines
    them all before it reads a line, and compares a precompiled header's with a file's as a set."""
    kept = []
    index = 0
    while index < len(arguments):
        if arguments[index] in ("-I", "-isystem", "-iquote"):
            index += 2
            continue
        if not arguments[index].startswith("-I"):
            kept.append(arguments[index])
        index += 1
    defined = [argument for argument in kept if argument.startswith("-D") or argument == "-pthread"]
    names = [argument[2:].split("=", 1)[0] for argument in defined if argument != "-pthread"]
    if len(set(names)) == len(names) and not any(argument in ("-D", "-U") or argument.startswith("-U")
                                                 for argument in kept):
        kept = [argument for argument in kept if argument not in defined] + sorted(defined)
    return tuple(kept)


def reached(directory, flags, source):
    """The real path of every file `source` reaches through its includes; None when the
    preprocessor cannot tell (the compile then says why)."""
    done = subprocess.run(flags + ["-M", "-MT", "reached", source], cwd=directory, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, text=True, check=False)
    if done.returncode != 0:
        return None
    names = done.stdout.replace("\\\n", " ").split()[1:]
    return {os.path.realpath(os.path.join(directory, name)) for name in names}


def precompile(directory, flags, header, anchor):
    """Makes `header`.pch, on `anchor`.pch where there is one; whether it could be made."""
    on = ["-include-pch", anchor + ".pch"] if anchor else []
    done = subprocess.run(flags + on + ["-fno-crash-diagnostics", "-x", "c++-header", header, "-Xclang",
                                        "-fpch-instantiate-templates",
                                        "-Xclang", "-fno-pch-timestamp", "-o", header + ".pch"],
                          cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return done.returncode == 0


class Precompiled:
    """A precompiled header to be: its path, the one whose lines it extends, its include lines, the
    places it is read through (`members`), the family of flags it is made for (`number`), and once
    read, the files it reaches, their size and the place whose flags make it; whether it is made
    whole, whether it is a group's (made on a level, never extended) and what making it costs in
    bytes parsed beyond the header it is made on (`cost`)."""

    def __init__(self, header, parent, lines, members, number, whole=False):
        self.header, self.parent, self.lines, self.members, self.whole = header, parent, lines, members, whole
        self.number, self.group, self.cost = number, False, 0
        self.files, self.weight, self.model, self.made = None, 0, None, False
        with open(header, "w", encoding="utf-8") as text:
            text.write("".join(line + "\n" for line in lines))


STANDARD_HEADER = re.compile(r"/include/c\+\+/[0-9]+/([a-z_]+)$")
PUBLIC_HEADER = re.compile(r"/usr/include/((fmt/(core|format|chrono|ranges)\.h)|nlohmann/json\.hpp)$")


def includable(files, sources):
    """The include lines that name `files` which a source may include itself: the standard
    library's headers, fmt's and the JSON library's own, and the project's (by their path)."""
    lines = [f"#include <{match.group(1)}>" for match in map(STANDARD_HEADER.search, sorted(files)) if match]
    lines += [f"#include <{match.group(1)}>" for match in map(PUBLIC_HEADER.search, sorted(files)) if match]
    lines += [f'#include "{file}"' for file in sorted(files)
              if file.startswith(sources) and file.endswith((".hpp", ".h"))]
    return tuple(lines)


def shared_group(places, reach, weight, held):
    """The places that would gain the most from one header of all they share: all of them, less
    each whose leaving lets the rest share more, while that gains more than it loses. What a place
    gains is the size of what the header holds beyond what it already takes (`held`, the size of
    the header it takes), less one parse of it for its making. The group and what its places all
    reach."""
    group = list(places)
    counts = {}
    for place in group:
        for name in reach[place]:
            counts[name] = counts.get(name, 0) + 1
    common = {name for name, count in counts.items() if count == len(group)}
    holding = sum(held[place] for place in group)
    while len(group) > FEWEST_USERS:
        # Leaving one out adds to what the rest share only the files all the others reach.
        near = [name for name, count in counts.items() if count == len(group) - 1]
        size = weight(common)
        best = ((len(group) - 1) * size - holding, None, None)
        for left_out in group:
            gained = [name for name in near if name not in reach[left_out]]
            value = (len(group) - 2) * (size + weight(gained)) - holding + held[left_out]
            if value > best[0]:
                best = (value, left_out, gained)
        if best[1] is None:
            break
        group.remove(best[1])
        holding -= held[best[1]]
        for name in reach[best[1]]:
            counts[name] -= 1
        common.update(best[2])
    return group, common


def precompiled_headers(work, reach, folder, pool):
    """For each place in `work` compiled against a precompiled header, that header's path (its
    .pch made), for the others none. Made only where the compiler is clang.

    Each family of flags gets the tree of LEVELS, and each group of places (see shared_group) of a
    folder, or of all that take the same level, the largest level they all reach with every
    header they all reach as well (a group that reaches no level gets none). A place takes the
    largest header (in bytes of the files reached) whose files its own includes reach, every one of
    them."""
    if not work or "clang" not in os.path.basename(work[0][2][0]):
        return [None] * len(work)
    families = {}
    for place, (_, _, arguments) in enumerate(work):
        if reach[place] is not None:
            families.setdefault(family_of(flags_of(arguments)), []).append(place)
    # Made afresh: the headers of an earlier run, under names this one may not use, go.
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder, exist_ok=True)
    sizes = {}

    def anchor_of(candidate):
        # The header `candidate` is made on: the nearest whole one it extends, none if it is whole.
        anchor = None if candidate.whole else candidate.parent
        while anchor is not None and not anchor.whole:
            anchor = anchor.parent
        return anchor

    def weight(files):
        for name in files:
            if name not in sizes:
                try:
                    sizes[name] = os.path.getsize(name)
                except OSError:
                    sizes[name] = 0
        return sum(sizes[name] for name in files)

    def read(candidate):
        # Read through the flags of a member that reaches the header's files, so they are found
        # where that member finds them; tried on the few members that reach each file it names.
        names = [line.split(" ", 1)[1][1:-1] for line in candidate.lines]
        tried = 0
        for place in candidate.members:
            if tried == 3:
                break
            if not all(any(file == name or file.endswith(os.sep + name) for file in reach[place]) for name in names):
                continue
            tried += 1
            source, directory, arguments = work[place]
            files = reached(directory, flags_of(arguments), candidate.header)
            if files is not None:
                files.discard(os.path.realpath(candidate.header))
                if files <= reach[place]:
                    return files, place
        return None, None

    def read_all(candidates):
        for candidate, (files, model) in zip(candidates, pool.map(read, candidates)):
            if files is not None and (candidate.parent is None or candidate.parent.files is not None):
                candidate.files, candidate.weight, candidate.model = files, weight(files), model

    def fits(candidate, place):
        return candidate.files is not None and candidate.files <= reach[place]

    levels = []
    family_of_place = {}
    for number, members in enumerate(families.values()):
        named = {}
        for place in members:
            family_of_place[place] = number
        for level, parent, names in LEVELS:
            lines = (named[parent].lines if parent else ()) + tuple(f"#include {header}" for header in names)
            named[level] = Precompiled(os.path.join(folder, f"family_{number}_{level}.hpp"), named.get(parent), lines,
                                       members, number, level in WHOLE)
            levels.append((number, named[level]))
    read_all([candidate for _, candidate in levels])

    def choose(active):
        # Each place takes the largest header it reaches. A header fewer than FEWEST_USERS take is
        # left out, and so is a group's that saves its takers less than making it costs (the bytes
        # of what it adds to the one it is made on), its places taking the next largest.
        fitting = {place: sorted((candidate for candidate in active if candidate.number == family_of_place[place]
                                  and fits(candidate, place)), key=lambda candidate: -candidate.weight)
                   for place in family_of_place}
        while True:
            chosen, users, saved = {}, {}, {}
            for place, candidates in fitting.items():
                if candidates:
                    chosen[place] = candidates[0]
                    users[id(candidates[0])] = users.get(id(candidates[0]), 0) + 1
                    saved[id(candidates[0])] = saved.get(id(candidates[0]), 0) + candidates[0].weight - (
                        candidates[1].weight if len(candidates) > 1 else 0)
            # One at a time, the weakest first: its places may make another strong enough.
            weak = [(users.get(id(candidate), 0) >= FEWEST_USERS, saved.get(id(candidate), 0) - candidate.cost,
                     index) for index, candidate in enumerate(active)
                    if users.get(id(candidate), 0) < FEWEST_USERS or
                    (candidate.group and saved.get(id(candidate), 0) < candidate.cost)]
            if not weak:
                return chosen, active
            weak = {id(active[min(weak)[2]])}
            active = [candidate for candidate in active if id(candidate) not in weak]
            fitting = {place: [candidate for candidate in candidates if id(candidate) not in weak]
                       for place, candidates in fitting.items()}

    chosen, active = choose([candidate for _, candidate in levels if candidate.files is not None])

    # Groups of files that all reach more than the level they take, or that take none: in each
    # folder, and across the folders among the files that take the same level, each group's header
    # the largest level they all reach (none if they reach none) with every header they all reach
    # as well; the files left out of one group make the next.
    sources = os.path.join(CHECKOUT, "src") + os.sep
    added = {}
    for _ in range(GROUP_ROUNDS):
        pools = {}
        for place, number in family_of_place.items():
            pools.setdefault((number, "folder", os.path.dirname(work[place][0])), []).append(place)
            # A place that takes no level has none to make a group's header on.
            if place in chosen:
                pools.setdefault((number, "level", chosen[place].header), []).append(place)
        held = {place: chosen[place].weight if place in chosen else 0 for place in family_of_place}
        fresh = []
        for (number, _, _), places in sorted(pools.items()):
            while len(places) >= FEWEST_USERS:
                group, common = shared_group(places, reach, weight, held)
                places = [place for place in places if place not in group]
                bases = [candidate for candidate in active if candidate.number == number and
                         not candidate.group and candidate.files <= common]
                if not bases:
                    # Files that reach no level stay without a header: compiled with none, they are
                    # where a header that leans on one its includer brings later shows.
                    continue
                base = max(bases, key=lambda candidate: candidate.weight)
                own = common - base.files
                if weight(own) < FEWEST_BYTES:
                    continue
                lines = base.lines + includable(own, sources)
                if (number, lines) not in added:
                    added[number, lines] = Precompiled(
                        os.path.join(folder, f"family_{number}_group_{len(added)}.hpp"), base, lines, group, number)
                    added[number, lines].group = True
                    fresh.append(added[number, lines])
        read_all(fresh)
        for candidate in fresh:
            if candidate.files is not None:
                anchor = anchor_of(candidate)
                candidate.cost = candidate.weight - (anchor.weight if anchor else 0)
        chosen, active = choose(active + [candidate for candidate in fresh if candidate.files is not None])

    # The whole ones first, then those made on them.
    to_make = {}
    for candidate in chosen.values():
        to_make[id(candidate)] = candidate
        anchor = anchor_of(candidate)
        if anchor is not None:
            to_make[id(anchor)] = anchor

    def make(candidate):
        _, directory, arguments = work[candidate.model]
        anchor = anchor_of(candidate)
        if anchor is None or anchor.made:
            candidate.made = precompile(directory, flags_of(arguments), candidate.header,
                                        anchor.header if anchor else None)

    list(pool.map(make, [candidate for candidate in to_make.values() if anchor_of(candidate) is None]))
    list(pool.map(make, [candidate for candidate in to_make.values() if anchor_of(candidate) is not None]))
    headers = []
    for place in range(len(work)):
        candidate = chosen.get(place)
        while candidate is not None and not (candidate.made and fits(candidate, place)):
            candidate = candidate.parent
        headers.append(candidate.header if candidate is not None else None)
    return headers


def check(directory, arguments, header):
    """Compiles, against `header`.pch where there is one; a compiler that crashes reading it is
    run again without it, so that only the file's own faults fail it."""
    started = time.monotonic()
    given = arguments
    if header:
        given = flags_of(arguments) + ["-include-pch", header + ".pch", "-fno-crash-diagnostics"] + arguments[-2:]
    done = subprocess.run(given, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                          check=False)
    if header and done.returncode != 0 and (done.returncode > 128 or "Stack dump:" in done.stdout):
        done = subprocess.run(arguments, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              text=True, check=False)
    return done.returncode, done.stdout, time.monotonic() - started


def main(given):
    with_tests = "--with-tests" in given
    given = [argument for argument in given if argument != "--with-tests"]
    if not 1 <= len(given) <= 2 or not all(re.fullmatch(r"[0-9]+", jobs) for jobs in given[1:]):
        print(__doc__, file=sys.stderr)
        return 2
    build = os.path.abspath(given[0])
    jobs = max(1, int(given[1])) if len(given) == 2 else os.cpu_count() or 1
    # The benches are compiled in the test build as well, and like the tests ship nowhere.
    tests = tuple(os.path.join(CHECKOUT, folder) + os.sep for folder in ("tests", "bench"))
    listing = os.path.join(build, "generated", "batched_files.txt")
    try:
        with open(listing, encoding="utf-8") as text:
            listed = [line.split(" ", 1)[1] for line in text.read().splitlines() if line.strip()]
        with open(os.path.join(build, "compile_commands.json"), encoding="utf-8") as text:
            commands = json.load(text)
    except (OSError, ValueError, IndexError) as error:
        print(f"cannot read the build's listing or compile commands in {build}: {error}", file=sys.stderr)
        return 2
    if not listed:
        print(f"{listing} names no sources", file=sys.stderr)
        return 2

    # Each source's command: its batch's, read from the batch's includes, or its own.
    command_of = {}
    follows = {}  # whether a file follows another in its batch
    for entry in commands:
        path = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        command_of.setdefault(path, entry)
        if f"{os.sep}batches{os.sep}" in path and path.startswith(build + os.sep):
            with open(path, encoding="utf-8") as batch:
                included = [INCLUDE.match(line) for line in batch.read().splitlines() if line.strip()]
            if not all(included):
                print(f"unreadable batch {path}", file=sys.stderr)
                return 2
            for place, match in enumerate(included):
                source = os.path.normpath(os.path.join(os.path.dirname(path), match.group(1)))
                command_of[source] = entry
                follows[source] = place > 0

    work = []
    firsts = []  # first files of batches compiled against the build's shared header, and that header
    for source in listed:
        source = os.path.normpath(source)
        if source not in command_of:
            print(f"no compile command holds {source}", file=sys.stderr)
            return 2
        if not with_tests and source.startswith(tests):
            continue
        entry = command_of[source]
        if follows.get(source, False):
            work.append((source, entry["directory"], alone(entry, source)))
        elif source in follows and (header := shared_header_of(entry)):
            firsts.append(((source, entry["directory"], alone(entry, source)), header))
    # The files the build compiles on their own against that header (the listener's, the fuzzing
    # harnesses) are judged as first files are; not the empty source every library holds, nor the
    # sources the build writes itself.
    empty = os.path.join(CHECKOUT, "cmake", "empty.cpp")
    taken = {item[0] for item, _ in firsts}
    for entry in commands:
        source = os.path.normpath(os.path.join(entry["directory"], entry["file"]))
        header = shared_header_of(entry)
        if (not header or source in follows or source in taken or source == empty or
                source.startswith(build + os.sep) or (not with_tests and source.startswith(tests))):
            continue
        taken.add(source)
        firsts.append(((source, entry["directory"], alone(entry, source)), header))

    started = time.monotonic()
    failures = []
    slowest = (0.0, "")
    passed = os.path.join(build, "alone-passed")
    os.makedirs(passed, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        reach = list(pool.map(lambda item: reached(item[1], flags_of(item[2]), item[0]), work))
        # A first file whose own includes reach every file of its batch's shared header sees no
        # declaration there it would not see alone: the build compiled it as if alone. One that
        # does not (or whose reach cannot be read) is compiled alone like the rest.
        def header_reach(first):
            # What the shared header reaches, read through the flags of one file compiled against it.
            (_, directory, arguments), header = first
            files = reached(directory, flags_of(arguments), header)
            if files is not None:
                files.discard(os.path.realpath(header))
            return header, files

        one_of_each = {first[1]: first for first in firsts}
        shared_reach = dict(pool.map(header_reach, one_of_each.values()))
        first_reach = list(pool.map(lambda first: reached(first[0][1], flags_of(first[0][2]), first[0][0]), firsts))
        for (item, header), files in zip(firsts, first_reach):
            if files is None or shared_reach[header] is None or not shared_reach[header] <= files:
                work.append(item)
                reach.append(files)
        contents = {}
        digests = [digest_of(arguments, files, contents) if files is not None else None
                   for (_, _, arguments), files in zip(work, reach)]
        kept = [digest is not None and os.path.exists(os.path.join(passed, digest)) for digest in digests]
        left = [place for place in range(len(work)) if not kept[place]]
        headers = precompiled_headers([work[place] for place in left], [reach[place] for place in left],
                                      os.path.join(build, "alone-precompiled"), pool)
        running = {}
        for place, header in zip(left, headers):
            source, directory, arguments = work[place]
            running[pool.submit(check, directory, arguments, header)] = place
        for done in concurrent.futures.as_completed(running):
            code, output, seconds = done.result()
            place = running[done]
            if seconds > slowest[0]:
                slowest = (seconds, work[place][0])
            if code != 0:
                failures.append((work[place][0], output))
            elif digests[place] is not None:
                with open(os.path.join(passed, digests[place]), "w", encoding="utf-8"):
                    pass
    for source, output in sorted(failures):
        print(f"{source} does not compile alone:\n{output}")
    print(f"{len(work)} files compiled alone ({len(work) - len(left)} unchanged since they passed, "
          f"{sum(1 for header in headers if header)} against a precompiled header) in "
          f"{time.monotonic() - started:.0f} s on {jobs} jobs "
          f"(slowest {slowest[0]:.1f} s, {os.path.relpath(slowest[1], build) if slowest[1] else '-'})")
    if failures:
        print(f"{len(failures)} files lean on a neighbour's or the shared header's includes: include what each uses")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
