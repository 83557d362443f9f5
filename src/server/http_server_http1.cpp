// HTTP/1.x connections: how a connection's first bytes tell HTTP/2 from HTTP/1.x, and an
// HTTP/1.x connection's requests in turn, each read, judged, answered and written in the steps of
// run_http1, its answer written by the worker that made it when the socket takes it at once. The
// only part that sees Beast's HTTP parser and serializer.
#include "server/http_server_parts.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/log.hpp"
#include "sql/write_lane.hpp"

namespace server {

namespace http = beast::http;

namespace {

constexpr std::string_view h2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t file_chunk = 64 * 1024;

// True when a request read that failed with `ec` may still be answered 400: the bytes were no
// HTTP (a broken head, an unreadable chunk size) or the client ended its side before the request
// did (a head cut short, fewer body bytes than announced) and may still read. A reset, a socket
// the watchdog closed or a clean end between requests gets no answer.
bool answerable_read_failure(const beast::error_code& ec, const tcp::socket& stream) noexcept {
    if (!ec || !stream.is_open()) return false;
    if (ec == http::error::partial_message) return true;
    if (ec == http::error::end_of_stream) return false;
    return ec.category() == make_error_code(http::error::bad_version).category();
}

// Reads the rest of `parser`'s message from `socket`, calling `piece(n)` after each read of n
// bytes, and stops early (no error) once it answers false. One composed operation, so that every
// read after the first goes on as a continuation on the thread that completed the one before: a
// coroutine resumed for each piece handed every piece of a large body to another thread.
// Precondition: the message is not done yet.
template <class Parser, class Piece, class Token>
auto read_pieces(tcp::socket& socket, beast::flat_buffer& buffer, Parser& parser, Piece& piece, Token&& token) {
    return asio::async_compose<Token, void(beast::error_code)>(
        [&socket, &buffer, &parser, &piece, reading = false](auto& self, beast::error_code ec = {},
                                                             std::size_t n = 0) mutable {
            if (reading) {
                if (ec) return self.complete(ec);
                if (!piece(n) || parser.is_done()) return self.complete(beast::error_code{});
            }
            reading = true;
            http::async_read_some(socket, buffer, parser, std::move(self));
        },
        token, socket);
}

}  // namespace

// One HTTP/1.x connection's socket with a deadline. A per-connection watchdog closes the socket
// once the deadline has passed; moving the deadline is a plain store, far cheaper than
// re-arming a timer around every read and write.
struct Link {
    using clock = std::chrono::steady_clock;

    explicit Link(tcp::socket s) : socket(std::move(s)), watchdog(socket.get_executor()) {}

    // Atomic because the worker that wrote an answer also starts the idle period.
    void expires_after(clock::duration d) {
        deadline.store((clock::now() + d).time_since_epoch().count(), std::memory_order_relaxed);
    }
    // Waits for the next request, for at most `d`: the overall cap may close it meanwhile.
    void wait_idle(clock::duration d) {
        expires_after(d);
        if (open) open->mark_idle();
    }
    [[nodiscard]] bool expired() const {
        return clock::now().time_since_epoch().count() >= deadline.load(std::memory_order_relaxed);
    }

    // Ends the watchdog; the socket stays as it is.
    void release() {
        watching = false;
        watchdog.cancel();
    }

