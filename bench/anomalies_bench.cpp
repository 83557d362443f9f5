// The anomaly list of a company with 10,000, 100,000 and 1,000,000 booking lines (bookings of four
// lines over three fiscal years, the older quarters filed), beside the bare SQL of its passes: the
// same reads stepped row by row with nothing built from them. The list should stay within
// twice the bare reads, and grow about tenfold per tenfold lines (the `lines` argument);
// BM_AnomalyListSmallCache reads the same books with SQLite's default page cache. The growth is
// printed after the table; page_hits and page_misses are the page cache's per run.
//
// Whether the detector's two groupings (invoice references, and totals per relation) are worth
// their hand-kept hash groups rather than a statement's GROUP BY: BM_Detector runs the detector on
// the list's lines held in memory, BM_DetectorUngrouped on the same lines without their relations
// (nothing to group, the other passes alike), so the difference is the grouping in C++;
// BM_GroupingStatements steps the statements that would hand the same groups over instead. The
// statements normalise references with SQLite's own trim and lower (ASCII, cheaper than the
// Unicode rule the detector applies) and key totals by their text: they are the least such
// statements would cost. The groups stay in C++ while the grouping costs under half the
// statements at 100,000 lines; measured, it cost well under a tenth (medians: 25 ms with the
// groupings, 11 ms without, 319 ms the statements; at 1,000,000 lines 409, 130 and 4,307 ms).
//
// Set TMPDIR to a memory file system (e.g. /dev/shm) to keep the disk out of the figures. The
// sizes run interleaved, five times each (bench_growth.hpp); the growth is printed from the medians
// and from the fastest runs.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "bench_files.hpp"
#include "bench_growth.hpp"
#include "core/clock.hpp"
#include "modules/collaboration/anomalies.hpp"
#include "modules/journal/public/anomaly.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/walk_statements.hpp"
#include "server/database.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"

