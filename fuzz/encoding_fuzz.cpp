// Base64 and hexadecimal against OpenSSL's EVP_EncodeBlock / EVP_DecodeBlock.
//
// Properties, for any input:
//   - base64_encode of the bytes equals OpenSSL's encoding, and decodes back to the bytes;
//   - base64url_encode_unpadded is that text with "-" "_" and no padding;
//   - base64_decode accepts exactly the canonical texts (those OpenSSL decodes and re-encodes
//     to the same text) with OpenSSL's bytes, and what it accepts re-encodes to the text;
//   - hex_decode accepts exactly even-length texts of hex digits, and hex_encode inverts it.

#include <openssl/evp.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/encoding.hpp"

#include "fuzz_support.hpp"

namespace {

std::string openssl_encode(std::string_view bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// The bytes of a canonical padded base64 text, nullopt for any other text.
std::optional<std::string> openssl_decode_canonical(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    for (char c : text) {
        // OpenSSL skips white space and stops at a NUL; neither is base64.
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v' || c == '\0') return std::nullopt;
    }
    std::string out(text.size() / 4 * 3 + 1, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    std::size_t pad = 0;
    if (text.ends_with("=="))
        pad = 2;
    else if (text.ends_with("="))
        pad = 1;
    out.resize(static_cast<std::size_t>(n) - pad);
    if (openssl_encode(out) != text) return std::nullopt;
    return out;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

bool hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const std::string encoded = core::base64_encode(input);
    if (encoded != openssl_encode(input)) fuzz::fail("base64_encode differs from OpenSSL", input, encoded);
    if (core::base64_encode(std::span<const std::uint8_t>(data, size)) != encoded)
        fuzz::fail("the two base64_encode forms differ", input, encoded);
    const auto decoded = core::base64_decode(encoded);
    if (!decoded || as_text(*decoded) != input) fuzz::fail("encoded bytes do not decode back", input, encoded);

    std::string url = encoded;
    for (char& c : url) c = c == '+' ? '-' : c == '/' ? '_' : c;
    while (!url.empty() && url.back() == '=') url.pop_back();
    if (core::base64url_encode_unpadded(std::span<const std::uint8_t>(data, size)) != url)
        fuzz::fail("base64url_encode_unpadded", input, url);

    const auto ours = core::base64_decode(input);
    const auto reference = openssl_decode_canonical(input);
    if (ours.has_value() != reference.has_value())
        fuzz::fail(
            ours ? "base64_decode accepts a text that is not canonical" : "base64_decode refuses a canonical text",
            input, ours ? as_text(*ours) : ours.error());
    if (ours && as_text(*ours) != *reference) fuzz::fail("base64_decode differs from OpenSSL", input, as_text(*ours));
    if (ours && core::base64_encode(as_text(*ours)) != input) fuzz::fail("decoded text does not re-encode", input, "");

    const bool hex = input.size() % 2 == 0 && std::all_of(input.begin(), input.end(), hex_digit);
    const auto hex_bytes = core::hex_decode(input);
    if (hex_bytes.has_value() != hex) fuzz::fail("hex_decode", input, hex_bytes ? "accepted" : hex_bytes.error());
    if (hex_bytes) {
        std::string lower(input);
        for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
        if (core::hex_encode(std::span<const std::uint8_t>(*hex_bytes)) != lower)
            fuzz::fail("hex_decode -> hex_encode", input, lower);
    }
    const std::string hexed = core::hex_encode(input);
    const auto unhexed = core::hex_decode(hexed);
    if (hexed.size() != 2 * size || !unhexed || as_text(*unhexed) != input) fuzz::fail("hex round trip", input, hexed);
    return 0;
}
