// The only translation unit that sees Boost.Beast, Asio and nghttp2: everything above speaks
// api::Request and api::Response.
#include "server/http_server.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nghttp2/nghttp2.h>
#include <boost/asio.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "json/decode.hpp"
#include "server/body_budget.hpp"
#include "server/write_queue.hpp"
#include "sql/write_lane.hpp"

namespace server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// A body over its route's limit, refused before it is read, gets the text the body extractors
// give one found too large after reading: one answer whichever layer sees it first.
api::Response body_too_large() { return api::Response::text(413, json::reject_too_large().text); }

constexpr std::string_view log_target = "corvanta::server";
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view h2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";
constexpr std::size_t file_chunk = 64 * 1024;
// How long one write may hold the lead write thread before the others take the writes behind it:
// well above a booking's time in the server, well below what a person notices.
constexpr std::chrono::microseconds write_patience{2000};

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

// Returns the current time as an HTTP date; recomputed at most once per second per thread.
std::string_view http_date_now() {
    thread_local std::time_t cached_second = 0;
    thread_local std::array<char, 32> cached{};
    thread_local std::size_t cached_len = 0;
    const auto now = static_cast<std::time_t>(core::clock::now().unix_seconds());
    if (now != cached_second) {
        static constexpr std::array<std::string_view, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
        static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        std::tm tm{};
        gmtime_r(&now, &tm);
        auto end = fmt::format_to_n(cached.data(), cached.size(), "{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT",
                                    days[static_cast<std::size_t>(tm.tm_wday)], tm.tm_mday,
                                    months[static_cast<std::size_t>(tm.tm_mon)], tm.tm_year + 1900, tm.tm_hour,
                                    tm.tm_min, tm.tm_sec);
        cached_len = std::min(end.size, cached.size());
        cached_second = now;
    }
    return {cached.data(), cached_len};
}

