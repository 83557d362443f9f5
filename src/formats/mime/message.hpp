#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// Outgoing mail messages: mailbox parsing and the exact bytes of a message as it goes over SMTP
// (CRLF line ends, no dot-stuffing). Pure: no network, no clock, no randomness.
namespace mime {

// One mailbox: the address and an optional display name.
struct Mailbox {
    std::string display_name;
    std::string address;  // local@domain, ASCII only
};

// Returns the one mailbox in `text` (bare address, or display name and address in angle
// brackets); error = "Invalid input", "Missing domain or user", "Unbalanced angle bracket",
// "Invalid email user" or "Invalid email domain". A list of several addresses is refused. Pure.
[[nodiscard]] std::expected<Mailbox, std::string> parse_mailbox(std::string_view text);

// One attachment: its file name, MIME type and bytes.
struct Attachment {
    std::string file_name;
    std::string content_type;  // e.g. "application/pdf"
    std::string bytes;
};

// Everything one message consists of; `date` is seconds since the epoch (UTC), `message_id`
// the id without angle brackets.
struct Message {
    Mailbox from;
    Mailbox to;
    std::string subject;
    std::string body;  // UTF-8 plain text, any line ends
    std::vector<Attachment> attachments;
    std::time_t date = 0;
    std::string message_id;
};

// Returns the message as it goes after DATA: headers, a text/plain UTF-8 part and, with
// attachments, multipart/mixed with base64 parts; error = why it cannot be built (a body that
// is not UTF-8, a content type or message id that could break a header). A display name longer
// than the From or To line holds within 78 characters goes as folded encoded words. Pure.
[[nodiscard]] std::expected<std::string, std::string> build_message(const Message& message);

// Returns `text` as one header value: unchanged when it is printable ASCII (without "=?", at
// most 900 characters), else RFC 2047 "Q" encoded words of at most 68 characters each, folded
// with CRLF and a space between them, that never split a UTF-8 sequence. Pure.
[[nodiscard]] std::string encode_header_text(std::string_view text);

// Returns the RFC 5322 date of `when` in UTC, e.g. "Thu, 17 Dec 2026 02:42:44 +0000". Pure.
[[nodiscard]] std::string format_date(std::time_t when);

// Returns standard base64 of `bytes` with CRLF after every 76 characters (none at the end). Pure.
[[nodiscard]] std::string base64_lines(std::string_view bytes);

}  // namespace mime
