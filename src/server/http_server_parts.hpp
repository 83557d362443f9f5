#pragma once

// What the parts of the HTTP server share: its machinery (HttpServer::Impl), the count of
// requests a graceful stop waits for, spooled bodies, and the rules for a message head that both
// protocols follow. Only the server's own http_server*.cpp files include it: they alone see
// Boost.Asio, and Beast's HTTP/1.x parser and nghttp2 stay with the part that speaks each.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "http/http.hpp"
#include "server/body_budget.hpp"
#include "server/http_server.hpp"
#include "server/write_queue.hpp"
#include "sql/write_lane.hpp"

namespace server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

inline constexpr std::string_view log_target = "corvanta::server";
inline constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// Returns the answer to a body over its route's limit refused before it is read: the text the
// body extractors give one found too large after reading, one answer whichever layer sees it.
[[nodiscard]] api::Response body_too_large();

// Returns the answer to a body that fell behind its least rate (ServeOptions::body_min_rate).
[[nodiscard]] api::Response body_too_slow();

// Returns the answer to a body that could not be kept for its handler (a full disk, a file-size limit, a
// spool file that cannot be made or mapped): the server's storage error as every route words it,
// in JSON with its key, so the client sees what a handler's failed write would have told it.
[[nodiscard]] api::Response body_not_kept();

// Returns the current time as an HTTP date; recomputed at most once per second per thread.
[[nodiscard]] std::string_view http_date_now();

// Returns false for a header name or value with a line break or NUL (or a name with a colon or
// blank): such a field would let a handler forge further fields.
[[nodiscard]] inline bool safe_field(std::string_view name, std::string_view value) noexcept {
    if (name.empty()) return false;
    for (char c : name) {
        if (c == '\r' || c == '\n' || c == '\0' || c == ':' || c == ' ' || c == '\t') return false;
    }
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Returns true for the fields that describe one hop of HTTP/1.1 and are forbidden in HTTP/2, or
// that this layer computes itself.
[[nodiscard]] inline bool connection_specific(std::string_view name) noexcept {
    return api::iequals(name, "connection") || api::iequals(name, "keep-alive") ||
           api::iequals(name, "transfer-encoding") || api::iequals(name, "upgrade") ||
           api::iequals(name, "proxy-connection") || api::iequals(name, "content-length");
}

// Returns whether an answer with `status` carries a body (and its length).
[[nodiscard]] inline bool status_has_body(unsigned status) noexcept {
    return status >= 200 && status != 204 && status != 304;
}

// Fills the request's path and query from its target.
inline void split_target(api::Request& request) {
    auto q = request.target.find('?');
    if (q == std::string::npos) {
        request.path = request.target;
        request.query.clear();
    } else {
        request.path = request.target.substr(0, q);
        request.query = request.target.substr(q + 1);
    }
}

// A file descriptor that closes itself.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileHandle& operator=(FileHandle&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileHandle() { reset(); }
    void reset() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// A request body being written to a file of its own (mode 0600, random name) in the server's
// private spool folder. The file is removed when this is destroyed, whatever became of the
// request: answered, refused as too large, or abandoned by the client halfway.
class SpoolFile {
public:
    // Creates the file in `folder`. Errors: the system's text.
    [[nodiscard]] static std::expected<SpoolFile, std::string> create(const std::string& folder) {
        std::string pattern = folder + "/body-XXXXXX";
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
        SpoolFile out;
        out.path_ = std::move(pattern);
        out.fd_ = fd;
        return out;
    }

    SpoolFile() = default;
    SpoolFile(SpoolFile&& other) noexcept
        : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), written_(other.written_) {
        other.path_.clear();
    }
    SpoolFile& operator=(SpoolFile&& other) noexcept {
        if (this != &other) {
            discard();
            path_ = std::exchange(other.path_, {});
            fd_ = std::exchange(other.fd_, -1);
            written_ = other.written_;
        }
        return *this;
    }
    SpoolFile(const SpoolFile&) = delete;
    SpoolFile& operator=(const SpoolFile&) = delete;
    ~SpoolFile() { discard(); }

    [[nodiscard]] bool active() const noexcept { return !path_.empty(); }
    [[nodiscard]] std::uint64_t written() const noexcept { return written_; }

    // Hands the descriptor to another owner (which closes it); the file is still removed here.
    [[nodiscard]] int release_fd() noexcept { return std::exchange(fd_, -1); }

    // Appends bytes; false when the disk refused them (full, quota).
    [[nodiscard]] bool append(const void* data, std::size_t size) noexcept {
        const auto* at = static_cast<const char*>(data);
        while (size > 0) {
            const ssize_t n = ::write(fd_, at, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += n;
            size -= static_cast<std::size_t>(n);
            written_ += static_cast<std::uint64_t>(n);
        }
        return true;
    }

    // Maps the whole file as the request body and removes the file; the map outlives it. `fd`
    // is the descriptor to map (this one's own unless released). Errors: the system's text.
    [[nodiscard]] std::expected<api::Body, std::string> finish(int fd) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return std::unexpected(std::string(std::strerror(errno)));
        auto body = api::Body::map_file(fd, static_cast<std::size_t>(info.st_size));
        discard();
        return body;
    }
    [[nodiscard]] std::expected<api::Body, std::string> finish() { return finish(fd_); }

    // Closes (when still owned) and removes the file now.
    void discard() noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        if (!path_.empty()) ::unlink(path_.c_str());
        path_.clear();
    }

