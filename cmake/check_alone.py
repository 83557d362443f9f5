#!/usr/bin/env python3
"""Compiles every batched source file of a build on its own, with the flags of the batch that holds
it (from the build's compile_commands.json): a file that compiles only after a neighbour in its
batch has included what it needs, or declared or defined something for it, fails here, naming the
file, instead of on the day a file is added to or taken from its folder. The first file of a batch
is compiled as if alone by the build itself, and is not compiled again.

Each file is compiled syntax-only, without debug information and sanitizers, which change nothing
of what a file must include: its templates are still instantiated and judged, and no code is made
for them, which is about half of such a compile. No compiler cache keeps a syntax-only run, so the
check keeps its own: a file that passed is not compiled again while its flags, the compiler and the
contents of every file it reaches are what they were (build/.../alone-passed, one empty file per
pass named by their digest).

Most of a file's compile is parsing the headers nearly every file reaches (the standard library,
fmt, the JSON value tree and the readers and writers over it) and instantiating the templates
they use. Those are compiled once per family of flags into a precompiled header, its templates
instantiated there, and a file is compiled against the largest such header whose files its own
includes reach, every one of them: it then sees no declaration it would not see alone, only
meets some of them sooner. A file that does not reach them all is compiled without one. The
precompiled headers are made afresh in each run that has a file to compile.

The libraries' files are checked; the tests' only with --with-tests. A test file costs twice a
library file (each parses the test framework and the server's fixtures), and all of them together
would add about as much to a run with an empty cache as the sanitized build of everything does.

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
# The headers precompiled, in lists that each extend the one before: the largest list whose files
# a source reaches is the one it is compiled against.
_STANDARD = ("<algorithm>", "<chrono>", "<filesystem>", "<functional>", "<map>", "<memory>", "<optional>",
             "<string>", "<vector>", "<fmt/format.h>")
_JSON = _STANDARD + ("<nlohmann/json.hpp>", '"json/output.hpp"', '"json/encode.hpp"', '"json/record.hpp"',
                     '"json/decode.hpp"')
PRECOMPILED = (_STANDARD, _JSON, _JSON + ('"sql/pool.hpp"',))
# A precompiled header made for fewer files than this costs more than it saves.
FEWEST_USERS = 3


def alone(entry, source):
    """The command that compiles `source` alone, syntax-only, with the flags of `entry`."""
    given = arguments_of(entry)
    kept = []
    index = 0
    while index < len(given):
        argument = given[index]
        if argument in ("-o", "-c", "-MF", "-MT", "-MQ"):
            index += 2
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
    by path)."""
    kept = []
    index = 0
    while index < len(arguments):
        if arguments[index] in ("-I", "-isystem", "-iquote"):
            index += 2
            continue
        if not arguments[index].startswith("-I"):
            kept.append(arguments[index])
        index += 1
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


def precompile(directory, flags, header):
    """Makes `header`.pch; whether it could be made."""
    done = subprocess.run(flags + ["-x", "c++-header", header, "-Xclang", "-fpch-instantiate-templates", "-Xclang",
                                   "-fno-pch-timestamp", "-o", header + ".pch"],
                          cwd=directory, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
    return done.returncode == 0


def precompiled_headers(work, reach, folder, pool):
    """For each place in `work` compiled against a precompiled header, that header's path (its
    .pch made), for the others none. Made only where the compiler is clang."""
    if not work or "clang" not in os.path.basename(work[0][2][0]):
        return [None] * len(work)
    families = {}
    for place, (_, _, arguments) in enumerate(work):
        if reach[place] is not None:
            families.setdefault(family_of(flags_of(arguments)), []).append(place)
    os.makedirs(folder, exist_ok=True)
    candidates = []
    for number, members in enumerate(families.values()):
        for level, names in enumerate(PRECOMPILED):
            header = os.path.join(folder, f"family_{number}_{level}.hpp")
            with open(header, "w", encoding="utf-8") as text:
                text.write("".join(f"#include {name}\n" for name in names))
            candidates.append((header, members))

    def reach_of(candidate):
        # Read through the flags of a member that reaches the header's files, so they are found
        # where that member finds them.
        header, members = candidate
        for place in members:
            source, directory, arguments = work[place]
            files = reached(directory, flags_of(arguments), header)
            if files is not None:
                files.discard(os.path.realpath(header))
                if files <= reach[place]:
                    return files, place
        return None, None

    chosen = [None] * len(work)
    to_make = []
    for (header, members), (files, model) in zip(candidates, pool.map(reach_of, candidates)):
        users = [place for place in members if files is not None and files <= reach[place]]
        if len(users) < FEWEST_USERS:
            continue
        to_make.append((header, model))
        for place in users:
            chosen[place] = header  # a later list reaches more and takes its users over

    def make(item):
        header, model = item
        _, directory, arguments = work[model]
        return header if precompile(directory, flags_of(arguments), header) else None

    made = set(pool.map(make, to_make))
    return [header if header in made else None for header in chosen]


def check(directory, arguments):
    started = time.monotonic()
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
    tests = os.path.join(CHECKOUT, "tests") + os.sep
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
    for source in listed:
        source = os.path.normpath(source)
        if source not in command_of:
            print(f"no compile command holds {source}", file=sys.stderr)
            return 2
        if follows.get(source, False) and (with_tests or not source.startswith(tests)):
            entry = command_of[source]
            work.append((source, entry["directory"], alone(entry, source)))

    started = time.monotonic()
    failures = []
    slowest = (0.0, "")
    passed = os.path.join(build, "alone-passed")
    os.makedirs(passed, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        reach = list(pool.map(lambda item: reached(item[1], flags_of(item[2]), item[0]), work))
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
            if header is not None:
                arguments = flags_of(arguments) + ["-include-pch", header + ".pch"] + arguments[-2:]
            running[pool.submit(check, directory, arguments)] = place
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
    print(f"{len(work)} files of batches compiled alone ({len(work) - len(left)} unchanged since they passed, "
          f"{sum(1 for header in headers if header)} against a precompiled header) in "
          f"{time.monotonic() - started:.0f} s on {jobs} jobs "
          f"(slowest {slowest[0]:.1f} s, {os.path.relpath(slowest[1], build) if slowest[1] else '-'})")
    if failures:
        print(f"{len(failures)} files lean on a neighbour's includes: include what each uses")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
