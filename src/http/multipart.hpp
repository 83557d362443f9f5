#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"
#include "json/decode.hpp"

// Multipart form bodies ("multipart/form-data" with a boundary). The boundary is checked before
// the handler runs; the parts are then read one by one, and any fault of the body (framing,
// size beyond the route's limit) surfaces as the read error of the part it hits.
namespace api {

// One part of a form: its field name, optional file name and content type, and its bytes.
struct MultipartPart {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::string data;
};

// One part as a view into the body: `data` points into the Multipart that returned it and is
// valid while that reader (or a copy of its body) lives. For large uploads, where copying a part
// would bring a spooled body into memory.
struct MultipartPartView {
    std::string name;
    std::optional<std::string> file_name;
    std::optional<std::string> content_type;
    std::string_view data;
};

// The error text of every failed part read.
inline constexpr std::string_view multipart_read_error_text = "Error parsing `multipart/form-data` request";
// The refusal text of a request that is not multipart/form-data with a boundary.
inline constexpr std::string_view multipart_boundary_error_text =
    "Invalid `boundary` for `multipart/form-data` request";

// A read failure of a part; `text` is always multipart_read_error_text.
struct MultipartError {
    std::string text{multipart_read_error_text};
};

// A multipart body being read. Owns a copy of the body (a shared map when the body was spooled
// to a file, so no copy of the bytes); not thread-safe.
class Multipart {
public:
    // Returns the reader, or the 400 plain-text refusal when `content_type` is absent, not
    // readable, not multipart/form-data, or has no boundary. `limit` bounds the bytes read.
    [[nodiscard]] static std::expected<Multipart, json::Rejection> open(std::optional<std::string_view> content_type,
                                                                        Body body, std::size_t limit);

    // Returns the next part, nullopt after the last one, or the read error (then every later
    // call fails too).
    [[nodiscard]] std::expected<std::optional<MultipartPart>, MultipartError> next_part();

    // As next_part, but the part's bytes are not copied: `data` views this reader's body.
    [[nodiscard]] std::expected<std::optional<MultipartPartView>, MultipartError> next_part_view();

    // Returns every remaining part, or the first read error.
    [[nodiscard]] std::expected<std::vector<MultipartPart>, MultipartError> all_parts();

    // The size of the whole body read, parts and framing, in bytes.
    [[nodiscard]] std::size_t body_size() const noexcept { return body_.size(); }

    // The boundary (without the leading "--").
    [[nodiscard]] const std::string& boundary() const noexcept { return boundary_; }

private:
    Multipart(std::string boundary, Body body, std::size_t limit)
        : boundary_(std::move(boundary)), body_(std::move(body)), limit_(limit) {}

    std::string boundary_;
    Body body_;
    std::size_t limit_;
    std::size_t position_ = 0;
    bool started_ = false;
    bool finished_ = false;
    bool failed_ = false;
};

// Returns the boundary parameter of a multipart/form-data content type; nullopt when the value
// is not multipart/form-data (ASCII case ignored) or names no non-empty boundary. Pure.
[[nodiscard]] std::optional<std::string> multipart_boundary(std::string_view content_type);

}  // namespace api
