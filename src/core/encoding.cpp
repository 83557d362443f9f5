/*
 * Turns bytes into base64, base64url, hex and percent-encoded text and back, and reads three
 * single-byte character sets as UTF-8. The base64 encoders share one bit-packing routine and
 * differ in alphabet and padding, while the base64 decoder uses a lookup table built from the
 * standard alphabet at compile time. The base64 and hex decoders stop at the first fault and
 * return a message with no partial output, whereas percent decoding has no failure and passes
 * malformed sequences through. Character set conversion first maps the name to a canonical one,
 * then lets ICU go through UTF-16 to UTF-8. No state is kept between calls.
 */
#include "core/encoding.hpp"

#include <array>
#include <memory>
#include <utility>

#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include "core/text.hpp"

namespace core {
namespace {

// A symbol's index is its six-bit value, so the order must not change; the decode table is derived
// from this array.
constexpr char standard_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char hex_digits[] = "0123456789abcdef";

// Maps a byte to its six-bit value, or -1 if it is not in the standard alphabet: 'A' gives 0, '/'
// gives 63. '=', '-' and '_' stay at -1, so padding has to be counted before symbols are looked
// up.
constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(standard_alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto decode_table = make_decode_table();

// Packs three bytes into 24 bits and emits them as four six-bit symbols, highest first. `alphabet`
// must hold at least 64 symbols. The single byte 0x4D becomes 0x4D0000, whose top two groups are
// 19 and 16, giving "TQ" and then "==" if `pad` is set.
std::string encode(std::span<const std::uint8_t> bytes, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Adding to `i` rather than subtracting from the size keeps inputs shorter than three bytes
    // from wrapping the unsigned count.
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        if (pad) out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        if (pad) out += '=';
    }
    return out;
}

// Views the text's own storage without copying, so the span is valid only as long as that storage.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, standard_alphabet, true); }

std::string base64_encode(std::string_view bytes) { return base64_encode(as_bytes(bytes)); }

std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes) {
    return encode(bytes, url_alphabet, false);
}

std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text) {
    const std::size_t n = text.size();
    // Symbols are checked first so that a stray character is named even in a text of bad length.
    std::size_t padding = 0;
    // Padding is recognised only where the length is a multiple of 4. "TQ=" therefore counts none,
    // and its '=' is reported as symbol 61 at offset 2. Empty text skips the test before `n - 1`
    // could wrap.
    if (n >= 1 && n % 4 == 0 && text[n - 1] == '=') padding = (n >= 2 && text[n - 2] == '=') ? 2 : 1;
    for (std::size_t i = 0; i < n - padding; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (decode_table[c] < 0) return std::unexpected(fmt::format("Invalid symbol {}, offset {}.", c, i));
    }
    if (n % 4 != 0) return std::unexpected(fmt::format("Invalid input length: {}", n));
    if (n >= 3 && text[n - 3] == '=') return std::unexpected(std::string("Invalid padding"));

    std::vector<std::uint8_t> out;
    out.reserve(n / 4 * 3);
    for (std::size_t i = 0; i < n; i += 4) {
        const bool last = i + 4 == n;
        // Only the final group may be short; a '=' in an earlier group has already been refused by
        // the symbol loop.
        const std::size_t pad = last ? padding : 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // The shift also runs for padding positions, so the first byte always ends up in bits
            // 16 to 23, however many symbols the group has.
            v <<= 6;
            if (k < 4 - pad) v |= static_cast<std::uint32_t>(decode_table[static_cast<unsigned char>(text[i + k])]);
        }
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (pad < 2) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (pad < 1) out.push_back(static_cast<std::uint8_t>(v));
        // Standard encoders leave the bits below the last byte zero; anything else is a second
        // spelling of the same bytes and is refused.
        const std::uint32_t spare = pad == 2 ? (v & 0xFFFF) : pad == 1 ? (v & 0xFF) : 0;
        if (spare != 0) {
            // Points at the last symbol before the padding. "TR==" gives 0x4D1000, whose low 16
            // bits are not zero, so 'R' (82) is named at offset 1; "TQ==" leaves them zero and
            // passes.
            const std::size_t at = i + 3 - pad;
            return std::unexpected(
                fmt::format("Invalid last symbol {}, offset {}.", static_cast<unsigned char>(text[at]), at));
        }
    }
    return out;
}

std::string hex_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += hex_digits[b >> 4];
        out += hex_digits[b & 15];
    }
    return out;
}

std::string hex_encode(std::string_view bytes) { return hex_encode(as_bytes(bytes)); }

