#include "bare_servers.hpp"

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace bench_bare {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Network threads running `io` until it stops.
void run_on_threads(asio::io_context& io, unsigned count, std::vector<std::thread>& threads) {
    for (unsigned i = 0; i < count; ++i) threads.emplace_back([&io] { io.run(); });
}

void stop_threads(asio::io_context& io, std::vector<std::thread>& threads) {
    io.stop();
    for (auto& t : threads) t.join();
}

}  // namespace

struct HelloServer::Running {
    explicit Running(unsigned io_threads)
        : io(static_cast<int>(io_threads)), acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {
        asio::co_spawn(io, accept(), asio::detached);
        run_on_threads(io, io_threads, threads);
    }
    ~Running() { stop_threads(io, threads); }

    asio::awaitable<void> accept() {
        for (;;) {
            auto [ec, socket] =
                co_await acceptor.async_accept(asio::make_strand(io), asio::as_tuple(asio::use_awaitable));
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

    asio::io_context io;
    tcp::acceptor acceptor;
    std::vector<std::thread> threads;
};

HelloServer::HelloServer(unsigned io_threads) : running_(std::make_unique<Running>(io_threads)) {}
HelloServer::~HelloServer() = default;
std::uint16_t HelloServer::port() const { return running_->acceptor.local_endpoint().port(); }

struct BodyServer::Running {
    static constexpr std::uint64_t body_limit = 64u * 1024 * 1024;

    Running(std::filesystem::path folder, unsigned io_threads)
        : dir(std::move(folder)),
          io(static_cast<int>(io_threads)),
          acceptor(io, {asio::ip::make_address("127.0.0.1"), 0}) {
        asio::co_spawn(io, accept(), asio::detached);
        run_on_threads(io, io_threads, threads);
    }
    ~Running() { stop_threads(io, threads); }

    asio::awaitable<void> accept() {
        for (;;) {
            auto [ec, socket] =
                co_await acceptor.async_accept(asio::make_strand(io), asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            auto ex = socket.get_executor();
            asio::co_spawn(ex, session(std::move(socket), dir / ("body_" + std::to_string(++bodies))), asio::detached);
        }
    }
    static asio::awaitable<void> session(tcp::socket socket, std::filesystem::path file_path) {
        beast::flat_buffer buffer;
        http::request_parser<http::empty_body> head;
        head.body_limit(body_limit);
        auto [hec, hn] = co_await http::async_read_header(socket, buffer, head, asio::as_tuple(asio::use_awaitable));
        if (hec) co_return;
        http::request_parser<http::file_body> parser{std::move(head)};
        parser.body_limit(body_limit);
        beast::error_code fec;
        parser.get().body().open(file_path.c_str(), beast::file_mode::write, fec);
        if (fec) co_return;
        auto [ec, n] = co_await http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
        std::error_code ignored;
        std::filesystem::remove(file_path, ignored);
        if (ec) co_return;
        http::response<http::string_body> res{http::status::ok, 11};
        res.keep_alive(false);
        res.body() = "ok";
        res.prepare_payload();
        co_await http::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
    }

    std::filesystem::path dir;
    asio::io_context io;
    tcp::acceptor acceptor;
    std::vector<std::thread> threads;
    unsigned bodies = 0;
};

BodyServer::BodyServer(std::filesystem::path dir, unsigned io_threads)
    : running_(std::make_unique<Running>(std::move(dir), io_threads)) {}
BodyServer::~BodyServer() = default;
std::uint16_t BodyServer::port() const { return running_->acceptor.local_endpoint().port(); }

}  // namespace bench_bare
