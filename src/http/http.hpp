#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The HTTP request and response as the application sees them. The network layer fills a Request
// from HTTP/1.x or HTTP/2 alike and turns the Response back into the wire form; nothing above it
// sees a socket or a protocol library type.
namespace api {

// Returns true when the two texts are equal ignoring ASCII case (header names, tokens).
[[nodiscard]] bool iequals(std::string_view a, std::string_view b) noexcept;

// Header fields in arrival (or insertion) order; names compare ASCII case-insensitively and a
// name may occur more than once. Names keep the spelling they were given; the HTTP/2 side
// lower-cases them on the wire. Not thread-safe for writing; values are not validated here.
class Headers {
public:
    using Field = std::pair<std::string, std::string>;

    // Returns the value of the first field of that name; nullopt when there is none.
    [[nodiscard]] std::optional<std::string_view> get(std::string_view name) const noexcept;

    // Returns every value of that name, in order.
    [[nodiscard]] std::vector<std::string_view> get_all(std::string_view name) const;

    // Returns true when a field of that name is present.
    [[nodiscard]] bool contains(std::string_view name) const noexcept;

    // Appends a field, keeping any fields of the same name.
    void add(std::string name, std::string value);

    // Replaces every field of that name by one field (appended when there was none, else kept
    // at the place of the first one).
    void set(std::string_view name, std::string value);

    // Removes every field of that name; returns how many were removed.
    std::size_t remove(std::string_view name);

    // Returns the number of fields.
    [[nodiscard]] std::size_t size() const noexcept { return fields_.size(); }

    // Returns true when there are no fields.
    [[nodiscard]] bool empty() const noexcept { return fields_.empty(); }

    // Fields in order, for iteration.
    [[nodiscard]] std::vector<Field>::const_iterator begin() const noexcept { return fields_.begin(); }
    [[nodiscard]] std::vector<Field>::const_iterator end() const noexcept { return fields_.end(); }

    // Removes every field.
    void clear() noexcept { fields_.clear(); }

private:
    std::vector<Field> fields_;
};

// The protocol version the request arrived with.
enum class Version { Http10, Http11, Http2 };

// A request body as the handler reads it: the bytes held in memory, or a read-only map of the
// file a large body was spooled to. Either way it reads as one contiguous string_view, so code
// written for in-memory bodies works on a multi-gigabyte upload without holding it in memory.
// Copies of a mapped body share the map, which is released with the last copy. Not thread-safe
// for writing; concurrent reads are fine.
class Body {
public:
    Body() = default;
    Body(std::string bytes) : text_(std::move(bytes)) {}  // NOLINT: implicit, a string is a body
    Body(const char* bytes) : text_(bytes) {}             // NOLINT: implicit, as for std::string
    Body(std::string_view bytes) : text_(bytes) {}        // NOLINT: implicit, copies the bytes

    // Returns a body reading the first `size` bytes of the open file `fd`, mapped read-only; the
    // descriptor may be closed (and the file removed) afterwards, the map stays valid. A size of
    // 0 gives an empty in-memory body. Errors: the system's text when the map fails.
    [[nodiscard]] static std::expected<Body, std::string> map_file(int fd, std::size_t size);

    // The bytes.
    [[nodiscard]] const char* data() const noexcept { return mapped_ ? mapped_view_.data() : text_.data(); }
    [[nodiscard]] std::size_t size() const noexcept { return mapped_ ? mapped_view_.size() : text_.size(); }
    [[nodiscard]] bool empty() const noexcept { return size() == 0; }
    [[nodiscard]] std::string_view view() const noexcept { return {data(), size()}; }
    operator std::string_view() const noexcept { return view(); }  // NOLINT: implicit by design

    // Returns true when the bytes are a map of a spooled file rather than held in memory.
    [[nodiscard]] bool is_mapped() const noexcept { return mapped_ != nullptr; }

    // Returns a copy of the bytes in memory (the whole body: mind its size).
    [[nodiscard]] std::string str() const { return std::string(view()); }