std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text) {
    // Checked first so that `text[i + 1]` below is always within the text.
    if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit_value(text[i]);
        const int lo = hex_digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) {
            // When both digits of a pair are bad, the first one is reported.
            const std::size_t at = hi < 0 ? i : i + 1;
            return std::unexpected(fmt::format("Invalid character at position {}", at));
        }
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

// Works in a single pass and does not look at its own output again, so "%2541" becomes "%41" and
// not "A".
std::string percent_decode(std::string_view text, PlusSign plus) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // Both digits must lie inside the text: "%41" passes with 2 < 3, while a trailing "%4" is
        // copied as it stands.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_digit_value(text[i + 1]);
            const int lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                // Skips the '+' handling below, so a plus decoded from "%2B" is never turned into
                // a space.
                continue;
            }
        }
        out.push_back(c == '+' && plus == PlusSign::means_space ? ' ' : c);
    }
    return out;
}

std::string percent_encode(std::string_view text, PlusSign plus) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, a byte such as 0xC3 would be negative and index outside `hex`; as
        // unsigned it gives "%C3".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out += c;
        } else if (byte == ' ' && plus == PlusSign::means_space) {
            out += '+';
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0x0F];
        }
    }
    return out;
}

// The returned view refers to a string literal, not to `name`, so it outlives the argument.
std::optional<std::string_view> single_byte_charset(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> names = {{
        {"windows-1252", "windows-1252"},
        {"cp1252", "windows-1252"},
        {"x-cp1252", "windows-1252"},
        {"iso-8859-1", "ISO-8859-1"},
        {"iso8859-1", "ISO-8859-1"},
        {"iso_8859-1", "ISO-8859-1"},
        {"latin1", "ISO-8859-1"},
        {"latin-1", "ISO-8859-1"},
        {"l1", "ISO-8859-1"},
        {"iso-8859-15", "ISO-8859-15"},
        {"iso8859-15", "ISO-8859-15"},
        {"iso_8859-15", "ISO-8859-15"},
        {"latin-9", "ISO-8859-15"},
    }};
    const std::string lowered = ascii_lower(trim(name));
    for (const auto& [alias, canonical] : names) {
        if (lowered == alias) return canonical;
    }
    return std::nullopt;
}

std::optional<std::string> single_byte_to_utf8(std::string_view bytes, std::string_view charset) {
    const auto canonical = single_byte_charset(charset);
    if (!canonical) return std::nullopt;
    // ICU reads Windows-1252's five unassigned bytes as C1 controls; they name no character.
    if (*canonical == "windows-1252" && bytes.find_first_of("\x81\x8D\x8F\x90\x9D") != std::string_view::npos) {
        return std::nullopt;
    }
    UErrorCode status = U_ZERO_ERROR;
    // The smart pointer closes the converter on every return path. The name is copied into a
    // string because ICU expects a terminated one.
    const std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(
        ucnv_open(std::string(*canonical).c_str(), &status), &ucnv_close);
    if (U_FAILURE(status) || !converter) return std::nullopt;
    // A byte the set leaves unassigned stops the reading instead of becoming a substitute.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // One byte is one UTF-16 unit here, and at most three UTF-8 bytes.
    std::u16string units(bytes.size(), u'\0');
    const auto source_size = static_cast<std::int32_t>(bytes.size());
    // ICU takes 32-bit lengths; a size that does not survive the narrowing is refused here before
    // it is passed on.
    if (static_cast<std::size_t>(source_size) != bytes.size()) return std::nullopt;
    const std::int32_t unit_count =
        ucnv_toUChars(converter.get(), units.data(), source_size, bytes.data(), source_size, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // The buffers are sized exactly, so ICU may warn that it wrote no terminator: no failure.
    status = U_ZERO_ERROR;
    if (unit_count < 0 || static_cast<std::size_t>(unit_count) > units.size()) return std::nullopt;
    std::string out(static_cast<std::size_t>(unit_count) * 3, '\0');
    std::int32_t written = 0;
    u_strToUTF8(out.data(), static_cast<std::int32_t>(out.size()), &written, units.data(), unit_count, &status);
    if (U_FAILURE(status)) return std::nullopt;
    // Cuts the buffer to what was written: the ISO-8859-1 byte 0xE9 reserves three bytes but fills
    // two, while 0xA4 in ISO-8859-15, the euro sign, needs all three.
    out.resize(static_cast<std::size_t>(written));
    return out;
}

}  // namespace core
