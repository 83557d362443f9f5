#pragma once

#include <cstdint>
#include <expected>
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

}  // namespace core
