// Booking throughput over HTTP against the booking service called directly. Both sides book
// the same balanced two-line transaction over and over for a fixed time into a fresh database:
// over HTTP through the production assembly (gate, session look-up, duplicate search skipped by
// force=true, the four checks, request log, the thread layout start-up chooses), from 4 client
// threads with one keep-alive connection each; directly through ledger::book from 4 threads.
// The two sides take turns in four rounds each. The printed ratio says what the HTTP route costs
// over the bare service.
//
// Beside the rates: the CPU time a booking takes directly (direct_cpu_us), in the server over
// HTTP (http_server_cpu_us: the process's CPU time less the client threads'), and directly from one
// thread that pauses 200 µs between bookings as a server thread waits between requests
// (paced_cpu_us): a thread that waited books with cold caches, which the hot loop of the direct
// figure never does. http_cpu_x: the server's CPU time for a booking over HTTP in times the
// direct one (http_server_cpu_us over direct_cpu_us), what the route costs in CPU beyond the
// writer's own work, where http_cost_x tells it in rate. steal_pct: the share of the machine's CPU
// time its host took during the rounds; the HTTP side, with more threads waking each other, loses
// more to it than the direct one.
//
// Environment: CORVANTA_BENCH_SECONDS (load time per side, all rounds together, default 2); TMPDIR
// (where both databases live).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

constexpr unsigned client_threads = 4;
constexpr unsigned connections_per_thread = 1;
constexpr std::string_view session_id = "bench-session-0123456789";

unsigned env_number(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? static_cast<unsigned>(std::atoi(v)) : fallback;
}

