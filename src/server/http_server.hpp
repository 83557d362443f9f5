#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.hpp"

// The network side of the HTTP server: one listening socket, HTTP/1.1 with keep-alive and
// cleartext HTTP/2 (prior knowledge) on the same port. Requests are handed to the application
// on a worker pool, or (reads, up to a bound that leaves a network thread free) run on the
// network thread that read them, so a handler that blocks never stalls the other connections.
namespace server {

// A handler tried on the network thread before a request goes to the worker pool. It answers
// only what needs no blocking work and returns nullopt for everything else, which then goes to
// the application as usual. Must be thread-safe and must not throw.
using QuickHandler = std::function<std::optional<api::Response>(api::Request&)>;

// What the application decides from a request's head before its body is read.
struct BodyAdmission {
    std::size_t body_limit = 64u * 1024 * 1024;   // the largest body read for this request
    bool refused = false;                         // the caller may not use the route: answered without reading the body
    std::shared_ptr<api::HeadVerdict> verdict{};  // handed to the handler with the request (admitted heads only)
};

// Judges the head of a request that announces a body (method, target, headers, peer; the body
// still empty). Runs on the worker pool for HTTP/1.1, may block; must be thread-safe and must
// not throw.
using AdmissionCheck = std::function<BodyAdmission(const api::Request& head)>;

// Tuning of a server; zero thread counts mean "the number of hardware threads".
struct ServeOptions {
    unsigned io_threads = 0;       // threads running the network event loop
    unsigned handler_threads = 0;  // threads running the application handler
    // Threads running the handler of requests that may write (methods other than GET, HEAD and
    // OPTIONS), apart from the others; 0: every request shares the handler threads. Writes that
    // wait for a database lock then hold these threads only, and reads go on. One of them takes
    // the writes in turn; the others step in while it is held up (see WriteQueue).
    unsigned write_handler_threads = 0;
    // Requests without a body that read (GET, HEAD, OPTIONS) run on the network thread that read
    // them, up to this many at once; beyond that they go to the handler threads as the others
    // do. Kept below io_threads, so a network thread is always free for the other connections
    // however long those requests take; 0: every request goes to the handler threads.
    unsigned inline_handlers = 0;
    // The default body limit: a route is admitted this much unless the head check says otherwise.
    std::size_t max_body_bytes = 64u * 1024 * 1024;
    std::size_t max_spooled_body_bytes = std::size_t{4} << 30;  // the largest limit a route may be admitted
    // The largest body held in memory (the smaller of this and max_body_bytes). A larger one is
    // written to a file in the spool folder (below) as it arrives and handed over as a
    // read-only map of that file (api::Body), the file removed when the request ends or fails.
    std::size_t max_memory_body_bytes = 4u * 1024 * 1024;
    // Body bytes on their way in at once (announced, or counted as they arrive), per caller (the
    // credential it presents, else its address) and for the whole server; 0 lifts a cap. A body
    // that would overrun one is answered before it is read: 429 for the caller's, 503 for the
    // server's. Alone in its pool a body may go beyond the cap, up to its route's limit.
    std::size_t max_body_bytes_per_caller = 256u * 1024 * 1024;
    std::size_t max_body_bytes_in_flight = std::size_t{1} << 30;
    // The folder of spooled bodies, made owner-only (0700) when missing and emptied at start: what
    // is in it then was left by a process that was killed. Empty: a private folder of this
    // process (mkdtemp, made when first needed) under `spool_parent`, removed when it stops.
    std::string spool_folder;
    // Where that private folder is created; empty: $TMPDIR or /tmp.
    std::string spool_parent;
    std::size_t max_header_bytes = 64u * 1024;  // larger request heads are answered 431
    // A connection with no request under way is closed after `idle_timeout`; one whose request
    // (head, body) or answer stops moving, after `io_timeout`. HTTP/1.1 and HTTP/2 alike.
    std::chrono::steady_clock::duration idle_timeout = std::chrono::seconds(120);
    std::chrono::steady_clock::duration io_timeout = std::chrono::seconds(60);
    // A request's body must keep up a least rate, HTTP/1.x and HTTP/2 alike: all of it that has
    // come must have come by `body_grace` after its head plus one second per `body_min_rate`
    // bytes. One that falls behind is answered 408 and its connection (HTTP/1.x) or stream
    // (HTTP/2) ended: else a client sending a byte now and then held its place for as long as it
    // liked. A body rate of 0 leaves only io_timeout.
    std::chrono::steady_clock::duration body_grace = std::chrono::seconds(10);
    std::size_t body_min_rate = 1024;  // bytes per second
    // A body that has had no byte for this long is stalled: at the cap its connection counts as idle.
    std::chrono::steady_clock::duration body_stall = std::chrono::seconds(2);
    // A body still arriving this long after its head may be closed at the cap for a newcomer,
    // however steadily it comes: bodies that keep the least rate no longer hold every place.
    std::chrono::steady_clock::duration body_hold = std::chrono::seconds(5);
    // An HTTP/2 answer that has waited this long for the peer's flow-control window (no byte of
    // it could leave) ends its stream (RST_STREAM CANCEL): a peer that never opens its window
    // held the stream, and so its connection, for good.
    std::chrono::steady_clock::duration window_wait = std::chrono::seconds(5);
    // Open connections one client address may hold; the next one is closed at once (0: no cap).
    std::size_t max_connections_per_address = 256;
    // Open connections of all addresses together. At the cap a new connection makes another close:
    // first one of an address holding more than its share (connection_share_for the cap; none
    // while max_connections_per_address is 0), idle or busy (only one whose answer a handler is
    // writing stays); else one that is idle (HTTP/1.x between requests, HTTP/2 without a stream,
    // or a connection whose every request waits on its peer: a stalled body, an HTTP/2 answer
    // waiting for the peer's window), the one quiet the longest; else one whose body has been
    // arriving for body_hold, the oldest. A newcomer whose address holds its share already only
    // takes the place of one of its own. When none closes the new one is closed at once. Frames
    // that carry no request (PING, SETTINGS, WINDOW_UPDATE) move no time-out on. Unset:
    // connection_cap_for the process's descriptor limit as it stands at start; 0: no cap.
    std::optional<std::size_t> max_connections;
    QuickHandler quick_handler;  // empty: every request goes to the worker pool
    // Empty: every body up to max_body_bytes is read. Else the head of each request with a body is
    // judged first: a refused one is answered by the application as if it had no body and the
    // connection closed; a body over the admitted limit (declared, or counted as chunks arrive)
    // is answered 413. The limit never exceeds max_spooled_body_bytes. Bodies are charged to the
    // budgets above after the head check, so a refused caller is never charged.
    AdmissionCheck admit;
    // Whether a request makes its writes through the write lane (api::Route::writes_on_lane).
    // Such a request over HTTP/1.x, when its small body came with its head, runs on the network
    // thread that read it as the reads there do (within inline_handlers), and only its writes go
    // to the write threads; else, or when empty, it runs on the write threads whole. Needs `admit`
    // and write_handler_threads.
    std::function<bool(const api::Request& head)> writes_on_lane;
};

// Raises the process's soft limit of open descriptors to its hard limit and returns the limit
// now in force (0 when it cannot be read). A server holds one descriptor per connection.
[[nodiscard]] std::uint64_t raise_descriptor_limit() noexcept;

// Returns the connections a server may hold under a descriptor limit: a quarter of it, at least
// 64, is kept for the database, backups, spooled bodies, files being sent and the log (half of
// a limit below 128). 0 (no cap) for a limit of 0. Pure.
[[nodiscard]] std::size_t connection_cap_for(std::uint64_t descriptor_limit) noexcept;

// Returns the share of a connection cap that one client address holds at most while the cap is
// full: an eighth of it, at least 1; 0 (no share) for no cap. Pure.
[[nodiscard]] std::size_t connection_share_for(std::size_t connection_cap) noexcept;

// Why a server could not start or stopped serving: `message` is the fixed operator text
// ("Failed to bind address", "Server error"), `detail` the underlying error's own text.
struct ServeError {
    std::string message;
    std::string detail;

