# Two entry points: `make run` builds and starts the server, `make test` builds and runs every test.
JOBS ?= $(shell nproc)
RELEASE := build/release
CHECK := build/check
# The optimised build that `make test` checks for warnings is the one the benchmarks run from.
OPTIMISED := build/bench
FUZZ := build/fuzz
# The tests run sanitized, against the areas and modules as shared libraries (CMakeLists.txt).
# clang compiles them, so the same build holds the fuzzing harnesses, on the tests' libraries: the
# library code is compiled once for both, and g++ compiles it once more, optimised, below.
CLANG := -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16
# The sanitizers' reports name each frame's file and line, which line tables alone carry; the full
# debug information (types, variables) costs a tenth of the build and no check reads it.
CHECK_OPTIONS := -DCMAKE_BUILD_TYPE=Debug $(CLANG) -DCORVANTA_SANITIZE=ON -DCORVANTA_SHARED=ON -DCORVANTA_FUZZ=ON \
	-DCORVANTA_BENCH=ON -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only
FUZZ_SECONDS ?= 60
# A third of the tests' time goes to waiting on their servers, sockets and disk: with half as many
# tests again as there are cores, the cores stay busy.
TEST_JOBS ?= $(shell echo $$(( $(JOBS) * 3 / 2 )))
# The tests keep their databases, uploads and spools (TMPDIR) in a folder of their own, in memory
# where /dev/shm is writable, lets programs run (some tests write one and run it) and has 4 GB
# free (a run holds under 300 MB at its peak): on a disk the syncs each commit asks for cost about
# a tenth of the tests' CPU time, and no test reads what a sync changes. Elsewhere the folder is
# made where TMPDIR points. Open to be passed through, as a test's mail server and the tests that
# act as another user reach their own folders in it. Removed after the run, or when it is stopped.
TEST_TMP_ROOT ?= $(abspath $(shell [ -w /dev/shm ] && \
	! grep -qs ' /dev/shm [^ ]* [^ ]*noexec' /proc/mounts && [ "$$(df -Pk /dev/shm 2>/dev/null | awk 'NR == 2 { print $$4 }')" -ge 4194304 ] 2>/dev/null \
	&& echo /dev/shm || echo $${TMPDIR:-/tmp}))
# One compiler cache serves every checkout of the tree (CI builds a fresh clone in a folder of its own).
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
export CCACHE_MAXSIZE ?= 40G

.PHONY: run build test release-tests docs bench fuzz clean

build:
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTA_TESTS=OFF -DCORVANTA_BENCH=OFF >/dev/null
	cmake --build $(RELEASE) -j $(JOBS) --target corvanta

run: build
	./$(RELEASE)/corvanta

# Unit and route tests run under the address and undefined-behaviour sanitizers, in the build that
# compiles the benchmarks as well (built only: `make bench` runs optimised ones); every library file
# that follows another in its batch, or that meets the batches' shared precompiled header without
# reaching all of it itself, is compiled once more on its own, so none leans on a neighbour's or
# that header's includes (`python3 cmake/check_alone.py build/check $(JOBS) --with-tests` checks the
# tests' and the benches' files as well); the optimised build is compiled beside them for its
# warnings, and every fuzzing harness of the test build runs briefly.
test:
	cmake -S . -B $(CHECK) -G Ninja $(CHECK_OPTIONS) >/dev/null
	cmake --build $(CHECK) -j $(JOBS)
	python3 cmake/check_alone.py $(CHECK) $(JOBS)
	$(MAKE) --no-print-directory release-tests
	cd $(CHECK) && folder=$$(mktemp -d "$(TEST_TMP_ROOT)/corvanta-tests.XXXXXX") && \
		chmod 755 "$$folder" && trap 'rm -rf "$$folder"' EXIT && trap 'exit 130' INT TERM HUP && \
		TMPDIR="$$folder" ctest --output-on-failure -j $(TEST_JOBS)
	fuzz/run $(CHECK) 3 $(JOBS)

# The optimised build under the same -Werror: g++ warns when it optimises about code the Debug
# build never shows it. Compiled at the level the server ships at (`make build`: -O2), so what it
# warns about is what a user's build meets and the benchmarks measure the code that ships; the
# debug information `make build` adds changes no warning and is left out. Every production target
# (the server, its libraries, the documentation tools); built only, not run. The tests and the
# benchmarks are left out: they are compiled under -Werror in the sanitized build above, and no
# user builds them, so their warnings when optimised guard nothing that ships while building them
# here as well cost as much again as their compile there. `make bench` adds the benchmarks to this
# build and runs them: a warning g++ gives only on optimised bench code shows there.
OPTIMISED_FLAGS := -O2 -DNDEBUG
OPTIMISED_TARGETS := corvanta corvanta_api_reference corvanta_first_steps
release-tests:
	cmake -S . -B $(OPTIMISED) -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="$(OPTIMISED_FLAGS)" \
		-DCMAKE_C_FLAGS_RELEASE="$(OPTIMISED_FLAGS)" -DCORVANTA_TESTS=OFF -DCORVANTA_BENCH=ON >/dev/null
	cmake --build $(OPTIMISED) -j $(JOBS) --target $(OPTIMISED_TARGETS)

# Rewrites docs/api-reference.md from the route table and docs/first-steps.md from its route cases.
docs:
	cmake -S . -B $(CHECK) -G Ninja $(CHECK_OPTIONS) >/dev/null
	cmake --build $(CHECK) -j $(JOBS) --target docs

# Every libFuzzer harness in fuzz/ (clang-16, address and undefined-behaviour sanitizers), built
# optimised for exploring, each run for FUZZ_SECONDS over a copy of its seed corpus; fails on a
# crash or a broken property.
fuzz:
	cmake -S . -B $(FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=Debug $(CLANG) -DCORVANTA_SANITIZE=ON -DCORVANTA_FUZZ=ON \
		-DCORVANTA_FUZZ_OPTIMISED=ON -DCORVANTA_TESTS=OFF -DCORVANTA_BENCH=OFF >/dev/null
	cmake --build $(FUZZ) -j $(JOBS) --target corvanta_fuzzers
	fuzz/run $(FUZZ) $(FUZZ_SECONDS) $(JOBS)

# Runs every bench, each to its end; fails afterwards, naming them, when any failed.
bench: release-tests
	cmake --build $(OPTIMISED) -j $(JOBS)
	@failed=""; for b in $(OPTIMISED)/*_bench; do $$b || failed="$$failed $$(basename $$b)"; done; \
	if [ -n "$$failed" ]; then echo "benches that failed:$$failed"; exit 1; fi

clean:
	rm -rf build
