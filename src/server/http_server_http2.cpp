// HTTP/2 over cleartext TCP with prior knowledge, through nghttp2: one session per connection,
// its streams' heads judged before their bodies are taken in, bodies held in memory or spooled,
// handlers run on the worker pool, and a graceful stop told to the client in two GOAWAYs. The only
// part that sees nghttp2.
#include "server/http_server_parts.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nghttp2/nghttp2.h>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "core/log.hpp"

namespace server {

template <class Token>
auto HttpServer::Impl::async_handle(api::Request request, Token&& token) {
    return asio::async_initiate<Token, void(api::Response)>(
        [this](auto handler, api::Request request) {
            auto ex = asio::get_associated_executor(handler);
            const bool on_writers = runs_on_writers(request);
            post_handler(on_writers,
                         [this, ex, on_writers, request = std::move(request), handler = std::move(handler)]() mutable {
                             api::Response response;
                             {
                                 const HandlerPlace place(*this, !on_writers);
                                 response = invoke(request);
                             }
                             asio::post(ex, [handler = std::move(handler), response = std::move(response)]() mutable {
                                 std::move(handler)(std::move(response));
                             });
                         });
        },
        token, std::move(request));
}

namespace {

class Http2Session : public std::enable_shared_from_this<Http2Session> {
public:
    Http2Session(HttpServer::Impl& server, tcp::socket socket, tcp::endpoint peer, std::shared_ptr<OpenConnection> open)
        : server_(server),
          socket_(std::move(socket)),
          peer_(std::move(peer)),
          watchdog_(socket_.get_executor()),
          stream_timer_(socket_.get_executor()),
          open_(std::move(open)) {}

    ~Http2Session() {
        if (session_ != nullptr) nghttp2_session_del(session_);
    }

    // Feeds `initial` (already read, starting with the preface) and serves until the peer leaves.
    asio::awaitable<void> run(std::string initial) {
        if (!init()) co_return;
        touch();
        watch();
        // The overall cap closes a session, on its own strand, while it has no stream or every
        // stream waits on the peer (or, forced, whatever it does: a handler's answer then finds
        // the session closed).
        open_->mark_idle();
        open_->set_closer(
            [ex = socket_.get_executor(), weak = weak_from_this()](bool force, OpenConnection::Verdict verdict) {
                asio::post(ex, [weak, force, verdict = std::move(verdict)] {
                    auto self = weak.lock();
                    if (!self || self->closed_) {
                        verdict(true);
                        return;
                    }
                    if (force || self->waits_on_peer(std::chrono::steady_clock::now())) {
                        self->close();
                        verdict(true);
                    } else {
                        self->open_->declined();
                        verdict(false);
                    }
                });
            });
        if (!receive(reinterpret_cast<const std::uint8_t*>(initial.data()), initial.size())) {
            close();
            co_return;
        }
        flush();
        std::array<std::uint8_t, 16 * 1024> buffer{};
        while (!closed_) {
            auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer), use_tuple);
            if (ec) break;
            if (!receive(buffer.data(), n)) break;
            announce_stop();
            flush();
            publish();
        }
        close();
    }

private:
    struct Stream {
        api::Request request;
        bool too_large = false;
        bool head_done = false;  // its head is complete (a HEADERS frame, its CONTINUATIONs with it)
        bool dispatched = false;
        // Its answer is submitted; `answering` while the answer's body has bytes left to send, the
        // last of them (or the head) sent at `answer_moved`.
        bool responded = false;
        bool answering = false;
        std::chrono::steady_clock::time_point answer_moved{};
        std::size_t body_limit = 0;  // set when the head is complete
        std::size_t held = 0;        // body bytes counted in the session's held_body_bytes_
        std::size_t header_bytes = 0;
        // A body admitted above the in-memory threshold goes here instead of request.body.
        std::string received;  // the body as it arrives, when held in memory
        SpoolFile spool;
        bool spool_failed = false;
        BodyReservation reservation;  // the body's charge against the server's budgets
        bool answered_early = false;  // answered before its body arrived: the client is asked to stop
        InFlight in_flight;           // from the first header frame until the stream is gone
        // From a head that announces a body until the body is whole or the stream answered: the
        // body's least rate applies (HttpServer::Impl::body_due), counted from `body_started`.
        bool awaiting_body = false;
        std::chrono::steady_clock::time_point body_started{};
        std::uint64_t body_arrived = 0;
        // Response body source.
        std::string body;
        std::size_t body_sent = 0;
        FileHandle file;
        std::uint64_t file_offset = 0;
        std::uint64_t file_remaining = 0;
    };