    tcp::socket socket;
    asio::steady_timer watchdog;
    std::shared_ptr<OpenConnection> open;  // this connection in the server's overall cap
    std::atomic<clock::rep> deadline{(clock::now() + std::chrono::seconds(120)).time_since_epoch().count()};
    bool watching = true;
    // Non-zero while a worker owns the socket to write an answer: the watchdog then leaves the
    // socket alone, so it is never closed under the worker. Set by the connection's coroutine;
    // cleared by the worker when done (only if still its own lease) or by the coroutine.
    std::atomic<std::uint64_t> lease{0};
    std::uint64_t leases = 0;
    // While a body arrives: when it is overdue (HttpServer::Impl::body_due; 0 while none
    // arrives). Past it the watchdog cancels the read and sets body_too_slow, and the request is
    // answered 408.
    std::atomic<clock::rep> body_due{0};
    bool body_too_slow = false;
};

namespace {

asio::awaitable<void> watch(std::shared_ptr<Link> link) {
    while (link->watching) {
        link->watchdog.expires_after(std::chrono::seconds(1));
        co_await link->watchdog.async_wait(use_tuple);
        if (!link->watching) co_return;
        if (link->lease.load(std::memory_order_acquire) == 0 && link->expired()) {
            boost::system::error_code ignored;
            link->socket.close(ignored);
            co_return;
        }
        const auto due = link->body_due.load(std::memory_order_relaxed);
        if (due != 0 && Link::clock::now().time_since_epoch().count() >= due) {
            // The read ends (operation_aborted) and the request is answered on this strand.
            link->body_due.store(0, std::memory_order_relaxed);
            link->body_too_slow = true;
            boost::system::error_code ignored;
            link->socket.cancel(ignored);
        }
    }
}

// Fills the head of an HTTP/1.x answer: the handler's fields (minus the ones this layer owns or
// that could forge further fields), date, length and connection.
template <class Message>
void fill_head(Message& message, const api::Response& response, bool keep_alive) {
    message.result(response.status);
    for (const auto& [name, value] : response.headers) {
        if (connection_specific(name) || !safe_field(name, value)) continue;
        message.insert(name, value);
    }
    if (!response.headers.contains("date")) message.set(http::field::date, http_date_now());
    if (status_has_body(response.status)) message.content_length(response.body_size());
    message.keep_alive(keep_alive);
}

// Appends the head of an HTTP/1.x answer in the form Beast writes it: status line, the
// handler's fields (minus the ones this layer owns or that could forge further fields), date,
// length and connection. Written straight into one reused buffer: building a Beast message
// costs one allocation per field.
void append_head(std::string& out, const api::Response& response, unsigned version, bool keep_alive) {
    out += version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
    std::array<char, 8> digits{};
    auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), response.status);
    out.append(digits.data(), end);
    out += ' ';
    const auto reason = http::obsolete_reason(static_cast<http::status>(response.status));
    out.append(reason.data(), reason.size());
    out += "\r\n";
    for (const auto& [name, value] : response.headers) {
        if (connection_specific(name) || !safe_field(name, value)) continue;
        out += name;
        out += ": ";
        out += value;
        out += "\r\n";
    }
    if (!response.headers.contains("date")) {
        out += "Date: ";
        out += http_date_now();
        out += "\r\n";
    }
    if (status_has_body(response.status)) {
        out += "Content-Length: ";
        auto [length_end, length_ec] =
            std::to_chars(digits.data(), digits.data() + digits.size(), response.body_size());
        if (length_ec != std::errc{}) {
            out += std::to_string(response.body_size());
        } else {
            out.append(digits.data(), length_end);
        }
        out += "\r\n";
    }
    if (version == 10 && keep_alive) out += "Connection: keep-alive\r\n";
    if (version != 10 && !keep_alive) out += "Connection: close\r\n";
    out += "\r\n";
}

}  // namespace

// An HTTP/1.x answer that a worker serializes and writes straight to the socket, so the client
// has its answer without waiting for a network thread to wake up. One per connection, reused;
// only the worker touches it until the connection's coroutine resumes.
struct DirectReply {
    enum class State { none, sent, pending, failed };

    State state = State::none;
    std::string head;
    std::string body;
    std::size_t written = 0;  // bytes of head, then body, already on the socket

    void reset() {
        state = State::none;
        head.clear();
        written = 0;
        // A large answer's buffer is not kept for the life of the connection.
        if (body.capacity() > 64 * 1024) {
            body = std::string();
        } else {
            body.clear();
        }
    }

    // On the worker: prepares the answer and writes what the socket takes now. Answers streamed
    // from a file stay with the connection's coroutine (state none).
    void send(int fd, api::Response& response, unsigned version, bool keep_alive, bool head_request) noexcept {
        try {
            prepare_and_send(fd, response, version, keep_alive, head_request);
        } catch (const std::exception& e) {
            core::log::error(log_target, "writing an answer failed: {}", e.what());
            reset();
            state = State::failed;
        } catch (...) {
            reset();
            state = State::failed;
        }
    }

    void prepare_and_send(int fd, api::Response& response, unsigned version, bool keep_alive, bool head_request) {
        reset();
        if (response.status < 100 || response.status > 999)
            response = api::Response::text(500, "Internal Server Error");
        const bool body_allowed = status_has_body(response.status);
        if (body_allowed && !head_request && response.file.has_value()) return;
        append_head(head, response, version, keep_alive);
        if (body_allowed && !head_request) body.swap(response.body);
        boost::system::error_code ec;
        const bool done = send_now(fd, ec);
        state = ec ? State::failed : done ? State::sent : State::pending;
    }