// Header values or names with line breaks or NUL would let a handler forge further fields.
bool safe_field(std::string_view name, std::string_view value) noexcept {
    if (name.empty()) return false;
    for (char c : name) {
        if (c == '\r' || c == '\n' || c == '\0' || c == ':' || c == ' ' || c == '\t') return false;
    }
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Fields that describe one hop of HTTP/1.1 and are forbidden in HTTP/2, or that this layer
// computes itself.
bool connection_specific(std::string_view name) noexcept {
    return api::iequals(name, "connection") || api::iequals(name, "keep-alive") ||
           api::iequals(name, "transfer-encoding") || api::iequals(name, "upgrade") ||
           api::iequals(name, "proxy-connection") || api::iequals(name, "content-length");
}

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

bool status_has_body(unsigned status) noexcept { return status >= 200 && status != 204 && status != 304; }

void split_target(api::Request& request) {
    auto q = request.target.find('?');
    if (q == std::string::npos) {
        request.path = request.target;
        request.query.clear();
    } else {
        request.path = request.target.substr(0, q);
        request.query = request.target.substr(q + 1);
    }
}

}  // namespace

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
    std::atomic<clock::rep> deadline{(clock::now() + std::chrono::seconds(120)).time_since_epoch().count()};
    bool watching = true;
    // Non-zero while a worker owns the socket to write an answer: the watchdog then leaves the
    // socket alone, so it is never closed under the worker. Set by the connection's coroutine;
    // cleared by the worker when done (only if still its own lease) or by the coroutine.
    std::atomic<std::uint64_t> lease{0};
    std::uint64_t leases = 0;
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

}  // namespace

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
    bool enter_peer(const std::string& address) {
        std::lock_guard lock(peers_mutex);
        std::size_t& open = peers[address];
        if (options.max_connections_per_address != 0 && open >= options.max_connections_per_address) {
            if (open == 0) peers.erase(address);
            return false;
        }
        ++open;
        return true;
    }
    void leave_peer(const std::string& address) {
        std::lock_guard lock(peers_mutex);
        auto it = peers.find(address);
        if (it != peers.end() && --it->second == 0) peers.erase(it);
    }

    std::mutex mutex;
    std::condition_variable finished_cv;
    bool finished = false;
    std::optional<ServeError> failure;

    // The private folder of spooled bodies, made at the first one; guarded by spool_mutex.
    mutable std::mutex spool_mutex;
    std::string spool_folder;

    ~Impl() {
        std::lock_guard lock(spool_mutex);
        if (spool_folder.empty()) return;
        std::error_code ignored;
        if (options.spool_folder.empty()) {
            std::filesystem::remove_all(spool_folder, ignored);
        } else {
            (void)empty_folder(spool_folder);
        }
    }

    // Makes `folder` owner-only (mode 0700), creating it when missing; a link or a folder of
    // another user is refused, as they could read or swap the bodies. Errors: the system's text.
    static std::expected<void, std::string> make_private_folder(const std::string& folder) {
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            return std::unexpected(fmt::format("{}: {}", folder, std::strerror(errno)));
        }
        struct stat info {};
        if (::lstat(folder.c_str(), &info) != 0)
            return std::unexpected(fmt::format("{}: {}", folder, std::strerror(errno)));
        if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
            return std::unexpected(fmt::format("{}: not a folder of this user", folder));
        }
        if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
            return std::unexpected(fmt::format("{}: {}", folder, std::strerror(errno)));
        }
        return {};
    }

    // Removes everything in `folder`, keeping the folder. Errors: the first failure's text.
    static std::expected<void, std::string> empty_folder(const std::string& folder) {
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec);
        if (ec) return std::unexpected(fmt::format("{}: {}", folder, ec.message()));
        std::optional<std::string> problem;
        for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code removed;
            std::filesystem::remove_all(it->path(), removed);
            if (removed && !problem) problem = fmt::format("{}: {}", it->path().string(), removed.message());
        }
        if (ec && !problem) problem = fmt::format("{}: {}", folder, ec.message());
        if (problem) return std::unexpected(std::move(*problem));
        return {};
    }

    // Readies the fixed spool folder at start: bodies a killed process was writing (it never ran
    // its clean-up) are removed now. A failure is logged; the first large body tries again.
    void prepare_fixed_spool() {
        if (options.spool_folder.empty()) return;
        auto made = make_private_folder(options.spool_folder);
        if (!made) {
            core::log::error(log_target, "spool folder not ready: {}", made.error());
            return;
        }
        if (auto emptied = empty_folder(options.spool_folder); !emptied) {
            core::log::error(log_target, "spool folder not emptied: {}", emptied.error());
        }
        std::lock_guard lock(spool_mutex);
        spool_folder = options.spool_folder;
    }

    // Returns a new file for a body in the private folder (made 0700 by mkdtemp when first
    // needed, so no other user can read or swap the files). Errors: the system's text.
    std::expected<SpoolFile, std::string> open_spool() {
        std::string folder;
        {
            std::lock_guard lock(spool_mutex);
            if (spool_folder.empty() && !options.spool_folder.empty()) {
                if (auto made = make_private_folder(options.spool_folder); !made) return std::unexpected(made.error());
                spool_folder = options.spool_folder;
            }
            if (spool_folder.empty()) {
                std::string parent = options.spool_parent;
                if (parent.empty()) {
                    const char* tmp = std::getenv("TMPDIR");
                    parent = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
                }
                std::string pattern = parent + "/corvanta-bodies-XXXXXX";
                if (::mkdtemp(pattern.data()) == nullptr) {
                    return std::unexpected(fmt::format("{}: {}", parent, std::strerror(errno)));
                }
                spool_folder = std::move(pattern);
            }
            folder = spool_folder;
        }
        return SpoolFile::create(folder);
    }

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
    api::Response invoke(api::Request& request) noexcept {
        try {
            return app(request);
        } catch (const std::exception& e) {
            core::log::error(log_target, "request handler failed: {}", e.what());
        } catch (...) {
            core::log::error(log_target, "request handler failed");
        }
        try {
            return api::Response::text(500, "Internal Server Error");
        } catch (...) {
            return api::Response{};
        }
    }

    // Runs the quick handler on the calling (network) thread; nullopt when there is none, it
    // declines, or it failed, so the request takes the worker's way.
    std::optional<api::Response> try_quick(api::Request& request) noexcept {
        if (!options.quick_handler) return std::nullopt;
        try {
            return options.quick_handler(request);
        } catch (...) {
            return std::nullopt;
        }
    }

    // Runs the handler on the worker pool and completes on the caller's executor.
    template <class Token>
    auto async_handle(api::Request request, Token&& token) {
        return asio::async_initiate<Token, void(api::Response)>(
            [this](auto handler, api::Request request) {
                auto ex = asio::get_associated_executor(handler);
                const bool on_writers = runs_on_writers(request);
                post_handler(on_writers, [this, ex, on_writers, request = std::move(request),
                                          handler = std::move(handler)]() mutable {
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
    [[nodiscard]] bool writes_on_lane(const api::Request& request) const {
        if (options.inline_handlers == 0 || !writers || !options.writes_on_lane) return false;
        try {
            return options.writes_on_lane(request);
        } catch (...) {
            return false;
        }
    }

    // Whether `request` may run on the network thread that read it: a read without a body
    // (method GET, HEAD or OPTIONS), which takes no write lock, when the server runs handlers
    // inline at all. Such a request runs on the handler threads too.
    [[nodiscard]] bool runs_here(const api::Request& request) const noexcept {
        if (options.inline_handlers == 0) return false;
        const std::string_view method = request.method;
        return method == "GET" || method == "HEAD" || method == "OPTIONS";
    }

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
    Admitted admit_now(const api::Request& head) noexcept {
        Admitted out;
        out.body_limit = options.max_body_bytes;
        if (!options.admit) return out;
        try {
            BodyAdmission judged = options.admit(head);
            out.body_limit =
                std::min(judged.body_limit, std::max(options.max_body_bytes, options.max_spooled_body_bytes));
            if (judged.refused) {
                api::Request bodiless = head;
                out.refusal = invoke(bodiless);
            } else {
                out.verdict = std::move(judged.verdict);
            }
        } catch (...) {
            out.refusal = api::Response::text(500, "Internal Server Error");
        }
        return out;
    }

    template <class Token>
    auto async_admit(const api::Request& head, Token&& token) {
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

    // What a worker gives back to an HTTP/1.x connection: the answer, and whether it is the
    // answer to a head refused before its body was taken (the connection then closes).
    struct Handled {
        api::Response response;
        bool refused_head = false;
    };

    // A body that arrived whole with its head, not yet judged: the worker runs the head check
    // before the handler, in one hand-off instead of a round trip for the check alone.
    struct UnjudgedBody {
        std::string bytes;
        std::uint64_t declared = 0;
    };

    // The head check of a request whose body arrived with it, as the connection makes it for
    // others: a refusal, a declared length over the admitted limit, or a body over the budgets
    // is the answer; else the verdict goes with the request and the body is charged to
    // `reservation`. Runs on the thread that then runs the handler.
    std::optional<api::Response> judge_with_handler(api::Request& request, UnjudgedBody& body,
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

    // As async_handle for an HTTP/1.x connection, running `send(answer)` on the worker after the
    // handler. When `send` wrote the whole answer and returns the connection's lease, the
    // coroutine is resumed only once the client's next request arrives: waking a network thread
    // just to start that read would cost a thread switch per request. For the same reason the
    // body and its charge against the budgets are let go as soon as the handler returns. With
    // `unjudged`, the head check runs first on the same worker (see judge_with_handler); an answer
    // it gives instead of the handler's is handed back unsent.
    template <class Send, class Token>
    auto async_handle_http1(api::Request request, BodyReservation reservation, std::optional<UnjudgedBody> unjudged,
                            std::shared_ptr<Link> link, Send send, Token&& token) {
        return asio::async_initiate<Token, void(Handled)>(
            [this](auto handler, api::Request request, BodyReservation reservation,
                   std::optional<UnjudgedBody> unjudged, std::shared_ptr<Link> link, Send send) {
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
                    link->expires_after(options.idle_timeout);
                    auto resume_on_input = [resume = std::move(resume)](boost::system::error_code) mutable {
                        resume();
                    };
                    link->socket.async_wait(tcp::socket::wait_read,
                                            asio::bind_executor(ex, std::move(resume_on_input)));
                    // Hand the socket back to the watchdog; a newer lease means the coroutine
                    // already took it back.
                    link->lease.compare_exchange_strong(lease, 0, std::memory_order_release, std::memory_order_relaxed);
                });
            },
            token, std::move(request), std::move(reservation), std::move(unjudged), std::move(link), std::move(send));
    }

    // Reads the rest of a body into `parser`. A body of unannounced length is charged to
    // `reservation` as it arrives; when a charge is refused, reading stops with `refused` set.
    template <class Parser>
    asio::awaitable<beast::error_code> read_body(tcp::socket& stream, beast::flat_buffer& buffer, Parser& parser,
                                                 BodyReservation& reservation, BudgetRefusal& refused) {
        if (!parser.chunked()) {
            auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
            co_return ec;
        }
        std::uint64_t taken = 0;
        while (!parser.is_done()) {
            auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, use_tuple);
            if (ec) co_return ec;
            taken += n;
            refused = reservation.grow_to(taken);
            if (refused != BudgetRefusal::None) break;
        }
        co_return beast::error_code{};
    }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> run_connection(tcp::socket socket);
    // One HTTP/1.x connection: its requests in turn, each an exchange of the steps below, until
    // one is the last or the connection breaks.
    asio::awaitable<void> run_http1(std::shared_ptr<struct Link> link, beast::flat_buffer buffer, tcp::endpoint peer);

    // One request on an HTTP/1.x connection, from its head to its answer: what the steps of
    // run_http1 hand on to each other. Its members end with it, in the reverse of their order
    // here (the spool file is removed, the body's charge and the place in flight given back).
    struct Http1Exchange {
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

    void finish(std::optional<ServeError> error) {
        std::lock_guard lock(mutex);
        if (!finished) {
            finished = true;
            failure = std::move(error);
        }
        finished_cv.notify_all();
    }

    // Stops accepting and waits until the requests under way are answered or `deadline` passes;
    // true when all were. The event loop keeps running for them.
    bool drain(std::chrono::steady_clock::time_point deadline) {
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

    // Stops the event loop; the threads leave run() and the accept loop is abandoned.
    void request_stop() noexcept {
        stopping = true;
        if (io) io->stop();
        finish(std::nullopt);
    }

    // Stops, joins every thread and releases every connection. Idempotent; not from a server thread.
    void shutdown() noexcept {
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
};

// ---------------------------------------------------------------------------------------------
// HTTP/2 (cleartext, prior knowledge)
// ---------------------------------------------------------------------------------------------

namespace {

class Http2Session : public std::enable_shared_from_this<Http2Session> {
public:
    Http2Session(HttpServer::Impl& server, tcp::socket socket, tcp::endpoint peer)
        : server_(server), socket_(std::move(socket)), peer_(std::move(peer)), watchdog_(socket_.get_executor()) {}

    ~Http2Session() {
        if (session_ != nullptr) nghttp2_session_del(session_);
    }

    // Feeds `initial` (already read, starting with the preface) and serves until the peer leaves.
    asio::awaitable<void> run(std::string initial) {
        if (!init()) co_return;
        touch();
        watch();
        if (!receive(reinterpret_cast<const std::uint8_t*>(initial.data()), initial.size())) {
            close();
            co_return;
        }
        flush();
        std::array<std::uint8_t, 16 * 1024> buffer{};
        while (!closed_) {
            auto [ec, n] = co_await socket_.async_read_some(asio::buffer(buffer), use_tuple);
            if (ec) break;
            touch();
            if (!receive(buffer.data(), n)) break;
            announce_stop();
            flush();
        }
        close();
    }

private:
    struct Stream {
        api::Request request;
        bool too_large = false;
        bool dispatched = false;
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
        // Response body source.
        std::string body;
        std::size_t body_sent = 0;
        FileHandle file;
        std::uint64_t file_offset = 0;
        std::uint64_t file_remaining = 0;
    };

    // Marks progress on the connection: bytes read or written.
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
        asio::async_write(socket_, asio::buffer(out_),
                          [self = shared_from_this()](boost::system::error_code ec, std::size_t) {
                              self->writing_ = false;
                              self->touch();
                              if (ec) {
                                  self->close();
                                  return;
                              }
                              self->flush();
                          });
    }

    void close() {
        if (closed_) return;
        closed_ = true;
        watchdog_.cancel();
        boost::system::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    Stream* stream(std::int32_t id) { return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session_, id)); }

    // Gives back what a stream's body counted against the session's and the server's budgets.
    void release(Stream& s) {
        held_body_bytes_ -= s.held;
        s.held = 0;
        s.reservation.release();
    }

    // Answers a stream whose body the budgets refuse; what arrives of it later is dropped.
    void refuse_over_budget(std::int32_t id, Stream& s, BudgetRefusal refusal) {
        s.dispatched = true;
        s.too_large = true;
        s.answered_early = true;
        s.spool.discard();
        s.received.clear();
        s.received.shrink_to_fit();
        release(s);
        respond(id, budget_refusal_response(refusal));
    }

    void dispatch(std::int32_t id, Stream& s) {
        if (s.dispatched) return;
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
            respond(id, api::Response::text(500, "Internal Server Error"));
            return;
        }
        std::optional<api::Body> spooled;
        if (s.spool.active()) {
            auto mapped = s.spool.finish();
            if (!mapped) {
                core::log::error(log_target, "spooled request body not mapped: {}", mapped.error());
                release(s);
                respond(id, api::Response::text(500, "Internal Server Error"));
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
        }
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
        if (s == nullptr || s->too_large || s->spool_failed) return 0;
        // A head over its limit is answered 431 whatever the body: nothing of it is kept.
        if (s->header_bytes > self->server_.options.max_header_bytes) return 0;
        // A body of unannounced length is charged as it arrives; an announced one was charged whole.
        const std::uint64_t arrived = s->spool.written() + s->received.size() + len;
        if (auto refused = s->reservation.grow_to(arrived); refused != BudgetRefusal::None) {
            self->refuse_over_budget(id, *s, refused);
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
                s.dispatched = true;
                s.too_large = true;  // nothing of the body is kept
                s.answered_early = true;
                head_[id] = head.method == "HEAD";
                respond(id, std::move(*admitted.refusal));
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
            refuse_over_budget(id, s, s.reservation.refusal());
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
        if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST &&
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
            if (Stream* s = self->stream(frame->hd.stream_id)) self->admit_head(frame->hd.stream_id, *s);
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
        if ((frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) ||
            (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) {
            return 0;
        }
        const std::int32_t id = frame->hd.stream_id;
        Stream* s = self->stream(id);
        if (s != nullptr && s->answered_early && nghttp2_session_get_stream_remote_close(session, id) == 0) {
            nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, id, NGHTTP2_NO_ERROR);
        }
        return 0;
    }

    static int on_stream_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
        auto* self = static_cast<Http2Session*>(user);
        if (auto found = self->streams_.find(id); found != self->streams_.end()) self->release(*found->second);
        self->streams_.erase(id);
        self->head_.erase(id);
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
    std::chrono::steady_clock::time_point last_activity_;
    std::size_t in_handler_ = 0;       // dispatched requests whose answer has not come back
    std::size_t held_body_bytes_ = 0;  // request bodies arriving or at a handler, all streams
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Connections and HTTP/1.1
// ---------------------------------------------------------------------------------------------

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
    socket.set_option(tcp::no_delay(true), ec);
    auto link = std::make_shared<Link>(std::move(socket));
    link->expires_after(options.idle_timeout);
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
            auto session = std::make_shared<Http2Session>(*this, std::move(link->socket), peer);
            co_await session->run(std::move(initial));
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

    link.expires_after(options.idle_timeout);
    auto [hec, hn] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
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
            early = api::Response::text(500, "Internal Server Error");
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
                bec = co_await read_body(stream, buffer, file_parser, exchange.reservation, exchange.over_budget);
            }
            if (fec) {
                core::log::error(log_target, "cannot spool a request body: {}", fec.message());
                early = api::Response::text(500, "Internal Server Error");
            } else if (exchange.over_budget != BudgetRefusal::None) {
                early = budget_refusal_response(exchange.over_budget);
            } else if (bec == http::error::body_limit) {
                early = body_too_large();
            } else if (bec == boost::system::errc::no_space_on_device || bec == boost::system::errc::file_too_large) {
                // A full disk or a file-size limit is the server's failure: the client is told
                // (as over HTTP/2) instead of finding the connection closed.
                core::log::error(log_target, "request body not spooled: {}", bec.message());
                early = api::Response::text(500, "Internal Server Error");
            } else if (answerable_read_failure(bec, stream)) {
                early = api::Response::text(400, "Bad Request");
            } else if (bec) {
                // A vanished client is routine.
                co_return false;
            } else {
                auto mapped = exchange.spooled.finish(file_parser.get().body().file().native_handle());
                if (!mapped) {
                    core::log::error(log_target, "spooled request body not mapped: {}", mapped.error());
                    early = api::Response::text(500, "Internal Server Error");
                } else {
                    exchange.spooled_body = std::move(*mapped);
                }
            }
        }
    }
    if (!early && !exchange.spooled_body && !parser.is_done()) {
        link.expires_after(options.io_timeout);
        const beast::error_code bec =
            co_await read_body(stream, buffer, parser, exchange.reservation, exchange.over_budget);
        if (exchange.over_budget != BudgetRefusal::None) {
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
        // answer in the client's buffers; read a bounded amount first.
        std::array<char, 16 * 1024> sink{};
        std::size_t drained = 0;
        link.expires_after(std::chrono::seconds(2));
        while (drained < 4 * 1024 * 1024) {
            auto [dec, dn] = co_await stream.async_read_some(asio::buffer(sink), use_tuple);
            if (dec) break;
            drained += dn;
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

// ---------------------------------------------------------------------------------------------
// HttpServer
// ---------------------------------------------------------------------------------------------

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