    // Drops the bytes (and this copy's share of a map).
    void clear() noexcept {
        text_.clear();
        mapped_.reset();
        mapped_view_ = {};
    }

    friend bool operator==(const Body& a, std::string_view b) noexcept { return a.view() == b; }
    friend std::string operator+(std::string a, const Body& b) { return a.append(b.view()); }
    friend std::string operator+(const Body& a, std::string_view b) { return a.str().append(b); }

private:
    struct Mapped;  // owns the read-only map, unmapped with the last copy; defined in http.cpp

    std::string text_;
    std::shared_ptr<const Mapped> mapped_;  // set for a spooled body
    std::string_view mapped_view_;          // the mapped bytes while mapped_ is set
};

// What the application decided from a request's head before its body was read (defined by the
// API); the network layer only hands it on to the handler of that same request.
struct HeadVerdict;

// One request as received. The handler may change it (e.g. the API gate removes a header).
struct Request {
    std::string method;        // as sent, e.g. "GET"
    std::string target;        // the raw request target, e.g. "/api/v1/x?company_id=a%20b"
    std::string path;          // target up to "?", still percent-encoded
    std::string query;         // target after the first "?", raw, without the "?"; empty if none
    Headers headers;           // HTTP/2 pseudo-headers are not included; ":authority" becomes "host"
    Body body;                 // the whole body, bytes (in memory, or mapped when spooled)
    std::string peer_address;  // the peer's IP address in text form ("127.0.0.1", "::1")
    std::uint16_t peer_port = 0;
    Version version = Version::Http11;
    // Set by the server from its head check, never from anything the client sent; null when no
    // head check ran. The handler judges whether it still applies.
    std::shared_ptr<HeadVerdict> head_verdict;

    // Returns the first value of the header; nullopt when absent.
    [[nodiscard]] std::optional<std::string_view> header(std::string_view name) const noexcept {
        return headers.get(name);
    }
};

// A file region the network layer sends as the body instead of `Response::body`, read from
// disk in pieces so a large file is never held in memory whole.
struct FileBody {
    std::string path;          // file to read; opened when the response is sent
    std::uint64_t offset = 0;  // first byte to send
    std::uint64_t length = 0;  // number of bytes to send
    // Keeps a file made for this one answer in place (a spooled download that removes itself):
    // held as long as the response, so the file is gone once the answer is sent or dropped, its
    // bytes still readable through a descriptor opened before. Null for files that stay.
    std::shared_ptr<const void> owner = nullptr;
};

// One response. `content-length` is set by the network layer from the body (or `file`); a
// handler never sets it. For HEAD requests the network layer drops the body but keeps its length.
struct Response {
    std::uint16_t status = 200;
    Headers headers;
    std::string body;              // bytes; ignored when `file` is set
    std::optional<FileBody> file;  // a body streamed from disk
    // Set by a handler that wrote the request log's audit row itself, inside its own change;
    // the request log then writes none. Never sent.
    bool audit_row_written = false;
    // The company the route judged and worked on (Context::company_id), under which the request
    // log files the row; set by the dispatch unless the handler set it (a route that made its
    // company, Route::makes_or_removes_its_company, names the company it made). Never sent.
    std::string audit_company;

    // Returns a response with the body and `content-type` "text/plain; charset=utf-8".
    [[nodiscard]] static Response text(std::uint16_t status, std::string body);

    // Returns a response with the (already encoded) JSON body and `content-type` "application/json".
    [[nodiscard]] static Response json(std::uint16_t status, std::string body);

    // Returns a response with the status and no body and no headers.
    [[nodiscard]] static Response empty(std::uint16_t status);

    // Returns the length of the body that will be sent (the file region's length when `file` is set).
    [[nodiscard]] std::uint64_t body_size() const noexcept { return file ? file->length : body.size(); }
};

// The application: called once per request on a worker thread (never a network thread), so it
// may block on the database; it must be safe to call concurrently. It must not throw; a thrown
// exception is answered 500 by the network layer.
using Handler = std::function<Response(Request&)>;

}  // namespace api
