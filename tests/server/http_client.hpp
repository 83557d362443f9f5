/*
 * Speaks HTTP to a server on the loopback address, for tests that need control over the
 * connection. Connection owns the socket and does HTTP/1.1 itself; get() is a single request on a
 * fresh one. Http2Client runs an nghttp2 session over its own Connection, while Http2Frames reads
 * raw frames from a Connection the caller owns, with frame() and header_block() building bytes to
 * send on it. Connection and Http2Frames each buffer what they received but have not yet handed
 * out, so bytes taken in by one are not seen by the other.
 */
#pragma once

// Minimal blocking clients for the server tests: HTTP/1.1 over a plain socket, and HTTP/2 with
// prior knowledge through nghttp2's client session.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nghttp2/nghttp2.h>

#include "http/http.hpp"

namespace test_http {

// Filled by both clients; the status stays 0 until a status line or a :status field has been read.
struct Reply {
    int status = 0;
    api::Headers headers;
    std::string body;
};

// One TCP connection to 127.0.0.1:port, from the loopback address `source` when one is named;
// throws std::runtime_error on socket failures.
class Connection {
public:
    explicit Connection(std::uint16_t port, const char* source = nullptr) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0) throw std::runtime_error("socket");
        if (source != nullptr) {
            // The port stays 0 from the zeroed struct, so the system picks a free one and only the
            // address is fixed.
            sockaddr_in from{};
            from.sin_family = AF_INET;
            if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
                ::close(fd_);
                throw std::runtime_error("bind");
            }
        }
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) throw std::runtime_error("connect");
        // Small writes leave at once instead of being held back to be merged with later ones.
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // After ten seconds without data recv() fails and receive_some() throws, so a silent
        // server fails the test instead of hanging it.
        timeval tv{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~Connection() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The kernel may accept only part of the data, so the rest is sent again until none is left.
    // MSG_NOSIGNAL makes a write to a closed connection an error that can be thrown, not a SIGPIPE
    // that ends the process.
    void send(std::string_view data) {
        while (!data.empty()) {
            ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) throw std::runtime_error("send");
            data.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Returns up to `max` bytes; empty at end of stream.
    std::string receive_some(std::size_t max = 65536) {
        std::string buf(max, '\0');
        ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        // End of stream gives 0 and so an empty string; a time-out gives -1 and throws, which
        // keeps the two apart for the callers.
        if (n < 0) throw std::runtime_error("recv timeout or error");
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }

    // Reads one HTTP/1.1 response (content-length framed, or to end of stream without one).
    Reply read_reply(bool head_request = false) {
        // Bytes left over from an earlier reply are looked at first, so several responses that
        // arrive together are read by successive calls.
        while (pending_.find("\r\n\r\n") == std::string::npos) {
            std::string more = receive_some();
            if (more.empty()) throw std::runtime_error("connection closed before response head");
            pending_ += more;
        }
        auto end = pending_.find("\r\n\r\n");
        std::string head = pending_.substr(0, end);
        pending_.erase(0, end + 4);
        Reply reply;
        auto line_end = head.find("\r\n");
        std::string status_line = head.substr(0, line_end);
        // In "HTTP/1.1 200 OK" the version and its space take 9 characters, and the three digits
        // follow.
        reply.status = std::stoi(status_line.substr(9, 3));
        std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
        while (pos < head.size()) {
            auto next = head.find("\r\n", pos);
            if (next == std::string::npos) next = head.size();
            std::string line = head.substr(pos, next - pos);
            auto colon = line.find(':');
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ') value.erase(0, 1);
            reply.headers.add(line.substr(0, colon), value);
            pos = next + 2;
        }
        // Such a response ends with its head, even if a content-length is given; waiting for a
        // body would run into the time-out. An interim 1xx is returned as a reply of its own, and
        // the final one takes another read_reply().
        bool no_body = head_request || reply.status == 204 || reply.status == 304 || reply.status < 200;
        if (no_body) return reply;
        if (auto cl = reply.headers.get("content-length")) {
            std::size_t length = std::stoull(std::string(*cl));
            // Part of the body may have come with the head: with 3 of 10 bytes in pending_, only
            // the other 7 are waited for. Anything past the length stays for the next reply.
            while (pending_.size() < length) {
                std::string more = receive_some();
                if (more.empty()) throw std::runtime_error("connection closed inside body");
                pending_ += more;
            }
            reply.body = pending_.substr(0, length);
            pending_.erase(0, length);
        } else {
            // Only the server closing the connection ends this body; if it stays open and quiet,
            // the receive time-out throws.
            for (;;) {
                std::string more = receive_some();
                if (more.empty()) break;
                pending_ += more;
            }
            reply.body = std::move(pending_);
            pending_.clear();
        }
        return reply;
    }

    // Sends one request and reads its response.
    Reply request(std::string_view method, std::string_view target,
                  const std::vector<std::pair<std::string, std::string>>& headers = {}, std::string_view body = {}) {
        std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nhost: localhost\r\n";
        for (const auto& [n, v] : headers) text += n + ": " + v + "\r\n";
        // An empty POST or PUT still states a length of 0, so the server knows that no body
        // follows. As the field is added here, `headers` should not carry it as well.
        if (!body.empty() || method == "POST" || method == "PUT")
            text += "content-length: " + std::to_string(body.size()) + "\r\n";
        text += "\r\n";
        text += body;
        send(text);
        return read_reply(method == "HEAD");
    }

    // Returns true when the server has closed the connection (reads end of stream).
    bool closed_by_peer() {
        // Unread bytes mean that the end has not been reached yet. On a connection that is open
        // but quiet the read below waits for the time-out and throws instead of returning false.
        if (!pending_.empty()) return false;
        return receive_some().empty();
    }

    // The descriptor stays owned by the Connection, so the caller must not close it.
    [[nodiscard]] int fd() const noexcept { return fd_; }

private:
    int fd_ = -1;
    // Bytes received but not yet taken by a reply.
    std::string pending_;
};

// Opens a connection, sends one request and returns the response.
inline Reply get(std::uint16_t port, std::string_view target,
                 const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    Connection c(port);
    return c.request("GET", target, headers);
}

// An HTTP/2 client speaking prior knowledge over one connection; requests are sent together
// and their responses collected (so several streams are in flight at once).
// One HTTP/2 frame: 24-bit length, type, flags, stream id, payload.
inline std::string frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
    std::string out;
    // Numbers go out with the high byte first: a payload of 300 bytes gives the length 00 01 2c.
    const auto n = static_cast<std::uint32_t>(payload.size());
    out += static_cast<char>((n >> 16) & 0xff);
    out += static_cast<char>((n >> 8) & 0xff);
    out += static_cast<char>(n & 0xff);
    out += static_cast<char>(type);
    out += static_cast<char>(flags);
    // The top bit of the stream id is reserved in HTTP/2 and is sent as 0.
    out += static_cast<char>((stream >> 24) & 0x7f);
    out += static_cast<char>((stream >> 16) & 0xff);
    out += static_cast<char>((stream >> 8) & 0xff);
    out += static_cast<char>(stream & 0xff);
    out += payload;
    return out;
}

