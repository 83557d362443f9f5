#pragma once
// What the benches over 10,000, 100,000 and 1,000,000 lines print to show how their cost grows:
// the time per run of each size against the size ten times smaller (linear is x10), and the page
// cache's hits and misses per run.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server_heap_main.hpp"
#include "sql/pool.hpp"

namespace bench_support {

// The table of the format the command line asks for (--benchmark_format: console, the default,
// or json; the library's CSV reporter is on its way out) on standard output, then on standard
// error per benchmark the growth of its time per run from each size to the next ("name: x12.8
// (10000 -> 100000), ..."): standard output holds only the table, so a JSON run writes one JSON
// document there.
class GrowthReporter : public benchmark::BenchmarkReporter {
public:
    explicit GrowthReporter(std::string_view format) : shown_(reporter_for(format)) {}

    bool ReportContext(const Context& context) override { return shown_->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override {
        shown_->ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            // With repetitions the median and the fastest run stand for the size; else its one run.
            const bool aggregate = run.run_type == Run::RT_Aggregate;
            if (aggregate && run.aggregate_name != "median" && run.aggregate_name != "min") continue;
            const std::string name = run.run_name.str();
            const auto colon = name.rfind(':');
            if (colon == std::string::npos) continue;
            // Keyed by size: with --benchmark_enable_random_interleaving the sizes come in any order.
            auto& sized = times_[name.substr(0, name.rfind('/', colon))][std::stoll(name.substr(colon + 1))];
            sized.size = name.substr(colon + 1);
            const double time = run.GetAdjustedRealTime();
            if (!aggregate) {
                sized.single = time;
            } else if (run.aggregate_name == "median") {
                sized.median = time;
            } else {
                sized.fastest = time;
            }
        }
    }

    void Finalize() override {
        shown_->Finalize();
        std::fprintf(stderr, "\nGrowth of the time per run, per tenfold lines (linear is x10):\n");
        const auto print = [&](const char* label, double Sized::*time) {
            for (const auto& [family, by_size] : times_) {
                if (by_size.empty() || by_size.begin()->second.*time == 0) continue;
                std::fprintf(stderr, "  %-32s", (family + label).c_str());
                const Sized* before = nullptr;
                for (const auto& [count, sized] : by_size) {
                    if (before != nullptr) {
                        std::fprintf(stderr, " x%.1f (%s -> %s)", sized.*time / before->*time, before->size.c_str(),
                                     sized.size.c_str());
                    }
                    before = &sized;
                }
                std::fprintf(stderr, "\n");
            }
        };
        print("", &Sized::single);
        print(" (medians)", &Sized::median);
        // On a shared machine the fastest run is the one the rest of the machine disturbed least.
        print(" (fastest runs)", &Sized::fastest);
    }

private:
    // The JSON document for "json", else the console table as plain text (as the library prints
    // into a file).
    static std::unique_ptr<benchmark::BenchmarkReporter> reporter_for(std::string_view format) {
        if (format == "json") return std::make_unique<benchmark::JSONReporter>();
        return std::make_unique<benchmark::ConsoleReporter>(benchmark::ConsoleReporter::OO_None);
    }

    std::unique_ptr<benchmark::BenchmarkReporter> shown_;
    struct Sized {
        std::string size;
        double single = 0;
        double median = 0;
        double fastest = 0;
    };
    std::map<std::string, std::map<long long, Sized>> times_;
};

// Adds the fastest of a benchmark's repetitions to its statistics ("_min"), for the growth.
inline void with_fastest_run(benchmark::internal::Benchmark* bench) {
    bench->ComputeStatistics("min", [](const std::vector<double>& times) {
        return times.empty() ? 0.0 : *std::min_element(times.begin(), times.end());
    });
}

// Runs the benchmarks of the command line under the server's memory policy with the growth
// printed after them, then the resident size at rest (run_with_server_heap), both on standard
// error. Unless the command
// line says otherwise, each size runs five times, the sizes interleaved, so that a drift of the
// machine's speed falls on every size alike.
inline int run_with_growth(int argc, char** argv) {
    server::apply_memory_policy();
    std::vector<char*> arguments{argv[0]};
    static char repetitions[] = "--benchmark_repetitions=5";
    static char interleaved[] = "--benchmark_enable_random_interleaving=true";
    static char aggregates[] = "--benchmark_report_aggregates_only=true";
    for (char* given : {repetitions, interleaved, aggregates}) arguments.push_back(given);
    // Later flags win, so the command line's own come after the defaults.
    for (int at = 1; at < argc; ++at) arguments.push_back(argv[at]);
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;
    // The library takes a display reporter as given, whatever --benchmark_format says; the last
    // such flag is the one it would have used.
    std::string_view format = "console";
    for (int at = 1; at < argc; ++at) {
        constexpr std::string_view flag = "--benchmark_format=";
        if (std::string_view(argv[at]).starts_with(flag)) format = std::string_view(argv[at]).substr(flag.size());
    }
    GrowthReporter reporter(format);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    report_resting_size(argv[0]);
    return 0;
}

// The page cache counts of the connection the pool lends this thread next, which is the one a
// read on this thread gave back last, and the process's page faults (memory the kernel had to
// map in, which a run pays for whenever its lists come fresh from it): started before the timed
// loop, read after it.
class PageCacheCounts {
public:
    explicit PageCacheCounts(sqlite::Pool& pool) : pool_(pool), faults_(minor_faults()) { read(true); }

    // Puts the hits, misses and page faults per run into the benchmark's counters.
    void report(benchmark::State& state) {
        const auto [hits, misses] = read(false);
        const auto runs = static_cast<double>(state.iterations());
        state.counters["page_hits"] = static_cast<double>(hits) / runs;
        state.counters["page_misses"] = static_cast<double>(misses) / runs;
        state.counters["page_faults"] = static_cast<double>(minor_faults() - faults_) / runs;
    }

private:
    static long minor_faults() {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return usage.ru_minflt;
    }

    std::pair<int, int> read(bool reset) {
        auto connection = pool_.acquire();
        if (!connection) return {0, 0};
        int hits = 0;
        int misses = 0;
        int highest = 0;
        sqlite3_db_status((*connection)->handle(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &highest, reset ? 1 : 0);
        sqlite3_db_status((*connection)->handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, reset ? 1 : 0);
        return {hits, misses};
    }

    sqlite::Pool& pool_;
    long faults_;
};

}  // namespace bench_support
