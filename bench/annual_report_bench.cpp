// The annual report over a company with 1,000,000 transaction lines (500,000 two-line bookings on
// 200 accounts in one fiscal year, every account mapped into a report section, two partners with
// capital accounts and twenty fixed assets): the data set and its PDF, beside the trial balance on
// the same books. Target: the data set within 2x the trial balance.
//
// The books are built once per run in a temporary database.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_accounts.hpp"
#include "modules/annual_report/public/report.hpp"
#include "modules/reports/routes.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace {

// Each booking gets two lines, so 500,000 bookings make the 1,000,000 lines the figures are about;
// changing the count scales both sides of the comparison alike.
constexpr int bookings = 500'000;
using bench_accounts::accounts_per_kind;
using bench_accounts::amount_text;
using bench_accounts::balance_account;
using bench_accounts::result_account;

// Owns the temporary database: the pool and the file it opened live and go together.
struct Books {
    std::filesystem::path database;
    std::shared_ptr<sqlite::Pool> pool;

    ~Books() {
        // The pool lets go of its connections before the files go, since SQLite keeps the -wal and
        // -shm files beside a database while it is open. A suffix with no file is no error: remove
        // then just returns false.
        pool.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database.string() + suffix);
    }
};

// A plain function rather than assert, so the statements passed as its argument also run in a
// build with NDEBUG. Half-filled books would give meaningless times, so a failed step ends the
// process.
void must(bool done) {
    if (!done) std::abort();
}

// The static is filled on the first call and shared by every benchmark after it. The benchmarks
// call this ahead of their timing loop, so the build stays out of the times, also when the library
// calls a benchmark again to settle its iteration count.
Books& books() {
    static Books built = [] {
        Books b;
        b.database = std::filesystem::temp_directory_path() /
                     ("corvanta_annual_report_bench_" + std::to_string(::getpid()) + ".db");
        auto pool = sqlite::Pool::open(b.database.string());
        must(pool.has_value());
        b.pool = *pool;
        storage_sqlite::migrate(*b.pool);
        // The section ids are written out as 1 to 4 because the account mapping below refers to
        // them by number.
        must(b.pool
                 ->execute_script(
                     "INSERT INTO companies (id, name) VALUES ('acme', 'Acme');"
                     "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEMO', "
                     "'Memoriaal', 'Memorial');"
                     "INSERT INTO annual_report_sections (id, company_id, parent, sort_order, label, show_detail) "
                     "VALUES "
                     "(1, 'acme', 'balance_assets', 10, 'Liquide middelen', 1), (2, 'acme', 'balance_liabilities', "
                     "10, 'Eigen vermogen', 1), (3, 'acme', 'pl_revenue', 10, 'Netto-omzet', 1), (4, 'acme', "
                     "'pl_expenses', 10, 'Algemene kosten', 1);"
                     "INSERT INTO annual_report_texts (company_id, key, value) VALUES ('acme', 'business_activity', "
                     "'Handel.'), ('acme', 'profit_destination', 'Naar de vennoten.');")
                 .has_value());
        auto connection = b.pool->acquire();
        must(connection.has_value());
        // One transaction spans all the inserts below, so a million lines cost a single commit
        // instead of one per statement.
        auto transaction = sqlite::Transaction::begin_immediate(**connection);
        must(transaction.has_value());
        for (int n = 0; n < accounts_per_kind; ++n) {
            const std::string balance = balance_account(n);
            const std::string result = result_account(n);
            must((*connection)
                     ->execute("INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
                               "('acme', ?1, ?1, 'Balance'), ('acme', ?2, ?2, 'ProfitLoss')",
                               balance, result)
                     .has_value());
            // The first ten balance accounts are equity, the rest cash; results by their first digit.
            must((*connection)
                     ->execute("INSERT INTO annual_report_section_accounts (section_id, company_id, account_id) "
                               "VALUES (?1, 'acme', ?2), (?3, 'acme', ?4)",
                               n < 10 ? 2 : 1, balance, result.starts_with('8') ? 3 : 4, result)
                     .has_value());
        }
        // The shares add up to 100. The capital accounts 1000 and 1001 are spelled out here, not
        // taken from balance_account, so a change to that numbering has to be carried over.
        must((*connection)
                 ->execute("INSERT INTO stakeholders (id, company_id, name, role, share_pct, capital_account_id, "
                           "sort_order) VALUES ('a', 'acme', 'Jansen', 'partner', '60', '1000', 1), ('b', 'acme', "
                           "'Pietersen', 'partner', '40', '1001', 2)")
                 .has_value());
        // Even numbers become Vervoer and odd ones Inventaris, ten assets in each category.
        for (int n = 0; n < 20; ++n) {
            must((*connection)
                     ->execute("INSERT INTO fixed_assets (id, company_id, description, category, purchase_date, "
                               "purchase_price) VALUES (?1, 'acme', ?1, ?2, '2023-04-01', '2500.00')",
                               "asset-" + std::to_string(n), n % 2 ? "Inventaris" : "Vervoer")
                     .has_value());
        }
        // Months follow n % 12: booking 1 falls on 2025-02-15, booking 11 on 2025-12-15 and
        // booking 12 on 2025-01-15. That spreads the bookings evenly, 41,666 or 41,667 to a month,
        // all inside fiscal year 2025.
        for (int n = 1; n <= bookings; ++n) {
            const std::string amount = amount_text(n);
            const int month = 1 + n % 12;
            const std::string date = "2025-" + std::string(month < 10 ? "0" : "") + std::to_string(month) + "-15";
            must((*connection)
                     ->execute("INSERT INTO transactions (company_id, id, journal_id, description, period_number, "
                               "fiscal_year, date, is_posted) VALUES ('acme', ?1, 'MEMO', 'Boeking', ?2, 2025, ?3, 1)",
                               n, month, date)
                     .has_value());
            // Both lines bind the same ?4 and ?3, so debit equals credit in every booking and the
            // books balance whatever amount_text gives.
            must((*connection)
                     ->execute("INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, "
                               "effective_date, description, amount, debit_credit) VALUES ('acme', ?1, 1, ?2, ?3, "
                               "'r', ?4, 'Debit'), ('acme', ?1, 2, ?5, ?3, 'r', ?4, 'Credit')",
                               n, balance_account(n), date, amount, result_account(n))
                     .has_value());
        }
        // Other connections of the pool see the rows only once they are committed, so this has to
        // come before the second migrate.
        must(transaction->commit().has_value());
        // A start of the server replays the migrations, whose ANALYZE then sees the filled books.
        storage_sqlite::migrate(*b.pool);
        return b;
    }();
    return built;
}

