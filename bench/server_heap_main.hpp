#pragma once
// The main of benches whose work runs inside the server: the process first takes the heap
// settings of the server's own start-up, so what is measured is what the server does.

#include <benchmark/benchmark.h>

#include "server/startup.hpp"

namespace bench_support {

// Runs the registered benchmarks as BENCHMARK_MAIN does, after the server's heap settings.
inline int run_with_server_heap(int argc, char** argv) {
    server::tune_allocator();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace bench_support
