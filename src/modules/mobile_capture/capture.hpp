#pragma once
// The pure rules of a phone capture: which file types are taken, how the typed hints are read
// from the form, and the texts stored with the capture. No I/O; thread-safe.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mobile_capture {

// The largest single file part a capture takes: 10 MiB.
inline constexpr std::size_t max_file_bytes = 10u * 1024 * 1024;

// A capture while its form is read, with the starting values of an empty form.
struct CaptureForm {
    std::string filename = "bon.jpg";
    std::string content_type = "application/octet-stream";
    std::string bytes;
    std::optional<std::string> amount;
    std::string currency = "EUR";
    std::optional<std::string> category;
    std::optional<std::string> receipt_date;
    std::optional<std::string> notes;
};

// Returns true for a content type (ASCII case ignored) that begins with "image/" or is exactly
// "application/octet-stream" or "application/pdf". SVG is refused: a receipt is a photo or a
// PDF, and an SVG is a document that can carry script.
[[nodiscard]] bool is_allowed_content_type(std::string_view content_type);

// The part names that carry the file.
[[nodiscard]] bool is_file_part(std::string_view name) noexcept;

// Applies one text part to the form: the content trimmed of Unicode white space; an empty
// result (or content that is not UTF-8) changes nothing; "currency" is upper-cased. Returns
// false for a name that is no hint (the part is then ignored).
bool apply_text_part(CaptureForm& form, std::string_view name, std::string_view content);

// Returns the subject of the capture's mailbox message ("Mobile capture", with the amount and
// currency and/or the category in parentheses when given).
[[nodiscard]] std::string capture_subject(const CaptureForm& form);

// Returns the audit details "amount={} category={} bytes={}", the optional texts written as
// None or Some("...") with quotes, backslashes and control characters escaped.
[[nodiscard]] std::string audit_details(const CaptureForm& form);

}  // namespace mobile_capture