private:
    std::string path_;
    int fd_ = -1;
    std::uint64_t written_ = 0;
};

// The requests the server has begun to read and not yet answered in full: what a graceful stop
// waits for. Counted from a request's head (HTTP/1.x) or its stream's first header frame (HTTP/2)
// to the last byte of its answer, or to the end of its connection or stream.
class RequestCount {
public:
    void enter() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }

    void leave() noexcept {
        if (count_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        // Only a stop waits here; the lock orders this wake-up after its check.
        std::lock_guard lock(mutex_);
        zero_.notify_all();
    }

    // Waits until no request is under way or `deadline` has passed; true when none is.
    bool wait_zero(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return zero_.wait_until(lock, deadline, [this] { return count_.load(std::memory_order_acquire) == 0; });
    }

    [[nodiscard]] std::size_t now() const noexcept { return count_.load(std::memory_order_acquire); }

private:
    std::atomic<std::size_t> count_{0};
    std::mutex mutex_;
    std::condition_variable zero_;
};

// One request's place in a RequestCount; given back once, when done() is called or at the end of
// its life. Move-only.
class InFlight {
public:
    InFlight() = default;
    explicit InFlight(RequestCount& count) noexcept : count_(&count) { count.enter(); }
    InFlight(InFlight&& other) noexcept : count_(std::exchange(other.count_, nullptr)) {}
    InFlight& operator=(InFlight&& other) noexcept {
        if (this != &other) {
            done();
            count_ = std::exchange(other.count_, nullptr);
        }
        return *this;
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
    ~InFlight() { done(); }

    void done() noexcept {
        if (count_ != nullptr) std::exchange(count_, nullptr)->leave();
    }

private:
    RequestCount* count_ = nullptr;
};

// One open connection as the server's overall cap sees it: whether it waits for a request (idle)
// and since when, whether what it holds waits on its peer, and how it is closed from another
// thread. Shared by the connection and the server's table (HttpServer::Impl::enter_connection).
class OpenConnection {
public:
    using clock = std::chrono::steady_clock;

    explicit OpenConnection(std::string address) : address_(std::move(address)) {}

    // The client address the connection comes from.
    [[nodiscard]] const std::string& address() const noexcept { return address_; }