std::filesystem::path fresh_dir() {
    // $TMPDIR decides where the books live (a tmpfs such as /dev/shm takes the disk out of the figures).
    std::string pattern = (std::filesystem::temp_directory_path() / "corvanta_booking_http_bench_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    return pattern;
}

// A fresh seeded database in a folder of its own, removed with it.
struct FreshBooks {
    FreshBooks() : dir(fresh_dir()), pool(bench_books::seeded_pool(dir, session_id)) {
        bench_books::add_booking_accounts(*pool);
    }
    ~FreshBooks() {
        pool.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    FreshBooks(const FreshBooks&) = delete;
    FreshBooks& operator=(const FreshBooks&) = delete;
    std::filesystem::path dir;
    std::shared_ptr<sqlite::Pool> pool;
};

// The application as start-up assembles it over a fresh seeded database.
struct AppServer {
    AppServer() {
        core::log::set_filter("error");
        const std::size_t state_pool_connections = books.pool->max_connections();
        auto api = bench_api::assembled_api(books.pool);
        server::ServeDirs dirs{books.dir.string(), books.dir.string()};
        auto app = server::build_application(std::move(api.handler), dirs);
        server::ServeOptions serve;
        serve.admit = server::build_admission(std::move(api.admit));
        serve.writes_on_lane = std::move(api.writes_on_lane);
        serve.quick_handler = server::build_quick_application(dirs);
        // The thread layout start-up gives the server over this pool: a network thread per
        // hardware thread, reads and writes on handler threads of their own, reads and the
        // bookings (their writes handed to the write threads) on the network threads while a
        // handler place is free.
        serve.handler_threads = server::handler_threads_for(state_pool_connections);
        serve.write_handler_threads = server::write_handler_threads_for(state_pool_connections);
        serve.inline_handlers = serve.handler_threads;
        auto started = server::HttpServer::start("127.0.0.1", 0, std::move(app), serve);
        if (!started) throw std::runtime_error(started.error().to_string());
        server = std::move(*started);
    }
    FreshBooks books;  // outlives the server
    std::unique_ptr<server::HttpServer> server;
};

// Requests per second of keep-alive clients, adding their CPU time to `client_cpu`; see http_load.hpp.
double measure_rate(std::uint16_t port, const std::string& request, double seconds,
                    std::chrono::nanoseconds& client_cpu) {
    return bench_load::measure_rate<client_threads, connections_per_thread>(port, request, seconds, &client_cpu);
}

// What one side of the bench measured: bookings per second and CPU microseconds per booking.
struct Measured {
    double per_second = -1;
    double cpu_us = 0;
};

double microseconds_per(std::chrono::nanoseconds cpu, double bookings) {
    return bookings > 0 ? std::chrono::duration<double, std::micro>(cpu).count() / bookings : 0;
}

constexpr std::string_view booking_json =
    R"({"company_id":"default","id":0,"journal_id":"MEMO","description":"Huur","period_number":3,)"
    R"("fiscal_year":2024,"date":"2024-03-15","lines":[)"
    R"({"line_nr":1,"account_id":"4000","effective_date":"2024-03-15","description":"Huur","amount":"1210.00","debit_credit":"Debit"},)"
    R"({"line_nr":2,"account_id":"1600","effective_date":"2024-03-15","description":"Huur","amount":"1210.00","debit_credit":"Credit"}]})";

std::string booking_request() {
    std::string out = "POST /api/v1/journals/book?force=true HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    out += "X-Session-Id: " + std::string(session_id) + "\r\n";
    out += "Content-Type: application/json\r\nContent-Length: " + std::to_string(booking_json.size()) + "\r\n\r\n";
    out += booking_json;
    return out;
}

ledger::Transaction direct_booking() { return bench_books::two_line_booking(); }

// Bookings through the service from `client_threads` threads booking without a pause, over one
// database for all the rounds it is given.
struct DirectSide {
    // Books for `seconds` more; false on a failure.
    bool run(double seconds) {
        std::atomic<std::uint64_t> done_here{0};
        std::atomic<bool> failed{false};
        const auto cpu_before = bench_load::process_cpu_time();
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::duration<double>(seconds);
        std::vector<std::thread> threads;
        for (unsigned i = 0; i < client_threads; ++i) {
            threads.emplace_back([&] {
                std::uint64_t done = 0;
                while (!failed && std::chrono::steady_clock::now() < deadline) {
                    if (!ledger::book(*books.pool, booking)) failed = true;
                    ++done;
                }
                done_here += done;
            });
        }
        for (auto& t : threads) t.join();
        elapsed += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        cpu += bench_load::process_cpu_time() - cpu_before;
        completed += done_here;
        return !failed;
    }
    [[nodiscard]] Measured measured() const {
        return {static_cast<double>(completed) / elapsed, microseconds_per(cpu, static_cast<double>(completed))};
    }
    const FreshBooks books;
    const ledger::Transaction booking = direct_booking();
    std::uint64_t completed = 0;
    double elapsed = 0;
    std::chrono::nanoseconds cpu{0};
};

// Bookings over HTTP from the keep-alive clients into one server for all the rounds it is given.
struct HttpSide {
    // Books for `seconds` more; false on a failure.
    bool run(double seconds) {
        std::chrono::nanoseconds client_cpu{0};
        const auto cpu_before = bench_load::process_cpu_time();
        const double rate = measure_rate(app.server->port(), request, seconds, client_cpu);
        if (rate <= 0) return false;
        server_cpu += bench_load::process_cpu_time() - cpu_before - client_cpu;
        bookings += rate * seconds;
        elapsed += seconds;
        return true;
    }
    [[nodiscard]] Measured measured() const { return {bookings / elapsed, microseconds_per(server_cpu, bookings)}; }
    AppServer app;
    const std::string request = booking_request();
    double bookings = 0;
    double elapsed = 0;
    std::chrono::nanoseconds server_cpu{0};
};

// CPU microseconds per booking through the service from one thread that pauses between bookings
// (the pause itself not counted); negative on a failure.
double measure_paced_cpu(double seconds) {
    constexpr auto pause = std::chrono::microseconds(200);
    const FreshBooks books;
    const auto booking = direct_booking();
    std::chrono::nanoseconds booking_cpu{0};
    std::uint64_t done = 0;
    bool failed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!failed && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(pause);
        const auto before = bench_load::thread_cpu_time();
        failed = !ledger::book(*books.pool, booking);
        booking_cpu += bench_load::thread_cpu_time() - before;
        ++done;
    }
    return failed ? -1 : microseconds_per(booking_cpu, static_cast<double>(done));
}

// The two sides take turns in rounds, the one that starts alternating, so that a machine whose
// speed drifts during the run (a shared virtual machine does) slows both alike.
constexpr int rounds = 4;

void BM_BookingHttpVersusDirect(benchmark::State& state) {
    const double seconds = env_number("CORVANTA_BENCH_SECONDS", 2);
    for (auto _ : state) {
        DirectSide direct_side;
        HttpSide http_side;
        bool ok = true;
        const auto ticks_before = bench_load::machine_ticks();
        for (int round = 0; round < rounds && ok; ++round) {
            const double share = seconds / rounds;
            ok = round % 2 == 0 ? direct_side.run(share) && http_side.run(share)
                                : http_side.run(share) && direct_side.run(share);
        }
        const double steal_pct = bench_load::steal_percent_since(ticks_before);
        const double paced_cpu_us = ok ? measure_paced_cpu(seconds) : -1;
        if (!ok || paced_cpu_us < 0) {
            state.SkipWithError("a booking failed");
            return;
        }
        const Measured direct = direct_side.measured();
        const Measured http = http_side.measured();
        state.counters["direct_per_s"] = direct.per_second;
        state.counters["http_per_s"] = http.per_second;
        state.counters["http_cost_x"] = direct.per_second / http.per_second;
        state.counters["direct_cpu_us"] = direct.cpu_us;
        state.counters["paced_cpu_us"] = paced_cpu_us;
        state.counters["http_server_cpu_us"] = http.cpu_us;
        state.counters["http_cpu_x"] = direct.cpu_us > 0 ? http.cpu_us / direct.cpu_us : 0;
        state.counters["steal_pct"] = steal_pct;
    }
}

BENCHMARK(BM_BookingHttpVersusDirect)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) { return bench_support::run_with_server_heap(argc, argv); }
