#include "formats/mime/message.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>

namespace mime {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool is_atom_char(unsigned char c) {
    if (c >= 'a' && c <= 'z') return true;
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool valid_user(std::string_view user) {
    if (user.empty() || user.size() > 64 || user.front() == '.' || user.back() == '.') return false;
    char previous = 0;
    for (char c : user) {
        if (c == '.' && previous == '.') return false;
        if (c != '.' && !is_atom_char(static_cast<unsigned char>(c))) return false;
        previous = c;
    }
    return true;
}

bool valid_domain(std::string_view domain) {
    if (domain.size() > 255) return false;
    if (domain.size() >= 2 && domain.front() == '[' && domain.back() == ']') {
        for (char c : domain.substr(1, domain.size() - 2)) {
            const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '.' ||
                            c == ':' || c == 'I' || c == 'P' || c == 'v' || c == 'V';
            if (!ok) return false;
        }
        return domain.size() > 2;
    }
    std::size_t start = 0;
    while (start <= domain.size()) {
        const std::size_t dot = domain.find('.', start);
        const std::string_view label = domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
            if (!ok) return false;
        }
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

std::expected<std::string, std::string> parse_address(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::unexpected(std::string("Invalid input"));
    const std::size_t at = text.rfind('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == text.size()) {
        return std::unexpected(std::string("Missing domain or user"));
    }
    if (!valid_user(text.substr(0, at))) return std::unexpected(std::string("Invalid email user"));
    if (!valid_domain(text.substr(at + 1))) return std::unexpected(std::string("Invalid email domain"));
    return std::string(text);
}

bool is_printable_ascii(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7e) return false;
    }
    return true;
}

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (length == 0 || (length == 2 && c < 0xc2) || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

std::string base64(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(written));
    return out;
}

// The length of the character at text[i]: a whole UTF-8 sequence, or 1 for a byte that does
// not start a valid one (it is encoded on its own).
std::size_t character_length(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 1;
    if (i + length > text.size()) return 1;
    for (std::size_t k = 1; k < length; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return 1;
    }
    return length;
}

// RFC 2047 "Q" encoded words, one per line after the first ("\r\n " between them), each at
// most 68 characters so that even "Subject: " and the first word keep to 78; a word never
// splits a UTF-8 sequence. Letters, digits and "!*+-/" stand as they are, a space is "_",
// every other byte "=XX": the set a display name allows. Q rather than B: readers that join
// adjacent words before decoding them (GMime does) lose everything after a B word that ends
// in "=" padding, and a B word of whole characters cannot always avoid it.
std::string encoded_words(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    constexpr std::size_t max_payload = 68 - 12;  // "=?utf-8?Q?" and "?="
    std::string out;
    std::string payload;
    auto flush = [&] {
        if (!out.empty()) out += "\r\n ";
        out += "=?utf-8?Q?" + payload + "?=";
        payload.clear();
    };
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = character_length(text, i);
        std::string piece;
        for (std::size_t k = i; k < i + length; ++k) {
            const auto c = static_cast<unsigned char>(text[k]);
            if (std::isalnum(c) != 0 && c < 0x80) {
                piece += static_cast<char>(c);
            } else if (c == ' ') {
                piece += '_';
            } else if (c == '!' || c == '*' || c == '+' || c == '-' || c == '/') {
                piece += static_cast<char>(c);
            } else {
                piece += '=';
                piece += hex[c >> 4];
                piece += hex[c & 0xf];
            }
        }
        if (payload.size() + piece.size() > max_payload) flush();
        payload += piece;
        i += length;
    }
    if (!payload.empty() || out.empty()) flush();
    return out;
}

// The longest mailbox kept on the header's first line: "From: " and it make 78 characters.
constexpr std::size_t one_line_mailbox = 72;

// A display name is a quoted string while the mailbox fits on the header's first line; a longer
// one, and any outside printable ASCII, becomes encoded words folded one per line, the address
// then on a line of its own. So no line passes 78 characters but for an address that is longer
// by itself (at most 322), far below the 998 a line may hold.
std::string format_mailbox(const Mailbox& box) {
    if (box.display_name.empty()) return box.address;
    const std::string address = "<" + box.address + ">";
    if (is_printable_ascii(box.display_name)) {
        std::string quoted = "\"";
        for (char c : box.display_name) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
        if (quoted.size() + 1 + address.size() <= one_line_mailbox) return quoted + " " + address;
    }
    const std::string words = encoded_words(box.display_name);
    const bool one_word = words.find('\n') == std::string::npos;
    if (one_word && words.size() + 1 + address.size() <= one_line_mailbox) return words + " " + address;
    return words + "\r\n " + address;
}

std::string crlf_lines(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 40);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += "\r\n";
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else if (text[i] == '\n') {
            out += "\r\n";
        } else {
            out += text[i];
        }
    }
    return out;
}

bool fits_seven_bit(std::string_view crlf_text) {
    std::size_t line = 0;
    for (char c : crlf_text) {
        if (static_cast<unsigned char>(c) >= 0x80 || c == '\0') return false;
        line = c == '\n' ? 0 : line + 1;
        if (line > 998) return false;
    }
    return true;
}

// The text part's headers and content, with the transfer encoding the text allows.
std::string text_part(std::string_view body, bool force_base64) {
    std::string crlf = crlf_lines(body);
    // The text ends in a line end in every encoding, so readers see the same last line.
    if (!crlf.ends_with("\r\n")) crlf += "\r\n";
    std::string out = "Content-Type: text/plain; charset=utf-8\r\n";
    if (!force_base64 && fits_seven_bit(crlf)) {
        out += "Content-Transfer-Encoding: 7bit\r\n\r\n" + crlf;
    } else {
        out += "Content-Transfer-Encoding: base64\r\n\r\n" + base64_lines(crlf) + "\r\n";
    }
    return out;
}

