# Two entry points: `make run` builds and starts the server, `make test` builds and runs every test.
JOBS ?= $(shell nproc)
RELEASE := build/release
CHECK := build/check

.PHONY: run build test bench clean

build:
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANTA_TESTS=OFF -DCORVANTA_BENCH=OFF >/dev/null
	cmake --build $(RELEASE) -j $(JOBS) --target corvanta

run: build
	./$(RELEASE)/corvanta

# Unit and route tests run under the address and undefined-behaviour sanitizers.
test:
	cmake -S . -B $(CHECK) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANTA_SANITIZE=ON -DCORVANTA_BENCH=OFF >/dev/null
	cmake --build $(CHECK) -j $(JOBS)
	cd $(CHECK) && ctest --output-on-failure -j $(JOBS)

bench:
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCORVANTA_TESTS=OFF -DCORVANTA_BENCH=ON >/dev/null
	cmake --build build/bench -j $(JOBS)
	for b in build/bench/*_bench; do $$b; done

clean:
	rm -rf build