    // Writes as much as the socket takes without blocking. Returns true when all of it went
    // out; false when the rest must be written asynchronously, or with `ec` set when the
    // connection failed.
    bool send_now(int fd, boost::system::error_code& ec) {
        const std::size_t total = head.size() + body.size();
        while (written < total) {
            std::array<iovec, 2> iov{};
            std::size_t count = 0;
            if (written < head.size()) {
                iov[count++] = iovec{head.data() + written, head.size() - written};
                if (!body.empty()) iov[count++] = iovec{body.data(), body.size()};
            } else {
                iov[count++] = iovec{body.data() + (written - head.size()), total - written};
            }
            msghdr msg{};
            msg.msg_iov = iov.data();
            msg.msg_iovlen = count;
            ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
                ec.assign(errno, boost::system::system_category());
                return false;
            }
            written += static_cast<std::size_t>(n);
        }
        return true;
    }

    // On the connection's strand: writes what the worker could not.
    asio::awaitable<boost::system::error_code> finish(tcp::socket& stream) {
        std::array<asio::const_buffer, 2> rest{};
        if (written < head.size()) {
            rest[0] = asio::buffer(head.data() + written, head.size() - written);
            rest[1] = asio::buffer(body);
        } else {
            rest[0] = asio::buffer(body.data() + (written - head.size()), body.size() - (written - head.size()));
        }
        auto [ec, n] = co_await asio::async_write(stream, rest, use_tuple);
        co_return ec;
    }
};

// What a worker gives back to an HTTP/1.x connection: the answer, and whether it is the
// answer to a head refused before its body was taken (the connection then closes).
struct HttpServer::Impl::Handled {
    api::Response response;
    bool refused_head = false;
};

// A body that arrived whole with its head, not yet judged: the worker runs the head check
// before the handler, in one hand-off instead of a round trip for the check alone.
struct HttpServer::Impl::UnjudgedBody {
    std::string bytes;
    std::uint64_t declared = 0;
};

// One request on an HTTP/1.x connection, from its head to its answer: what the steps of
// run_http1 hand on to each other. Its members end with it, in the reverse of their order
// here (the spool file is removed, the body's charge and the place in flight given back).
struct HttpServer::Impl::Http1Exchange {
    http::request_parser<http::string_body> parser;
    // The route's body limit: the in-memory one unless the head check admits more.
    std::size_t body_limit = 0;
    bool spool = false;
    // The body's charge against the budgets; given back when this request is done with.
    BodyReservation reservation;
    BudgetRefusal over_budget = BudgetRefusal::None;
    // The answer settled before the handler (a refusal, a malformed request); the
    // connection closes after it.
    std::optional<api::Response> early;
    // The early answer came while the client was sending a body it was admitted to send: what
    // is left of it (within the route's limit) is read before the connection closes.
    bool drain_whole_body = false;
    // The body of a request whose head check runs with its handler.
    std::optional<UnjudgedBody> unjudged;
    bool keep_alive = true;
    InFlight in_flight;
    api::Request request;
    unsigned version = 11;
    SpoolFile spooled;
    std::optional<api::Body> spooled_body;
    api::Response response;
    bool head_request = false;
};

template <class Token>
auto HttpServer::Impl::async_admit(const api::Request& head, Token&& token) {
    return asio::async_initiate<Token, void(Admitted)>(
        [this](auto handler, const api::Request* head) {
            auto ex = asio::get_associated_executor(handler);
            asio::post(*handlers, [this, ex, head, handler = std::move(handler)]() mutable {
                Admitted admitted;
                {
                    const HandlerPlace place(*this, true);
                    admitted = admit_now(*head);
                }
                asio::post(ex, [handler = std::move(handler), admitted = std::move(admitted)]() mutable {
                    std::move(handler)(std::move(admitted));
                });
            });
        },
        token, &head);
}

std::optional<api::Response> HttpServer::Impl::judge_with_handler(api::Request& request, UnjudgedBody& body,
                                                                  BodyReservation& reservation) noexcept {
    Admitted admitted = admit_now(request);
    if (admitted.refusal) return std::move(admitted.refusal);
    if (body.declared > admitted.body_limit) return body_too_large();
    request.head_verdict = std::move(admitted.verdict);
    try {
        reservation = reserve_body(request, body.declared);
        if (reservation.refusal() != BudgetRefusal::None) return budget_refusal_response(reservation.refusal());
    } catch (...) {
        return api::Response::text(500, "Internal Server Error");
    }
    request.body = std::move(body.bytes);
    return std::nullopt;
}

