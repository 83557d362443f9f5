// Requests per second through the whole server: a small static file, a public API route, an
// authenticated API route, a session request that reads the books (at 1, 10 and 200 callers),
// and the trial balance of two accounts and 200 bookings and the list of saved reports (at 1 and
// 200 callers, in rounds), each measured beside a bare Beast keep-alive "Hello" server in the
// same run, so the printed ratio says what the stack costs over the network layer alone.
//
// The application is the production assembly: the real route table behind the API router
// (gate, session lookup, request log) over a seeded temporary database, wrapped by the file
// services and the server-wide headers. The load is closed-loop over keep-alive HTTP/1.1
// connections (4 client threads, 32 connections, one request in flight per connection), the
// shape wrk drives. The bare server is the one place outside the server's network unit that
// uses Beast: it exists only to be compared against.
//
// Environment: CORVANTA_BENCH_SECONDS (load time per measurement, default 2),
// CORVANTA_BENCH_HANDLERS (size of the application's worker pool; default as the server sizes it
// beside its database pool), CORVANTA_BENCH_INLINE (reads run on the network threads at once;
// default as start-up sets it, 0: none).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bare_servers.hpp"
#include "bench_api.hpp"
#include "bench_books.hpp"
#include "core/date.hpp"
#include "core/log.hpp"
#include "http/api_router.hpp"
#include "http/app_state.hpp"
#include "http/guards.hpp"
#include "http_load.hpp"
#include "modules/groups/public/seed.hpp"
#include "modules/ledger/public/writer.hpp"
#include "server/app.hpp"
#include "server/http_server.hpp"
#include "server/module_list.hpp"
#include "server/startup.hpp"
#include "server_heap_main.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"

