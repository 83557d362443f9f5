// A page of the transaction list (50 bookings with their lines, and the count of all matches) read
// through the store, on a company with 5,000 bookings and on one with 500,000:
//  - books of one year (2024): a year filter matches every booking, so counting the matches
//    would walk 5,000 or 500,000 index entries (the list reads the count kept per year
//    instead); also without a filter and for the year sorted by date;
//  - books of ten years (2015-2024, a tenth each), the oldest year asked: newest first, a walk
//    over the company's bookings in id or date order would pass nine years before the first
//    booking of 2015.
// BM_PageRatio prints each large page beside the small one of the same shape and their ratio
// (target: within 3x). Beside them, the year's count written the old way, "(? = 0 OR
// t.fiscal_year = ?)", which SQLite plans once for every value and so reads every booking of the
// company: its count on books of one year, and its page of rows (without lines) for the oldest of
// ten years. Measured, never asserted.
//
// The books are built once per run in a temporary database.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench_books.hpp"
#include "modules/ledger/public/bookings.hpp"

namespace {

constexpr int small_bookings = 5'000;
constexpr int large_bookings = 500'000;

struct Books {
    std::filesystem::path dir;
    std::shared_ptr<sqlite::Pool> pool;
    ~Books() {
        pool.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
};

// Two-line bookings of `company` numbered 1..count over two journals and the months of `years`
// fiscal years from `first_year`, an equal share each, oldest first.
std::string bookings_script(const std::string& company, int count, int first_year, int years) {
    const std::string per_year = std::to_string(count / years);
    const std::string year = "(" + std::to_string(first_year) + " + (i - 1) / " + per_year + ")";
    return "INSERT INTO companies (id, name) VALUES ('" + company + "', '" + company +
           "');"
           "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('" +
           company + "', 'BANK', 'Bank', 'Bank'), ('" + company + "', 'MEMO', 'Memoriaal', 'Memorial');" +
           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
           ") INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
           "SELECT '" +
           company + "', i, CASE i % 2 WHEN 0 THEN 'BANK' ELSE 'MEMO' END, 'Boeking ' || i, 1 + i % 12, " + year +
           ", printf('%04d-%02d-%02d', " + year +
           ", 1 + i % 12, 1 + i % 28) FROM n;"
           "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
           "description, amount, debit_credit) SELECT t.company_id, t.id, s.nr, CASE s.nr WHEN 1 THEN '4000' ELSE "
           "'1100' END, t.date, 'Regel ' || s.nr, printf('%d.%02d', 1 + t.id % 9999, t.id % 100), CASE s.nr WHEN 1 "
           "THEN 'Debit' ELSE 'Credit' END FROM transactions t, (SELECT 1 AS nr UNION ALL SELECT 2) s WHERE "
           "t.company_id = '" +
           company + "';";
}

Books& books() {
    static Books built = [] {
        Books b;
        b.dir = std::filesystem::temp_directory_path() / ("corvanta_list_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(b.dir);
        b.pool = bench_books::seeded_pool(b.dir, "bench-session");
        const std::string script = "BEGIN IMMEDIATE;" + bookings_script("small", small_bookings, 2024, 1) +
                                   bookings_script("large", large_bookings, 2024, 1) +
                                   bookings_script("small_decade", small_bookings, 2015, 10) +
                                   bookings_script("decade", large_bookings, 2015, 10) + "COMMIT; ANALYZE;";
        if (!b.pool->execute_script(script)) std::abort();
        return b;
    }();
    return built;
}

enum class Shape { Year, None, YearByDate, OldestYear, OldestYearByDate };

bool ten_years(Shape shape) { return shape == Shape::OldestYear || shape == Shape::OldestYearByDate; }

ledger::TransactionFilter filter_of(Shape shape) {
    ledger::TransactionFilter filter;
    if (shape != Shape::None) filter.fiscal_year = ten_years(shape) ? 2015 : 2024;
    return filter;
}

storage_sqlite::PaginationParams params_of(Shape shape) {
    const bool by_date = shape == Shape::YearByDate || shape == Shape::OldestYearByDate;
    return {by_date ? std::optional<std::string>("date") : std::nullopt, std::nullopt, 1, 50};
}

const char* company_of(std::int64_t size, Shape shape) {
    if (ten_years(shape)) return size == small_bookings ? "small_decade" : "decade";
    return size == small_bookings ? "small" : "large";
}

// One page as the list route reads it; false when the store fails.
bool read_page(const ledger::TransactionStore& store, const char* company, Shape shape) {
    auto page = store.list_transactions(company, filter_of(shape), params_of(shape));
    if (!page || page->items.size() != 50) return false;
    benchmark::DoNotOptimize(page->total);
    return true;
}

void run_page(benchmark::State& state, Shape shape) {
    const ledger::TransactionStore store(books().pool);
    for (auto _ : state) {
        if (!read_page(store, company_of(state.range(0), shape), shape)) {
            state.SkipWithError("list failed");
            return;
        }
    }
}

void BM_PageYear(benchmark::State& state) { run_page(state, Shape::Year); }
void BM_PageNoFilter(benchmark::State& state) { run_page(state, Shape::None); }
void BM_PageYearByDate(benchmark::State& state) { run_page(state, Shape::YearByDate); }
BENCHMARK(BM_PageYear)->Arg(small_bookings)->Arg(large_bookings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageNoFilter)->Arg(small_bookings)->Arg(large_bookings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageYearByDate)->Arg(small_bookings)->Arg(large_bookings)->Unit(benchmark::kMillisecond);
void BM_PageOldestYear(benchmark::State& state) { run_page(state, Shape::OldestYear); }
void BM_PageOldestYearByDate(benchmark::State& state) { run_page(state, Shape::OldestYearByDate); }
BENCHMARK(BM_PageOldestYear)->Arg(small_bookings)->Arg(large_bookings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageOldestYearByDate)->Arg(small_bookings)->Arg(large_bookings)->Unit(benchmark::kMillisecond);

// The list's two statements as they used to be written: every filter present as a flag.
constexpr std::string_view flag_shape_where =
    " WHERE t.company_id = ?1 AND (?2 = 0 OR t.journal_id = ?3) AND (?4 = 0 OR t.fiscal_year = ?5) AND (?6 = 0 OR "
    "t.period_number = ?7) AND (?8 = 0 OR t.description LIKE ?9) AND (?10 = 0 OR t.date >= ?11) AND (?12 = 0 OR "
    "t.date <= ?13) AND (?14 = 0 OR t.is_posted = 1)";

void run_flag_shape(benchmark::State& state, Shape shape, bool count) {
    Books& b = books();
    const std::string sql = count ? "SELECT COUNT(*) FROM transactions t" + std::string(flag_shape_where)
                                  : "SELECT t.* FROM transactions t" + std::string(flag_shape_where) +
                                        " ORDER BY t.id DESC LIMIT ?15 OFFSET ?16";
    const std::int32_t year = *filter_of(shape).fiscal_year;
    for (auto _ : state) {
        auto rows =
            count ? b.pool->query(sql, company_of(state.range(0), shape), 0, "", 1, year, 0, 0, 0, "", 0, "", 0, "", 0)
                  : b.pool->query(sql, company_of(state.range(0), shape), 0, "", 1, year, 0, 0, 0, "", 0, "", 0, "", 0,
                                  50, 0);
        if (!rows) state.SkipWithError("statement failed");
        benchmark::DoNotOptimize(rows);
    }
}

void BM_FlagShapeYearCount(benchmark::State& state) { run_flag_shape(state, Shape::Year, true); }
void BM_FlagShapeOldestYearRows(benchmark::State& state) { run_flag_shape(state, Shape::OldestYear, false); }
BENCHMARK(BM_FlagShapeYearCount)->Arg(small_bookings)->Arg(large_bookings)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlagShapeOldestYearRows)->Arg(small_bookings)->Arg(large_bookings)->Unit(benchmark::kMillisecond);

// Median milliseconds of `rounds` pages.
double median_ms(const ledger::TransactionStore& store, const char* company, Shape shape, int rounds, bool& failed) {
    std::vector<double> times;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        failed = failed || !read_page(store, company, shape);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
    return times[rounds / 2];
}

// The large page beside the small one, interleaved in one run; ratio = large / small.
void BM_PageRatio(benchmark::State& state) {
    const ledger::TransactionStore store(books().pool);
    const auto shape = static_cast<Shape>(state.range(0));
    double small_ms = 0;
    double large_ms = 0;
    bool failed = false;
    for (auto _ : state) {
        small_ms = median_ms(store, company_of(small_bookings, shape), shape, 21, failed);
        large_ms = median_ms(store, company_of(large_bookings, shape), shape, 21, failed);
    }
    if (failed) state.SkipWithError("list failed");
    state.counters["small_ms"] = small_ms;
    state.counters["large_ms"] = large_ms;
    state.counters["ratio"] = large_ms / small_ms;
}
BENCHMARK(BM_PageRatio)
    ->ArgName("shape(0=year,1=none,2=year_by_date,3=oldest_year,4=oldest_year_by_date)")
    ->DenseRange(0, 4)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
