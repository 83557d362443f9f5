#pragma once
// The main of benches whose work runs inside the server: the process first takes the server's
// own memory policy, so what is measured is what the server does, and after the runs it prints
// (to standard error) the resident size the process keeps once it has rested, as a server that
// served the same requests keeps it.
//
// CORVANTA_BENCH_REST_SECONDS sets the rest (default 30; 0 prints the size at once).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "server/startup.hpp"

namespace bench_support {

// Returns the field `name` ("VmRSS:", "VmHWM:") of /proc/`pid`/status in KiB; 0 when unreadable.
inline long status_kib(const std::string& pid, const char* name) {
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name, 0) == 0) return std::atol(line.c_str() + std::char_traits<char>::length(name));
    }
    return 0;
}

// Returns how long the process rests before its resident size at rest is read.
inline std::chrono::seconds rest_time() {
    const char* text = std::getenv("CORVANTA_BENCH_REST_SECONDS");
    return std::chrono::seconds(text != nullptr && *text != '\0' ? std::atol(text) : 30);
}

// Prints the resident size of process `pid` ("self" for this one) now and its peak, then rests
// and prints it again: "<label>: resident 312.4 MB after the runs (peak 512.0 MB), 96.1 MB after
// 30 s at rest". On standard error: standard output is the reporter's alone, so a run asked for
// --benchmark_format=json writes one JSON document there.
inline void report_resting_size(const char* label, const std::string& pid = "self") {
    const long after = status_kib(pid, "VmRSS:");
    const long peak = status_kib(pid, "VmHWM:");
    const auto rest = rest_time();
    std::this_thread::sleep_for(rest);
    const long rested = status_kib(pid, "VmRSS:");
    std::fprintf(stderr, "%s: resident %.1f MB after the runs (peak %.1f MB), %.1f MB after %lld s at rest\n", label,
                 static_cast<double>(after) / 1024, static_cast<double>(peak) / 1024,
                 static_cast<double>(rested) / 1024, static_cast<long long>(rest.count()));
    std::fflush(stderr);
}

// Runs the registered benchmarks as BENCHMARK_MAIN does, under the server's memory policy, and
// prints the resident size at rest after them.
inline int run_with_server_heap(int argc, char** argv) {
    server::apply_memory_policy();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    report_resting_size(argv[0]);
    return 0;
}

}  // namespace bench_support
