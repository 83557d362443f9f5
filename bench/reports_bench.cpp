// The trial balance, balance sheet and profit-and-loss computations over a company with
// 1,000,000 transaction lines (500,000 two-line bookings on 200 accounts in one fiscal year),
// each beside (a) the bare aggregate statement the reports need, run through the same SQLite
// (a floating-point SUM per account and side, which is what the exact sum replaces), and (b)
// `hledger balance` and ledger-cli's `ledger balance` on the same books written as one journal
// file, each when installed. Targets: each report at most 1.5x its bare statement, at least 5x
// faster than hledger, and the trial balance at least 50x faster than ledger-cli. The trial
// balance runs on 10,000 lines as well: read from the ledger's per-period totals, it is to cost
// on 1,000,000 lines within 2x of what it costs there. As of a month's end it reads the totals
// of the whole periods; as of a day within a month, that period's lines as well.
//
// Each size of books is built once per run in a temporary database, its totals by the ledger's
// maintenance step (the rows go in as raw inserts); the journal file beside the large one.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_accounts.hpp"
#include "modules/ledger/public/totals.hpp"
#include "modules/reports/routes.hpp"
#include "server_heap_main.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace {

constexpr int large_books = 500'000;
constexpr int small_books = 5'000;
using bench_accounts::accounts_per_kind;
using bench_accounts::amount_text;
using bench_accounts::balance_account;
using bench_accounts::result_account;

struct Books {
    std::filesystem::path database;
    std::filesystem::path journal;
    std::shared_ptr<sqlite::Pool> pool;

    ~Books() {
        pool.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database.string() + suffix);
        std::filesystem::remove(journal);
    }
};

void build(Books& b, int bookings) {
    const auto stem = std::filesystem::temp_directory_path() /
                      ("corvanta_reports_bench_" + std::to_string(::getpid()) + "_" + std::to_string(bookings));
    b.database = stem.string() + ".db";
    b.journal = stem.string() + ".journal";
    auto pool = sqlite::Pool::open(b.database.string());
    if (!pool) std::abort();
    b.pool = *pool;
    storage_sqlite::migrate(*b.pool);
    if (!b.pool->execute_script("INSERT INTO companies (id, name) VALUES ('acme', 'Acme');"
                                "INSERT INTO journals (company_id, id, description, journal_type) "
                                "VALUES ('acme', 'MEMO', 'Memoriaal', 'Memorial')")) {
        std::abort();
    }
    auto connection = b.pool->acquire();
    if (!connection) std::abort();
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) std::abort();
    for (int n = 0; n < accounts_per_kind; ++n) {
        if (!(*connection)
                 ->execute("INSERT INTO ledger_accounts (company_id, id, description, account_type) "
                           "VALUES ('acme', ?1, ?1, 'Balance')",
                           balance_account(n)) ||
            !(*connection)
                 ->execute("INSERT INTO ledger_accounts (company_id, id, description, account_type) "
                           "VALUES ('acme', ?1, ?1, 'ProfitLoss')",
                           result_account(n))) {
            std::abort();
        }
    }
    std::ofstream journal(b.journal);
    for (int n = 1; n <= bookings; ++n) {
        const std::string amount = amount_text(n);
        const int month = 1 + n % 12;
        const int day = 1 + n % 28;
        const std::string date = "2025-" + std::string(month < 10 ? "0" : "") + std::to_string(month) + "-" +
                                 std::string(day < 10 ? "0" : "") + std::to_string(day);
        const std::string debit = balance_account(n);
        const std::string credit = result_account(n);
        if (!(*connection)
                 ->execute("INSERT INTO transactions (company_id, id, journal_id, description, "
                           "period_number, fiscal_year, date, is_posted) "
                           "VALUES ('acme', ?1, 'MEMO', 'Boeking', ?2, 2025, ?3, 1)",
                           n, month, date) ||
            !(*connection)
                 ->execute("INSERT INTO transaction_lines (company_id, transaction_id, line_nr, "
                           "account_id, effective_date, description, amount, debit_credit) "
                           "VALUES ('acme', ?1, 1, ?2, ?3, 'r', ?4, 'Debit'), "
                           "('acme', ?1, 2, ?5, ?3, 'r', ?4, 'Credit')",
                           n, debit, date, amount, credit)) {
            std::abort();
        }
        journal << date << " Boeking\n    a" << debit << "  " << amount << "\n    a" << credit << "  -" << amount
                << "\n\n";
    }
    if (!transaction->commit()) std::abort();
    // A start of the server replays the migrations, whose ANALYZE then sees the filled books.
    storage_sqlite::migrate(*b.pool);
    if (!ledger::rebuild_totals(*b.pool)) std::abort();
}

