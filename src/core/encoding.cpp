#include "core/encoding.hpp"

#include <array>

#include <fmt/format.h>

namespace core {
namespace {

constexpr char standard_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char url_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr char hex_digits[] = "0123456789abcdef";

constexpr std::array<std::int8_t, 256> make_decode_table() {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(standard_alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto decode_table = make_decode_table();

std::string encode(std::span<const std::uint8_t> bytes, const char* alphabet, bool pad) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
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
        const std::size_t pad = last ? padding : 0;
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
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
    if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit_value(text[i]);
        const int lo = hex_digit_value(text[i + 1]);
        if (hi < 0 || lo < 0) {
            const std::size_t at = hi < 0 ? i : i + 1;
            return std::unexpected(fmt::format("Invalid character at position {}", at));
        }
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return out;
}

std::string percent_decode(std::string_view text, PlusSign plus) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_digit_value(text[i + 1]);
            const int lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(c == '+' && plus == PlusSign::means_space ? ' ' : c);
    }
    return out;
}

}  // namespace core