// A header block of short literal fields, not indexed.
inline std::string header_block(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // A zero byte announces a literal field with a literal name, so {"te", "x"} becomes 00 02
        // t e 01 x. Each length is a single byte whose top bit is the Huffman flag and whose value
        // 127 announces more length bytes, so names and values must stay under 127 bytes.
        out += '\0';
        out += static_cast<char>(name.size());
        out += name;
        out += static_cast<char>(value.size());
        out += value;
    }
    return out;
}

// The frames a server sends on one HTTP/2 connection, read one at a time, the header blocks
// (HEADERS without CONTINUATION, as this server sends them) decoded in order.
class Http2Frames {
public:
    struct Frame {
        std::uint8_t type = 0;
        std::uint8_t flags = 0;
        std::uint32_t stream = 0;
        std::string payload;
        std::map<std::string, std::string> fields;  // HEADERS: the decoded fields
    };

    // The inflater carries the HPACK table from one header block to the next, so one object has to
    // read the connection from its first frame on. The connection is held by reference and must
    // outlive this object.
    explicit Http2Frames(Connection& connection) : connection_(connection) {
        if (nghttp2_hd_inflate_new(&inflater_) != 0) throw std::runtime_error("hd_inflate_new");
    }
    ~Http2Frames() { nghttp2_hd_inflate_del(inflater_); }
    Http2Frames(const Http2Frames&) = delete;
    Http2Frames& operator=(const Http2Frames&) = delete;

    // The next frame; nullopt once the server ended the stream (or the receive time-out passed).
    std::optional<Frame> next() {
        // The frame header is 9 bytes. Nothing is removed from pending_ until the whole frame is
        // there, so after a time-out a later call can pick up the same frame.
        if (!fill(9)) return std::nullopt;
        // Going through an unsigned byte keeps values of 0x80 and above from being sign-extended
        // when they are shifted together.
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(pending_[i]); };
        const std::size_t length = (std::size_t{byte(0)} << 16) | (std::size_t{byte(1)} << 8) | byte(2);
        if (!fill(9 + length)) return std::nullopt;
        Frame frame;
        frame.type = byte(3);
        frame.flags = byte(4);
        frame.stream = ((std::uint32_t{byte(5)} & 0x7f) << 24) | (std::uint32_t{byte(6)} << 16) |
                       (std::uint32_t{byte(7)} << 8) | byte(8);
        frame.payload = pending_.substr(9, length);
        pending_.erase(0, 9 + length);
        if (frame.type == 0x1) decode(frame);
        return frame;
    }

    // Reads frames until one of `type` on `stream` comes; nullopt when the connection ends first.
    std::optional<Frame> until(std::uint8_t type, std::uint32_t stream) {
        // Frames passed over are lost to the caller, but next() has decoded their header blocks,
        // which keeps the HPACK table in step.
        while (auto frame = next()) {
            if (frame->type == type && frame->stream == stream) return frame;
        }
        return std::nullopt;
    }

