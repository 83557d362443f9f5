// The revaluation preview over open foreign-currency items (half USD receivables, half USD
// payables, each booked with its counter line) on 10,000, 100,000 and 1,000,000 lines in one
// fiscal year (the `lines` argument), beside the bare statement it stands on (the same lines
// grouped per item and side with SQLite's floating-point SUM in place of the exact sum, read row
// by row). Targets: the preview at most 2x the bare statement, and about tenfold per tenfold
// lines (the growth is printed after the table; page_hits and page_misses are the page cache's
// per run). The resident size at rest after the runs is printed last.
//
// The books of each size are built once per run in a temporary database.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench_books.hpp"
#include "bench_growth.hpp"
#include "modules/currency/revaluation.hpp"
#include "server/database.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace {

struct Books {
    std::filesystem::path database;
    std::shared_ptr<sqlite::Pool> pool;

    ~Books() {
        pool.reset();
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(database.string() + suffix);
    }
};

void run(sqlite::Connection& connection, std::string_view sql) {
    if (auto done = connection.execute_script(sql); !done) throw std::runtime_error(done.error().to_string());
}

// The books of `lines` lines (two per item), built once per run.
Books& books(std::int64_t lines) {
    static std::map<std::int64_t, std::unique_ptr<Books>> built;
    auto& entry = built[lines];
    if (entry) return *entry;
    const auto items = static_cast<int>(lines / 2);
    entry = std::make_unique<Books>();
    {
        Books& b = *entry;
        b.database = std::filesystem::temp_directory_path() /
                     ("corvanta_revaluation_bench_" + std::to_string(::getpid()) + "_" + std::to_string(lines) + ".db");
        // The pool as the server opens it, page cache included.
        auto pool = server::connect_pool("sqlite:" + b.database.string());
        if (!pool) throw std::runtime_error(pool.error().to_string());
        b.pool = *pool;
        storage_sqlite::migrate(*b.pool);
        auto connection = b.pool->acquire();
        if (!connection) throw std::runtime_error(connection.error().to_string());
        sqlite::Connection& db = **connection;
        run(db,
            "INSERT OR IGNORE INTO companies (id, name) VALUES ('default', 'Bench');"
            "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('default', 'VK', 'Verkoop', "
            "'Sales'), ('default', 'INK', 'Inkoop', 'Purchase');"
            "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('default', '1300', "
            "'Debiteuren', 'Balance'), ('default', '1600', 'Crediteuren', 'Balance'), ('default', '8000', 'Omzet', "
            "'ProfitLoss'), ('default', '4000', 'Inkoop', 'ProfitLoss');"
            "INSERT INTO exchange_rates (from_currency, to_currency, rate, date) VALUES ('USD', 'EUR', '0.93', "
            "'2024-12-01');");
        auto transaction = sqlite::Transaction::begin_immediate(db);
        if (!transaction) throw std::runtime_error(transaction.error().to_string());
        bench_books::write_foreign_items(db, "default", items);
        if (auto committed = transaction->commit(); !committed) throw std::runtime_error(committed.error().to_string());
        run(db, "ANALYZE;");
    }
    return *entry;
}

// Ten thousand, a hundred thousand and a million lines: the growth per tenfold lines.
void line_counts(benchmark::internal::Benchmark* bench) {
    bench->ArgName("lines")->Arg(10'000)->Arg(100'000)->Arg(1'000'000);
    bench_support::with_fastest_run(bench);
}

void RevaluationPreview(benchmark::State& state) {
    Books& b = books(state.range(0));
    const core::Date as_of = *core::Date::from_ymd(2024, 12, 31);
    std::size_t found = 0;
    bench_support::PageCacheCounts pages(*b.pool);
    for (auto _ : state) {
        auto result = currency::revaluation::compute(*b.pool, "default", 2024, 12, as_of);
        if (!result) {
            state.SkipWithError(result.error().text().c_str());
            return;
        }
        found = result->size();
        benchmark::DoNotOptimize(result->data());
    }
    pages.report(state);
    state.counters["items"] = static_cast<double>(found);
}
BENCHMARK(RevaluationPreview)->Apply(line_counts)->Unit(benchmark::kMillisecond);

void BareStatement(benchmark::State& state) {
    Books& b = books(state.range(0));
    std::size_t found = 0;
    bench_support::PageCacheCounts pages(*b.pool);
    for (auto _ : state) {
        auto connection = b.pool->acquire();
        auto rows = (*connection)
                        ->query(
                            "SELECT tl.account_id, tl.relation_id, tl.invoice_ref, t.currency, tl.debit_credit, "
                            "SUM(CAST(tl.amount AS REAL)), SUM(CAST(COALESCE(tl.base_amount, tl.amount) AS REAL)) "
                            "FROM transaction_lines tl JOIN transactions t ON t.company_id = tl.company_id AND t.id = "
                            "tl.transaction_id "
                            "WHERE tl.company_id = ?1 AND (tl.account_id LIKE '13%' OR tl.account_id LIKE '16%') "
                            "AND tl.invoice_ref IS NOT NULL AND tl.invoice_ref <> '' AND t.currency <> ?2 "
                            "AND (t.fiscal_year < ?3 OR (t.fiscal_year = ?3 AND t.period_number <= ?4)) "
                            "GROUP BY tl.account_id, tl.relation_id, tl.invoice_ref, t.currency, tl.debit_credit",
                            std::string("default"), std::string("EUR"), std::int64_t{2024}, std::int64_t{12});
        if (!rows) {
            state.SkipWithError(rows.error().to_string().c_str());
            return;
        }
        found = rows->size();
        benchmark::DoNotOptimize(rows->data());
    }
    pages.report(state);
    state.counters["items"] = static_cast<double>(found);
}
BENCHMARK(BareStatement)->Apply(line_counts)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return bench_support::run_with_growth(argc, argv); }