    // Marks progress on the connection: a frame of a request read, or of an answer sent. Frames
    // that carry no request (PING, SETTINGS, WINDOW_UPDATE) are none: a peer sending a PING now
    // and then held a connection whose answers it never took, for as long as it liked.
    void touch() { last_activity_ = std::chrono::steady_clock::now(); }

    // While the server stops, tells a client still sending that it is to open no more streams,
    // as HTTP/1.1 answers close their connection: the session ends once its streams are answered.
    // The client may have sent streams of its own before it hears this, so the first GOAWAY names
    // no last stream and a PING follows it; its ACK comes after every stream the client opened
    // meanwhile, and only then does the final GOAWAY name the last one. A GOAWAY naming the last
    // stream read so far would refuse a request whose head was already on its way.
    void announce_stop() {
        if (stop_announced_ || !server_.draining.load(std::memory_order_relaxed)) return;
        stop_announced_ = true;
        if (nghttp2_submit_shutdown_notice(session_) != 0 ||
            nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr) != 0)
            end_streams();
    }

    // Names the last stream that will be answered; later ones are refused.
    void end_streams() {
        if (goaway_sent_) return;
        goaway_sent_ = true;
        (void)nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session_),
                                    NGHTTP2_NO_ERROR, nullptr, 0);
    }

    // The same deadlines as HTTP/1.1: idle_timeout with no stream open, io_timeout while a
    // request arrives or an answer leaves without progress. A request whose handler is still
    // at work is never cut off here. Re-armed only when it fires, not on every read.
    void watch() {
        if (closed_) return;
        const auto now = std::chrono::steady_clock::now();
        const auto limit = streams_.empty() && !writing_ ? server_.options.idle_timeout : server_.options.io_timeout;
        if (in_handler_ == 0 && now - last_activity_ >= limit) {
            close();
            return;
        }
        const auto next = in_handler_ == 0 ? last_activity_ + limit : now + limit;
        watchdog_.expires_at(next);
        watchdog_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (!ec) self->watch();
        });
    }

    bool init() {
        nghttp2_session_callbacks* callbacks = nullptr;
        if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
        nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, &on_begin_headers);
        nghttp2_session_callbacks_set_on_header_callback(callbacks, &on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, &on_data_chunk);
        nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, &on_frame_recv);
        nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, &on_stream_close);
        nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, &on_frame_send);
        int rc = nghttp2_session_server_new(&session_, callbacks, this);
        nghttp2_session_callbacks_del(callbacks);
        if (rc != 0) return false;
        std::array<nghttp2_settings_entry, 3> settings{{
            {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 128},
            {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1024 * 1024},
            {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, static_cast<std::uint32_t>(server_.options.max_header_bytes)},
        }};
        return nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings.data(), settings.size()) == 0;
    }

    bool receive(const std::uint8_t* data, std::size_t size) {
        auto rv = nghttp2_session_mem_recv(session_, data, size);
        if (rv < 0) {
            core::log::debug(log_target, "http2 session error: {}", nghttp2_strerror(static_cast<int>(rv)));
            return false;
        }
        return true;
    }

    // Sends whatever the session has queued; one write in flight at a time.
    void flush() {
        if (writing_ || closed_) return;
        out_.clear();
        for (;;) {
            const std::uint8_t* data = nullptr;
            auto n = nghttp2_session_mem_send(session_, &data);
            if (n < 0) {
                close();
                return;
            }
            if (n == 0) break;
            out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            if (out_.size() >= 64 * 1024) break;
        }
        if (out_.empty()) {
            if (nghttp2_session_want_read(session_) == 0 && nghttp2_session_want_write(session_) == 0) close();
            return;
        }
        writing_ = true;
        write_started_ = std::chrono::steady_clock::now();
        watch_streams();
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              self->writing_ = false;
                              if (ec) {
                                  self->close();
                                  return;
                              }
                              self->flush();
                              self->publish();
                          });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        watchdog_.cancel();
        stream_timer_.cancel();
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    Stream* stream(std::int32_t id) { return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session_, id)); }

    // The stream waits for no more of its body: the least rate and the stall no longer apply.
    void body_done(Stream& s) {
        if (!s.awaiting_body) return;
        s.awaiting_body = false;
        open_->end_body();
    }

    // Whether a stream's body has stalled (no byte of any for the stall time) or has been
    // arriving for the hold time: at the cap it waits on the peer.
    [[nodiscard]] bool body_quiet(const Stream& s, std::chrono::steady_clock::time_point now) const {
        return open_->stalled(now, server_.options.body_stall) || now - s.body_started >= server_.options.body_hold;
    }

    // Whether everything the session holds waits on the peer: no handler at work, output that is
    // not moving (none, or a write stuck for the stall time), and every stream waiting for the
    // rest of its head, for a body that is quiet (body_quiet), or for the peer to take an answer
    // (with nothing left to write, what remains of an answer waits for the peer's window). True
    // without a stream.
    [[nodiscard]] bool waits_on_peer(std::chrono::steady_clock::time_point now) const {
        if (in_handler_ != 0) return false;
        if (writing_ && now - write_started_ < server_.options.body_stall) return false;
        for (const auto& [id, s] : streams_) {
            if (!s->head_done) continue;
            if (s->awaiting_body) {
                if (!body_quiet(*s, now)) return false;
                continue;
            }
            if (!s->responded) return false;
        }
        return true;
    }

    // Tells the cap whether the session, holding streams, waits on the peer (waits_on_peer).
    void publish() {
        if (closed_) return;
        open_->set_waiting_on_peer(!streams_.empty() && waits_on_peer(std::chrono::steady_clock::now()));
    }

    // Looks at the streams while any is open or a write is out: every tick, at most a second apart.
    void watch_streams() {
        if (stream_timer_armed_ || closed_) return;
        stream_timer_armed_ = true;
        // Often enough to keep each bound within a fraction of itself.
        auto wait = server_.options.window_wait / 2;
        if (server_.options.body_min_rate != 0) wait = std::min(wait, server_.options.body_grace / 2);
        const auto tick = std::clamp<std::chrono::steady_clock::duration>(wait, std::chrono::milliseconds(50),
                                                                          std::chrono::seconds(1));
        stream_timer_.expires_after(tick);
        stream_timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            self->stream_timer_armed_ = false;
            if (ec || self->closed_) return;
            self->check_bodies();
            self->check_answers();
            self->flush();
            self->publish();
            if (!self->streams_.empty() || self->writing_) self->watch_streams();
        });
    }

    // Answers 408 every stream whose body fell behind its least rate; the client is then told to
    // stop sending it (see on_frame_send), and the other streams of the session go on.
    void check_bodies() {
        if (server_.options.body_min_rate == 0) return;
        const auto now = std::chrono::steady_clock::now();
        for (auto& [id, s] : streams_) {
            if (!s->awaiting_body || now < server_.body_due(s->body_started, s->body_arrived)) continue;
            answer_early(id, *s, body_too_slow());
        }
    }

    // Ends every stream whose answer has waited for the peer's window for window_wait: no byte of
    // it could leave since, and the peer opens no window.
    void check_answers() {
        const auto now = std::chrono::steady_clock::now();
        const bool session_shut = nghttp2_session_get_remote_window_size(session_) <= 0;
        for (auto& [id, s] : streams_) {
            if (!s->answering || now - s->answer_moved < server_.options.window_wait) continue;
            if (!session_shut && nghttp2_session_get_stream_remote_window_size(session_, id) > 0) continue;
            s->answering = false;
            core::log::debug(log_target, "http2 stream {} ended: the peer opened no window for its answer", id);
            (void)nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_CANCEL);
        }
    }

    // Gives back what a stream's body counted against the session's and the server's budgets.
    void release(Stream& s) {
        held_body_bytes_ -= s.held;
        s.held = 0;
        s.reservation.release();
    }

    // Answers a stream before its body is whole (a refused head, a body over the budgets or
    // behind its least rate): what is kept of the body is let go, what arrives of it later is
    // dropped, and once the answer is out the client is told to stop sending (on_frame_send).
    void answer_early(std::int32_t id, Stream& s, api::Response response) {
        body_done(s);
        s.dispatched = true;
        s.too_large = true;
        s.answered_early = true;
        s.spool.discard();
        s.received.clear();
        s.received.shrink_to_fit();
        release(s);
        head_[id] = s.request.method == "HEAD";
        respond(id, std::move(response));
    }

    void dispatch(std::int32_t id, Stream& s) {
        if (s.dispatched) return;
        body_done(s);
        s.dispatched = true;
        if (s.too_large) {
            release(s);
            respond(id, body_too_large());
            return;
        }
        if (s.header_bytes > server_.options.max_header_bytes) {
            release(s);
            respond(id, api::Response::text(431, "Request Header Fields Too Large"));
            return;
        }
        if (s.spool_failed) {
            s.spool.discard();
            release(s);
            respond(id, body_not_kept());
            return;
        }
        std::optional<api::Body> spooled;
        if (s.spool.active()) {
            auto mapped = s.spool.finish();
            if (!mapped) {
                core::log::error(log_target, "spooled request body not mapped: {}", mapped.error());
                release(s);
                respond(id, body_not_kept());
                return;
            }
            spooled = std::move(*mapped);
        }
        // The body stays counted until its answer is back: it lives in the handler until then.
        const std::size_t held = std::exchange(s.held, 0);
        BodyReservation reservation = std::move(s.reservation);
        api::Request request = std::move(s.request);
        if (spooled) {
            request.body = std::move(*spooled);
        } else {
            request.body = std::move(s.received);
        }
        request.version = api::Version::Http2;
        request.peer_address = peer_.address().to_string();
        request.peer_port = peer_.port();
        split_target(request);
        head_[id] = request.method == "HEAD";
        if (auto quick = server_.try_quick(request)) {
            held_body_bytes_ -= held;
            reservation.release();
            respond(id, std::move(*quick));
            return;
        }
        ++in_handler_;
        server_.async_handle(std::move(request),
                             asio::bind_executor(socket_.get_executor(), [self = shared_from_this(), id, held,
                                                                          reservation = std::move(reservation)](
                                                                             api::Response response) mutable {
                                 --self->in_handler_;
                                 self->held_body_bytes_ -= held;
                                 reservation.release();
                                 self->touch();
                                 if (self->closed_) return;
                                 self->respond(id, std::move(response));
                                 self->flush();
                                 self->publish();
                             }));
    }

    void respond(std::int32_t id, api::Response response) {
        Stream* s = stream(id);
        if (s == nullptr) return;  // the client reset the stream meanwhile
        if (response.status < 100 || response.status > 999)
            response = api::Response::text(500, "Internal Server Error");
        bool head = head_[id];
        head_.erase(id);

        std::vector<std::pair<std::string, std::string>> fields;
        fields.reserve(response.headers.size() + 3);
        auto push = [&](std::string name, std::string value) {
            fields.emplace_back(std::move(name), std::move(value));
        };
        push(":status", std::to_string(response.status));
        for (const auto& [name, value] : response.headers) {
            if (connection_specific(name) || !safe_field(name, value)) continue;
            std::string lower(name);
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
            push(std::move(lower), value);
        }
        const bool body_allowed = status_has_body(response.status);
        const std::uint64_t length = response.body_size();
        if (body_allowed) push("content-length", std::to_string(length));
        if (!response.headers.contains("date")) push("date", std::string(http_date_now()));

        // Built only now: the field texts no longer move.
        std::vector<nghttp2_nv> nva;
        nva.reserve(fields.size());
        for (auto& [n, v] : fields) {
            nva.push_back({reinterpret_cast<std::uint8_t*>(n.data()), reinterpret_cast<std::uint8_t*>(v.data()),
                           n.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
        }
        nghttp2_data_provider provider{};
        nghttp2_data_provider* provider_ptr = nullptr;
        if (body_allowed && !head && length > 0) {
            if (response.file) {
                s->file = FileHandle(::open(response.file->path.c_str(), O_RDONLY | O_CLOEXEC));
                if (!s->file.valid()) {
                    nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
                    return;
                }
                s->file_offset = response.file->offset;
                s->file_remaining = response.file->length;
            } else {
                s->body = std::move(response.body);
            }
            provider.source.ptr = s;
            provider.read_callback = &read_body;
            provider_ptr = &provider;
        }
        if (nghttp2_submit_response(session_, id, nva.data(), nva.size(), provider_ptr) != 0) {
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, id, NGHTTP2_INTERNAL_ERROR);
            return;
        }
        s->responded = true;
        s->answering = provider_ptr != nullptr;
        s->answer_moved = std::chrono::steady_clock::now();
        watch_streams();
    }

    static ssize_t read_body(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t length,
                             std::uint32_t* flags, nghttp2_data_source* source, void*) {
        auto* s = static_cast<Stream*>(source->ptr);
        if (s->file.valid()) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, s->file_remaining));
            ssize_t n = ::pread(s->file.get(), buf, want, static_cast<off_t>(s->file_offset));
            // A file that shrank cannot honour the announced length: reset the stream.
            if (n <= 0) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
            s->file_offset += static_cast<std::uint64_t>(n);
            s->file_remaining -= static_cast<std::uint64_t>(n);
            if (s->file_remaining == 0) *flags |= NGHTTP2_DATA_FLAG_EOF;
            return n;
        }
        std::size_t n = std::min(length, s->body.size() - s->body_sent);
        std::copy_n(s->body.data() + s->body_sent, n, buf);
        s->body_sent += n;
        if (s->body_sent == s->body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    static int on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
        auto s = std::make_unique<Stream>();
        s->in_flight = InFlight(self->server_.requests);
        nghttp2_session_set_stream_user_data(session, frame->hd.stream_id, s.get());
        self->streams_[frame->hd.stream_id] = std::move(s);
        self->open_->mark_busy();
        self->touch();
        self->watch_streams();
        return 0;
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                         const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        if (frame->hd.type != NGHTTP2_HEADERS) return 0;
        Stream* s = self->stream(frame->hd.stream_id);
        if (s == nullptr) return 0;
        std::string_view n(reinterpret_cast<const char*>(name), namelen);
        std::string_view v(reinterpret_cast<const char*>(value), valuelen);
        s->header_bytes += namelen + valuelen + 32;
        if (s->header_bytes > self->server_.options.max_header_bytes) return 0;
        if (n == ":method") {
            s->request.method = v;
        } else if (n == ":path") {
            s->request.target = v;
        } else if (n == ":authority") {
            if (!s->request.headers.contains("host")) s->request.headers.add("host", std::string(v));
        } else if (!n.starts_with(':')) {
            if (n == "host") s->request.headers.remove("host");
            s->request.headers.add(std::string(n), std::string(v));
        }
        return 0;
    }

    static int on_data_chunk(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                             void* user) {
        auto* self = static_cast<Http2Session*>(user);
        Stream* s = self->stream(id);
        if (s == nullptr) return 0;
        if (len > 0) self->touch();
        if (s->awaiting_body && len > 0) {
            s->body_arrived += len;
            self->open_->body_progress();
        }
        if (s->too_large || s->spool_failed) return 0;
        // A head over its limit is answered 431 whatever the body: nothing of it is kept.
        if (s->header_bytes > self->server_.options.max_header_bytes) return 0;
        // A body of unannounced length is charged as it arrives; an announced one was charged whole.
        const std::uint64_t arrived = s->spool.written() + s->received.size() + len;
        if (auto refused = s->reservation.grow_to(arrived); refused != BudgetRefusal::None) {
            self->answer_early(id, *s, budget_refusal_response(refused));
            return 0;
        }
        // An unannounced body starts in memory and moves to a file once it outgrows the threshold.
        if (!s->spool.active() && arrived > self->server_.memory_threshold() && arrived <= s->body_limit) {
            auto opened = self->server_.open_spool();
            if (!opened) {
                core::log::error(log_target, "cannot spool a request body: {}", opened.error());
                s->spool_failed = true;
                s->received.clear();
                s->received.shrink_to_fit();
                self->release(*s);
                return 0;
            }
            s->spool = std::move(*opened);
            if (!s->received.empty() && !s->spool.append(s->received.data(), s->received.size())) {
                core::log::error(log_target, "request body not spooled: {}", std::strerror(errno));
                s->spool_failed = true;
                s->spool.discard();
            }
            s->received.clear();
            s->received.shrink_to_fit();
            self->held_body_bytes_ -= s->held;
            s->held = 0;
            if (s->spool_failed) return 0;
        }
        if (s->spool.active()) {
            // Written as it arrives: only the route's limit applies, not the in-memory budget.
            if (s->spool.written() + len > s->body_limit) {
                s->too_large = true;
                s->spool.discard();
                return 0;
            }
            if (!s->spool.append(data, len)) {
                core::log::error(log_target, "request body not spooled: {}", std::strerror(errno));
                s->spool_failed = true;
                s->spool.discard();
                return 0;
            }
            return 0;
        }
        // Besides each route's limit, all bodies of one session together stay within the
        // server-wide limit: 128 streams of one client could otherwise hold 128 bodies at once.
        if (s->received.size() + len > s->body_limit ||
            self->held_body_bytes_ + len > self->server_.options.max_body_bytes) {
            s->too_large = true;
            s->received.clear();
            s->received.shrink_to_fit();
            self->release(*s);
            return 0;
        }
        s->received.append(reinterpret_cast<const char*>(data), len);
        s->held += len;
        self->held_body_bytes_ += len;
        return 0;
    }

    // A head that announces a body is judged before the body is taken in, as for HTTP/1.1: a
    // refused caller is answered at once and the body that follows is dropped; a declared length
    // over the route's limit is answered 413, one over the budgets 429 or 503.
    void admit_head(std::int32_t id, Stream& s) {
        s.body_limit = server_.options.max_body_bytes;
        // From here the body must keep up its least rate, whatever becomes of it.
        s.awaiting_body = true;
        s.body_started = std::chrono::steady_clock::now();
        open_->begin_body();
        if (s.header_bytes > server_.options.max_header_bytes) return;
        api::Request head = s.request;
        head.version = api::Version::Http2;
        head.peer_address = peer_.address().to_string();
        head.peer_port = peer_.port();
        split_target(head);
        if (server_.options.admit) {
            auto admitted = server_.admit_now(head);
            s.body_limit = admitted.body_limit;
            if (admitted.refusal) {
                answer_early(id, s, std::move(*admitted.refusal));  // nothing of the body is kept
                return;
            }
            s.request.head_verdict = std::move(admitted.verdict);
        }
        std::optional<std::uint64_t> announced;
        if (auto declared = head.header("content-length")) {
            std::uint64_t length = 0;
            auto [ptr, ec] = std::from_chars(declared->data(), declared->data() + declared->size(), length);
            if (ec == std::errc{} && ptr == declared->data() + declared->size()) announced = length;
            if (announced && length > s.body_limit) {
                s.too_large = true;
                s.answered_early = true;
                dispatch(id, s);
                return;
            }
        }
        s.reservation = server_.reserve_body(head, announced.value_or(0));
        if (s.reservation.refusal() != BudgetRefusal::None) {
            answer_early(id, s, budget_refusal_response(s.reservation.refusal()));
            return;
        }
        // Unannounced bodies start in memory (see on_data_chunk).
        if (announced && server_.spools(s.body_limit, announced)) {
            auto opened = server_.open_spool();
            if (!opened) {
                core::log::error(log_target, "cannot spool a request body: {}", opened.error());
                s.spool_failed = true;
                return;
            }
            s.spool = std::move(*opened);
        }
    }

    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        // The only PING this server sends follows the stop notice (see announce_stop).
        if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK) != 0 && self->stop_announced_) {
            self->end_streams();
            return 0;
        }
        if (frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) self->touch();
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
            if (Stream* s = self->stream(frame->hd.stream_id)) {
                s->head_done = true;
                if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) self->admit_head(frame->hd.stream_id, *s);
            }
        }
        if ((frame->hd.type == NGHTTP2_HEADERS || frame->hd.type == NGHTTP2_DATA) &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0) {
            if (Stream* s = self->stream(frame->hd.stream_id)) self->dispatch(frame->hd.stream_id, *s);
        }
        return 0;
    }

    // Once the whole answer to a request refused before its body is out, the client is told to
    // stop sending the body (RST_STREAM with NO_ERROR): it would only be thrown away.
    static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
        // An answer's frame leaving is progress (frames are made only once the last write is out).
        self->touch();
        const std::int32_t id = frame->hd.stream_id;
        Stream* s = self->stream(id);
        if (s != nullptr) s->answer_moved = std::chrono::steady_clock::now();
        if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
        if (s != nullptr) s->answering = false;
        if (s != nullptr && s->answered_early && nghttp2_session_get_stream_remote_close(session, id) == 0) {
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
        }
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        if (auto found = self->streams_.find(id); found != self->streams_.end()) {
            self->body_done(*found->second);
            self->release(*found->second);
        }
        self->streams_.erase(id);
        self->head_.erase(id);
        if (self->streams_.empty()) self->open_->mark_idle();
        self->publish();
        return 0;
    }

    HttpServer::Impl& server_;
    tcp::socket socket_;
    tcp::endpoint peer_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, std::unique_ptr<Stream>> streams_;
    std::map<std::int32_t, bool> head_;
    std::string out_;
    bool writing_ = false;
    bool closed_ = false;
    bool stop_announced_ = false;  // the stop notice and its PING are queued
    bool goaway_sent_ = false;     // the GOAWAY naming the last stream is queued
    asio::steady_timer watchdog_;
    asio::steady_timer stream_timer_;  // ticks while a stream is open or a write is out (watch_streams)
    bool stream_timer_armed_ = false;
    std::chrono::steady_clock::time_point last_activity_;
    std::chrono::steady_clock::time_point write_started_;  // of the write out now, while writing_
    std::size_t in_handler_ = 0;                           // dispatched requests whose answer has not come back
    std::size_t held_body_bytes_ = 0;                      // request bodies arriving or at a handler, all streams
    std::shared_ptr<OpenConnection> open_;                 // this connection in the server's overall cap
};

}  // namespace

asio::awaitable<void> serve_http2(HttpServer::Impl& server, tcp::socket socket, tcp::endpoint peer, std::string initial,
                                  std::shared_ptr<OpenConnection> open) {
    auto session = std::make_shared<Http2Session>(server, std::move(socket), std::move(peer), std::move(open));
    co_await session->run(std::move(initial));
}

}  // namespace server
