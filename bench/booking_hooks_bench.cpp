// What the booking route's writer hooks cost a booking: the same two-line booking through
// ledger::book_in, bare, with the Checks stage the route asks for (the journal's four checks),
// with the one chained audit row the route appends, and with both. The bookings run inside one
// write transaction committed every 1,000 bookings, so a commit's page writes do not drown the
// hooks' cost; the CPU time per iteration is the time per booking, and the difference to the bare
// case is what the hooks add.
//
// Environment: TMPDIR (where the database lives).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_books.hpp"
#include "core/log.hpp"
#include "http/module_registry.hpp"
#include "modules/ledger/public/writer.hpp"
#include "server/module_list.hpp"
#include "sql/pool.hpp"

namespace {

constexpr std::string_view session_id = "bench-session-0123456789";
constexpr int bookings_per_commit = 1000;

std::filesystem::path fresh_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvanta_booking_hooks_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
}

// The request log's row of a booking posted over HTTP, in its usual shape.
ledger::AuditRow request_row() {
    return ledger::AuditRow{.company_id = "default",
                            .user_id = "u_admin",
                            .action = "POST",
                            .entity_type = "journals",
                            .entity_id = "book",
                            .details = "POST /api/v1/journals/book?force=true"};
}

// Args: whether the Checks stage runs, whether the audit row is appended.
void BM_BookingHooks(benchmark::State& state) {
    core::log::set_filter("error");
    const bool warnings = state.range(0) != 0;
    const bool audit_row = state.range(1) != 0;
    const auto dir = fresh_dir();
    {
        auto pool = bench_books::seeded_pool(dir, session_id);
        bench_books::add_booking_accounts(*pool);
        // The routers, as the server builds them, register the writer's hooks (the checks among them).
        api::ModuleRegistry modules;
        server::install_modules(modules);
        (void)modules.router();
        ledger::BookingOptions options{.warnings = warnings};
        if (audit_row) options.audit_rows.push_back(request_row());
        const auto booking = bench_books::two_line_booking();
        auto connection = pool->acquire();
        if (!connection) std::abort();
        sqlite::Connection& db = **connection;
        int in_transaction = 0;
        if (!db.execute("BEGIN IMMEDIATE")) std::abort();
        for (auto _ : state) {
            if (!ledger::book_in(db, booking, options)) std::abort();
            if (++in_transaction == bookings_per_commit) {
                if (!db.execute("COMMIT") || !db.execute("BEGIN IMMEDIATE")) std::abort();
                in_transaction = 0;
            }
        }
        if (!db.execute("COMMIT")) std::abort();
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
}

BENCHMARK(BM_BookingHooks)
    ->ArgNames({"checks", "audit_row"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