bool header_safe(std::string_view text) { return is_printable_ascii(text); }

// RFC 2231 keeps a non-ASCII file name intact for every reader that knows it.
std::string file_name_parameters(std::string_view name, std::string_view key) {
    if (is_printable_ascii(name) && name.find('"') == std::string_view::npos &&
        name.find('\\') == std::string_view::npos) {
        return "; " + std::string(key) + "=\"" + std::string(name) + "\"";
    }
    std::string encoded = "; " + std::string(key) + "*=UTF-8''";
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned char c : name) {
        if (c < 0x80 && (std::isalnum(c) || c == '.' || c == '-' || c == '_')) {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            encoded += hex[c >> 4];
            encoded += hex[c & 0xf];
        }
    }
    return encoded;
}

}  // namespace

std::expected<Mailbox, std::string> parse_mailbox(std::string_view text) {
    text = trim(text);
    if (text.empty()) return std::unexpected(std::string("Invalid input"));
    const std::size_t open = text.find('<');
    const std::size_t close = text.find('>');
    if (open == std::string_view::npos && close == std::string_view::npos) {
        if (text.find_first_of(",;\" \t\r\n") != std::string_view::npos) {
            return std::unexpected(std::string("Invalid input"));
        }
        auto address = parse_address(text);
        if (!address) return std::unexpected(address.error());
        return Mailbox{"", std::move(*address)};
    }
    if (open == std::string_view::npos || close == std::string_view::npos || close < open || close + 1 != text.size() ||
        text.find('<', open + 1) != std::string_view::npos || text.find('>', close + 1) != std::string_view::npos) {
        return std::unexpected(std::string("Unbalanced angle bracket"));
    }
    std::string_view name = trim(text.substr(0, open));
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
        name = name.substr(1, name.size() - 2);
    } else if (name.find_first_of(",;<>\"") != std::string_view::npos) {
        return std::unexpected(std::string("Invalid input"));
    }
    for (char c : name) {
        if (c == '\r' || c == '\n' || c == '\0') return std::unexpected(std::string("Invalid input"));
    }
    auto address = parse_address(text.substr(open + 1, close - open - 1));
    if (!address) return std::unexpected(address.error());
    std::string display;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && i + 1 < name.size()) ++i;
        display += name[i];
    }
    return Mailbox{std::move(display), std::move(*address)};
}

std::string encode_header_text(std::string_view text) {
    // Plain text stays plain unless a reader could take it for an encoded word or the header
    // line would grow past what SMTP carries.
    if (is_printable_ascii(text) && text.find("=?") == std::string_view::npos && text.size() <= 900) {
        return std::string(text);
    }
    return encoded_words(text);
}

std::string format_date(std::time_t when) {
    static constexpr std::array<const char*, 7> days{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr std::array<const char*, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm utc{};
    gmtime_r(&when, &utc);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%s, %02d %s %04d %02d:%02d:%02d +0000", days[utc.tm_wday], utc.tm_mday,
                  months[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buffer;
}

std::string base64_lines(std::string_view bytes) {
    const std::string flat = base64(bytes);
    std::string out;
    out.reserve(flat.size() + flat.size() / 38);
    for (std::size_t i = 0; i < flat.size(); i += 76) {
        if (i > 0) out += "\r\n";
        out.append(flat, i, 76);
    }
    return out;
}

std::expected<std::string, std::string> build_message(const Message& message) {
    if (!valid_utf8(message.body)) return std::unexpected(std::string("the body is not valid UTF-8"));
    if (!valid_utf8(message.subject)) return std::unexpected(std::string("the subject is not valid UTF-8"));
    if (!header_safe(message.message_id) || message.message_id.find_first_of("<> ") != std::string::npos) {
        return std::unexpected(std::string("the message id cannot stand in a header"));
    }
    std::string out;
    out += "From: " + format_mailbox(message.from) + "\r\n";
    out += "To: " + format_mailbox(message.to) + "\r\n";
    out += "Subject: " + encode_header_text(message.subject) + "\r\n";
    out += "Date: " + format_date(message.date) + "\r\n";
    if (!message.message_id.empty()) out += "Message-ID: <" + message.message_id + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    if (message.attachments.empty()) {
        out += text_part(message.body, false);
        return out;
    }
    // Base64 and the boundary never meet: "_" is no base64 character and the text part is
    // base64 too when it happens to hold the boundary.
    const std::string boundary =
        "=_corvanta_" + (message.message_id.empty() ? std::string("part") : message.message_id);
    out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    out += "--" + boundary + "\r\n";
    out += text_part(message.body, message.body.find(boundary) != std::string::npos);
    for (const Attachment& attachment : message.attachments) {
        if (!header_safe(attachment.content_type) ||
            attachment.content_type.find_first_of(";\"") != std::string::npos ||
            attachment.content_type.find('/') == std::string::npos) {
            return std::unexpected("the content type of attachment \"" + attachment.file_name + "\" is not valid");
        }
        if (!valid_utf8(attachment.file_name)) return std::unexpected(std::string("an attachment name is not UTF-8"));
        out += "--" + boundary + "\r\n";
        out += "Content-Type: " + attachment.content_type + file_name_parameters(attachment.file_name, "name") + "\r\n";
        out += "Content-Disposition: attachment" + file_name_parameters(attachment.file_name, "filename") + "\r\n";
        out += "Content-Transfer-Encoding: base64\r\n\r\n";
        out += base64_lines(attachment.bytes) + "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

}  // namespace mime
