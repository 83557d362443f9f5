#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Byte-to-text encodings. Pure functions, thread-safe.
namespace core {

// Returns standard base64 (RFC 4648 "+" "/" alphabet) with "=" padding.
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

// Returns standard base64 with padding of the text's bytes.
[[nodiscard]] std::string base64_encode(std::string_view bytes);

// Decodes strict standard base64: length a multiple of 4, exact "=" padding, zero trailing
// bits, no white space; error = a description such as "Invalid symbol 42, offset 2.".
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> base64_decode(std::string_view text);

// Returns base64url (RFC 4648 "-" "_" alphabet) without padding.
[[nodiscard]] std::string base64url_encode_unpadded(std::span<const std::uint8_t> bytes);

// Returns two lower-case hexadecimal digits per byte, high half first.
[[nodiscard]] std::string hex_encode(std::span<const std::uint8_t> bytes);

// Returns two lower-case hexadecimal digits per byte of the text.
[[nodiscard]] std::string hex_encode(std::string_view bytes);

// Decodes hexadecimal (either case, even length); error = a description of the fault.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> hex_decode(std::string_view text);

// Returns the value (0 to 15) of one hexadecimal digit of either case; -1 for any other byte.
[[nodiscard]] constexpr int hex_digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// What a '+' means to percent_decode: itself (paths) or a space (query strings).
enum class PlusSign : std::uint8_t { stays, means_space };

// Returns the bytes of `text` with each "%" and two hexadecimal digits (either case) turned into
// the byte they name; a "%" not followed by two such digits stays as it is, and so does a '+'
// unless `plus` says it means a space ("%2B" is a plus either way). The result may be any bytes.
[[nodiscard]] std::string percent_decode(std::string_view text, PlusSign plus = PlusSign::stays);

// Returns `text` with every byte but A-Z a-z 0-9 "-" "." "_" "~" (RFC 3986's unreserved ones)
// written as "%" and two upper-case hexadecimal digits, a space as "+" where `plus` says a plus
// means one (the form encoding of a query or body). percent_decode reads it back.
[[nodiscard]] std::string percent_encode(std::string_view text, PlusSign plus = PlusSign::stays);

// The single-byte character sets that text from outside may declare and that are read here:
// Windows-1252 and ISO-8859-1 and -15 (Latin-1 and Latin-9), with their common aliases, in any
// case ("windows-1252", "cp1252", "iso-8859-1", "latin1", "iso-8859-15", "latin-9", ...).
// Returns the canonical name ("windows-1252", "ISO-8859-1", "ISO-8859-15"), nullopt for any other.
[[nodiscard]] std::optional<std::string_view> single_byte_charset(std::string_view name);

// Returns `bytes` read in one of the character sets above (named as single_byte_charset takes
// them) as UTF-8; nullopt when the name is none of them or a byte has no character in that set
// (Windows-1252 leaves 0x81, 0x8D, 0x8F, 0x90 and 0x9D unassigned).
[[nodiscard]] std::optional<std::string> single_byte_to_utf8(std::string_view bytes, std::string_view charset);

}  // namespace core