namespace {

constexpr unsigned io_threads = 4;
constexpr unsigned client_threads = 4;
constexpr unsigned connections_per_thread = 8;
constexpr std::string_view session_id = "bench-session-0123456789";
constexpr int booked_count = 200;

unsigned env_number(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? static_cast<unsigned>(std::atoi(v)) : fallback;
}

// As env_number, but "0" is a value of its own.
unsigned env_number_or_zero(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0' && std::atoi(v) >= 0 ? static_cast<unsigned>(std::atoi(v)) : fallback;
}

// The application as start-up assembles it, serving a temporary static folder.
struct AppServer {
    AppServer() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvanta_http_bench_XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
        dir = pattern;
        std::ofstream(dir / "small.txt") << "Hello, static world";
        core::log::set_filter("error");
        auto pool = bench_books::seeded_pool(dir, session_id);
        // The books the trial balance reads: two accounts and 200 bookings on them.
        bench_books::add_booking_accounts(*pool);
        const auto booking = bench_books::two_line_booking();
        for (int i = 0; i < booked_count; ++i) {
            if (auto booked = ledger::book(*pool, booking); !booked)
                throw std::runtime_error(booked.error().to_string());
        }
        const std::size_t state_pool_connections = pool->max_connections();
        auto api = bench_api::assembled_api(std::move(pool));
        server::ServeDirs dirs{dir.string(), dir.string()};
        auto app = server::build_application(std::move(api.handler), dirs);
        server::ServeOptions serve;
        serve.admit = server::build_admission(std::move(api.admit));
        serve.quick_handler = server::build_quick_application(dirs);
        serve.io_threads = io_threads;
        serve.handler_threads =
            env_number("CORVANTA_BENCH_HANDLERS", server::handler_threads_for(state_pool_connections));
        // As start-up sets it; CORVANTA_BENCH_INLINE=0 sends every request to the handler threads.
        serve.inline_handlers = env_number_or_zero("CORVANTA_BENCH_INLINE", serve.handler_threads);
        auto started = server::HttpServer::start("127.0.0.1", 0, std::move(app), serve);
        if (!started) throw std::runtime_error(started.error().to_string());
        server = std::move(*started);
    }
    ~AppServer() {
        server.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::filesystem::path dir;
    std::unique_ptr<server::HttpServer> server;
};

// The yardstick: Beast's plain asynchronous server answering every request with "Hello".
bench_bare::HelloServer& hello() {
    static bench_bare::HelloServer s(io_threads);
    return s;
}

AppServer& application() {
    static AppServer s;
    return s;
}

std::string get_request(std::string_view target, std::string_view extra_headers = {}) {
    std::string out = "GET ";
    out += target;
    out += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    out += extra_headers;
    out += "\r\n";
    return out;
}

// Measures the bare server and then the application route in one iteration, each from `threads`
// client threads of `per_thread` keep-alive connections (see http_load.hpp), and reports both
// rates, their ratio and the application's time per request.
template <unsigned threads = client_threads, std::size_t per_thread = connections_per_thread>
void compare_with_bare(benchmark::State& state, const std::string& request) {
    const double seconds = env_number("CORVANTA_BENCH_SECONDS", 2);
    const std::string bare_request = get_request("/");
    const std::uint16_t bare_port = hello().port();
    const std::uint16_t app_port = application().server->port();
    const auto measure_rate = [](std::uint16_t port, const std::string& sent, double for_seconds) {
        return bench_load::measure_rate<threads, per_thread>(port, sent, for_seconds);
    };
    // A short warm-up so neither side pays for first connections, page faults or cold caches.
    (void)measure_rate(bare_port, bare_request, 0.3);
    (void)measure_rate(app_port, request, 0.3);
    for (auto _ : state) {
        const double bare = measure_rate(bare_port, bare_request, seconds);
        const double app = measure_rate(app_port, request, seconds);
        if (bare <= 0 || app <= 0) {
            state.SkipWithError("an answer was not 200");
            return;
        }
        state.counters["bare_rps"] = bare;
        state.counters["app_rps"] = app;
        state.counters["ratio_pct"] = 100.0 * app / bare;
        state.counters["app_us_per_request"] = 1e6 / app;
    }
}

void BM_StaticSmallFile(benchmark::State& state) { compare_with_bare(state, get_request("/small.txt")); }

void BM_PublicApiRoute(benchmark::State& state) { compare_with_bare(state, get_request("/api/v1/auth/mode")); }

void BM_AuthenticatedApiRoute(benchmark::State& state) {
    compare_with_bare(state, get_request("/api/v1/auth/me", "X-Session-Id: " + std::string(session_id) + "\r\n"));
}

// A session request to a route that reads the books (the company's journals), at 1, 10 and 200
// callers: the gate's check for a newer commit runs at every request, and a lock every thread
// shared there showed as a rate that fell behind the bare server's as callers were added.
template <unsigned threads, std::size_t per_thread>
void session_books_route(benchmark::State& state) {
    compare_with_bare<threads, per_thread>(
        state, get_request("/api/v1/journals?company_id=default", "X-Session-Id: " + std::string(session_id) + "\r\n"));
}
void BM_SessionBooksRoute1Caller(benchmark::State& state) { session_books_route<1, 1>(state); }
void BM_SessionBooksRoute10Callers(benchmark::State& state) { session_books_route<2, 5>(state); }
void BM_SessionBooksRoute200Callers(benchmark::State& state) { session_books_route<4, 50>(state); }

// Measures the bare server and the application route in turn `rounds` times, each for half the
// load time, and reports the median of the rounds' ratios (with the lowest and highest) and of
// the rates: on a machine whose load shifts, a ratio of two measurements taken side by side is
// steadier than one of two taken seconds apart.
template <unsigned threads, std::size_t per_thread, unsigned rounds = 5>
void compare_with_bare_in_rounds(benchmark::State& state, const std::string& request) {
    const double seconds = env_number("CORVANTA_BENCH_SECONDS", 2) / 2.0;
    const std::string bare_request = get_request("/");
    const std::uint16_t bare_port = hello().port();
    const std::uint16_t app_port = application().server->port();
    const auto measure_rate = [](std::uint16_t port, const std::string& sent, double for_seconds) {
        return bench_load::measure_rate<threads, per_thread>(port, sent, for_seconds);
    };
    (void)measure_rate(bare_port, bare_request, 0.3);
    (void)measure_rate(app_port, request, 0.3);
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    for (auto _ : state) {
        std::vector<double> bares;
        std::vector<double> apps;
        std::vector<double> ratios;
        for (unsigned round = 0; round < rounds; ++round) {
            const double bare = measure_rate(bare_port, bare_request, seconds);
            const double app = measure_rate(app_port, request, seconds);
            if (bare <= 0 || app <= 0) {
                state.SkipWithError("an answer was not 200");
                return;
            }
            bares.push_back(bare);
            apps.push_back(app);
            ratios.push_back(100.0 * app / bare);
        }
        state.counters["bare_rps"] = median(bares);
        state.counters["app_rps"] = median(apps);
        state.counters["ratio_pct"] = median(ratios);
        state.counters["ratio_low_pct"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_high_pct"] = *std::max_element(ratios.begin(), ratios.end());
        state.counters["app_us_per_request"] = 1e6 / median(apps);
    }
}

// The trial balance of the bookings' year and the company's list of saved reports, at 1 and at 200
// callers: session reads of what the ledger and the report builder keep between commits.
std::string session_get(std::string_view target) {
    return get_request(target, "X-Session-Id: " + std::string(session_id) + "\r\n");
}
constexpr std::string_view trial_balance_target = "/api/v1/reports/trial-balance?company_id=default&date=2024-12-31";
constexpr std::string_view report_list_target = "/api/v1/custom-reports/list?company_id=default";
void BM_TrialBalance1Caller(benchmark::State& state) {
    compare_with_bare_in_rounds<1, 1>(state, session_get(trial_balance_target));
}
void BM_TrialBalance200Callers(benchmark::State& state) {
    compare_with_bare_in_rounds<4, 50>(state, session_get(trial_balance_target));
}
void BM_ReportList1Caller(benchmark::State& state) {
    compare_with_bare_in_rounds<1, 1>(state, session_get(report_list_target));
}
void BM_ReportList200Callers(benchmark::State& state) {
    compare_with_bare_in_rounds<4, 50>(state, session_get(report_list_target));
}

BENCHMARK(BM_StaticSmallFile)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SessionBooksRoute1Caller)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SessionBooksRoute10Callers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_SessionBooksRoute200Callers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PublicApiRoute)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AuthenticatedApiRoute)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TrialBalance1Caller)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_TrialBalance200Callers)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ReportList1Caller)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_ReportList200Callers)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return bench_support::run_with_server_heap(argc, argv); }
