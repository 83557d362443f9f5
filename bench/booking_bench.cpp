// Booking throughput: 10,000 three-line transactions through the ledger's writer, beside raw
// SQLite inserts of the same rows with the same commit pattern (one IMMEDIATE write transaction
// per booking holding its counter step, header and lines).

#include <malloc.h>

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_files.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/totals.hpp"
#include "modules/ledger/public/writer.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"

namespace {

// Transactions per iteration in both benchmarks. They share this count so that their items per
// second can be set side by side.
constexpr int bookings = 10'000;

using bench_support::fresh_path;
using bench_support::remove_database;

// A migrated database with company "acme", its 2024 periods and its totals in use; aborts the run when it cannot.
std::shared_ptr<sqlite::Pool> prepared_database(const std::filesystem::path& path) {
    // The schema has to exist before the script below can insert, and the company and accounts
    // before the periods and totals are built for them. Both benchmarks call this with their timer
    // paused, so none of it counts.
    auto pool = sqlite::Pool::open(path.string());
    if (!pool) std::abort();
    storage_sqlite::migrate(**pool);
    // The writer books only on accounts of the chart, in a journal of the company.
    if (!(*pool)->execute_script(
            "INSERT INTO companies (id, name) VALUES ('acme', 'Acme');"
            "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '1300', "
            "'Debiteuren', 'Balance'), ('acme', '8000', 'Omzet', 'ProfitLoss'), ('acme', '1600', 'Btw', 'Balance');"
            "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'VERK', 'Verkoop', "
            "'Sales')")) {
        std::abort();
    }
    if (!ledger::PeriodRepository(*pool).ensure_fiscal_periods("acme", 2024)) std::abort();
    // The writer keeps the totals of books whose totals are in use, as the maintenance leaves them.
    if (!ledger::build_totals_step(**pool, "acme", 1)) std::abort();
    // Hands over shared ownership: the database stays open until the caller lets go of its pool,
    // which it does before deleting the file.
    return *pool;
}

// Builds one line with the fields that are the same on each line already filled in. The date is a
// fixed valid literal, so the parse result is used without a check.
ledger::TransactionLine make_line(std::int64_t nr, const char* account, const core::Decimal& amount,
                                  formats::DebitCredit side) {
    ledger::TransactionLine line;
    line.line_nr = nr;
    line.account_id = account;
    line.effective_date = *core::Date::parse("2024-05-14");
    line.description = "Omzet";
    line.amount = amount;
    line.debit_credit = side;
    return line;
}

// The lines balance, 121.00 debit against 100.00 + 21.00 credit. Accounts, journal, year and
// company must match what prepared_database inserts.
ledger::Transaction make_booking() {
    using formats::DebitCredit;
    ledger::Transaction t;
    t.company_id = "acme";
    t.journal_id = "VERK";
    t.description = "Factuur";
    t.fiscal_year = 2024;
    t.period_number = 5;
    t.date = *core::Date::parse("2024-05-14");
    t.lines = {make_line(1, "1300", *core::Decimal::parse("121.00"), DebitCredit::Debit),
               make_line(2, "8000", *core::Decimal::parse("100.00"), DebitCredit::Credit),
               make_line(3, "1600", *core::Decimal::parse("21.00"), DebitCredit::Credit)};
    return t;
}

// Times ledger::book alone. Each iteration gets a new database, so no iteration writes into tables
// already filled by the one before; set-up and removal happen while the timer is paused.
void BM_BookingWriter(benchmark::State& state) {
    const auto booking = make_booking();
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = fresh_path("writer");
        auto pool = prepared_database(path);
        state.ResumeTiming();
        for (int i = 0; i < bookings; ++i) {
            auto booked = ledger::book(*pool, booking);
            if (!booked) {
                // Skipped with the timer running: the pause below would fail the whole run.
                state.SkipWithError(booked.error().to_string().c_str());
                return;
            }
            // Keeps the compiler from treating the booking's result as unused.
            benchmark::DoNotOptimize(booked->id);
        }
        state.PauseTiming();
        // Gives up the pool before its files are removed, so the database isn't deleted under the
        // bench's own open connections.
        pool.reset();
        remove_database(path);
        state.ResumeTiming();
    }
    // Counts bookings, not iterations: 3 iterations of 10,000 report 30,000 items, from which the
    // library derives the rate.
    state.SetItemsProcessed(state.iterations() * bookings);
}

// Runs a statement that needs no result read, and resets it at once so that it can be bound and
// run again. A returned row counts as success too, but its columns are gone after the reset.
bool step(sqlite3* db, sqlite3_stmt* stmt) {
    const int rc = sqlite3_step(stmt);
    sqlite3_reset(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        std::fprintf(stderr, "raw insert failed: %s\n", sqlite3_errmsg(db));
        return false;
    }
    return true;
}