template <class Send, class Token>
auto HttpServer::Impl::async_handle_http1(api::Request request, BodyReservation reservation,
                                          std::optional<UnjudgedBody> unjudged, std::shared_ptr<Link> link, Send send,
                                          Token&& token) {
    return asio::async_initiate<Token, void(Handled)>(
        [this](auto handler, api::Request request, BodyReservation reservation, std::optional<UnjudgedBody> unjudged,
               std::shared_ptr<Link> link, Send send) {
            auto ex = asio::get_associated_executor(handler);
            const bool on_writers = runs_on_writers(request);
            post_handler(on_writers, [this, ex, on_writers, request = std::move(request),
                                      reservation = std::move(reservation), unjudged = std::move(unjudged),
                                      link = std::move(link), send = std::move(send),
                                      handler = std::move(handler)]() mutable {
                Handled handled;
                std::optional<HandlerPlace> place(std::in_place, *this, !on_writers);
                if (unjudged) {
                    if (auto refused = judge_with_handler(request, *unjudged, reservation)) {
                        handled.response = std::move(*refused);
                        handled.refused_head = true;
                        reservation.release();
                        place.reset();
                        asio::post(ex, [handler = std::move(handler), handled = std::move(handled)]() mutable {
                            std::move(handler)(std::move(handled));
                        });
                        return;
                    }
                }
                handled.response = invoke(request);
                place.reset();
                request.body.clear();
                reservation.release();
                std::uint64_t lease = send(handled.response);
                auto resume = [handler = std::move(handler), handled = std::move(handled)]() mutable {
                    std::move(handler)(std::move(handled));
                };
                if (lease == 0) {
                    asio::post(ex, std::move(resume));
                    return;
                }
                // The idle period starts now, not when the coroutine next runs.
                link->wait_idle(options.idle_timeout);
                auto resume_on_input = [resume = std::move(resume)](boost::system::error_code) mutable { resume(); };
                link->socket.async_wait(tcp::socket::wait_read, asio::bind_executor(ex, std::move(resume_on_input)));
                // Hand the socket back to the watchdog; a newer lease means the coroutine
                // already took it back.
                link->lease.compare_exchange_strong(lease, 0, std::memory_order_release, std::memory_order_relaxed);
            });
        },
        token, std::move(request), std::move(reservation), std::move(unjudged), std::move(link), std::move(send));
}

template <class Parser>
asio::awaitable<beast::error_code> HttpServer::Impl::read_body(Link& link, beast::flat_buffer& buffer, Parser& parser,
                                                               BodyReservation& reservation, BudgetRefusal& refused) {
    // Read piece by piece, so that each piece moves the deadlines on: the body's least rate,
    // the time-out of a read that stops moving, and the stall the overall cap looks at.
    struct Arriving {
        Link& link;
        explicit Arriving(Link& l) : link(l) {
            if (link.open) link.open->begin_body();
        }
        ~Arriving() {
            link.body_due.store(0, std::memory_order_relaxed);
            if (link.open) link.open->end_body();
        }
        Arriving(const Arriving&) = delete;
        Arriving& operator=(const Arriving&) = delete;
    } arriving(link);
    const auto started = std::chrono::steady_clock::now();
    const auto due = [&](std::uint64_t received) {
        const auto at = body_due(started, received);
        return at == std::chrono::steady_clock::time_point::max() ? 0 : at.time_since_epoch().count();
    };
    link.body_due.store(due(0), std::memory_order_relaxed);
    std::uint64_t taken = 0;
    const auto piece = [&](std::size_t n) {
        taken += n;
        if (n > 0) {
            link.expires_after(options.io_timeout);
            link.body_due.store(due(taken), std::memory_order_relaxed);
            if (link.open) link.open->body_progress();
        }
        // A body of unannounced length is charged as it arrives; an announced one was charged whole.
        if (parser.chunked()) {
            refused = reservation.grow_to(taken);
            if (refused != BudgetRefusal::None) return false;
        }
        return true;
    };
    if (parser.is_done()) co_return beast::error_code{};
    auto [ec] = co_await read_pieces(link.socket, buffer, parser, piece, use_tuple);
    co_return ec;
}