private:
    // Reads until pending_ holds at least `size` bytes; a receive error is turned into false, so
    // next() reports it like an ended stream.
    bool fill(std::size_t size) {
        while (pending_.size() < size) {
            std::string more;
            try {
                more = connection_.receive_some();
            } catch (const std::runtime_error&) {
                return false;
            }
            if (more.empty()) return false;
            pending_ += more;
        }
        return true;
    }

    void decode(Frame& frame) {
        std::string_view block = frame.payload;
        if ((frame.flags & 0x8) != 0 && !block.empty()) {  // PADDED
            // The first byte gives the length of the padding at the end: a block of 10 bytes with
            // a pad of 3 leaves 6. The min() keeps an oversized pad from wrapping the subtraction.
            const std::size_t pad = static_cast<std::uint8_t>(block.front());
            block = block.substr(1, block.size() - 1 - std::min(pad, block.size() - 1));
        }
        // The stream dependency and weight take 5 bytes and come after the pad length, so the
        // padding has to be stripped first.
        if ((frame.flags & 0x20) != 0) block.remove_prefix(std::min<std::size_t>(5, block.size()));  // PRIORITY
        const auto* in = reinterpret_cast<const std::uint8_t*>(block.data());
        std::size_t left = block.size();
        for (;;) {
            nghttp2_nv field{};
            int out_flags = 0;
            // Each call yields at most one field and says how much input it used, hence the loop;
            // the closing 1 says that the block is complete in this buffer.
            const auto used = nghttp2_hd_inflate_hd2(inflater_, &field, &out_flags, in, left, 1);
            if (used < 0) throw std::runtime_error("hpack");
            in += used;
            left -= static_cast<std::size_t>(used);
            if ((out_flags & NGHTTP2_HD_INFLATE_EMIT) != 0) {
                // A field that occurs more than once keeps its last value.
                frame.fields[std::string(reinterpret_cast<const char*>(field.name), field.namelen)] =
                    std::string(reinterpret_cast<const char*>(field.value), field.valuelen);
            }
            if ((out_flags & NGHTTP2_HD_INFLATE_FINAL) != 0) {
                // Readies the inflater for the next header block while keeping its table.
                nghttp2_hd_inflate_end_headers(inflater_);
                break;
            }
            if ((out_flags & NGHTTP2_HD_INFLATE_EMIT) == 0 && left == 0) break;
        }
    }

    Connection& connection_;
    nghttp2_hd_inflater* inflater_ = nullptr;
    std::string pending_;
};

// nghttp2 does no I/O here: flush() carries the session's output to the socket, exchange() feeds
// it what arrives, and the static callbacks file the results under the stream id. An exchange is
// over when open_ is empty.
class Http2Client {
public:
    struct Call {
        std::string method;
        std::string path;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
    };