    // Returns "message: detail".
    [[nodiscard]] std::string to_string() const { return message + ": " + detail; }
};

// A running server. Owns its threads; destroying it stops serving and joins them.
class HttpServer {
public:
    // Binds `ip` (an IPv4 or IPv6 address in text form) and `port` (0: any free port) and starts
    // serving `app` on background threads. Errors: ServeError "Failed to bind address".
    [[nodiscard]] static std::expected<std::unique_ptr<HttpServer>, ServeError> start(std::string_view ip,
                                                                                      std::uint16_t port,
                                                                                      api::Handler app,
                                                                                      ServeOptions options = {});

    // Returns the port actually bound (useful with port 0). Thread-safe.
    [[nodiscard]] std::uint16_t port() const noexcept;

    // Blocks until serving ends; returns ServeError "Server error" when it ended by a failure,
    // success when stop() ended it. Call from one thread only.
    [[nodiscard]] std::expected<void, ServeError> wait();

    // Returns the folder large bodies are spooled to: the fixed one from the start, a private one
    // only from the first such body (empty until then). Thread-safe.
    [[nodiscard]] std::string spool_directory() const;

    // Stops accepting, drops open connections and stops the threads; returns at once. Thread-safe.
    void stop() noexcept;

    // The first half of a graceful stop: closes the listener (a new connection is refused), makes
    // every answer from now on close its connection, and waits until each request whose head had
    // arrived is answered in full, or until `deadline`. Returns true when none is left; serving
    // goes on until stop(). Thread-safe; not from a server thread.
    [[nodiscard]] bool drain(std::chrono::steady_clock::time_point deadline);

    // Returns the number of requests begun (head read) and not yet answered in full. Thread-safe.
    [[nodiscard]] std::size_t requests_under_way() const noexcept;

    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    struct Impl;  // the network machinery; defined and used only by the http_server*.cpp files

private:
    explicit HttpServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace server