Books& books(int bookings = large_books) {
    static Books small;
    static Books large;
    Books& b = bookings == small_books ? small : large;
    if (!b.pool) build(b, bookings);
    return b;
}

reports::ReportQuery year_query() { return reports::ReportQuery{2025, std::nullopt, std::nullopt, std::nullopt}; }

void BM_TrialBalance(benchmark::State& state) {
    auto& b = books(static_cast<int>(state.range(0)));
    state.counters["lines"] = static_cast<double>(2 * state.range(0));
    for (auto _ : state) {
        auto answer = routes::reports::trial_balance(*b.pool, "acme", year_query());
        if (!answer) state.SkipWithError("trial balance failed");
        benchmark::DoNotOptimize(answer);
    }
}

// The trial balance as it stands at a date of 2025: a month's end (whole periods from the
// totals), or a day within June (June's lines read as well).
void BM_TrialBalanceAsOf(benchmark::State& state, const char* date) {
    auto& b = books();
    reports::ReportQuery query = year_query();
    query.date = core::Date::parse(date);
    for (auto _ : state) {
        auto answer = routes::reports::trial_balance(*b.pool, "acme", query);
        if (!answer) state.SkipWithError("trial balance failed");
        benchmark::DoNotOptimize(answer);
    }
}

void BM_BalanceSheet(benchmark::State& state) {
    auto& b = books();
    for (auto _ : state) {
        auto answer = routes::reports::balance_sheet(*b.pool, "acme", year_query());
        if (!answer) state.SkipWithError("balance sheet failed");
        benchmark::DoNotOptimize(answer);
    }
}

void BM_ProfitLoss(benchmark::State& state) {
    auto& b = books();
    for (auto _ : state) {
        auto answer = routes::reports::profit_loss(*b.pool, "acme", year_query());
        if (!answer) state.SkipWithError("profit and loss failed");
        benchmark::DoNotOptimize(answer);
    }
}

void BM_BareAggregate(benchmark::State& state) {
    auto& b = books();
    for (auto _ : state) {
        auto rows = b.pool->query(
            "SELECT tl.account_id, tl.debit_credit, SUM(COALESCE(tl.base_amount, tl.amount)) "
            "FROM transactions t CROSS JOIN transaction_lines tl ON tl.company_id = t.company_id "
            "AND tl.transaction_id = t.id "
            "WHERE t.company_id = ?1 AND t.fiscal_year = ?2 AND t.is_posted = 1 GROUP BY tl.account_id, "
            "tl.debit_credit",
            "acme", 2025);
        if (!rows) state.SkipWithError("bare aggregate failed");
        benchmark::DoNotOptimize(rows);
    }
}

// `<tool> -f <journal> balance` on the large books, skipped where the tool is not installed.
void balance_anchor(benchmark::State& state, const std::string& tool) {
    auto& b = books();
    if (std::system(("command -v " + tool + " > /dev/null 2>&1").c_str()) != 0) {
        state.SkipWithError((tool + " is not installed").c_str());
        return;
    }
    const std::string command = tool + " -f " + b.journal.string() + " balance > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError((tool + " failed").c_str());
    }
}

void BM_HledgerBalance(benchmark::State& state) { balance_anchor(state, "hledger"); }

void BM_LedgerCliBalance(benchmark::State& state) { balance_anchor(state, "ledger"); }

BENCHMARK(BM_BareAggregate)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TrialBalance)->Arg(small_books)->Arg(large_books)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrialBalanceAsOf, month_end, "2025-06-30")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TrialBalanceAsOf, mid_month, "2025-06-20")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BalanceSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfitLoss)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HledgerBalance)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LedgerCliBalance)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) { return bench_support::run_with_server_heap(argc, argv); }