asio::awaitable<void> HttpServer::Impl::run_connection(tcp::socket socket) {
    boost::system::error_code ec;
    tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec) co_return;
    // One address holding thousands of idle sockets would use up the process's file limit.
    const std::string address = peer.address().to_string();
    if (!enter_peer(address)) {
        socket.close(ec);
        co_return;
    }
    struct PeerSlot {
        Impl& impl;
        const std::string& address;
        ~PeerSlot() { impl.leave_peer(address); }
    } slot{*this, address};
    // Within the overall cap, below the descriptor limit: the connection idle the longest makes
    // room, and with none idle this one is closed.
    auto open = std::make_shared<OpenConnection>(address);
    if (!co_await take_place(open)) {
        socket.close(ec);
        co_return;
    }
    struct OpenSlot {
        Impl& impl;
        const OpenConnection& open;
        ~OpenSlot() { impl.leave_connection(open); }
    } open_slot{*this, *open};
    socket.set_option(tcp::no_delay(true), ec);
    auto link = std::make_shared<Link>(std::move(socket));
    link->open = open;
    link->wait_idle(options.idle_timeout);
    // Closed on its own strand, and only while no worker holds its socket and it still waits for
    // a request, on a stalled body or on a body arriving too long (or, forced, whatever it does);
    // else it stays, and may be asked again.
    open->set_closer([ex = link->socket.get_executor(), weak = std::weak_ptr<Link>(link), stall = options.body_stall,
                      hold = options.body_hold](bool force, OpenConnection::Verdict verdict) {
        asio::post(ex, [weak, stall, hold, force, verdict = std::move(verdict)] {
            auto held = weak.lock();
            if (!held) {
                verdict(true);
                return;
            }
            const auto now = OpenConnection::clock::now();
            const bool closable = force || held->open->closable(now, stall) || held->open->body_held(now, hold);
            if (closable && held->lease.load(std::memory_order_acquire) == 0) {
                boost::system::error_code ignored;
                held->socket.close(ignored);
                verdict(true);
            } else {
                held->open->declined();
                verdict(false);
            }
        });
    });
    asio::co_spawn(link->socket.get_executor(), watch(link), asio::detached);
    beast::flat_buffer buffer;

    // Prior-knowledge HTTP/2 starts with the fixed preface; anything else is HTTP/1.x.
    for (;;) {
        std::string_view seen(static_cast<const char*>(buffer.data().data()), buffer.size());
        std::size_t common = std::min(seen.size(), h2_preface.size());
        if (seen.substr(0, common) != h2_preface.substr(0, common)) break;
        if (seen.size() >= h2_preface.size()) {
            std::string initial(seen);
            link->release();
            co_await serve_http2(*this, std::move(link->socket), peer, std::move(initial), open);
            co_return;
        }
        auto [rec, n] = co_await link->socket.async_read_some(buffer.prepare(4096), use_tuple);
        if (rec) {
            link->release();
            co_return;
        }
        buffer.commit(n);
    }
    co_await run_http1(link, std::move(buffer), peer);
    link->release();
}

asio::awaitable<bool> HttpServer::Impl::read_http1_head(Link& link, beast::flat_buffer& buffer,
                                                        const tcp::endpoint& peer, const std::string& peer_address,
                                                        Http1Exchange& exchange) {
    tcp::socket& stream = link.socket;
    auto& parser = exchange.parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(options.max_header_bytes, UINT32_MAX)));
    // A declared length is checked against this while the head is read: with a head check a
    // route may admit more than the in-memory threshold, and the route's own limit follows.
    const std::size_t head_limit =
        options.admit ? std::max(options.max_body_bytes, options.max_spooled_body_bytes) : options.max_body_bytes;
    parser.body_limit(head_limit);
    exchange.body_limit = options.max_body_bytes;

    link.wait_idle(options.idle_timeout);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
    if (link.open) link.open->mark_busy();
    if (hec == http::error::body_limit) {
        exchange.early = body_too_large();
    } else if (hec == http::error::header_limit) {
        exchange.early = api::Response::text(431, "Request Header Fields Too Large");
    } else if (hec) {
        if (answerable_read_failure(hec, stream)) {
            exchange.early = api::Response::text(400, "Bad Request");
        } else {
            co_return false;
        }
    }
    // From here until its answer is out, a graceful stop waits for this request.
    exchange.in_flight = InFlight(requests);
    if (exchange.early) co_return true;
    auto& head = parser.get();
    exchange.version = head.version();
    // While the server stops, this is the connection's last request.
    exchange.keep_alive = head.keep_alive() && !draining.load(std::memory_order_relaxed);
    api::Request& request = exchange.request;
    request.method = head.method_string();
    request.target = head.target();
    split_target(request);
    for (const auto& field : head) {
        request.headers.add(std::string(field.name_string()), std::string(field.value()));
    }
    request.peer_address = peer_address;
    request.peer_port = peer.port();
    request.version = exchange.version == 10 ? api::Version::Http10 : api::Version::Http11;
    co_return true;
}

