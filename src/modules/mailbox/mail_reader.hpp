#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Reading a fetched mail (outside bytes) into what the receipt mailbox keeps of it: sender
// address, decoded subject, received time and the receipt-like attachments.
namespace mailbox {

// One kept attachment: file name, media type without parameters, decoded bytes.
struct FetchedAttachment {
    std::string filename;
    std::string content_type;
    std::string bytes;
};

// One fetched mail as the poll stores it.
struct FetchedMessage {
    std::uint32_t uid = 0;
    std::string sender;                          // address of the first From mailbox, "" when none
    std::string subject;                         // decoded, "" when absent
    std::string received_at;                     // the Date header as RFC 3339 in its own offset, else `now`
    std::vector<FetchedAttachment> attachments;  // only those passing is_receipt_attachment
};

// True when the media type (ASCII case ignored) starts "image/" or is "application/pdf", or the
// file name's last extension is pdf, png, jpg, jpeg, tif, tiff or webp. Pure.
[[nodiscard]] bool is_receipt_attachment(std::string_view content_type, std::string_view filename);

// Returns the mail `raw` read as a FetchedMessage with `uid`; `now` (RFC 3339) stands in for a
// missing or unreadable Date header. nullopt when the bytes do not parse as a message.
// Thread-safe (the MIME library is initialised once).
[[nodiscard]] std::optional<FetchedMessage> read_message(std::uint32_t uid, std::string_view raw, std::string_view now);

// Returns the RFC 3339 text of a date-time given as local fields and an offset in seconds:
// "Z" for a zero offset, else "+hh:mm"/"-hh:mm". Pure.
[[nodiscard]] std::string rfc3339_with_offset(int year, int month, int day, int hour, int minute, int second,
                                              long offset_seconds);

}  // namespace mailbox
