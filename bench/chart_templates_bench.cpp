// Chart-of-accounts templates are decoded afresh on every request (no cache, so a file dropped
// into the local folder is seen at once): the cost of loading the whole built-in set, of one
// lookup, and of applying the largest template to an empty company.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "modules/chart/store.hpp"
#include "modules/chart/templates.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"

namespace {

void load_built_in_set(benchmark::State& state) {
    std::size_t bytes = 0;
    for (const auto& document : templates::embedded_documents()) bytes += document.text.size();
    for (auto _ : state) {
        auto loaded = templates::load_templates(std::nullopt);
        benchmark::DoNotOptimize(loaded);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(load_built_in_set);

void find_one(benchmark::State& state) {
    for (auto _ : state) {
        auto found = templates::find_template(std::nullopt, "groothandel");
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(find_one);

void apply_largest_to_empty_company(benchmark::State& state) {
    const auto path =
        std::filesystem::temp_directory_path() / ("corvanta_bench_chart_" + std::to_string(::getpid()) + ".db");
    std::filesystem::remove(path);
    auto pool = sqlite::Pool::open(path.string());
    if (!pool) {
        state.SkipWithError(pool.error().to_string().c_str());
        return;
    }
    storage_sqlite::migrate(**pool);
    const auto document = templates::find_template(std::nullopt, "groothandel");
    int company = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string id = "c" + std::to_string(company++);
        (void)(*pool)->execute("INSERT INTO companies (id, name) VALUES (?1, ?1)", id);
        state.ResumeTiming();
        auto result = chart::store::apply_template(**pool, id, *document, std::nullopt);
        if (!result) state.SkipWithError(result.error().to_string().c_str());
    }
    pool->reset();
    std::filesystem::remove(path);
}
BENCHMARK(apply_largest_to_empty_company)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