asio::awaitable<bool> HttpServer::Impl::admit_http1_body(Link& link, beast::flat_buffer& buffer,
                                                         Http1Exchange& exchange) {
    if (exchange.early) co_return true;
    tcp::socket& stream = link.socket;
    auto& parser = exchange.parser;
    auto& head = parser.get();
    api::Request& request = exchange.request;
    // The head is judged before any of the body is read: a refused caller or an oversized
    // declared length costs no body buffer at all.
    const bool has_body = parser.chunked() || (parser.content_length() && *parser.content_length() > 0);
    // A small body that came in whole with its head (a form, a booking) is taken from
    // the buffer now, and judged together with the handler on one worker: a separate
    // trip to a worker for the head check alone cost two thread hand-offs per request.
    // Its bytes are here already, so a refused caller costs no further reading.
    if (has_body && options.admit && !parser.chunked() && *parser.content_length() <= memory_threshold() &&
        buffer.size() >= *parser.content_length() && head[http::field::expect].empty()) {
        beast::error_code pec;
        while (!pec && !parser.is_done()) {
            const std::size_t used = parser.put(buffer.data(), pec);
            buffer.consume(used);
            if (used == 0) break;
        }
        if (!pec && parser.is_done()) {
            exchange.unjudged = UnjudgedBody{std::move(parser.get().body()), *parser.content_length()};
        } else {
            exchange.early = api::Response::text(400, "Bad Request");
        }
    } else if (has_body && options.admit) {
        Admitted admitted = co_await async_admit(request, asio::use_awaitable);
        if (admitted.refusal) {
            exchange.early = std::move(admitted.refusal);
        } else {
            exchange.body_limit = admitted.body_limit;
            request.head_verdict = std::move(admitted.verdict);
        }
    }
    if (!exchange.early && has_body && !exchange.unjudged) {
        if (parser.content_length() && *parser.content_length() > exchange.body_limit) {
            exchange.early = body_too_large();
        } else {
            // Chunked bodies are counted against the same limit as they arrive.
            parser.body_limit(exchange.body_limit);
            std::optional<std::uint64_t> declared;
            if (parser.content_length()) declared = *parser.content_length();
            exchange.reservation = reserve_body(request, declared.value_or(0));
            if (exchange.reservation.refusal() != BudgetRefusal::None) {
                exchange.early = budget_refusal_response(exchange.reservation.refusal());
            } else {
                exchange.spool = spools(exchange.body_limit, declared);
            }
        }
    }
    if (exchange.early) co_return true;
    if (auto expect = head[http::field::expect]; api::iequals(expect, "100-continue")) {
        if (parser.content_length() && *parser.content_length() > exchange.body_limit) {
            exchange.early = body_too_large();
        } else {
            static constexpr std::string_view cont = "HTTP/1.1 100 Continue\r\n\r\n";
            link.expires_after(options.io_timeout);
            auto [wec, wn] = co_await asio::async_write(stream, asio::buffer(cont.data(), cont.size()), use_tuple);
            if (wec) co_return false;
        }
    }
    co_return true;
}

asio::awaitable<bool> HttpServer::Impl::read_http1_body(Link& link, beast::flat_buffer& buffer,
                                                        Http1Exchange& exchange) {
    tcp::socket& stream = link.socket;
    auto& parser = exchange.parser;
    auto& early = exchange.early;
    // A large body goes to its own file as it arrives and reaches the handler as a map of
    // it; the file is removed when the exchange's `spooled` goes, on every way out.
    if (!early && exchange.spool && !parser.is_done()) {
        auto opened = open_spool();
        if (!opened) {
            core::log::error(log_target, "cannot spool a request body: {}", opened.error());
            early = body_not_kept();
        } else {
            exchange.spooled = std::move(*opened);
            http::request_parser<http::file_body> file_parser{std::move(parser)};
            file_parser.body_limit(exchange.body_limit);
            beast::error_code fec;
            beast::file file;
            file.native_handle(exchange.spooled.release_fd());
            file_parser.get().body().reset(std::move(file), fec);
            beast::error_code bec;
            if (!fec) {
                link.expires_after(options.io_timeout);
                bec = co_await read_body(link, buffer, file_parser, exchange.reservation, exchange.over_budget);
            }
            if (link.body_too_slow && !file_parser.is_done()) {
                early = body_too_slow();
            } else if (fec) {
                core::log::error(log_target, "cannot spool a request body: {}", fec.message());
                early = body_not_kept();
            } else if (exchange.over_budget != BudgetRefusal::None) {
                early = budget_refusal_response(exchange.over_budget);
            } else if (bec == http::error::body_limit) {
                early = body_too_large();
            } else if (bec == boost::system::errc::no_space_on_device || bec == boost::system::errc::file_too_large) {
                // A full disk or a file-size limit is the server's failure: the client is told
                // (as over HTTP/2) instead of finding the connection closed. It is still sending
                // the rest, and a close with that unread would reset the connection under the
                // answer: the rest is read and dropped.
                core::log::error(log_target, "request body not spooled: {}", bec.message());
                early = body_not_kept();
                exchange.drain_whole_body = true;
            } else if (answerable_read_failure(bec, stream)) {
                early = api::Response::text(400, "Bad Request");
            } else if (bec) {
                // A vanished client is routine.
                co_return false;
            } else {
                auto mapped = exchange.spooled.finish(file_parser.get().body().file().native_handle());
                if (!mapped) {
                    core::log::error(log_target, "spooled request body not mapped: {}", mapped.error());
                    early = body_not_kept();
                } else {
                    exchange.spooled_body = std::move(*mapped);
                }
            }
        }
    }
    if (!early && !exchange.spooled_body && !parser.is_done()) {
        link.expires_after(options.io_timeout);
        const beast::error_code bec =
            co_await read_body(link, buffer, parser, exchange.reservation, exchange.over_budget);
        if (link.body_too_slow && !parser.is_done()) {
            early = body_too_slow();
        } else if (exchange.over_budget != BudgetRefusal::None) {
            early = budget_refusal_response(exchange.over_budget);
        } else if (bec == http::error::body_limit) {
            early = body_too_large();
        } else if (answerable_read_failure(bec, stream)) {
            early = api::Response::text(400, "Bad Request");
        } else if (bec) {
            co_return false;
        }
    }
    co_return true;
}

