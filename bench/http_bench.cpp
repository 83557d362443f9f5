// Requests per second through the whole server: a small static file, a public API route and an
// authenticated API route, each measured beside a bare Beast keep-alive "Hello" server in the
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
// CORVANTA_BENCH_HANDLERS (size of the application's worker pool, default 4).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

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

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/date.hpp"
#include "core/log.hpp"
#include "http/api_router.hpp"
#include "http/app_state.hpp"
#include "http/guards.hpp"
#include "modules/groups/seed.hpp"
#include "server/app.hpp"
#include "server/http_server.hpp"
#include "server/route_table.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr unsigned io_threads = 4;
constexpr unsigned client_threads = 4;
constexpr unsigned connections_per_thread = 8;
constexpr std::string_view session_id = "bench-session-0123456789";

unsigned env_number(const char* name, unsigned fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? static_cast<unsigned>(std::atoi(v)) : fallback;
}

// The yardstick: Beast's plain asynchronous server answering every request with "Hello".
class HelloServer {
public:
    HelloServer() : io_(io_threads), acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        asio::co_spawn(io_, accept(), asio::detached);
        for (unsigned i = 0; i < io_threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    ~HelloServer() {
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::awaitable<void> accept() {
        for (;;) {
            auto [ec, socket] =
                co_await acceptor_.async_accept(asio::make_strand(io_), asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            auto ex = socket.get_executor();
            asio::co_spawn(ex, session(std::move(socket)), asio::detached);
        }
    }
    static asio::awaitable<void> session(tcp::socket socket) {
        beast::flat_buffer buffer;
        for (;;) {
            http::request<http::string_body> req;
            auto [ec, n] = co_await http::async_read(socket, buffer, req, asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            http::response<http::string_body> res{http::status::ok, req.version()};
            res.set(http::field::content_type, "text/plain");
            res.keep_alive(req.keep_alive());
            res.body() = "Hello";
            res.prepare_payload();
            auto [wec, wn] = co_await http::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
            if (wec || !req.keep_alive()) co_return;
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    std::vector<std::thread> threads_;
};

// A migrated database in a temporary folder with the permission groups, one administrator and
// one live session for that administrator.
std::shared_ptr<sqlite::Pool> seeded_pool(const std::filesystem::path& dir) {
    auto pool = sqlite::Pool::open((dir / "bench.db").string());
    if (!pool) throw std::runtime_error(pool.error().to_string());
    storage_sqlite::migrate(**pool);
    auto run = [&](std::string_view sql, const auto&... params) {
        auto done = (*pool)->execute(sql, params...);
        if (!done) throw std::runtime_error(done.error().to_string());
    };
    run("INSERT OR IGNORE INTO companies (id, name) VALUES ('default', 'Mijn Administratie')");
    if (auto seeded = permissions::seed::seed_permissions(**pool); !seeded)
        throw std::runtime_error(seeded.error().to_string());
    run("INSERT INTO users (id, username, password_hash, display_name, role, active) VALUES ('u_admin', 'admin', "
        "'x', 'Admin', 'Admin', 1)");
    run("INSERT INTO user_groups (company_id, user_id, group_id) SELECT 'default', 'u_admin', id FROM groups WHERE "
        "company_id = 'default' AND name = 'Admin'");
    run("INSERT INTO sessions (id, user_id, expires_at, verified) VALUES (?1, 'u_admin', ?2, 1)",
        api::credential_digest(session_id), core::DateTime::now().add_seconds(86400).to_rfc3339());
    return *pool;
}

// The application as start-up assembles it, serving a temporary static folder.
struct AppServer {
    AppServer() {
        char pattern[] = "/tmp/corvanta_http_bench_XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
        dir = pattern;
        std::ofstream(dir / "small.txt") << "Hello, static world";
        core::log::set_filter("error");
        api::AppState state;
        state.pool = seeded_pool(dir);
        state.login_limiter = std::make_shared<api::RateLimiter>(5, 15);
        state.action_limiter = std::make_shared<api::RateLimiter>(20, 5);
        state.started_at = std::chrono::system_clock::now();
        api::ApiOptions options;
        options.cors = api::cors_settings_from(std::nullopt);
        auto api = api::build_api_service(std::make_shared<const api::AppState>(std::move(state)),
                                          api::build_route_table(), std::move(options));
        server::ServeDirs dirs{dir.string(), dir.string()};
        auto app = server::build_application(std::move(api.handler), dirs);
        server::ServeOptions serve;
        serve.admit = server::build_admission(std::move(api.admit));
        serve.quick_handler = server::build_quick_application(dirs);
        serve.io_threads = io_threads;
        serve.handler_threads = env_number("CORVANTA_BENCH_HANDLERS", io_threads);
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

HelloServer& hello() {
    static HelloServer s;
    return s;
}

AppServer& application() {
    static AppServer s;
    return s;
}

// One keep-alive client connection with one request in flight.
struct ClientConnection {
    int fd = -1;
    std::string in;
    std::size_t need = 0;  // bytes of the current answer once its head was read; 0 while unknown
};

int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Returns the total length of the answer at the front of `in` once its head is complete, 0 while
// it is not; -1 when the answer is not "200" or has no content-length.
long answer_length(std::string_view in) {
    auto end = in.find("\r\n\r\n");
    if (end == std::string_view::npos) return 0;
    if (!in.starts_with("HTTP/1.1 200 ")) return -1;
    std::string_view head = in.substr(0, end);
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
        std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - (at + 2));
        constexpr std::string_view name = "content-length:";
        if (line.size() <= name.size()) continue;
        bool match = true;
        for (std::size_t i = 0; i < name.size() && match; ++i) match = (line[i] | 0x20) == name[i];
        if (!match) continue;
        std::string_view digits = line.substr(name.size());
        while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
        long length = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), length);
        return static_cast<long>(end + 4) + length;
    }
    return -1;
}

// Completed requests per second against `port`, each client thread driving its connections
// through epoll for `seconds`; negative when an answer was not a 200.
double measure_rate(std::uint16_t port, const std::string& request, double seconds) {
    std::atomic<std::uint64_t> completed{0};
    std::atomic<bool> failed{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto drive = [&] {
        int ep = ::epoll_create1(EPOLL_CLOEXEC);
        std::vector<ClientConnection> connections(connections_per_thread);
        for (std::size_t i = 0; i < connections.size(); ++i) {
            connections[i].fd = connect_to(port);
            if (connections[i].fd < 0 || !send_all(connections[i].fd, request)) {
                failed = true;
                break;
            }
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = i;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, connections[i].fd, &ev);
        }
        std::uint64_t done = 0;
        std::array<epoll_event, connections_per_thread> events{};
        std::array<char, 16 * 1024> chunk{};
        while (!failed && std::chrono::steady_clock::now() < deadline) {
            int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
            for (int e = 0; e < n && !failed; ++e) {
                auto& c = connections[events[static_cast<std::size_t>(e)].data.u64];
                ssize_t got = ::recv(c.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
                if (got <= 0) {
                    if (got < 0 && errno == EAGAIN) continue;
                    failed = true;
                    break;
                }
                c.in.append(chunk.data(), static_cast<std::size_t>(got));
                if (c.need == 0) {
                    long length = answer_length(c.in);
                    if (length < 0) failed = true;
                    c.need = length > 0 ? static_cast<std::size_t>(length) : 0;
                }
                if (c.need != 0 && c.in.size() >= c.need) {
                    c.in.erase(0, c.need);
                    c.need = 0;
                    ++done;
                    if (!send_all(c.fd, request)) failed = true;
                }
            }
        }
        for (auto& c : connections) {
            if (c.fd >= 0) ::close(c.fd);
        }
        ::close(ep);
        completed += done;
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < client_threads; ++i) threads.emplace_back(drive);
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (failed) return -1;
    return static_cast<double>(completed.load()) / elapsed;
}

std::string get_request(std::string_view target, std::string_view extra_headers = {}) {
    std::string out = "GET ";
    out += target;
    out += " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    out += extra_headers;
    out += "\r\n";
    return out;
}

// Measures the bare server and then the application route in one iteration and reports both
// rates and their ratio.
void compare_with_bare(benchmark::State& state, const std::string& request) {
    const double seconds = env_number("CORVANTA_BENCH_SECONDS", 2);
    const std::string bare_request = get_request("/");
    const std::uint16_t bare_port = hello().port();
    const std::uint16_t app_port = application().server->port();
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
    }
}

void BM_StaticSmallFile(benchmark::State& state) { compare_with_bare(state, get_request("/small.txt")); }

void BM_PublicApiRoute(benchmark::State& state) { compare_with_bare(state, get_request("/api/v1/auth/mode")); }

void BM_AuthenticatedApiRoute(benchmark::State& state) {
    compare_with_bare(state, get_request("/api/v1/auth/me", "X-Session-Id: " + std::string(session_id) + "\r\n"));
}

BENCHMARK(BM_StaticSmallFile)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_PublicApiRoute)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_AuthenticatedApiRoute)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
