// The running server's resident size on large books: the corvanta executable started on books of
// 2,000,000 lines over two companies, its size read once it listens, then after each of the
// largest requests a user of such books sends over HTTP (the revaluation preview of the biggest
// company, its anomaly list, reports, a custom report, XAF exports of a year and the import of
// one), its peak, and its size at rest after CORVANTA_BENCH_REST_SECONDS (default 30). A report
// of the figures, not a gate: targets about 80 MB once it listens and 150 MB at rest.
//
// The books: "acme", 500,000 open USD items of 2024 with their counter lines (1,000,000 lines),
// and "beta", 333,334 three-line sales invoices over 2020-2025 (1,000,000 lines), with their
// kept totals, statistics and master key as a live installation has them (so a run is a restart,
// not the first start in the folder). Built once under build/bench-data/ (about 0.7 GB); each run
// serves a copy.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "bench_books.hpp"
#include "bench_server.hpp"
#include "core/date.hpp"
#include "modules/ledger/public/totals.hpp"
#include "server/master_key.hpp"
#include "server_heap_main.hpp"
#include "sql/sqlite.hpp"

namespace {

namespace fs = std::filesystem;

// Written into the cached books when they are built and sent in the header of every request, so
// the two must agree. After a change here the folder of built books has to be deleted, because
// large_books returns existing books untouched.
constexpr std::string_view session_id = "bench-rest-session";
constexpr int acme_items = 500'000;
// At three lines each this makes 1,000,002 lines, the smallest number of bookings that reaches a
// million.
constexpr int beta_bookings = 333'334;

// Turns a failed script into an exception, so a build that goes wrong stops before its folder gets
// its final name.
void run(sqlite::Connection& db, std::string_view sql) {
    if (auto done = db.execute_script(sql); !done) throw std::runtime_error(done.error().to_string());
}

// Pads 3 to "03", which keeps the dates in year-month-day form and lets them sort as text.
std::string two_digits(int n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// beta's sales invoices of six years: receivable, turnover and VAT.
void fill_beta(sqlite::Connection& db) {
    // Counts from 1 because n is also the transaction's id, which both inserts share. The caller
    // holds the transaction open around the whole loop.
    for (int n = 1; n <= beta_bookings; ++n) {
        // The divisor is a sixth of the bookings rounded up: (333,334 + 5) / 6 = 55,556. The last
        // booking gives 333,333 / 55,556 = 5, hence 2025. Rounded down to 55,555, the last four
        // bookings would land in 2026.
        const int year = 2020 + (n - 1) / ((beta_bookings + 5) / 6);
        const int period = 1 + n % 12;
        // The day runs from 1 to 28, so it exists in every month. Booking 30 gets period 7 and day
        // 3: 2020-07-03.
        const std::string date = std::to_string(year) + "-" + two_digits(period) + "-" + two_digits(1 + n % 28);
        const std::string text = "Factuur " + std::to_string(n) + " levering artikelen en diensten volgens order";
        const std::string reference = "F" + std::to_string(year) + "-" + std::to_string(n);
        auto head = db.execute(
            "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
            "VALUES ('beta', ?1, 'VK', ?2, ?3, ?4, ?5)",
            std::int64_t{n}, text, std::int64_t{period}, std::int64_t{year}, date);
        if (!head) throw std::runtime_error(head.error().to_string());
        // The entry balances: 121.00 debit against 100.00 and 21.00 credit. Only the receivable
        // line carries a relation and an invoice reference, and that reference is the document's
        // own (?2 used twice). The modulus spreads the invoices over 5,000 relations, about 67
        // each.
        auto lines = db.execute(
            "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, doc_ref, effective_date, "
            "description, amount, debit_credit, relation_id, invoice_ref) VALUES "
            "('beta', ?1, 1, '1300', ?2, ?3, ?4, '121.00', 'Debit', ?5, ?2), "
            "('beta', ?1, 2, '8000', ?2, ?3, ?4, '100.00', 'Credit', NULL, NULL), "
            "('beta', ?1, 3, '1600', ?2, ?3, ?4, '21.00', 'Credit', NULL, NULL)",
            std::int64_t{n}, reference, date, text, "DEB" + std::to_string(n % 5'000));
        if (!lines) throw std::runtime_error(lines.error().to_string());
    }
}

// The cached books, built on first use.
const fs::path& large_books() {
    // The initializer runs once per process. If it throws, the variable stays uninitialized and
    // the next call tries again.
    static const fs::path file = [] {
        const fs::path folder = bench_server::data_folder() / "server_rest_2m";
        // A bench.db under the final name counts as complete, because the rename that puts it
        // there is the last step of a build. Its contents are not compared with the constants or
        // the fill code.
        if (fs::exists(folder / "bench.db")) return folder / "bench.db";
        const fs::path partial = bench_server::data_folder() / "server_rest_2m.partial";
        // Clears what an interrupted build left behind, so the inserts start from an empty folder.
        fs::remove_all(partial);
        fs::create_directories(partial);
        const auto started = std::chrono::steady_clock::now();
        {
            auto pool = bench_books::seeded_pool(partial, session_id);
            // Held in an optional so that it can be handed back before the pool itself is put to
            // work further down.
            std::optional<sqlite::PooledConnection> connection;
            if (auto acquired = pool->acquire(); acquired) connection.emplace(std::move(*acquired));
            if (!connection) throw std::runtime_error("no connection to the books");
            sqlite::Connection& db = **connection;
            run(db,
                "INSERT INTO companies (id, name) VALUES ('acme', 'Acme Handel B.V.'), ('beta', 'Beta Diensten B.V.');"
                "INSERT INTO journals (company_id, id, description, journal_type) VALUES "
                "('acme', 'VK', 'Verkoop', 'Sales'), ('acme', 'INK', 'Inkoop', 'Purchase'), "
                "('beta', 'VK', 'Verkoop', 'Sales');"
                "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
                "('acme', '1300', 'Debiteuren', 'Balance'), ('acme', '1600', 'Crediteuren', 'Balance'), "
                "('acme', '8000', 'Omzet', 'ProfitLoss'), ('acme', '4000', 'Inkoop', 'ProfitLoss'), "
                "('beta', '1300', 'Debiteuren', 'Balance'), ('beta', '1600', 'Te betalen btw', 'Balance'), "
                "('beta', '8000', 'Omzet', 'ProfitLoss');"
                "INSERT INTO exchange_rates (from_currency, to_currency, rate, date) VALUES ('USD', 'EUR', '0.93', "
                "'2024-12-01');");
            // The administrator works in every company, as in the firm's own.
            if (auto seeded = permissions::seed::seed_permissions(*pool); !seeded) {
                throw std::runtime_error(seeded.error().to_string());
            }
            // Has to follow the new companies and the seeded permissions, since it reads their
            // groups. A select that matches no group inserts nothing and reports no error.
            run(db,
                "INSERT OR IGNORE INTO user_groups (company_id, user_id, group_id) SELECT company_id, 'u_admin', id "
                "FROM groups WHERE company_id IN ('acme', 'beta') AND name = 'Admin'");
            // One transaction spans both companies. Without it each of beta's 666,668 inserts
            // would be a commit of its own.
            auto transaction = sqlite::Transaction::begin_immediate(db);
            if (!transaction) throw std::runtime_error(transaction.error().to_string());
            bench_books::write_foreign_items(db, "acme", acme_items);
            fill_beta(db);
            if (auto committed = transaction->commit(); !committed) {
                throw std::runtime_error(committed.error().to_string());
            }
            connection.reset();
            if (auto built = ledger::rebuild_totals(*pool); !built) throw std::runtime_error(built.error().text());
            // ANALYZE stores the statistics the query planner uses. The checkpoint moves the
            // write-ahead log into bench.db and empties it, which matters because copy_books
            // copies bench.db and the key but no log file.
            if (auto analysed = pool->execute_script("ANALYZE; PRAGMA wal_checkpoint(TRUNCATE);"); !analysed) {
                throw std::runtime_error(analysed.error().to_string());
            }
            // The installation's key beside its books, as every start after the first finds it.
            if (auto key = server::ensure_master_key(*pool, server::master_key_path(partial / "bench.db")); !key) {
                throw std::runtime_error(key.error().debug_string());
            }
        }
        // Runs after the block above has let go of the pool. Both folders share one parent, so
        // this is a plain rename and not a copy.
        fs::rename(partial, folder);
        const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::fprintf(stderr, "server_rest_bench: built %s (%.0f MB) in %.1f s\n", (folder / "bench.db").c_str(),
                     static_cast<double>(fs::file_size(folder / "bench.db")) / 1e6, seconds);
        return folder / "bench.db";
    }();
    return file;
}

// A copy of the books and their key whose session lives a day from now.
void copy_books(const fs::path& copy) {
    const fs::path& books = large_books();
    // Removes the whole folder, not just the database: a log left by an earlier run must not meet
    // a fresh copy, and copy_file throws when its target exists.
    fs::remove_all(copy.parent_path());
    fs::create_directories(copy.parent_path());
    fs::copy_file(books, copy);
    fs::copy_file(server::master_key_path(books), server::master_key_path(copy));
    auto pool = sqlite::Pool::open(copy.string());
    if (!pool) throw std::runtime_error(pool.error().to_string());
    // The cached session's expiry dates from the day the books were built, which may be long past.
    // There is no WHERE, so every session in the copy is renewed.
    auto renewed =
        (*pool)->execute("UPDATE sessions SET expires_at = ?1", core::DateTime::now().add_seconds(86400).to_rfc3339());
    if (!renewed) throw std::runtime_error(renewed.error().to_string());
}

// The multipart body of an upload of `file` as the browser sends it.
std::string upload_of(std::string_view file) {
    // The delimiter here must match the boundary=B that the import request names in its content
    // type. The empty line ends the part's headers, and the closing delimiter carries two extra
    // dashes.
    std::string body =
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"boeken.xaf\"\r\nContent-Type: "
        "application/xml\r\n\r\n";
    body += file;
    body += "\r\n--B--\r\n";
    return body;
}

double megabytes(long kib) { return static_cast<double>(kib) / 1024; }

// The server runs as a child process and its sizes come from its own /proc status, so the memory
// this bench uses for books, bodies and answers is not counted.
void BM_ServerAtRestAfterLargeRequests(benchmark::State& state) {
    // Checked before the books are touched, so a missing executable does not first cost a long
    // build.
    if (!fs::exists(bench_server::executable())) {
        state.SkipWithError("the corvanta executable is not built beside the bench");
        return;
    }
    const fs::path copy = bench_server::data_folder() / "server_rest_2m_run" / "bench.db";
    const std::string session = "x-session-id: " + std::string(session_id) + "\r\n";
    for (auto _ : state) {
        // The import writes to the books, so the server gets a new copy each time and the cached
        // ones stay as built.
        copy_books(copy);
        const std::uint16_t port = bench_server::free_port();
        const pid_t child = bench_server::start(copy, port, false);
        const std::string pid = std::to_string(child);
        // On this path the child is stopped but the copy stays on disk; the next copy_books
        // removes it.
        if (!bench_server::wait_until_listening(port)) {
            bench_server::stop(child);
            state.SkipWithError("the server did not listen within two minutes");
            return;
        }
        const long at_listen = bench_support::status_kib(pid, "VmRSS:");
        std::fprintf(stderr, "server_rest_bench: %.1f MB resident once it listens\n", megabytes(at_listen));
        bool failed = false;
        std::string exported;
        // Sends one request, prints its status, size and time, then the server's resident size
        // right after the answer. With keep set, the body is stored in exported for a later
        // request.
        const auto send = [&](const char* what, std::string_view method, const std::string& target,
                              std::string_view head = {}, std::string_view body = {}, bool keep = false) {
            const auto started = std::chrono::steady_clock::now();
            bench_server::Answer answer =
                bench_server::request(port, method, target, session + std::string(head), body, keep);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            std::fprintf(stderr, "server_rest_bench: %-34s %3d %10.1f kB %8.0f ms, then %.1f MB resident\n", what,
                         answer.status, static_cast<double>(answer.bytes) / 1e3, ms,
                         megabytes(bench_support::status_kib(pid, "VmRSS:")));
            // Only noted here, so the remaining requests, the rest and the clean-up still run; the
            // benchmark is marked as failed after them.
            if (answer.status != 200) failed = true;
            if (keep) exported = std::move(answer.body);
        };
        send("revaluation preview (acme)", "GET",
             "/api/v1/currency/revalue/preview?company_id=acme&year=2024&period=12&as_of=2024-12-31");
        send("anomaly list (acme)", "GET", "/api/v1/anomalies?company_id=acme");
        send("trial balance (beta)", "GET", "/api/v1/reports/trial-balance?company_id=beta&fiscal_year=2024");
        send("debtors (acme)", "GET", "/api/v1/reports/debtors?company_id=acme&fiscal_year=2024");
        send("custom report (acme)", "POST", "/api/v1/custom-reports/preview?company_id=acme",
             "content-type: application/json\r\n",
             R"({"company_id":"acme","config":{"rows":{"type":"account"},"columns":{"type":"comparison",)"
             R"("current_year":2024,"previous_year":2023},"measure":"credit_minus_debit"}})");
        send("XAF export (acme 2024)", "GET", "/api/v1/xaf/export?company_id=acme&year=2024");
        send("XAF export (beta 2024)", "GET", "/api/v1/xaf/export?company_id=beta&year=2024", {}, {}, true);
        // Depends on the export just before it, whose body it uploads under another company id.
        send("XAF import (beta 2024 as gamma)", "POST", "/api/v1/xaf/import?company_id=gamma",
             "content-type: multipart/form-data; boundary=B\r\n", upload_of(exported));
        // Assigning a new string gives the buffer back, where clear() would keep its capacity.
        exported = std::string();
        const long after = bench_support::status_kib(pid, "VmRSS:");
        // The kernel's high-water mark since the process started, so it includes peaks within a
        // request that the readings between requests miss.
        const long peak = bench_support::status_kib(pid, "VmHWM:");
        const auto rest = bench_support::rest_time();
        // With a rest of 0 the loop below does not run and this value is reported as the size at
        // rest.
        long rested = after;
        for (auto waited = std::chrono::seconds(0); waited < rest;) {
            // Reads every ten seconds to show how the size falls, with a shorter last step: a rest
            // of 25 s is read at 10, 20 and 25 s.
            const auto step = std::min<std::chrono::seconds>(std::chrono::seconds(10), rest - waited);
            std::this_thread::sleep_for(step);
            waited += step;
            rested = bench_support::status_kib(pid, "VmRSS:");
            std::fprintf(stderr, "server_rest_bench: %.1f MB resident after %lld s at rest\n", megabytes(rested),
                         static_cast<long long>(waited.count()));
        }
        // Comes after the last reading, since status_kib returns 0 once the process is gone, and
        // before its files are removed.
        bench_server::stop(child);
        fs::remove_all(copy.parent_path());
        if (failed) {
            state.SkipWithError("a request was not answered 200");
            return;
        }
        state.counters["rss_listening_MB"] = megabytes(at_listen);
        state.counters["rss_after_requests_MB"] = megabytes(after);
        state.counters["peak_MB"] = megabytes(peak);
        state.counters["rss_at_rest_MB"] = megabytes(rested);
    }
}
// Wall time, because the work happens in another process. The figure also covers copying the
// books, the rest and, on first use, building them, so the counters are the result to read.
BENCHMARK(BM_ServerAtRestAfterLargeRequests)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

// The plain main is enough, as this process does not measure its own memory; the shared header
// serves only for status_kib and rest_time.
BENCHMARK_MAIN();