    explicit Http2Client(std::uint16_t port) : connection_(port) {
        nghttp2_session_callbacks* cbs = nullptr;
        nghttp2_session_callbacks_new(&cbs);
        nghttp2_session_callbacks_set_on_header_callback(cbs, &on_header);
        nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &on_data);
        nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &on_close);
        // The callbacks get `this` back as their user pointer. The session keeps its own copy of
        // the callback table, so the table can be deleted right after.
        nghttp2_session_client_new(&session_, cbs, this);
        nghttp2_session_callbacks_del(cbs);
        // This only queues the SETTINGS frame; it leaves after the connection preface at the first
        // flush().
        nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, nullptr, 0);
    }
    ~Http2Client() { nghttp2_session_del(session_); }

    // Sends every call on its own stream and returns the replies in call order.
    std::vector<Reply> exchange(const std::vector<Call>& calls) {
        std::vector<std::int32_t> ids;
        // An exchange returns only when its streams have closed, so the session no longer reads
        // from the bodies of the one before.
        bodies_.clear();
        for (const auto& call : calls) {
            std::vector<std::pair<std::string, std::string>> fields{
                {":method", call.method}, {":scheme", "http"}, {":authority", "localhost"}, {":path", call.path}};
            // HTTP/2 requires the pseudo-header fields to come before the ordinary ones, so the
            // call's headers are appended last.
            for (const auto& h : call.headers) fields.push_back(h);
            std::vector<nghttp2_nv> nva;
            for (auto& [n, v] : fields) {
                // nghttp2 copies names and values unless flagged otherwise, so `fields` and `nva`
                // need to live only until the request is submitted.
                nva.push_back({reinterpret_cast<std::uint8_t*>(n.data()), reinterpret_cast<std::uint8_t*>(v.data()),
                               n.size(), v.size(), NGHTTP2_NV_FLAG_NONE});
            }
            nghttp2_data_provider provider{};
            // With a null provider the request ends with its header block and sends no DATA.
            nghttp2_data_provider* pp = nullptr;
            if (!call.body.empty()) {
                // The session reads the body later, from flush(), through this pointer. Each
                // Source is allocated on its own so that its address holds when the vector grows.
                bodies_.push_back(std::make_unique<Source>(Source{call.body, 0}));
                provider.source.ptr = bodies_.back().get();
                provider.read_callback = &read_source;
                pp = &provider;
            }
            std::int32_t id = nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), pp, nullptr);
            if (id < 0) throw std::runtime_error("submit_request");
            ids.push_back(id);
            replies_[id] = Reply{};
            open_.insert(id);
        }
        while (!open_.empty()) {
            // Flushing on every pass also sends what the received data called for, such as
            // acknowledgements, and body data that flow control had held back.
            flush();
            std::string data = connection_.receive_some();
            if (data.empty()) throw std::runtime_error("http2 connection closed");
            if (nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(data.data()), data.size()) <
                0) {
                throw std::runtime_error("http2 protocol error");
            }
        }
        std::vector<Reply> out;
        // Streams may finish in any order; going through `ids` puts the replies back in the order
        // of the calls.
        for (auto id : ids) out.push_back(std::move(replies_[id]));
        return out;
    }

    // Sends a PING and reads nothing: the server takes in a frame that opens no stream.
    void ping() {
        if (nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr) != 0) throw std::runtime_error("submit_ping");
        // The acknowledgement stays in the socket until a later exchange() reads it.
        flush();
    }

private:
    struct Source {
        std::string data;
        std::size_t sent;
    };

    void flush() {
        for (;;) {
            const std::uint8_t* data = nullptr;
            // The returned bytes are valid only until the next call into the session, so each
            // piece is sent before another is asked for; 0 means that nothing is waiting.
            auto n = nghttp2_session_mem_send(session_, &data);
            if (n <= 0) break;
            connection_.send(std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n)));
        }
    }

    static ssize_t read_source(nghttp2_session*, std::int32_t, std::uint8_t* buf, std::size_t len, std::uint32_t* flags,
                               nghttp2_data_source* source, void*) {
        auto* s = static_cast<Source*>(source->ptr);
        std::size_t n = std::min(len, s->data.size() - s->sent);
        std::copy_n(s->data.data() + s->sent, n, buf);
        s->sent += n;
        // The end is flagged together with the last bytes: a body of 40000 read 16384 at a time
        // goes out as 16384, 16384 and 7232, and the third call sets the flag.
        if (s->sent == s->data.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
        return static_cast<ssize_t>(n);
    }

    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name, std::size_t namelen,
                         const std::uint8_t* value, std::size_t valuelen, std::uint8_t, void* user) {
        auto* self = static_cast<Http2Client*>(user);
        std::string n(reinterpret_cast<const char*>(name), namelen);
        std::string v(reinterpret_cast<const char*>(value), valuelen);
        auto& reply = self->replies_[frame->hd.stream_id];
        // The status comes as a pseudo-header field and is kept out of the reply's headers.
        if (n == ":status") {
            reply.status = std::stoi(v);
        } else {
            reply.headers.add(n, v);
        }
        return 0;
    }

    // A body may arrive in many chunks, mixed with those of other streams; the id appends each to
    // its own reply.
    static int on_data(nghttp2_session*, std::uint8_t, std::int32_t id, const std::uint8_t* data, std::size_t len,
                       void* user) {
        static_cast<Http2Client*>(user)->replies_[id].body.append(reinterpret_cast<const char*>(data), len);
        return 0;
    }

    // A stream that the server resets closes as well, so the loop in exchange() still ends and
    // that reply may have status 0.
    static int on_close(nghttp2_session*, std::int32_t id, std::uint32_t, void* user) {
        static_cast<Http2Client*>(user)->open_.erase(id);
        return 0;
    }

    Connection connection_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, Reply> replies_;
    std::set<std::int32_t> open_;
    std::vector<std::unique_ptr<Source>> bodies_;
};

}  // namespace test_http