asio::awaitable<void> HttpServer::Impl::answer_http1(const std::shared_ptr<Link>& link,
                                                     const beast::flat_buffer& buffer, DirectReply& reply,
                                                     Http1Exchange& exchange) {
    api::Request& request = exchange.request;
    auto& reservation = exchange.reservation;
    auto& unjudged = exchange.unjudged;
    if (exchange.early) {
        // The rest of the stream cannot be trusted after a refused request.
        exchange.response = std::move(*exchange.early);
        exchange.keep_alive = false;
        exchange.spooled.discard();
        reservation.release();
        co_return;
    }
    if (exchange.spooled_body) {
        request.body = std::move(*exchange.spooled_body);
    } else if (!unjudged) {
        request.body = std::move(exchange.parser.get().body());
    }
    exchange.head_request = request.method == "HEAD";
    const int fd = link->socket.native_handle();
    // A request not yet judged is never answered before its head check.
    std::optional<api::Response> quick;
    if (!unjudged) quick = try_quick(request);
    if (!quick && !unjudged && request.body.empty() && runs_here(request)) {
        InlineSlot slot(*this);
        if (slot.taken()) {
            quick = invoke(request);
            request.body.clear();
            reservation.release();
        }
    }
    if (!quick && unjudged && writes_on_lane(request)) {
        InlineSlot slot(*this);
        if (slot.taken()) {
            // As the write threads would run it, the head check first; only its writes
            // are handed over.
            if (auto refused = judge_with_handler(request, *unjudged, reservation)) {
                quick = std::move(*refused);
                // As for a head refused before its body: the connection ends with this answer.
                exchange.keep_alive = false;
            } else {
                PlaceFreeingLane freeing(*writers, slots);
                const sqlite::WriteLaneScope lane(freeing);
                quick = invoke(request);
            }
            unjudged.reset();
            request.body.clear();
            reservation.release();
        }
    }
    if (quick) {
        // Answered on this thread: no worker, no hand-over of the socket.
        exchange.response = std::move(*quick);
        reply.send(fd, exchange.response, exchange.version, exchange.keep_alive, exchange.head_request);
        co_return;
    }
    // The coroutine waits without a read pending and the watchdog skips a lent socket:
    // the worker is the socket's only user until it hands it back.
    const std::uint64_t lease = ++link->leases;
    link->lease.store(lease, std::memory_order_relaxed);
    // Bytes of a pipelined next request already read must be served without waiting
    // for the socket.
    const bool wait_for_input = buffer.size() == 0;
    InFlight& in_flight = exchange.in_flight;
    Handled handled = co_await async_handle_http1(
        std::move(request), std::move(reservation), std::move(unjudged), link,
        [&reply, &in_flight, fd, lease, version = exchange.version, keep_alive = exchange.keep_alive,
         head_request = exchange.head_request, wait_for_input](api::Response& answer) {
            reply.send(fd, answer, version, keep_alive, head_request);
            const bool sent = reply.state == DirectReply::State::sent;
            // Answered in full: the coroutine may not run again before the next request.
            if (sent) in_flight.done();
            return sent && keep_alive && wait_for_input ? lease : std::uint64_t{0};
        },
        asio::use_awaitable);
    link->lease.store(0, std::memory_order_relaxed);
    exchange.response = std::move(handled.response);
    if (handled.refused_head) {
        // As for a head refused before its body: the connection ends with this answer.
        exchange.keep_alive = false;
        exchange.early.emplace();
    }
}

