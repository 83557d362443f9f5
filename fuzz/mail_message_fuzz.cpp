// The reader of fetched receipt mails.
//
// Properties:
//   - any input: no crash; reading the same bytes twice gives the same message or none;
//   - every kept attachment passes the receipt test by its own type and name, and the received
//     time is the stand-in or an RFC 3339 text of 20 or 25 characters;
//   - a mail built from the input (a subject, a file name and attachment bytes sent as base64)
//     reads back with the attachment's bytes exactly as sent.

// fuzz-links: corvanta_module_mailbox

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/mime/message.hpp"
#include "modules/mailbox/mail_reader.hpp"

#include "fuzz_support.hpp"

namespace {

constexpr std::string_view now = "2024-01-01T00:00:00+00:00";

bool same(const mailbox::FetchedMessage& a, const mailbox::FetchedMessage& b) {
    if (a.sender != b.sender || a.subject != b.subject || a.received_at != b.received_at) return false;
    if (a.attachments.size() != b.attachments.size()) return false;
    for (std::size_t i = 0; i < a.attachments.size(); ++i) {
        if (a.attachments[i].filename != b.attachments[i].filename ||
            a.attachments[i].content_type != b.attachments[i].content_type ||
            a.attachments[i].bytes != b.attachments[i].bytes) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const auto first = mailbox::read_message(1, input, now);
    const auto second = mailbox::read_message(1, input, now);
    if (first.has_value() != second.has_value()) fuzz::fail("two readings disagree", input, "");
    if (first) {
        if (!same(*first, *second)) fuzz::fail("two readings differ", input, first->subject);
        for (const auto& attachment : first->attachments) {
            if (!mailbox::is_receipt_attachment(attachment.content_type, attachment.filename)) {
                fuzz::fail("kept attachment fails the receipt test", input, attachment.content_type);
            }
        }
        const std::size_t length = first->received_at.size();
        if (first->received_at != now && length != 20 && length != 25) {
            fuzz::fail("received time is no RFC 3339 text", input, first->received_at);
        }
    }

    // A generated mail: the input's bytes as a PDF attachment.
    const std::string bytes(input);
    const std::string raw =
        "From: a@shop.test\r\nSubject: Bon\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; "
        "boundary=\"FUZZB\"\r\n\r\n--FUZZB\r\nContent-Type: text/plain\r\n\r\nBon\r\n--FUZZB\r\n"
        "Content-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"bon.pdf\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        mime::base64_lines(bytes) + "\r\n--FUZZB--\r\n";
    const auto built = mailbox::read_message(2, raw, now);
    if (!built || built->attachments.size() != 1) fuzz::fail("generated mail lost its attachment", input, raw);
    if (built->attachments[0].bytes != bytes)
        fuzz::fail("attachment bytes changed", input, built->attachments[0].bytes);
    return 0;
}