// The yardstick for the data set: the same pool, company and year, with the query's other three
// fields left empty. The answer is destroyed inside the loop, so freeing it counts in the time.
void BM_TrialBalance(benchmark::State& state) {
    auto& b = books();
    for (auto _ : state) {
        auto answer = routes::reports::trial_balance(
            *b.pool, "acme", reports::ReportQuery{2025, std::nullopt, std::nullopt, std::nullopt});
        if (!answer) state.SkipWithError("trial balance failed");
        benchmark::DoNotOptimize(answer);
    }
}

// Builds the data set alone, without any rendering; this is the time to hold against the trial
// balance.
void BM_AnnualReportData(benchmark::State& state) {
    auto& b = books();
    for (auto _ : state) {
        auto data = annual_report::report::build_report_data(*b.pool, "acme", 2025, {});
        if (!data) state.SkipWithError("data set failed");
        benchmark::DoNotOptimize(data);
    }
}

// render_pdf is handed the pool and the year, not a data set built earlier, so its time covers
// gathering the figures as well as drawing them. Compare it with BM_AnnualReportData to see what
// the rendering adds.
void BM_AnnualReportPdf(benchmark::State& state) {
    auto& b = books();
    for (auto _ : state) {
        auto pdf = annual_report::report::render_pdf(*b.pool, "acme", 2025, {});
        if (!pdf) state.SkipWithError("PDF failed");
        benchmark::DoNotOptimize(pdf);
    }
}

}  // namespace

// All three report in milliseconds so their rows can be compared directly. Whichever runs first,
// also under a filter, builds the books.
BENCHMARK(BM_TrialBalance)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnnualReportData)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnnualReportPdf)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
