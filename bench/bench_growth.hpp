#pragma once
// What the benches over 10,000, 100,000 and 1,000,000 lines print to show how their cost grows:
// the time per run of each size against the size ten times smaller (linear is x10), and the page
// cache's hits and misses per run.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sql/pool.hpp"

namespace bench_support {

// The console's table, then per benchmark the growth of its time per run from each size to the
// next ("name: x12.8 (10000 -> 100000), ...").
class GrowthReporter : public benchmark::ConsoleReporter {
public:
    // Plain text, as the library prints into a file.
    GrowthReporter() : ConsoleReporter(OO_None) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            // With repetitions the median stands for the size; else its one run does.
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            const std::string name = run.run_name.str();
            const auto colon = name.rfind(':');
            if (colon == std::string::npos) continue;
            auto& sizes = times_[name.substr(0, name.rfind('/', colon))];
            const std::string size = name.substr(colon + 1);
            if (sizes.empty() || sizes.back().size != size) sizes.push_back({size, 0, false});
            if (median || !sizes.back().median) sizes.back() = {size, run.GetAdjustedRealTime(), median};
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nGrowth of the time per run, per tenfold lines (linear is x10):\n");
        for (const auto& [family, sizes] : times_) {
            std::printf("  %-32s", family.c_str());
            for (std::size_t at = 1; at < sizes.size(); ++at) {
                std::printf(" x%.1f (%s -> %s)", sizes[at].time / sizes[at - 1].time, sizes[at - 1].size.c_str(),
                            sizes[at].size.c_str());
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }

private:
    struct Sized {
        std::string size;
        double time;
        bool median;
    };
    std::map<std::string, std::vector<Sized>> times_;
};

// Runs the benchmarks of the command line with the growth printed after them.
inline int run_with_growth(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    GrowthReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

// The page cache counts of the connection the pool lends this thread next, which is the one a
// read on this thread gave back last: started before the timed loop, read after it.
class PageCacheCounts {
public:
    explicit PageCacheCounts(sqlite::Pool& pool) : pool_(pool) { read(true); }

    // Puts the hits and misses per run into the benchmark's counters.
    void report(benchmark::State& state) {
        const auto [hits, misses] = read(false);
        const auto runs = static_cast<double>(state.iterations());
        state.counters["page_hits"] = static_cast<double>(hits) / runs;
        state.counters["page_misses"] = static_cast<double>(misses) / runs;
    }

private:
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
};

}  // namespace bench_support
