// The write-ahead log's bound under load while the disk refuses every flush of the database file:
// no checkpoint (SQLite's automatic ones included) empties the log, so it keeps every commit. Ten
// clients book over HTTP through the production assembly, with the checkpoint watch of the
// server's loop beside them, until the writes have stood still for a while; then the disk takes
// its flushes again and the bench waits until a booking is taken again.
//
// The figures: the largest -wal file seen (sampled every millisecond) against the bound
// (log_MB_max, bound_MB), the bookings answered 200 and those the database holds (answered_200,
// stored: never fewer), those refused 503 (refused_503) and any other answer (other_answers: 0),
// how often the stop was logged (stop_lines: 1), and the seconds from the disk's recovery until
// a booking was taken again (resumed_s; under the loop's few seconds).
//
// Environment: CORVANTA_BENCH_SECONDS (at most this long under load before the stop, default 120);
// TMPDIR (where the database lives).
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_books.hpp"
#include "bench_served.hpp"
#include "bench_server.hpp"
#include "core/log.hpp"
#include "http/api_router.hpp"
#include "http/app_state.hpp"
#include "server/app.hpp"
#include "server/http_server.hpp"
#include "server/loops.hpp"
#include "server/module_list.hpp"
#include "server/startup.hpp"
#include "server_heap_main.hpp"
#include "sql/database_sync_fault.hpp"
#include "sql/file_health.hpp"
#include "sql/pool.hpp"

namespace {

constexpr unsigned writers = 10;
constexpr std::string_view session_id = "bench-session-0123456789";

constexpr std::string_view booking_json =
    R"({"company_id":"default","id":0,"journal_id":"MEMO","description":"Huur","period_number":3,)"
    R"("fiscal_year":2024,"date":"2024-03-15","lines":[)"
    R"({"line_nr":1,"account_id":"4000","effective_date":"2024-03-15","description":"Huur","amount":"1210.00","debit_credit":"Debit"},)"
    R"({"line_nr":2,"account_id":"1600","effective_date":"2024-03-15","description":"Huur","amount":"1210.00","debit_credit":"Credit"}]})";

int book(std::uint16_t port) {
    return bench_server::request(port, "POST", "/api/v1/journals/book?force=true",
                                 "x-session-id: " + std::string(session_id) + "\r\ncontent-type: application/json\r\n",
                                 booking_json)
        .status;
}

std::uint64_t file_bytes(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

void BM_LogBoundUnderLoadWithFailingFlushes(benchmark::State& state) {
    // Before the pool opens: its files go through the layer that fails the flushes.
    if (!sqlite::DatabaseSyncFailureForTests::install()) {
        state.SkipWithError("SQLite did not take the fault layer");
        return;
    }
    const char* limit_text = std::getenv("CORVANTA_BENCH_SECONDS");
    const double limit = limit_text != nullptr && std::atof(limit_text) > 0 ? std::atof(limit_text) : 120;
    core::log::set_filter("error");
    for (auto _ : state) {
        const bench_served::ServedBooks server("wal_bound_bench", session_id, bench_books::add_booking_accounts);
        server.pool->hold_log_bound();
        const std::string path = server.pool->path();
        const std::uint16_t port = server.http->port();
        core::log::CaptureSink capture("error");
        std::atomic<bool> done{false};
        std::atomic<std::uint64_t> answered{0};
        std::atomic<std::uint64_t> refused{0};
        std::atomic<std::uint64_t> other{0};
        std::optional<sqlite::DatabaseSyncFailureForTests> failing(std::in_place);
        bench_served::PeakSampler log_size([&] { return static_cast<std::int64_t>(file_bytes(path + "-wal")); });
        // The server's own loop looks at the log every five seconds and checkpoints it.
        std::thread watcher([&] {
            server::CheckpointWatch watch(server.pool, server.pool->log_limit_bytes());
            while (!done) {
                (void)watch.checkpoint(server::schedule::wal_checkpoint_busy_wait);
                for (int i = 0; i < 50 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        });
        const auto started = std::chrono::steady_clock::now();
        std::atomic<std::int64_t> stopped_at_ms{-1};
        std::vector<std::thread> clients;
        for (unsigned i = 0; i < writers; ++i) {
            clients.emplace_back([&] {
                for (;;) {
                    const auto now = std::chrono::steady_clock::now();
                    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
                    const std::int64_t stop_seen = stopped_at_ms.load();
                    if (ms > static_cast<std::int64_t>(limit * 1000) || (stop_seen >= 0 && ms > stop_seen + 5000)) {
                        return;
                    }
                    const int status = book(port);
                    if (status == 200) {
                        ++answered;
                    } else if (status == 503) {
                        ++refused;
                        std::int64_t unset = -1;
                        stopped_at_ms.compare_exchange_strong(unset, ms);
                    } else {
                        ++other;
                    }
                }
            });
        }
        for (auto& client : clients) client.join();
        const double stop_s = static_cast<double>(stopped_at_ms.load()) / 1000;
        const auto largest_under_load = log_size.peak();

        // The disk recovers: the next checkpoint empties the log and the bookings are taken again.
        failing.reset();
        const auto recovered = std::chrono::steady_clock::now();
        double resumed_s = -1;
        while (std::chrono::steady_clock::now() - recovered < std::chrono::seconds(30)) {
            if (book(port) == 200) {
                resumed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - recovered).count();
                ++answered;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        done = true;
        log_size.stop();
        watcher.join();
        std::int64_t stored = -1;
        if (auto rows = server.pool->query("SELECT COUNT(*) FROM transactions WHERE company_id = 'default'");
            rows && !rows->empty()) {
            stored = rows->front().get_at<std::int64_t>(0).value_or(-1);
        }
        std::size_t stop_lines = 0;
        for (const std::string& message : capture.messages()) {
            stop_lines += message.starts_with("Changes are refused from now on: the write-ahead log holds ") ? 1 : 0;
        }
        state.counters["bound_MB"] = static_cast<double>(server.pool->log_limit_bytes()) / (1024.0 * 1024.0);
        state.counters["log_MB_max"] = static_cast<double>(largest_under_load) / (1024.0 * 1024.0);
        state.counters["stop_after_s"] = stop_s;
        state.counters["answered_200"] = static_cast<double>(answered.load());
        state.counters["stored"] = static_cast<double>(stored);
        state.counters["refused_503"] = static_cast<double>(refused.load());
        state.counters["other_answers"] = static_cast<double>(other.load());
        state.counters["stop_lines"] = static_cast<double>(stop_lines);
        state.counters["resumed_s"] = resumed_s;
        if (sqlite::writes_stopped(path)) state.SkipWithError("the writes were not taken again");
    }
}
BENCHMARK(BM_LogBoundUnderLoadWithFailingFlushes)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) { return bench_support::run_with_server_heap(argc, argv); }