void BM_RawSqlite(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const auto path = fresh_path("raw");
        std::string synchronous;
        {
            // Same schema, triggers and indexes as the service sees; same journal mode and sync level.
            auto pool = prepared_database(path);
            // The sync level belongs to a connection and isn't stored in the file, so it is read
            // from a pooled connection here and set again on the raw one. If it can't be read, 2
            // (FULL) is used.
            auto row = pool->query_optional("PRAGMA synchronous");
            synchronous = row && *row ? std::to_string((*row)->get_at<std::int64_t>(0).value_or(2)) : "2";
        }
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db,
                     ("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA busy_timeout = 10000; "
                      "PRAGMA synchronous = " +
                      synchronous)
                         .c_str(),
                     nullptr, nullptr, nullptr);
        // The five statements are prepared once per iteration with the timer paused, so the timed
        // loop pays only for binding, stepping and resetting.
        sqlite3_stmt* counter = nullptr;
        sqlite3_stmt* header = nullptr;
        sqlite3_stmt* line = nullptr;
        sqlite3_stmt* begin = nullptr;
        sqlite3_stmt* commit = nullptr;
        // Takes the next transaction number in one statement: without a row yet it inserts and
        // returns 1, after that it returns 2, 3 and so on.
        sqlite3_prepare_v2(db,
                           "INSERT INTO sequences (company_id, name, value) VALUES ('acme', 'transaction_id', 1) "
                           "ON CONFLICT(company_id, name) DO UPDATE SET value = value + 1 RETURNING value",
                           -1, &counter, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO transactions (company_id, id, journal_id, description, period_number, "
                           "fiscal_year, date, currency, exchange_rate, reverses_id) VALUES ('acme', ?1, 'VERK', "
                           "'Factuur', 5, 2024, '2024-05-14', 'EUR', NULL, NULL)",
                           -1, &header, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, doc_ref, "
                           "effective_date, description, amount, debit_credit, relation_id, invoice_ref, base_amount) "
                           "VALUES ('acme', ?1, ?2, ?3, NULL, '2024-05-14', 'Omzet', ?4, ?5, NULL, NULL, NULL)",
                           -1, &line, nullptr);
        sqlite3_prepare_v2(db, "BEGIN IMMEDIATE", -1, &begin, nullptr);
        sqlite3_prepare_v2(db, "COMMIT", -1, &commit, nullptr);
        struct RawLine {
            int nr;
            const char* account;
            const char* amount;
            const char* side;
        };
        // The same three lines as make_booking, as plain text; change both together or the two
        // benchmarks no longer write the same rows.
        const RawLine lines[] = {
            {1, "1300", "121.00", "Debit"}, {2, "8000", "100.00", "Credit"}, {3, "1600", "21.00", "Credit"}};
        state.ResumeTiming();

        bool ok = true;
        for (int i = 0; i < bookings && ok; ++i) {
            ok = step(db, begin);
            // Stepped directly instead of through step(), because the new number must be read
            // before the statement is reset.
            if (!ok || sqlite3_step(counter) != SQLITE_ROW) {
                ok = false;
                break;
            }
            const sqlite3_int64 id = sqlite3_column_int64(counter, 0);
            // Without this reset the next booking's step would continue the finished statement and
            // return SQLITE_DONE instead of a row, ending the loop as a failure.
            sqlite3_reset(counter);
            sqlite3_bind_int64(header, 1, id);
            ok = ok && step(db, header);
            for (const auto& l : lines) {
                sqlite3_bind_int64(line, 1, id);
                sqlite3_bind_int(line, 2, l.nr);
                // SQLITE_STATIC makes SQLite keep the pointer without copying; the texts are
                // string literals, so they outlive each step.
                sqlite3_bind_text(line, 3, l.account, -1, SQLITE_STATIC);
                sqlite3_bind_text(line, 4, l.amount, -1, SQLITE_STATIC);
                sqlite3_bind_text(line, 5, l.side, -1, SQLITE_STATIC);
                ok = ok && step(db, line);
            }
            // Once a step has failed, ok skips the remaining ones and this commit as well, so a
            // partly written booking is never committed.
            ok = ok && step(db, commit);
        }
        if (!ok) state.SkipWithError("raw insert failed");

        state.PauseTiming();
        // Statements go first, since sqlite3_close refuses to close a connection that still has
        // unfinalized ones.
        for (auto* stmt : {counter, header, line, begin, commit}) sqlite3_finalize(stmt);
        sqlite3_close(db);
        remove_database(path);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * bookings);
}

}  // namespace

// A fixed count keeps the library from choosing its own number of iterations, each of which builds
// a whole database.
BENCHMARK(BM_BookingWriter)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RawSqlite)->Unit(benchmark::kMillisecond)->Iterations(3);

// The server raises glibc's trim threshold at start-up (see server::run); measure under the same
// allocator setting so the comparison reflects the process as it runs.
int main(int argc, char** argv) {
    // Set before any benchmark allocates: up to 4 MiB of free memory at the top of the heap stays
    // with the process instead of going back to the kernel.
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
