#!/usr/bin/env python3
"""Compiles every batched source file of a build on its own, with the flags of the batch that holds
it (from the build's compile_commands.json): a file that compiles only after a neighbour in its
batch has included what it needs, or declared or defined something for it, fails here, naming the
file, instead of on the day a file is added to or taken from its folder. The first file of a batch
is compiled as if alone by the build itself, and is not compiled again.

The objects are thrown away. They are compiled without debug information and sanitizers, which
change nothing of what a file must include, and through the compiler cache when there is one: a
syntax-only run costs as much as such a compile and no cache keeps it, while an unchanged file is
then answered from the cache in a moment.

The libraries' files are checked; the tests' only with --with-tests. A test file costs twice a
library file (each parses the test framework and the server's fixtures), and all of them together
would add about as much to a run with an empty cache as the sanitized build of everything does.

Exits 1 when a file does not compile, 2 when the build's listing or compile commands cannot be
read or leave a listed file without a command, so a check that cannot run never passes.

    check_alone.py BUILD_DIR [JOBS] [--with-tests]
"""

import concurrent.futures
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

INCLUDE = re.compile(r'^#include "([^"]+)"$')


def arguments_of(entry):
    if "arguments" in entry:
        return list(entry["arguments"])
    return shlex.split(entry["command"])


CHECKOUT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# What only the objects' code depends on, left out of the compile alone.
LEFT_OUT = re.compile(r"^(-g|-fsanitize.*|-fno-sanitize.*|-fno-omit-frame-pointer)$")


def alone(entry, source, objects, launcher):
    """The command that compiles `source` alone with the flags of `entry`, into a file of `objects`."""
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
            # compile differ for the cache; the objects are thrown away, so any path does.
            argument = argument.replace(CHECKOUT, "/checkout")
        if argument not in ("-MD", "-MMD") and not LEFT_OUT.match(argument):
            kept.append(argument)
        index += 1
    if launcher and os.path.basename(kept[0]) != "ccache":
        kept.insert(0, launcher)
    handle, output = tempfile.mkstemp(suffix=".o", dir=objects)
    os.close(handle)
    return kept + ["-c", source, "-o", output]


def check(directory, arguments):
    started = time.monotonic()
    done = subprocess.run(arguments, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, check=False)
    if os.path.exists(arguments[-1]):
        os.remove(arguments[-1])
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

    objects = tempfile.mkdtemp(prefix="alone-", dir=build)
    launcher = shutil.which("ccache")
    work = []
    for source in listed:
        source = os.path.normpath(source)
        if source not in command_of:
            print(f"no compile command holds {source}", file=sys.stderr)
            return 2
        if follows.get(source, False) and (with_tests or not source.startswith(tests)):
            entry = command_of[source]
            work.append((source, entry["directory"], alone(entry, source, objects, launcher)))

    started = time.monotonic()
    failures = []
    slowest = (0.0, "")
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        running = {pool.submit(check, directory, arguments): source for source, directory, arguments in work}
        for done in concurrent.futures.as_completed(running):
            code, output, seconds = done.result()
            if seconds > slowest[0]:
                slowest = (seconds, running[done])
            if code != 0:
                failures.append((running[done], output))
    shutil.rmtree(objects, ignore_errors=True)
    for source, output in sorted(failures):
        print(f"{source} does not compile alone:\n{output}")
    print(f"{len(work)} files of batches compiled alone in {time.monotonic() - started:.0f} s "
          f"on {jobs} jobs (slowest {slowest[0]:.1f} s, {os.path.relpath(slowest[1], build) if slowest[1] else '-'})")
    if failures:
        print(f"{len(failures)} files lean on a neighbour's includes: include what each uses")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
