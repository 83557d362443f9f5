/*
 * Runs two minimal HTTP servers on loopback, both built on one accept loop. Constructing either
 * server binds a port and starts its network threads; each accepted socket then goes to a callback
 * that spawns a detached session coroutine owning it. Sessions share the io_context and its
 * threads, while a strand for each socket keeps the steps of one session from overlapping.
 * Destroying the server stops the context and joins the threads without waiting for open sessions
 * to finish.
 */
#include "bare_servers.hpp"

#include <functional>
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

// A loopback acceptor on its own network threads, handing each accepted socket to `start`
// (which spawns the session on the socket's strand); the threads are joined at its end.
class Listener {
public:
    using Start = std::function<void(tcp::socket)>;
    // Port 0 lets the system pick a free port, which port() reads back from the acceptor.
    Listener(unsigned io_threads, Start start)
        : io_(static_cast<int>(io_threads)),
          acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}),
          start_(std::move(start)) {
        // Spawned before the threads start, because run() returns at once when the context has no
        // work.
        asio::co_spawn(io_, accept(), asio::detached);
        for (unsigned i = 0; i < io_threads; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener() {
        io_.stop();
        for (auto& t : threads_) t.join();
    }
    [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

private:
    asio::awaitable<void> accept() {
        for (;;) {
            auto [ec, socket] =
                co_await acceptor_.async_accept(asio::make_strand(io_), asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            start_(std::move(socket));
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_;
    Start start_;
    std::vector<std::thread> threads_;
};

// The socket is a by-value parameter, so it lives in the coroutine frame and every co_return
// closes the connection.
asio::awaitable<void> hello_session(tcp::socket socket) {
    // Kept across rounds: a read may take in bytes of the next request, which the next round must
    // find here.
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        auto [ec, n] = co_await http::async_read(socket, buffer, req, asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        http::response<http::string_body> res{http::status::ok, req.version()};
        res.set(http::field::content_type, "text/plain");
        res.keep_alive(req.keep_alive());
        res.body() = "Hello";
        // Needs the finished body, as it derives Content-Length from it (5 for "Hello").
        res.prepare_payload();
        auto [wec, wn] = co_await http::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
        if (wec || !req.keep_alive()) co_return;
    }
}

constexpr std::uint64_t body_limit = 64u * 1024 * 1024;

// Reads in two stages, so that the file is opened only once a valid header has arrived and before
// any body byte is parsed.
asio::awaitable<void> body_session(tcp::socket socket, std::filesystem::path file_path) {
    beast::flat_buffer buffer;
    http::request_parser<http::empty_body> head;
    // Beast's default limit for requests is 1 MB, and an announced length is checked while the
    // header is parsed, so the limit must be raised before this read.
    head.body_limit(body_limit);
    auto [hec, hn] = co_await http::async_read_header(socket, buffer, head, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return;
    // Takes over the parsed header; body bytes that arrived with it are still in `buffer`, so the
    // next read must use the same one.
    http::request_parser<http::file_body> parser{std::move(head)};
    parser.body_limit(body_limit);
    beast::error_code fec;
    parser.get().body().open(file_path.c_str(), beast::file_mode::write, fec);
    if (fec) co_return;
    auto [ec, n] = co_await http::async_read(socket, buffer, parser, asio::as_tuple(asio::use_awaitable));
    std::error_code ignored;
    // Comes before the check of `ec` so that a failed read leaves no file either; the error_code
    // overload keeps a failed removal from throwing.
    std::filesystem::remove(file_path, ignored);
    if (ec) co_return;
    http::response<http::string_body> res{http::status::ok, 11};
    res.keep_alive(false);
    res.body() = "ok";
    res.prepare_payload();
    co_await http::async_write(socket, res, asio::as_tuple(asio::use_awaitable));
}

}  // namespace

struct HelloServer::Running {
    explicit Running(unsigned io_threads)
        : listener(io_threads, [](tcp::socket socket) {
              // Fetched first, since the arguments of co_spawn may be evaluated in any order and
              // one of them moves the socket away.
              auto ex = socket.get_executor();
              asio::co_spawn(ex, hello_session(std::move(socket)), asio::detached);
          }) {}
    Listener listener;
};

HelloServer::HelloServer(unsigned io_threads) : running_(std::make_unique<Running>(io_threads)) {}
HelloServer::~HelloServer() = default;
std::uint16_t HelloServer::port() const { return running_->listener.port(); }

struct BodyServer::Running {
    Running(std::filesystem::path folder, unsigned io_threads)
        : dir(std::move(folder)), listener(io_threads, [this](tcp::socket socket) {
              // Counted on the one accepting coroutine: each body gets a file of its own.
              auto ex = socket.get_executor();
              // The increment comes first, so the first connection writes to body_1.
              asio::co_spawn(ex, body_session(std::move(socket), dir / ("body_" + std::to_string(++bodies))),
                             asio::detached);
          }) {}
    // Before the listener: its threads are joined before these go.
    std::filesystem::path dir;
    unsigned bodies = 0;
    Listener listener;
};

BodyServer::BodyServer(std::filesystem::path dir, unsigned io_threads)
    : running_(std::make_unique<Running>(std::move(dir), io_threads)) {}
// Defaulted here, where Running is complete, as unique_ptr needs to delete it.
BodyServer::~BodyServer() = default;
std::uint16_t BodyServer::port() const { return running_->listener.port(); }

}  // namespace bench_bare
