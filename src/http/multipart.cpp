/*
 * Reads a multipart/form-data body part by part, in one forward walk. Multipart::open takes the
 * boundary from the content type, and next_part_view does the parsing; next_part copies its result
 * and all_parts repeats next_part to the end. Between successful part reads position_ stands just
 * behind a delimiter, which is where the next call picks up. The first framing fault sets failed_,
 * and no part is returned after that.
 */
#include "http/multipart.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "http/field_value.hpp"

namespace api {

namespace {

// Strips only spaces and tabs, so a CR or LF stays visible to later checks. The result views the
// argument's bytes.
std::string_view trim_ascii(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Splits `a=b; c="d"` parameters; the value of `name` (quotes removed), nullopt when absent.
std::optional<std::string> parameter(std::string_view params, std::string_view name) {
    // `name` must be given in lower case, because only the name found in the text is lowered
    // before comparing. The first match wins.
    std::size_t start = 0;
    while (start < params.size()) {
        // A ';' inside a quoted value does not end the parameter.
        std::size_t end = start;
        bool quoted = false;
        while (end < params.size() && (quoted || params[end] != ';')) {
            if (params[end] == '"') quoted = !quoted;
            // Steps over an escaped character together with its backslash, so the inner quote in
            // "a\";b" does not end the quoting and the ';' stays part of the value.
            if (params[end] == '\\' && quoted && end + 1 < params.size()) ++end;
            ++end;
        }
        const std::string_view piece = trim_ascii(params.substr(start, end - start));
        // At the end of the text this gives size + 1, which ends the loop before substr could be
        // called out of range.
        start = end + 1;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) continue;
        if (core::ascii_lower(trim_ascii(piece.substr(0, eq))) != name) continue;
        std::string_view value = trim_ascii(piece.substr(eq + 1));
        // The size test keeps a lone quote character from counting as both the opening and the
        // closing one.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
            std::string out;
            for (std::size_t i = 1; i + 1 < value.size(); ++i) {
                // Drops the backslash of an escape and keeps the character after it, so "a\"b"
                // becomes a"b. A backslash right before the closing quote has nothing left to
                // escape and is kept.
                if (value[i] == '\\' && i + 2 < value.size()) ++i;
                out.push_back(value[i]);
            }
            return out;
        }
        return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
    const std::size_t semicolon = content_type.find(';');
    const std::string_view type = trim_ascii(content_type.substr(0, semicolon));
    // The missing semicolon has to be ruled out before the next line, where npos + 1 would wrap to
    // 0 and parse the media type itself as parameters.
    if (core::ascii_lower(type) != "multipart/form-data" || semicolon == std::string_view::npos) return std::nullopt;
    auto boundary = parameter(content_type.substr(semicolon + 1), "boundary");
    if (!boundary || boundary->empty()) return std::nullopt;
    return boundary;
}

std::expected<Multipart, json::Rejection> Multipart::open(std::optional<std::string_view> content_type, Body body,
                                                          std::size_t limit) {
    std::optional<std::string> boundary;
    if (content_type && is_ascii_field_value(*content_type)) boundary = multipart_boundary(*content_type);
    if (!boundary) {
        return std::unexpected(
            json::Rejection{json::Rejection::Kind::ContentType, 400, std::string(multipart_boundary_error_text)});
    }
    // The size is not compared with `limit` here; a body that is too large opens normally and
    // fails at the first part read.
    return Multipart(std::move(*boundary), std::move(body), limit);
}

std::expected<std::optional<MultipartPart>, MultipartError> Multipart::next_part() {
    auto viewed = next_part_view();
    if (!viewed) return std::unexpected(std::move(viewed.error()));
    if (!*viewed) return std::optional<MultipartPart>();
    MultipartPartView& view = **viewed;
    // Only `data` needs copying, as it views body_; the other fields are already owned and are
    // moved.
    return std::optional<MultipartPart>(MultipartPart{std::move(view.name), std::move(view.file_name),
                                                      std::move(view.content_type), std::string(view.data)});
}

std::expected<std::optional<MultipartPartView>, MultipartError> Multipart::next_part_view() {
    // Every fault found below leaves through here, so that failed_ is set and a later call cannot
    // resume in the middle of a broken body.
    auto fail = [this]() -> std::expected<std::optional<MultipartPartView>, MultipartError> {
        failed_ = true;
        return std::unexpected(MultipartError{});
    };
    if (failed_) return std::unexpected(MultipartError{});
    if (finished_) return std::optional<MultipartPartView>();
    // Measures the whole body, framing included; a body of exactly limit_ bytes is accepted.
    if (body_.size() > limit_) return fail();

    const std::string delimiter = "--" + boundary_;
    const std::string_view body = body_;
    if (!started_) {
        // The first delimiter may follow a preamble; it starts the body or a line.
        std::size_t at = body.starts_with(delimiter) ? 0 : body.find("\r\n" + delimiter);
        if (at == std::string_view::npos) return fail();
        // With delimiter "--X", a body starting with it gives 3, and "hi" CRLF "--X" gives 2 + 2 +
        // 3 = 7. starts_with is asked again because a body that begins with CRLF also has `at` 0
        // but needs the 2 added.
        position_ = (at == 0 && body.starts_with(delimiter) ? 0 : at + 2) + delimiter.size();
        started_ = true;
    }
    // After a delimiter: "--" ends the body, CRLF begins a part.
    if (body.substr(position_, 2) == "--") {
        // Whatever follows the closing delimiter is never looked at.
        finished_ = true;
        return std::optional<MultipartPartView>();
    }
    while (position_ < body.size() && (body[position_] == ' ' || body[position_] == '\t')) ++position_;
    // Also refuses a longer word that merely begins with the boundary, such as "--XY" when the
    // boundary is "X".
    if (body.substr(position_, 2) != "\r\n") return fail();
    position_ += 2;

    const std::size_t header_end = body.find("\r\n\r\n", position_);
    if (header_end == std::string_view::npos) return fail();
    MultipartPartView part;
    bool has_name = false;
    std::string_view headers = body.substr(position_, header_end - position_);
    while (!headers.empty()) {
        const std::size_t eol = headers.find("\r\n");
        const std::string_view line = headers.substr(0, eol);
        // The last header line has no CRLF within `headers`, since header_end stops before it, so
        // finding none ends the loop.
        headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
        const std::size_t colon = line.find(':');
        // A bare CR or LF inside a line would end up in a name or file name, which no header can
        // carry on, and which a file name must never take into a download's headers.
        if (colon == std::string_view::npos || !is_field_value(line)) return fail();
        const std::string name = core::ascii_lower(trim_ascii(line.substr(0, colon)));
        const std::string_view value = trim_ascii(line.substr(colon + 1));
        if (name == "content-disposition") {
            const std::size_t semicolon = value.find(';');
            if (core::ascii_lower(trim_ascii(value.substr(0, semicolon))) != "form-data") return fail();
            if (semicolon == std::string_view::npos) return fail();
            auto field = parameter(value.substr(semicolon + 1), "name");
            // Only an absent name is refused; an empty one, as in name="", is accepted.
            if (!field) return fail();
            part.name = std::move(*field);
            // Stays nullopt without a filename parameter, while filename="" gives an empty string,
            // so callers can tell the two apart.
            part.file_name = parameter(value.substr(semicolon + 1), "filename");
            has_name = true;
        } else if (name == "content-type") {
            part.content_type = std::string(value);
        }
    }
    if (!has_name) return fail();
    const std::size_t data_start = header_end + 4;
    // The CRLF before a delimiter belongs to the framing, not to the data. An empty part has that
    // CRLF right at data_start, giving a length of 0.
    const std::size_t next = body.find("\r\n" + delimiter, data_start);
    if (next == std::string_view::npos) return fail();
    part.data = body.substr(data_start, next - data_start);
    position_ = next + 2 + delimiter.size();
    return std::optional<MultipartPartView>(std::move(part));
}

std::expected<std::vector<MultipartPart>, MultipartError> Multipart::all_parts() {
    std::vector<MultipartPart> parts;
    while (true) {
        auto part = next_part();
        // Parts gathered before the fault are discarded with the local list, so a caller gets all
        // remaining parts or none.
        if (!part) return std::unexpected(std::move(part.error()));
        if (!*part) return parts;
        parts.push_back(std::move(**part));
    }
}

}  // namespace api