namespace {

using bench_support::fresh_path;
using bench_support::remove_database;

// Bookings spread over three years and twelve periods; every booking has a cost line, a VAT line,
// a creditor line on one of 500 relations with an invoice reference, and a bank line.
std::shared_ptr<sqlite::Pool> prepared_database(const std::filesystem::path& path, std::int64_t first_year,
                                                int bookings) {
    // The pool as the server opens it, page cache included.
    auto pool = server::connect_pool("sqlite:" + path.string());
    if (!pool) std::abort();
    storage_sqlite::migrate(**pool);
    const std::string year = std::to_string(first_year);
    const std::string script =
        "INSERT INTO companies (id, name) VALUES ('acme', 'Acme');"
        "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
        "('acme', '4000', 'Kosten', 'ProfitLoss'), ('acme', '4100', 'Huur', 'ProfitLoss'), "
        "('acme', '1520', 'Btw', 'Balance'), ('acme', '1600', 'Crediteuren', 'Balance'), "
        "('acme', '1100', 'Bank', 'Balance');"
        "INSERT INTO vat_codes (company_id, id, description, rate, to_claim_account_id) VALUES "
        "('acme', 'H', 'Hoog', '21', '1520');"
        "WITH RECURSIVE r(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM r WHERE n < 500) "
        "INSERT INTO relations (company_id, id, name) SELECT 'acme', 'R' || n, 'Relatie ' || n FROM r;"
        "WITH RECURSIVE t(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM t WHERE n < " +
        std::to_string(bookings) +
        ") INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
        "SELECT 'acme', n, 'INK', 'Boeking ' || n, 1 + n % 12, " +
        year + " + n % 3, printf('%04d-%02d-%02d', " + year +
        " + n % 3, 1 + n % 12, 1 + n % 28) FROM t;"
        "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, "
        "amount, debit_credit, relation_id, invoice_ref) "
        "SELECT 'acme', id, 1, CASE WHEN id % 7 = 0 THEN '4100' ELSE '4000' END, date, '', "
        "printf('%d.%02d', 50 + id % 400, id % 100), 'Debit', 'R' || (1 + id % 500), NULL FROM transactions "
        "UNION ALL SELECT 'acme', id, 2, '1520', date, '', '21.00', 'Debit', NULL, NULL FROM transactions "
        "UNION ALL SELECT 'acme', id, 3, '1600', date, '', '100.00', 'Credit', 'R' || (1 + id % 500), "
        "'F-' || id FROM transactions "
        "UNION ALL SELECT 'acme', id, 4, '1100', date, '', '1.00', 'Credit', NULL, NULL FROM transactions;"
        "WITH RECURSIVE q(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM q WHERE n < 4) "
        "INSERT INTO vat_return_status (company_id, fiscal_year, period_type, period_number) "
        "SELECT 'acme', " +
        year + " + y.d, 'quarter', n FROM q, (SELECT 0 AS d UNION ALL SELECT 1) y;";
    if (!(*pool)->execute_script(script)) std::abort();
    return *pool;
}

struct Books {
    explicit Books(int count) : bookings(count) {}
    int bookings;
    std::filesystem::path path = fresh_path("anomalies");
    // The bench's company keeps calendar years: the list's window starts four calendar years back.
    std::int64_t first_year = core::clock::today_local().year() - 4 + 2;
    std::shared_ptr<sqlite::Pool> pool = prepared_database(path, first_year, bookings);
    // The same file through connections with SQLite's own 2 MB page cache: the anchor of the
    // server pool's larger one.
    std::shared_ptr<sqlite::Pool> small_cache = [&] {
        auto opened = sqlite::Pool::open(path.string(), sqlite::Pool::Options{.page_cache_bytes = 0});
        if (!opened) std::abort();
        return *opened;
    }();
    ~Books() {
        small_cache.reset();
        pool.reset();
        remove_database(path);
    }
};

// The books of `lines` lines, built once per run.
Books& books(std::int64_t lines) {
    static std::map<std::int64_t, std::unique_ptr<Books>> built;
    auto& entry = built[lines];
    if (!entry) entry = std::make_unique<Books>(static_cast<int>(lines / 4));
    return *entry;
}

// Ten thousand, a hundred thousand and a million lines: the growth per tenfold lines.
void line_counts(benchmark::internal::Benchmark* bench) {
    bench->ArgName("lines")->Arg(10'000)->Arg(100'000)->Arg(1'000'000);
    bench_support::with_fastest_run(bench);
}

void BM_AnomalyList(benchmark::State& state) {
    auto& b = books(state.range(0));
    bench_support::PageCacheCounts pages(*b.pool);
    for (auto _ : state) {
        auto list = routes::anomalies::collect_anomalies(*b.pool, "acme",
                                                         routes::anomalies::window_start_year(*b.pool, "acme"));
        if (!list) std::abort();
        benchmark::DoNotOptimize(list->size());
    }
    pages.report(state);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnomalyList)->Apply(line_counts)->Unit(benchmark::kMillisecond);

void BM_AnomalyListSmallCache(benchmark::State& state) {
    auto& b = books(state.range(0));
    bench_support::PageCacheCounts pages(*b.small_cache);
    for (auto _ : state) {
        auto list = routes::anomalies::collect_anomalies(*b.small_cache, "acme",
                                                         routes::anomalies::window_start_year(*b.small_cache, "acme"));
        if (!list) std::abort();
        benchmark::DoNotOptimize(list->size());
    }
    pages.report(state);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AnomalyListSmallCache)->Apply(line_counts)->Unit(benchmark::kMillisecond);

void BM_BarePasses(benchmark::State& state) {
    auto& b = books(state.range(0));
    const auto from = routes::anomalies::window_start_year(*b.pool, "acme");
    bench_support::PageCacheCounts pages(*b.pool);
    for (auto _ : state) {
        auto connection = b.pool->acquire();
        if (!connection) std::abort();
        std::size_t rows = 0;
        const auto step = [&](const sqlite::Row&) {
            ++rows;
            return true;
        };
        for (const char* sql :
             {"SELECT to_pay_account_id, to_claim_account_id FROM vat_codes WHERE company_id = ?1",
              "SELECT fiscal_year, period_number FROM vat_return_status WHERE company_id = ?1 AND period_type = "
              "'quarter'",
              "SELECT transaction_id, anomaly_type FROM anomaly_dismissals WHERE company_id = ?1",
              "SELECT id, name FROM relations WHERE company_id = ?1",
              "SELECT COUNT(*) FROM transaction_lines WHERE company_id = ?1"}) {
            if (!(*connection)->for_each_row(sql, step, "acme")) std::abort();
        }
        if (!(*connection)->for_each_row(ledger::reads::review_lines_sql, step, "acme", from)) std::abort();
        benchmark::DoNotOptimize(rows);
    }
    pages.report(state);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BarePasses)->Apply(line_counts)->Unit(benchmark::kMillisecond);

// The list's lines as the detector takes them, and the bookings under review: in these books the
// last of the three years, whose quarters are not filed.
struct HeldLines {
    std::vector<journal::anomaly::AnomalyLine> lines;
    std::unordered_set<std::int64_t> candidates;
};

// The lines of `lines`' books held in memory, read once per run; without relations when `grouped`
// is false.
const HeldLines& held_lines(std::int64_t lines, bool grouped) {
    static std::map<std::pair<std::int64_t, bool>, HeldLines> held;
    auto [entry, added] = held.try_emplace({lines, grouped});
    if (!added) return entry->second;
    auto& b = books(lines);
    auto read = ledger::reads::review_lines(*b.pool, "acme", routes::anomalies::window_start_year(*b.pool, "acme"));
    if (!read) std::abort();
    using journal::anomaly::LineCategory;
    for (auto& row : *read) {
        const LineCategory category = row.account_id == "1520"           ? LineCategory::VatAccount
                                      : row.account_type == "ProfitLoss" ? LineCategory::ProfitLoss
                                                                         : LineCategory::Other;
        const auto date = core::Date::parse(row.date);
        if (!date) std::abort();
        if (row.fiscal_year == b.first_year + 2) entry->second.candidates.insert(row.transaction_id);
        entry->second.lines.push_back(journal::anomaly::AnomalyLine{
            std::move(row.account_id), grouped ? std::move(row.relation_id) : std::nullopt, std::move(row.invoice_ref),
            row.transaction_id, row.amount, *date, category});
    }
    return entry->second;
}

void run_detector(benchmark::State& state, bool grouped) {
    const HeldLines& held = held_lines(state.range(0), grouped);
    for (auto _ : state) {
        auto findings = journal::anomaly::detect_anomalies(held.lines, held.candidates);
        benchmark::DoNotOptimize(findings.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_Detector(benchmark::State& state) { run_detector(state, true); }
BENCHMARK(BM_Detector)->Apply(line_counts)->Unit(benchmark::kMillisecond);

void BM_DetectorUngrouped(benchmark::State& state) { run_detector(state, false); }
BENCHMARK(BM_DetectorUngrouped)->Apply(line_counts)->Unit(benchmark::kMillisecond);

// The bookings the list reviews, as review_lines_sql picks them. The statements below test a line's
// relation per line (the unary +): by the relation index every booking searched all lines that
// have one.
constexpr std::string_view reviewed_bookings =
    "WITH reviewed(id, date) AS (SELECT t.id, t.date FROM transactions t WHERE t.company_id = ?1 AND "
    "+t.fiscal_year >= ?2 AND t.reverses_id IS NULL AND t.id NOT IN (SELECT reverses_id FROM transactions WHERE "
    "company_id = ?1 AND reverses_id IS NOT NULL)) ";

// The bookings of each relation and normalised invoice reference that two bookings or more share,
// in the order of relation, reference and booking.
const std::string invoice_groups_sql =
    std::string(reviewed_bookings) +
    ", referenced(relation_id, ref, transaction_id) AS (SELECT DISTINCT tl.relation_id, lower(trim(tl.invoice_ref)), "
    "tl.transaction_id FROM reviewed r CROSS JOIN transaction_lines tl ON tl.company_id = ?1 AND tl.transaction_id "
    "= r.id WHERE +tl.relation_id IS NOT NULL AND trim(tl.invoice_ref) <> '') "
    "SELECT relation_id, ref, transaction_id FROM (SELECT *, COUNT(*) OVER (PARTITION BY relation_id, ref) AS "
    "bookings FROM referenced) WHERE bookings >= 2 ORDER BY relation_id, ref, transaction_id";

// Each booking's exact total per relation on its profit-and-loss lines (VAT accounts left out),
// with its date and whether a line of it holds a reference, for the relations and totals that two
// bookings or more share, in the order of relation, total, date and booking.
const std::string total_groups_sql =
    std::string(reviewed_bookings) +
    ", totals(transaction_id, relation_id, total, date, referenced) AS (SELECT tl.transaction_id, tl.relation_id, "
    "ledger_counted_sum(tl.base_amount, tl.amount, 0), r.date, MAX(trim(COALESCE(tl.invoice_ref, '')) <> '') "
    "FROM reviewed r CROSS JOIN transaction_lines tl ON tl.company_id = ?1 AND tl.transaction_id = r.id "
    "JOIN ledger_accounts la ON la.company_id = tl.company_id AND la.id = tl.account_id "
    "WHERE la.account_type = 'ProfitLoss' AND +tl.relation_id IS NOT NULL AND tl.account_id NOT IN "
    "(SELECT to_pay_account_id FROM vat_codes WHERE company_id = ?1 AND to_pay_account_id IS NOT NULL UNION "
    "SELECT to_claim_account_id FROM vat_codes WHERE company_id = ?1 AND to_claim_account_id IS NOT NULL) "
    "GROUP BY tl.transaction_id, tl.relation_id) "
    "SELECT relation_id, total, date, transaction_id, referenced FROM (SELECT *, COUNT(*) OVER (PARTITION BY "
    "relation_id, total) AS members FROM totals WHERE CAST(total AS REAL) <> 0) WHERE members >= 2 "
    "ORDER BY relation_id, total, date, transaction_id";

void BM_GroupingStatements(benchmark::State& state) {
    auto& b = books(state.range(0));
    const auto from = routes::anomalies::window_start_year(*b.pool, "acme");
    bench_support::PageCacheCounts pages(*b.pool);
    std::size_t rows = 0;
    for (auto _ : state) {
        auto connection = b.pool->acquire();
        if (!connection) std::abort();
        rows = 0;
        const auto step = [&](const sqlite::Row&) {
            ++rows;
            return true;
        };
        for (const std::string& sql : {invoice_groups_sql, total_groups_sql}) {
            if (!(*connection)->for_each_row(sql, step, "acme", from)) std::abort();
        }
        benchmark::DoNotOptimize(rows);
    }
    pages.report(state);
    state.counters["rows"] = static_cast<double>(rows);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GroupingStatements)->Apply(line_counts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_support::run_with_growth(argc, argv); }
