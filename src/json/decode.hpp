#pragma once
// Entry points: decode a request body (or a stored JSON text) into a described type, and the
// body extractor that turns a failure into the plain-text rejection of the request.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "json/reader.hpp"
#include "json/record.hpp"

namespace json {

// The largest request body that is decoded; one byte more is refused with 413.
inline constexpr std::size_t body_limit = 2'097'152;

// The plain-text answer to a body or query string that is not decoded
// ("text/plain; charset=utf-8"); Query is the refusal of a query string (400).
struct Rejection {
    enum class Kind : std::uint8_t { ContentType, TooLarge, Unreadable, Syntax, Data, Query, Path };
    Kind kind = Kind::Syntax;
    int status = 400;
    std::string text;
    // A field's own refusal (Member::refused_as), answered as its handler answers it, in place
    // of the plain text; null for every other rejection.
    std::shared_ptr<const core::DomainError> refusal = nullptr;
};

// True when the content-type header value names JSON: type "application", subtype "json" or a
// "+json" suffix (ASCII case ignored), the value visible ASCII or tab; false when absent.
[[nodiscard]] bool is_json_content_type(std::optional<std::string_view> header);

// 415 "Expected request with `Content-Type: application/json`".
[[nodiscard]] Rejection reject_content_type();
// 413 "Failed to buffer the request body: length limit exceeded".
[[nodiscard]] Rejection reject_too_large();
// 400 "Failed to buffer the request body: " + the transport's error text.
[[nodiscard]] Rejection reject_unreadable(std::string_view transport_error);
// 422 for a data error, 400 for a syntax or end-of-input error, with the failure text; a field's
// own refusal is carried along.
[[nodiscard]] Rejection reject(const Failure& failure);

// Decodes a request body into T with path tracking. A body is one JSON value: only white space
// may follow it, else "trailing characters" (a second value is never left for someone else to
// read). Returns the value, or the failure (placed error and recorded path). Thread-compatible.
template <class T>
[[nodiscard]] std::expected<T, Failure> decode_body(std::string_view body) {
    Reader reader(body, true);
    const PathNode root = PathNode::root();
    auto value = detail::read_value<T>(reader, root);
    if (!value) {
        Error error = std::move(value.error());
        // A decoder's own message that no enclosing container placed is placed at the end.
        reader.fix(error);
        return std::unexpected(Failure{reader.take_path(), std::move(error)});
    }
    if (reader.peek_significant()) {
        return std::unexpected(Failure{reader.take_path(), reader.peek_error(Code::TrailingCharacters)});
    }
    return std::move(*value);
}

// Decodes a whole JSON text the system keeps itself: no path; only white space may follow the
// value, else "trailing characters". Returns the value or the placed error.
template <class T>
[[nodiscard]] std::expected<T, Error> decode_text(std::string_view text) {
    Reader reader(text, false);
    const PathNode root = PathNode::root();
    auto value = detail::read_form<T>(reader, root);
    if (!value) {
        Error error = std::move(value.error());
        reader.fix(error);
        return std::unexpected(std::move(error));
    }
    if (reader.peek_significant()) return std::unexpected(reader.peek_error(Code::TrailingCharacters));
    return std::move(*value);
}

// Reads only the top-level member `key` of a JSON object body as a text, skipping every other
// member; of a list body (a record's array form), the element at `position` when given. Nullopt
// when the body lacks it (or holds null there). A value that is no text fails as a record member
// of type std::optional<std::string> fails, placed at its path; a second member `key` fails as a
// repeated field. Thread-compatible.
[[nodiscard]] std::expected<std::optional<std::string>, Failure> decode_member_text(
    std::string_view body, std::string_view key, std::optional<std::size_t> position = std::nullopt);

// The JSON body extractor: content type, size limit, then decode_body<T>. Returns the value or
// the rejection that answers the request in place of the handler.
template <class T>
[[nodiscard]] std::expected<T, Rejection> extract_json_body(std::optional<std::string_view> content_type,
                                                            std::string_view body) {
    if (!is_json_content_type(content_type)) return std::unexpected(reject_content_type());
    if (body.size() > body_limit) return std::unexpected(reject_too_large());
    auto value = decode_body<T>(body);
    if (!value) return std::unexpected(reject(value.error()));
    return std::move(*value);
}

}  // namespace json
