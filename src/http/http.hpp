#pragma once

#include <cstdint>
#include <functional>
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

// One request as received. The handler may change it (e.g. the API gate removes a header).
struct Request {
    std::string method;        // as sent, e.g. "GET"
    std::string target;        // the raw request target, e.g. "/api/v1/x?company_id=a%20b"
    std::string path;          // target up to "?", still percent-encoded
    std::string query;         // target after the first "?", raw, without the "?"; empty if none
    Headers headers;           // HTTP/2 pseudo-headers are not included; ":authority" becomes "host"
    std::string body;          // the whole body, bytes
    std::string peer_address;  // the peer's IP address in text form ("127.0.0.1", "::1")
    std::uint16_t peer_port = 0;
    Version version = Version::Http11;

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
};

// One response. `content-length` is set by the network layer from the body (or `file`); a
// handler never sets it. For HEAD requests the network layer drops the body but keeps its length.
struct Response {
    std::uint16_t status = 200;
    Headers headers;
    std::string body;              // bytes; ignored when `file` is set
    std::optional<FileBody> file;  // a body streamed from disk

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