    // No request under way from now: waiting for a head, an HTTP/2 session without a stream, or
    // an HTTP/1.x connection reading out what follows an answer that ends it.
    void mark_idle() noexcept {
        idle_since_.store(clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        idle_.store(true, std::memory_order_release);
    }
    // A request is under way.
    void mark_busy() noexcept { idle_.store(false, std::memory_order_release); }
    [[nodiscard]] bool idle() const noexcept { return idle_.load(std::memory_order_acquire); }
    [[nodiscard]] clock::rep idle_since() const noexcept { return idle_since_.load(std::memory_order_relaxed); }

    // A request body has begun to arrive (begin_body), a byte of one came (body_progress), one
    // ended (end_body): while every request of the connection waits for a body that has stalled
    // (no byte for `stall`), the cap counts the connection as idle since the last byte.
    void begin_body() noexcept {
        body_progress();
        if (bodies_.fetch_add(1, std::memory_order_acq_rel) == 0) {
            body_began_.store(clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        }
    }
    void body_progress() noexcept {
        body_progress_.store(clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    }
    void end_body() noexcept { bodies_.fetch_sub(1, std::memory_order_acq_rel); }
    [[nodiscard]] bool stalled(clock::time_point now, clock::duration stall) const noexcept {
        if (bodies_.load(std::memory_order_acquire) == 0) return false;
        return now.time_since_epoch().count() - body_progress_.load(std::memory_order_relaxed) >= stall.count();
    }
    // Whether a body has been arriving for `hold` or longer (the first of those arriving now).
    [[nodiscard]] bool body_held(clock::time_point now, clock::duration hold) const noexcept {
        if (bodies_.load(std::memory_order_acquire) == 0) return false;
        return now.time_since_epoch().count() - body_began_.load(std::memory_order_relaxed) >= hold.count();
    }
    [[nodiscard]] clock::rep body_began() const noexcept { return body_began_.load(std::memory_order_relaxed); }

    // An HTTP/2 session tells whether every stream it holds waits on the peer (a window it never
    // opens, a stalled body, a head it never ends), as it judged last (see Http2Session::publish).
    void set_waiting_on_peer(bool waiting) noexcept {
        if (waiting && !waiting_on_peer_.load(std::memory_order_relaxed)) {
            waiting_since_.store(clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        }
        waiting_on_peer_.store(waiting, std::memory_order_release);
    }

    // Whether the cap may close the connection for a newcomer: idle, waiting only on stalled
    // bodies, or (HTTP/2) every stream waiting on the peer.
    [[nodiscard]] bool closable(clock::time_point now, clock::duration stall) const noexcept {
        return idle() || stalled(now, stall) || waiting_on_peer_.load(std::memory_order_acquire);
    }
    // Since when it has been idle (or its bodies stalled, or its streams waiting on the peer):
    // the one quiet the longest goes first.
    [[nodiscard]] clock::rep quiet_since() const noexcept {
        if (idle()) return idle_since();
        if (waiting_on_peer_.load(std::memory_order_acquire)) return waiting_since_.load(std::memory_order_relaxed);
        return body_progress_.load(std::memory_order_relaxed);
    }

    // How the connection is closed: `closer(force, verdict)` posts to the connection's own strand
    // a close that happens only while the connection is still closable there (or, with `force`,
    // while no worker holds its socket), and calls verdict(true) once closed, else declined() and
    // verdict(false).
    using Verdict = std::function<void(bool closed)>;
    void set_closer(std::function<void(bool force, Verdict verdict)> closer) {
        std::lock_guard lock(closer_mutex_);
        closer_ = std::move(closer);
    }
    // Asks the connection to close; once at a time. `verdict` is called from its strand (at once
    // with false when it cannot be asked yet).
    void evict(bool force, Verdict verdict) {
        std::function<void(bool, Verdict)> closer;
        {
            std::lock_guard lock(closer_mutex_);
            closer = closer_;
        }
        if (closer) {
            closer(force, std::move(verdict));
        } else {
            declined();
            verdict(false);
        }
    }
    // Whether a close was asked for and has not been declined; the table asks no second one.
    [[nodiscard]] bool evicting() const noexcept { return evicting_.load(std::memory_order_acquire); }
    [[nodiscard]] bool start_eviction() noexcept { return !evicting_.exchange(true, std::memory_order_acq_rel); }
    // The connection took a request before the close reached it: it stays, and may be chosen again.
    void declined() noexcept { evicting_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> idle_{true};
    std::atomic<clock::rep> idle_since_{clock::now().time_since_epoch().count()};
    std::atomic<bool> evicting_{false};
    std::atomic<int> bodies_{0};
    std::atomic<clock::rep> body_progress_{0};
    std::atomic<clock::rep> body_began_{0};
    std::atomic<bool> waiting_on_peer_{false};
    std::atomic<clock::rep> waiting_since_{0};
    std::string address_;
    std::mutex closer_mutex_;
    std::function<void(bool, Verdict)> closer_;
};

// One HTTP/1.x connection's socket with its deadline (defined with the HTTP/1.x part).
struct Link;
// An HTTP/1.x answer a worker writes straight to the socket (defined with the HTTP/1.x part).
struct DirectReply;

struct HttpServer::Impl {
    std::unique_ptr<asio::io_context> io;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::unique_ptr<asio::thread_pool> handlers;
    // The threads of requests that may write (ServeOptions::write_handler_threads); empty: they
    // run on `handlers` too.
    std::unique_ptr<WriteQueue> writers;

    // Whether `request`'s handler runs on `writers`: a request that may write waits for the
    // database's write lock, and must not take every thread while it does.
    [[nodiscard]] bool runs_on_writers(const api::Request& request) const {
        const std::string_view method = request.method;
        return writers && method != "GET" && method != "HEAD" && method != "OPTIONS";
    }

    // Runs `job` on `writers` or on the read handlers.
    template <class Job>
    void post_handler(bool on_writers, Job job) {
        if (on_writers) {
            // Refused only while the server stops, when requests not started are dropped anyway.
            (void)writers->post(std::move(job));
        } else {
            asio::post(*handlers, std::move(job));
        }
    }
    api::Handler app;
    ServeOptions options;
    std::vector<std::thread> threads;
    std::atomic<bool> stopping{false};
    // Set by a graceful stop: no new connections, and every answer from now on closes its
    // connection, so the requests under way are the last ones.
    std::atomic<bool> draining{false};
    RequestCount requests;
    std::uint16_t bound_port = 0;

    // Open connections per client address; guarded by peers_mutex.
    std::mutex peers_mutex;
    std::unordered_map<std::string, std::size_t> peers;

    // Counts a new connection of `address`; false when the address is at its cap.
    bool enter_peer(const std::string& address);
    // Counts a connection of `address` less.
    void leave_peer(const std::string& address);

    // Every open connection, for the overall cap (options.max_connections as settled at start; 0:
    // none) and one address's share of it at the cap; guarded by connections_mutex.
    std::size_t connection_cap = 0;
    std::size_t connection_share = 0;
    std::mutex connections_mutex;
    std::unordered_map<const OpenConnection*, std::shared_ptr<OpenConnection>> connections;

    // What the cap makes of a newcomer: it enters, it is closed, or `victim` is to be asked to
    // close first (with `force`: busy or not, its address being over its share).
    enum class Entry { Admitted, Refused, Evict };
    struct EntryChoice {
        Entry entry = Entry::Refused;
        std::shared_ptr<OpenConnection> victim;
        bool force = false;
    };
    // Counts a new connection while the cap has room; at the cap chooses one to close for it (see
    // ServeOptions::max_connections), passing over those in `passed_over` (they declined).
    EntryChoice enter_connection(const std::shared_ptr<OpenConnection>& connection,
                                 const std::vector<const OpenConnection*>& passed_over);
    // Counts a new connection whose victim has closed.
    void admit_connection(const std::shared_ptr<OpenConnection>& connection);
    // Takes a place in the cap for a new connection: at once, or once a connection chosen for it
    // has closed (a few are asked in turn when they decline). False: it is to be closed.
    asio::awaitable<bool> take_place(const std::shared_ptr<OpenConnection>& connection);
    // Counts a connection less, once it is closed.
    void leave_connection(const OpenConnection& connection);

    std::mutex mutex;
    std::condition_variable finished_cv;
    bool finished = false;
    std::optional<ServeError> failure;

    // The private folder of spooled bodies, made at the first one; guarded by spool_mutex.
    mutable std::mutex spool_mutex;
    std::string spool_folder;

    // Removes the private spool folder, or empties the fixed one.
    ~Impl();

    // Makes `folder` owner-only (mode 0700), creating it when missing; a link or a folder of
    // another user is refused, as they could read or swap the bodies. Errors: the system's text.
    static std::expected<void, std::string> make_private_folder(const std::string& folder);

    // Removes everything in `folder`, keeping the folder. Errors: the first failure's text.
    static std::expected<void, std::string> empty_folder(const std::string& folder);

    // Readies the fixed spool folder at start: bodies a killed process was writing (it never ran
    // its clean-up) are removed now. A failure is logged; the first large body tries again.
    void prepare_fixed_spool();

    // Returns a new file for a body in the private folder (made 0700 by mkdtemp when first
    // needed, so no other user can read or swap the files). Errors: the system's text.
    std::expected<SpoolFile, std::string> open_spool();

    // The largest body held in memory.
    [[nodiscard]] std::size_t memory_threshold() const noexcept {
        return std::min(options.max_body_bytes, options.max_memory_body_bytes);
    }

    // Returns true when a body admitted with `limit` and announcing `declared` bytes (nullopt:
    // chunked or unannounced) goes to a file rather than to memory.
    [[nodiscard]] bool spools(std::size_t limit, std::optional<std::uint64_t> declared) const noexcept {
        return limit > memory_threshold() && (!declared || *declared > memory_threshold());
    }

    // Body bytes on their way in, per caller and in all; made with the options at start.
    std::shared_ptr<BodyBudget> budget;

    // Charges a body that announces `declared` bytes (0 when unannounced: it is charged as it
    // arrives) to the caller its head names.
    [[nodiscard]] BodyReservation reserve_body(const api::Request& head, std::uint64_t declared) {
        return budget->reserve(body_caller_key(head), declared);
    }

    // Runs the application, turning an escaped exception into a 500 answer.
    api::Response invoke(api::Request& request) noexcept;

    // Runs the quick handler on the calling (network) thread; nullopt when there is none, it
    // declines, or it failed, so the request takes the worker's way.
    std::optional<api::Response> try_quick(api::Request& request) noexcept;

    // Runs the handler on the worker pool and completes on the caller's executor.
    template <class Token>
    auto async_handle(api::Request request, Token&& token);

    // Places for running the application's read handlers: one per handler thread, taken by the
    // handler threads and by the network threads alike, so the handlers at work at once are no
    // more than the handler threads (and the database connections they were sized to).
    class HandlerSlots {
    public:
        void reset(unsigned count) noexcept { free_ = count; }
        // Takes a place when one is free now.
        [[nodiscard]] bool try_take() {
            std::lock_guard lock(mutex_);
            if (free_ == 0) return false;
            --free_;
            return true;
        }
        // Takes a place, waiting for one.
        void take() {
            std::unique_lock lock(mutex_);
            if (free_ == 0) {
                ++waiting_;
                freed_.wait(lock, [this] { return free_ > 0; });
                --waiting_;
            }
            --free_;
        }
        void give_back() {
            bool wake = false;
            {
                std::lock_guard lock(mutex_);
                ++free_;
                wake = waiting_ > 0;
            }
            if (wake) freed_.notify_one();
        }

    private:
        std::mutex mutex_;
        std::condition_variable freed_;
        unsigned free_ = 0;
        unsigned waiting_ = 0;
    };
    HandlerSlots slots;
    // Requests run on a network thread right now (at most options.inline_handlers).
    std::atomic<unsigned> inline_running{0};

    // Whether `request` may run on the network thread that read it with its writes handed to
    // the write threads (ServeOptions::writes_on_lane).
    [[nodiscard]] bool writes_on_lane(const api::Request& request) const;

    // Whether `request` may run on the network thread that read it: a read without a body
    // (method GET, HEAD or OPTIONS), which takes no write lock, when the server runs handlers
    // inline at all. Such a request runs on the handler threads too.
    [[nodiscard]] bool runs_here(const api::Request& request) const noexcept;

    // One request run on a network thread: a handler place (see HandlerSlots) and a place among
    // the options.inline_handlers network threads that may run requests. The network threads
    // beyond those stay free for the other connections however long these requests take.
    class InlineSlot {
    public:
        explicit InlineSlot(Impl& impl) noexcept : impl_(impl) {
            const unsigned before = impl_.inline_running.fetch_add(1, std::memory_order_acq_rel);
            if (before < impl_.options.inline_handlers) {
                try {
                    taken_ = impl_.slots.try_take();
                } catch (...) {
                    taken_ = false;
                }
            }
            if (!taken_) impl_.inline_running.fetch_sub(1, std::memory_order_acq_rel);
        }
        ~InlineSlot() {
            if (!taken_) return;
            impl_.slots.give_back();
            impl_.inline_running.fetch_sub(1, std::memory_order_acq_rel);
        }
        InlineSlot(const InlineSlot&) = delete;
        InlineSlot& operator=(const InlineSlot&) = delete;
        [[nodiscard]] bool taken() const noexcept { return taken_; }

    private:
        Impl& impl_;
        bool taken_ = false;
    };

    // The write lane of a request run on a network thread: while the request's write is with the
    // write threads (waiting for its turn, or for a lock another process holds, up to the busy
    // time-out) the request gives its handler place back, and takes one again for the rest. A
    // waiting write holds no pooled connection either (run_write ends the thread's reads first),
    // so however many writes wait, the reads keep their places and connections.
    class PlaceFreeingLane final : public sqlite::WriteLane {
    public:
        PlaceFreeingLane(WriteQueue& queue, HandlerSlots& slots) noexcept : queue_(queue), slots_(slots) {}
        [[nodiscard]] bool run(Body body) override {
            const Away away(slots_);
            return queue_.run(std::move(body));
        }
        void run_grouped(sqlite::Pool& pool, sqlite::GroupedWrite& write) override {
            const Away away(slots_);
            queue_.run_grouped(pool, write);
        }

    private:
        struct Away {
            HandlerSlots& slots;
            explicit Away(HandlerSlots& s) noexcept : slots(s) { slots.give_back(); }
            ~Away() {
                try {
                    slots.take();
                } catch (...) {
                    // Without the place back the answer is still made: the slot's owner gives one
                    // back all the same, a bound exceeded by one beats a request dropped.
                }
            }
            Away(const Away&) = delete;
            Away& operator=(const Away&) = delete;
        };
        WriteQueue& queue_;
        HandlerSlots& slots_;
    };

    // A handler place held by a job on the shared handler threads, for as long as the job runs;
    // a job on the write threads holds none.
    class HandlerPlace {
    public:
        HandlerPlace(Impl& impl, bool reads) noexcept {
            if (!reads) return;
            try {
                impl.slots.take();
                slots_ = &impl.slots;
            } catch (...) {
                // Without the place the job still runs: a bound exceeded beats a request dropped.
            }
        }
        ~HandlerPlace() {
            if (slots_ != nullptr) slots_->give_back();
        }
        HandlerPlace(const HandlerPlace&) = delete;
        HandlerPlace& operator=(const HandlerPlace&) = delete;

    private:
        HandlerSlots* slots_ = nullptr;
    };

    // What a head check decided; `refusal` holds the application's answer to a refused head.
    struct Admitted {
        std::size_t body_limit = 0;
        std::optional<api::Response> refusal;
        std::shared_ptr<api::HeadVerdict> verdict;
    };

    // Runs the head check (and, when it refuses, the application on the bodiless head) where a
    // blocking lookup is allowed: on the worker pool.
    Admitted admit_now(const api::Request& head) noexcept;

    // Runs the head check on the worker pool (admit_now) and completes on the caller's executor.
    template <class Token>
    auto async_admit(const api::Request& head, Token&& token);

    // What a worker gives back to an HTTP/1.x connection: the answer, and whether it is the
    // answer to a head refused before its body was taken (the connection then closes).
    struct Handled;

    // A body that arrived whole with its head, not yet judged: the worker runs the head check
    // before the handler, in one hand-off instead of a round trip for the check alone.
    struct UnjudgedBody;

    // The head check of a request whose body arrived with it, as the connection makes it for
    // others: a refusal, a declared length over the admitted limit, or a body over the budgets
    // is the answer; else the verdict goes with the request and the body is charged to
    // `reservation`. Runs on the thread that then runs the handler.
    std::optional<api::Response> judge_with_handler(api::Request& request, UnjudgedBody& body,
                                                    BodyReservation& reservation) noexcept;

    // As async_handle for an HTTP/1.x connection, running `send(answer)` on the worker after the
    // handler. When `send` wrote the whole answer and returns the connection's lease, the
    // coroutine is resumed only once the client's next request arrives: waking a network thread
    // just to start that read would cost a thread switch per request. For the same reason the
    // body and its charge against the budgets are let go as soon as the handler returns. With
    // `unjudged`, the head check runs first on the same worker (see judge_with_handler); an answer
    // it gives instead of the handler's is handed back unsent.
    template <class Send, class Token>
    auto async_handle_http1(api::Request request, BodyReservation reservation, std::optional<UnjudgedBody> unjudged,
                            std::shared_ptr<Link> link, Send send, Token&& token);

    // Reads the rest of a body into `parser`. A body of unannounced length is charged to
    // `reservation` as it arrives; when a charge is refused, reading stops with `refused` set.
    // Keeps the link's body deadline (ServeOptions::body_min_rate) and its connection's stall
    // up to date as the body arrives; past the deadline the watchdog cancels the read and marks
    // the link (Link::body_too_slow).
    template <class Parser>
    asio::awaitable<beast::error_code> read_body(Link& link, beast::flat_buffer& buffer, Parser& parser,
                                                 BodyReservation& reservation, BudgetRefusal& refused);

    // When a body whose head came at `started` and of which `received` bytes came is overdue
    // (ServeOptions::body_min_rate); the largest time point when no rate applies.
    [[nodiscard]] std::chrono::steady_clock::time_point body_due(std::chrono::steady_clock::time_point started,
                                                                 std::uint64_t received) const noexcept;

    // Accepts connections until the listener closes; each runs as run_connection.
    asio::awaitable<void> accept_loop();
    // One accepted connection: counted against its address's cap, then served as HTTP/2 when it
    // opens with the preface, else as HTTP/1.x.
    asio::awaitable<void> run_connection(tcp::socket socket);
    // One HTTP/1.x connection: its requests in turn, each an exchange of the steps below, until
    // one is the last or the connection breaks.
    asio::awaitable<void> run_http1(std::shared_ptr<Link> link, beast::flat_buffer buffer, tcp::endpoint peer);

    // One request on an HTTP/1.x connection, from its head to its answer: what the steps of
    // run_http1 hand on to each other. Its members end with it, in the reverse of their order
    // here (the spool file is removed, the body's charge and the place in flight given back).
    struct Http1Exchange;

    // Reads the head under its limits and fills exchange.request from it; from then on the
    // request counts as in flight. An oversized or malformed head is the early answer; false
    // when the connection is gone and nothing can be answered.
    asio::awaitable<bool> read_http1_head(Link& link, beast::flat_buffer& buffer, const tcp::endpoint& peer,
                                          const std::string& peer_address, Http1Exchange& exchange);
    // Judges the head and charges the body to the budgets before any more of it is read: a small
    // body that came whole is taken to be judged with its handler, any other passes the head
    // check and its reservation and is spooled when large. Answers 100-continue. A refusal is the
    // early answer; false when the connection broke.
    asio::awaitable<bool> admit_http1_body(Link& link, beast::flat_buffer& buffer, Http1Exchange& exchange);
    // Reads the rest of the body, into a spool file or into memory. A body over its limits or
    // one that cannot be stored is the early answer; false when the client has gone.
    asio::awaitable<bool> read_http1_body(Link& link, beast::flat_buffer& buffer, Http1Exchange& exchange);
    // Settles exchange.response: the early answer (and the connection's end), or the handler's,
    // run on this thread when it may be or else on a worker, which sends it itself through
    // `reply` when it can.
    asio::awaitable<void> answer_http1(const std::shared_ptr<Link>& link, const beast::flat_buffer& buffer,
                                       DirectReply& reply, Http1Exchange& exchange);
    // Puts the answer on the wire unless a worker did: finishes a pending direct reply, or writes
    // the response, a file streamed through `chunk`. False when the connection broke.
    asio::awaitable<bool> send_http1_answer(Link& link, DirectReply& reply, std::vector<char>& chunk,
                                            Http1Exchange& exchange);
    // Ends the exchange and gives back what an idle connection need not hold; false when the
    // connection ends with it (after draining unread input behind an early answer).
    asio::awaitable<bool> end_http1_exchange(Link& link, beast::flat_buffer& buffer, DirectReply& reply,
                                             std::vector<char>& chunk, Http1Exchange& exchange);

    // Records how serving ended (the first call decides) and wakes wait().
    void finish(std::optional<ServeError> error);

    // Stops accepting and waits until the requests under way are answered or `deadline` passes;
    // true when all were. The event loop keeps running for them.
    bool drain(std::chrono::steady_clock::time_point deadline);

    // Stops the event loop; the threads leave run() and the accept loop is abandoned.
    void request_stop() noexcept;

    // Stops, joins every thread and releases every connection. Idempotent; not from a server thread.
    void shutdown() noexcept;
};

// Serves one cleartext HTTP/2 connection whose first bytes, `initial` (already read), begin with
// the preface, until the peer leaves; `open` is its place in the server's overall cap.
asio::awaitable<void> serve_http2(HttpServer::Impl& server, tcp::socket socket, tcp::endpoint peer, std::string initial,
                                  std::shared_ptr<OpenConnection> open);

}  // namespace server
