// Requests per second over keep-alive HTTP/1.1 connections: a small static file and a minimal
// API route through the full application, beside a bare Beast "hello" server on the same
// machine and thread counts as the yardstick. The bare server is the one place outside the
// server's network unit that uses Beast: it exists only to be compared against.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "../tests/server/http_client.hpp"
#include "core/log.hpp"
#include "server/app.hpp"
#include "server/http_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr unsigned io_threads = 4;

// CORVANTA_BENCH_HANDLERS overrides the size of the application's worker pool.
unsigned handler_threads() {
    const char* v = std::getenv("CORVANTA_BENCH_HANDLERS");
    return v ? static_cast<unsigned>(std::atoi(v)) : io_threads;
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

// The application: static files from a temporary folder and one tiny API route.
struct AppServer {
    AppServer() {
        dir = std::filesystem::temp_directory_path() / "corvanta_http_bench";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "small.txt") << "Hello, static world";
        core::log::set_filter("error");
        auto app = server::build_application([](api::Request&) { return api::Response::json(200, "{\"ok\":true}"); },
                                             {dir.string(), dir.string()});
        server::ServeOptions options;
        options.io_threads = io_threads;
        options.handler_threads = handler_threads();
        server = std::move(*server::HttpServer::start("127.0.0.1", 0, std::move(app), options));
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

void run_requests(benchmark::State& state, std::uint16_t port, std::string_view target) {
    test_http::Connection connection(port);
    for (auto _ : state) {
        auto reply = connection.request("GET", target);
        if (reply.status != 200) {
            state.SkipWithError("unexpected status");
            break;
        }
        benchmark::DoNotOptimize(reply.body.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_BareBeastHello(benchmark::State& state) { run_requests(state, hello().port(), "/"); }
void BM_StaticSmallFile(benchmark::State& state) { run_requests(state, application().server->port(), "/small.txt"); }
void BM_ApiMinimalRoute(benchmark::State& state) { run_requests(state, application().server->port(), "/api/v1/ping"); }

BENCHMARK(BM_BareBeastHello)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_StaticSmallFile)->Threads(8)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ApiMinimalRoute)->Threads(8)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
