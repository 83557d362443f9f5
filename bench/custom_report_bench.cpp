// The report builder over a company with 1,000,000 posted transaction lines (500,000 bookings of
// two lines over 200 accounts in 2025): a run by account over the year, and one by account per
// month, from the ledger's kept totals and from the lines (totals out of use), beside the bare
// SQL statement the engine builds over the lines, run straight on a pooled connection. The
// statement is the anchor of the run over the lines; the run from the totals should not grow
// with the lines.
//
// Set TMPDIR to a memory file system (e.g. /dev/shm) to keep the disk out of the figures.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "modules/custom_reports/public/engine.hpp"
#include "modules/ledger/public/totals.hpp"
#include "modules/ledger/stored_amounts.hpp"
#include "server_heap_main.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"

namespace {

constexpr int bookings = 500'000;
constexpr int accounts = 100;

struct Books {
    std::filesystem::path database;
    std::shared_ptr<sqlite::Pool> pool;
    ~Books() {
        pool.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database.string() + suffix);
    }
};

Books& books() {
    static Books built = [] {
        Books b;
        b.database = std::filesystem::temp_directory_path() /
                     ("corvanta_custom_report_bench_" + std::to_string(::getpid()) + ".db");
        auto pool = sqlite::Pool::open(b.database.string());
        if (!pool) std::abort();
        b.pool = *pool;
        storage_sqlite::migrate(*b.pool);
        // Generated inside SQLite: two lines per booking, debit on a balance account, credit on
        // a result account, spread over the twelve months.
        const std::string script =
            "INSERT INTO companies (id, name) VALUES ('acme', 'Acme');"
            "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'M', 'Memoriaal', "
            "'Memorial');"
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(accounts - 1) +
            ") INSERT INTO ledger_accounts (company_id, id, description, account_type) SELECT 'acme', "
            "printf('1%03d', i), printf('Balans %d', i), 'Balance' FROM n UNION ALL SELECT 'acme', printf('8%03d', i), "
            "printf('Resultaat %d', i), 'ProfitLoss' FROM n;"
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(bookings) +
            ") INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, "
            "is_posted) SELECT 'acme', i, 'M', 'Boeking', 1 + i % 12, 2025, printf('2025-%02d-15', 1 + i % 12), 1 "
            "FROM n;"
            "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
            "description, amount, debit_credit) SELECT 'acme', id, 1, printf('1%03d', id % " +
            std::to_string(accounts) +
            "), date, 'r', printf('%d.%02d', 1 + id % 5000, id % 100), 'Debit' FROM transactions WHERE company_id "
            "= 'acme';"
            "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
            "description, amount, debit_credit) SELECT 'acme', id, 2, printf('8%03d', id % " +
            std::to_string(accounts) +
            "), date, 'r', printf('%d.%02d', 1 + id % 5000, id % 100), 'Credit' FROM transactions WHERE company_id "
            "= 'acme';"
            "COMMIT;";
        if (!b.pool->execute_script(script)) std::abort();
        // A start of the server replays the migrations, whose ANALYZE then sees the filled books.
        storage_sqlite::migrate(*b.pool);
        // The books came in by raw statements, as a restore brings them: the maintenance step
        // builds their totals.
        if (!ledger::rebuild_totals(*b.pool)) std::abort();
        return b;
    }();
    return built;
}

custom_reports::ReportConfig year_by_account() {
    custom_reports::ReportConfig config;
    config.rows.value = custom_reports::RowSpec::Account{};
    config.columns.value = custom_reports::ColumnSpec::Total{};
    config.filter.date_range = custom_reports::DateRange{"2025-01-01", "2025-12-31"};
    return config;
}

custom_reports::ReportConfig months_by_account() {
    custom_reports::ReportConfig config = year_by_account();
    config.columns.value = custom_reports::ColumnSpec::Period{custom_reports::Granularity::month};
    return config;
}

// Runs the report with the company's totals kept (or out of use, so that it reads the lines).
void run_report(benchmark::State& state, const custom_reports::ReportConfig& config, bool kept) {
    auto& b = books();
    auto now = ledger::totals_kept(*b.pool, "acme");
    if (!now) std::abort();
    if (*now != kept && !(kept ? ledger::rebuild_totals(*b.pool) : ledger::forget_totals(*b.pool, "acme"))) {
        std::abort();
    }
    for (auto _ : state) {
        auto result = custom_reports::run_custom_report(*b.pool, "acme", config);
        if (!result || result->rows.size() != 2 * accounts) state.SkipWithError("the report failed");
        benchmark::DoNotOptimize(result);
    }
}

void BM_CustomReportFromTotals(benchmark::State& state) { run_report(state, year_by_account(), true); }
void BM_CustomReportFromLines(benchmark::State& state) { run_report(state, year_by_account(), false); }
void BM_MonthlyReportFromTotals(benchmark::State& state) { run_report(state, months_by_account(), true); }
void BM_MonthlyReportFromLines(benchmark::State& state) { run_report(state, months_by_account(), false); }

// The statement the engine runs over the lines for the year by account, with the same bound values.
void BM_BareStatement(benchmark::State& state) {
    auto& b = books();
    auto connection = b.pool->acquire();
    if (!connection || !ledger::reads::register_counted_cents(**connection)) std::abort();
    for (auto _ : state) {
        auto rows = (*connection)
                        ->query(
                            "SELECT tl.account_id AS row_code, COALESCE(la.description, tl.account_id) AS "
                            "row_label, ledger_counted_cents(tl.base_amount, tl.amount, CASE WHEN 1=1 THEN (CASE "
                            "tl.debit_credit WHEN 'Debit' THEN 1 WHEN 'Credit' THEN -1 ELSE 0 END) ELSE 0 END) AS "
                            "col_0 FROM transaction_lines tl JOIN transactions t ON t.company_id = tl.company_id "
                            "AND t.id = tl.transaction_id LEFT JOIN ledger_accounts la ON la.company_id = "
                            "tl.company_id AND la.id = tl.account_id WHERE tl.company_id = ? AND t.date >= ? AND "
                            "t.date <= ? AND t.is_posted = 1 GROUP BY row_code, row_label ORDER BY row_label ASC",
                            "acme", "2025-01-01", "2025-12-31");
        if (!rows || rows->size() != 2 * accounts) state.SkipWithError("the statement failed");
        benchmark::DoNotOptimize(rows);
    }
}

}  // namespace

BENCHMARK(BM_BareStatement)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CustomReportFromLines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CustomReportFromTotals)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MonthlyReportFromLines)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MonthlyReportFromTotals)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) { return bench_support::run_with_server_heap(argc, argv); }
