// The outgoing message builder over outside text (recipients from requests, subjects, bodies,
// attachment names).
//
// Input: the mailbox text up to the first line feed, the rest as subject, body and file name.
//
// Properties:
//   - a parsed mailbox's address holds no white space, no control character, no angle bracket
//     and exactly one "@" outside a domain literal;
//   - a built message ends every line in CRLF, has no line above 998 characters, and its header
//     block holds only printable ASCII (so nothing from the input can add a header);
//   - an encoded header text decodes back to the input text;
//   - the From and To lines keep to 78 characters (a line holding only a long address apart),
//     however long the display name, and the name reads back from the quoted string or the
//     encoded words.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "formats/mime/message.hpp"

#include "fuzz_support.hpp"

namespace {

std::string decode_words(std::string_view value) {
    if (!value.starts_with("=?utf-8?Q?")) return std::string(value);
    std::string out;
    std::size_t at = 0;
    while ((at = value.find("=?utf-8?Q?", at)) != std::string_view::npos) {
        const std::size_t end = value.find("?=", at + 10);
        for (std::size_t i = at + 10; i < end; ++i) {
            if (value[i] == '_') {
                out += ' ';
            } else if (value[i] == '=' && i + 2 < end) {
                out += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
                i += 2;
            } else {
                out += value[i];
            }
        }
        at = end + 2;
    }
    return out;
}

void check_message(std::string_view input, const std::string& message) {
    for (std::size_t i = 0; i < message.size(); ++i) {
        if (message[i] == '\n' && (i == 0 || message[i - 1] != '\r')) fuzz::fail("CRLF line ends", input, message);
        if (message[i] == '\r' && (i + 1 >= message.size() || message[i + 1] != '\n')) {
            fuzz::fail("CRLF line ends", input, message);
        }
    }
    std::size_t line = 0;
    for (char c : message) {
        line = c == '\n' ? 0 : line + 1;
        if (line > 999) fuzz::fail("line length", input, message);
    }
    const std::size_t header_end = message.find("\r\n\r\n");
    if (header_end == std::string::npos) fuzz::fail("header block", input, message);
    for (std::size_t i = 0; i < header_end; ++i) {
        const auto c = static_cast<unsigned char>(message[i]);
        if ((c < 0x20 || c > 0x7e) && c != '\r' && c != '\n') fuzz::fail("printable header", input, message);
        // A line break inside the header block is only ever a fold: the next line begins blank.
        if (c == '\n' && i + 1 < header_end) {
            const char next = message[i + 1];
            const std::string_view rest = std::string_view(message).substr(i + 1);
            const bool known = rest.starts_with("To: ") || rest.starts_with("Subject: ") ||
                               rest.starts_with("Date: ") || rest.starts_with("Message-ID: ") ||
                               rest.starts_with("MIME-Version: ") || rest.starts_with("Content-Type: ") ||
                               rest.starts_with("Content-Transfer-Encoding: ");
            if (next != ' ' && !known) fuzz::fail("no injected header", input, message);
        }
    }
}

// The To field of a built message, unfolded; empty when there is none.
std::string to_field(const std::string& message) {
    const std::size_t start = message.find("\r\nTo: ");
    if (start == std::string::npos) return {};
    std::string field;
    std::size_t at = start + 6;
    while (true) {
        const std::size_t end = message.find("\r\n", at);
        field += message.substr(at, end - at);
        if (end + 2 >= message.size() || message[end + 2] != ' ') break;
        at = end + 2;
    }
    return field;
}

void check_mailbox_lines(std::string_view input, const std::string& message, const mime::Mailbox& to) {
    const std::size_t header_end = message.find("\r\n\r\n");
    bool in_mailbox = false;
    for (std::size_t start = 0; start < header_end;) {
        const std::size_t end = message.find("\r\n", start);
        const std::string_view line = std::string_view(message).substr(start, end - start);
        if (!line.starts_with(' ')) in_mailbox = line.starts_with("From: ") || line.starts_with("To: ");
        // An address cannot be folded: a line holding one alone (after the header name or the
        // fold) may be longer. Encoded words hold no "@", quoted names a quote.
        const std::string_view rest = line.substr(line.find(' ') + 1);
        const bool address_alone = rest.find(' ') == std::string_view::npos &&
                                   rest.find('@') != std::string_view::npos && rest.find('"') == std::string_view::npos;
        if (in_mailbox && line.size() > 78 && !address_alone) fuzz::fail("mailbox lines within 78", input, message);
        start = end + 2;
    }
    const std::string field = to_field(message);
    const std::string address = " <" + to.address + ">";
    if (!field.ends_with(address)) fuzz::fail("the To address ends its field", input, field);
    const std::string name = field.substr(0, field.size() - address.size());
    std::string read_back;
    if (name.starts_with('"')) {
        for (std::size_t i = 1; i + 1 < name.size(); ++i) {
            if (name[i] == '\\') ++i;
            read_back += name[i];
        }
    } else {
        read_back = decode_words(name);
    }
    if (read_back != to.display_name) fuzz::fail("the To name reads back", input, field);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view mailbox_text = input.substr(0, newline);
    const std::string_view rest = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    auto box = mime::parse_mailbox(mailbox_text);
    if (box) {
        const std::string& address = box->address;
        const bool literal = address.find("@[") != std::string::npos;
        for (char c : address) {
            const auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u >= 0x7f || c == '<' || c == '>') fuzz::fail("clean address", input, address);
        }
        if (!literal && address.find('@') != address.rfind('@')) fuzz::fail("one at sign", input, address);
    }

    const std::string encoded = mime::encode_header_text(rest);
    if (decode_words(encoded) != rest) {
        // Plain text comes back as it is; only encoded words are decoded.
        if (encoded != rest) fuzz::fail("encoded words round trip", input, encoded);
    }

    mime::Message message;
    message.from = box ? *box : mime::Mailbox{"", "a@b.nl"};
    // The whole rest as a display name: names of any length reach the header.
    message.to = {std::string(rest), "c@d.nl"};
    message.subject = std::string(rest);
    message.body = std::string(rest);
    message.date = 0;
    message.message_id = "fuzz@b.nl";
    if (!rest.empty() && rest.front() == 'A') {
        message.attachments.push_back({std::string(rest.substr(0, 60)), "application/pdf", std::string(rest)});
    }
    auto built = mime::build_message(message);
    if (built) {
        check_message(input, *built);
        if (!message.to.display_name.empty()) check_mailbox_lines(input, *built, message.to);
    }
    return 0;
}