asio::awaitable<bool> HttpServer::Impl::send_http1_answer(Link& link, DirectReply& reply, std::vector<char>& chunk,
                                                          Http1Exchange& exchange) {
    tcp::socket& stream = link.socket;
    api::Response& response = exchange.response;
    if (reply.state == DirectReply::State::failed) co_return false;
    if (reply.state == DirectReply::State::pending) {
        link.expires_after(options.io_timeout);
        if (auto wec = co_await reply.finish(stream)) co_return false;
    }
    if (reply.state != DirectReply::State::none) co_return true;
    const bool body_allowed = status_has_body(response.status);
    const bool stream_file = body_allowed && !exchange.head_request && response.file.has_value();
    FileHandle file;
    if (stream_file) {
        file = FileHandle(::open(response.file->path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!file.valid()) {
            response = api::Response::text(500, "Internal Server Error");
            exchange.keep_alive = false;
        }
    }
    if (response.status < 100 || response.status > 999) response = api::Response::text(500, "Internal Server Error");
    auto fill = [&](auto& message) { fill_head(message, response, exchange.keep_alive); };

    link.expires_after(options.io_timeout);
    if (!file.valid() && !exchange.head_request && status_has_body(response.status)) {
        http::response<http::string_body> message{static_cast<http::status>(response.status), exchange.version};
        fill(message);
        message.body() = std::move(response.body);
        auto [wec, wn] = co_await http::async_write(stream, message, use_tuple);
        if (wec) co_return false;
        co_return true;
    }
    http::response<http::empty_body> message{static_cast<http::status>(response.status), exchange.version};
    fill(message);
    auto [wec, wn] = co_await http::async_write(stream, message, use_tuple);
    if (wec) co_return false;
    if (!file.valid()) co_return true;
    chunk.resize(file_chunk);
    std::uint64_t offset = response.file->offset;
    std::uint64_t remaining = response.file->length;
    while (remaining > 0) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, chunk.size()));
        ssize_t n = ::pread(file.get(), chunk.data(), want, static_cast<off_t>(offset));
        // A file that shrank cannot honour the announced length: drop the connection.
        if (n <= 0) co_return false;
        link.expires_after(options.io_timeout);
        auto [cec, cn] =
            co_await asio::async_write(stream, asio::buffer(chunk.data(), static_cast<std::size_t>(n)), use_tuple);
        if (cec) co_return false;
        offset += static_cast<std::uint64_t>(n);
        remaining -= static_cast<std::uint64_t>(n);
    }
    co_return true;
}

asio::awaitable<bool> HttpServer::Impl::end_http1_exchange(Link& link, beast::flat_buffer& buffer, DirectReply& reply,
                                                           std::vector<char>& chunk, Http1Exchange& exchange) {
    tcp::socket& stream = link.socket;
    reply.reset();
    exchange.in_flight.done();
    // An idle keep-alive connection holds no more than a small read buffer: a large head or
    // a burst of pipelined input, or a streamed file, must not stay with it.
    if (buffer.size() == 0 && buffer.capacity() > 16 * 1024) buffer.shrink_to_fit();
    if (!chunk.empty()) std::vector<char>().swap(chunk);
    if (exchange.keep_alive) co_return true;
    boost::system::error_code ignored;
    stream.shutdown(tcp::socket::shutdown_send, ignored);
    if (exchange.early) {
        // Closing with unread input makes the kernel send a reset, which can destroy the
        // answer in the client's buffers; read a bounded amount first. A body the server
        // admitted and then failed to keep is read to its end (the route's limit bounds it),
        // at the pace of any upload: its client sends all of it before it reads the answer.
        std::array<char, 16 * 1024> sink{};
        std::size_t drained = 0;
        // What is read now is thrown away: the cap may close the connection for a newcomer.
        if (link.open && !exchange.drain_whole_body) link.open->mark_idle();
        const std::size_t bound =
            exchange.drain_whole_body ? std::max<std::size_t>(exchange.body_limit, 4 * 1024 * 1024) : 4 * 1024 * 1024;
        link.expires_after(exchange.drain_whole_body ? options.io_timeout : std::chrono::seconds(2));
        while (drained < bound) {
            auto [dec, dn] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
            if (dec) break;
            drained += dn;
            if (exchange.drain_whole_body) link.expires_after(options.io_timeout);
        }
    }
    co_return false;
}

asio::awaitable<void> HttpServer::Impl::run_http1(std::shared_ptr<Link> link, beast::flat_buffer buffer,
                                                  tcp::endpoint peer) {
    const std::string peer_address = peer.address().to_string();
    // Kept from one request to the next: the buffer a streamed file is read through and the
    // answer a worker writes straight to the socket.
    std::vector<char> chunk;
    DirectReply reply;
    for (;;) {
        reply.reset();
        Http1Exchange exchange;
        if (!co_await read_http1_head(*link, buffer, peer, peer_address, exchange)) break;
        if (!co_await admit_http1_body(*link, buffer, exchange)) break;
        if (!co_await read_http1_body(*link, buffer, exchange)) break;
        co_await answer_http1(link, buffer, reply, exchange);
        if (!co_await send_http1_answer(*link, reply, chunk, exchange)) break;
        if (!co_await end_http1_exchange(*link, buffer, reply, chunk, exchange)) break;
    }
    boost::system::error_code ignored;
    link->socket.close(ignored);
}

}  // namespace server
