// The listener: binding the address, the network threads and the accept loop, and the two ways
// of stopping: at once (stop), or gracefully, letting the requests under way finish (drain).
#include "server/http_server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "core/log.hpp"
#include "server/http_server_parts.hpp"

namespace server {

namespace {

// How long one write may hold the lead write thread before the others take the writes behind it:
// well above a booking's time in the server, well below what a person notices.
constexpr std::chrono::microseconds write_patience{2000};

}  // namespace

void HttpServer::Impl::finish(std::optional<ServeError> error) {
    std::lock_guard lock(mutex);
    if (!finished) {
        finished = true;
        failure = std::move(error);
    }
    finished_cv.notify_all();
}

bool HttpServer::Impl::drain(std::chrono::steady_clock::time_point deadline) {
    if (!draining.exchange(true) && acceptor && !stopping) {
        // The acceptor belongs to the event loop: it is closed there, which ends the accept loop.
        auto closed = std::make_shared<std::promise<void>>();
        auto closed_future = closed->get_future();
        asio::post(*io, [this, closed] {
            boost::system::error_code ignored;
            acceptor->close(ignored);
            closed->set_value();
        });
        if (closed_future.wait_until(deadline) != std::future_status::ready) return false;
    }
    return requests.wait_zero(deadline);
}

void HttpServer::Impl::request_stop() noexcept {
    stopping = true;
    if (io) io->stop();
    finish(std::nullopt);
}

void HttpServer::Impl::shutdown() noexcept {
    request_stop();
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
    threads.clear();
    // Requests not yet started are dropped together with their connections.
    if (handlers) {
        handlers->stop();
        handlers->join();
        handlers.reset();
    }
    writers.reset();  // stops it
    if (acceptor) {
        boost::system::error_code ignored;
        acceptor->close(ignored);
        acceptor.reset();
    }
    // Pending operations own the connections; destroying the loop releases them.
    io.reset();
}

asio::awaitable<void> HttpServer::Impl::accept_loop() {
    asio::steady_timer backoff(*io);
    for (;;) {
        auto [ec, socket] = co_await acceptor->async_accept(asio::make_strand(*io), use_tuple);
        if (stopping) co_return;
        if (ec) {
            // Failures of one connection only: accept the next one at once.
            if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset ||
                ec == asio::error::connection_refused) {
                continue;
            }
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
            core::log::error(log_target, "accept error: {}", ec.message());
            backoff.expires_after(std::chrono::seconds(1));
            co_await backoff.async_wait(use_tuple);
            continue;
        }
        auto ex = socket.get_executor();
        asio::co_spawn(ex, run_connection(std::move(socket)), asio::detached);
    }
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpServer::~HttpServer() {
    if (impl_) impl_->shutdown();
}

std::expected<std::unique_ptr<HttpServer>, ServeError> HttpServer::start(std::string_view ip, std::uint16_t port,
                                                                         api::Handler app, ServeOptions options) {
    const std::string bind_failed = "Failed to bind address";
    boost::system::error_code ec;
    auto address = asio::ip::make_address(std::string(ip), ec);
    if (ec) return std::unexpected(ServeError{bind_failed, ec.message()});

    auto impl = std::make_unique<Impl>();
    unsigned hw = std::max(1u, std::thread::hardware_concurrency());
    impl->options = options;
    const unsigned network_threads = options.io_threads ? options.io_threads : hw;
    // One network thread at least is never taken by a request.
    impl->options.inline_handlers = std::min(options.inline_handlers, network_threads - 1);
    if (options.max_connections) {
        impl->connection_cap = *options.max_connections;
    } else if (rlimit limit{}; ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        impl->connection_cap =
            connection_cap_for(limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max()
                                                               : static_cast<std::uint64_t>(limit.rlim_cur));
    }
    // Without a cap per address (all clients behind one proxy) there is no share either.
    impl->connection_share = options.max_connections_per_address == 0 ? 0 : connection_share_for(impl->connection_cap);
    impl->budget = std::make_shared<BodyBudget>(options.max_body_bytes_per_caller, options.max_body_bytes_in_flight);
    impl->app = std::move(app);
    impl->io = std::make_unique<asio::io_context>(static_cast<int>(options.io_threads ? options.io_threads : hw));
    const unsigned handler_threads = options.handler_threads ? options.handler_threads : hw;
    impl->handlers = std::make_unique<asio::thread_pool>(handler_threads);
    impl->slots.reset(handler_threads);
    if (options.write_handler_threads != 0) {
        impl->writers = std::make_unique<WriteQueue>(options.write_handler_threads, write_patience);
    }
    impl->acceptor = std::make_unique<tcp::acceptor>(*impl->io);

    tcp::endpoint endpoint(address, port);
    auto& acceptor = *impl->acceptor;
    auto fail = [&](const boost::system::error_code& error) {
        impl->shutdown();
        return std::unexpected(
            ServeError{bind_failed, fmt::format("{} (os error {})", error.message(), error.value())});
    };
    if (acceptor.open(endpoint.protocol(), ec); ec) return fail(ec);
    if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail(ec);
    if (address.is_v6()) {
        // An IPv6 address means that address only, not the IPv4 space as well.
        if (acceptor.set_option(asio::ip::v6_only(true), ec); ec) return fail(ec);
    }
    if (acceptor.bind(endpoint, ec); ec) return fail(ec);
    // Only once the port is ours (a start that fails to bind leaves a running server's bodies
    // alone), and before the first client can connect.
    impl->prepare_fixed_spool();
    if (acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return fail(ec);
    impl->bound_port = acceptor.local_endpoint(ec).port();

    Impl* raw = impl.get();
    asio::co_spawn(*raw->io, raw->accept_loop(), [raw](std::exception_ptr e) {
        if (e && !raw->stopping) {
            std::string detail = "accept loop ended";
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                detail = ex.what();
            } catch (...) {}
            raw->finish(ServeError{"Server error", detail});
        }
    });
    unsigned n = options.io_threads ? options.io_threads : hw;
    for (unsigned i = 0; i < n; ++i) {
        raw->threads.emplace_back([raw] {
            for (;;) {
                try {
                    raw->io->run();
                    break;
                } catch (const std::exception& e) {
                    // A handler's exception must not take the whole server down.
                    core::log::error(log_target, "network thread: {}", e.what());
                } catch (...) {
                    core::log::error(log_target, "network thread: unknown failure");
                }
            }
        });
    }
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::uint16_t HttpServer::port() const noexcept { return impl_->bound_port; }

std::expected<void, ServeError> HttpServer::wait() {
    std::unique_lock lock(impl_->mutex);
    impl_->finished_cv.wait(lock, [this] { return impl_->finished; });
    if (impl_->failure) return std::unexpected(*impl_->failure);
    return {};
}

void HttpServer::stop() noexcept { impl_->request_stop(); }

bool HttpServer::drain(std::chrono::steady_clock::time_point deadline) { return impl_->drain(deadline); }

std::size_t HttpServer::requests_under_way() const noexcept { return impl_->requests.now(); }

std::string HttpServer::spool_directory() const {
    std::lock_guard lock(impl_->spool_mutex);
    return impl_->spool_folder;
}

}  // namespace server
