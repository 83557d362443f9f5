/*
 * Turns shared secrets into short numeric codes and checks the codes users send back. A secret
 * travels as base32 text and is decoded to bytes before use; hotp_code then derives a code from
 * those bytes and a counter, and the time-based functions supply unix time divided by 30 as that
 * counter. Checking goes through matching_totp_step_at, with the other verify and match functions
 * as thin layers that add the system clock or reduce the answer to yes or no. No state is kept
 * between calls.
 */
#include "modules/auth/totp.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <array>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/encoding.hpp"

namespace routes::auth {

namespace {

constexpr std::string_view base32_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Maps letters to 0-25 and '2'-'7' to 26-31, the inverse of indexing base32_alphabet. Lower case,
// '=' and spaces give -1, which base32_decode turns into an error.
int base32_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= '2' && c <= '7') return c - '2' + 26;
    return -1;
}

}  // namespace

std::string base32_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (std::uint8_t b : bytes) {
        // Old bits shifted off the top are harmless: at most 12 low bits are still pending,
        // counted by `bits`. The byte 0xFF emits 31 ('7') and leaves three bits for the final
        // step.
        buffer = (buffer << 8) | b;
        bits += 8;
        while (bits >= 5) {
            out.push_back(base32_alphabet[(buffer >> (bits - 5)) & 0x1F]);
            bits -= 5;
        }
    }
    // Left-aligns the leftover bits in a last group, filling with zeros: the 111 left from 0xFF
    // becomes 11100, or 28, so the result is "74".
    if (bits > 0) out.push_back(base32_alphabet[(buffer << (5 - bits)) & 0x1F]);
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> base32_decode(std::string_view text) {
    // Lengths 1, 3 and 6 (mod 8) cannot come from whole bytes.
    const std::size_t rest = text.size() % 8;
    if (rest == 1 || rest == 3 || rest == 6) return std::unexpected(std::string("invalid base32 length"));
    std::vector<std::uint8_t> out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        const int v = base32_value(c);
        if (v < 0) return std::unexpected(std::string("invalid base32 character"));
        buffer = (buffer << 5) | static_cast<std::uint32_t>(v);
        bits += 5;
        if (bits >= 8) {
            out.push_back(static_cast<std::uint8_t>((buffer >> (bits - 8)) & 0xFF));
            bits -= 8;
        }
    }
    // Leftover bits must be the zeros the encoder adds, so that each byte sequence has just one
    // accepted spelling: "74" decodes to 0xFF, while "75" leaves 01 and is refused.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0)
        return std::unexpected(std::string("invalid base32 padding bits"));
    return out;
}

std::string hotp_code(std::span<const std::uint8_t> secret, std::uint64_t counter, unsigned digits) {
    std::array<std::uint8_t, 8> message{};
    // Writes the counter big-endian whatever the host's byte order: 258 puts 1 in message[6] and 2
    // in message[7].
    for (int i = 7; i >= 0; --i) {
        message[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(counter & 0xFF);
        counter >>= 8;
    }
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
    unsigned int mac_length = 0;
    HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), message.data(), message.size(), mac.data(),
         &mac_length);
    // The low four bits of the last MAC byte choose where to read, 0 to 15. Four bytes from there
    // end at index 18 at most, inside SHA-1's 20 bytes.
    const unsigned offset = mac[mac_length - 1] & 0x0F;
    // Masking the first byte with 0x7F keeps the value within 31 bits.
    const std::uint32_t binary =
        (static_cast<std::uint32_t>(mac[offset] & 0x7F) << 24) | (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
        (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | static_cast<std::uint32_t>(mac[offset + 3]);
    // `digits` must not exceed 9: 10^9 fits in 32 bits, 10^10 would wrap.
    std::uint32_t modulus = 1;
    for (unsigned i = 0; i < digits; ++i) modulus *= 10;
    std::string code = std::to_string(binary % modulus);
    // Restores leading zeros lost in the number: 5000042 with six digits leaves 42, returned as
    // "000042".
    if (code.size() < digits) code.insert(0, digits - code.size(), '0');
    return code;
}

std::string totp_code_at(std::span<const std::uint8_t> secret, std::int64_t unix_seconds, unsigned digits) {
    // Times before 1970 use step 0, since a negative step would become a huge counter in the
    // unsigned cast.
    const std::int64_t step = unix_seconds >= 0 ? unix_seconds / totp_step_seconds : 0;
    return hotp_code(secret, static_cast<std::uint64_t>(step), digits);
}

std::expected<std::optional<std::int64_t>, core::DomainError> matching_totp_step_at(std::string_view secret_base32,
                                                                                    std::string_view code,
                                                                                    std::int64_t unix_seconds) {
    auto secret = base32_decode(secret_base32);
    if (!secret) return std::unexpected(core::DomainError::internal("Invalid TOTP secret"));
    // Secret errors come before the look at the code, so an unusable secret is reported even when
    // the code has the wrong length.
    if (secret->size() < 16) {
        return std::unexpected(core::DomainError::internal(
            "TOTP error: Secret too short, at least 128 bits (16 bytes) are required, got " +
            std::to_string(secret->size() * 8) + " bits"));
    }
    // Also guards the comparison below, which indexes `code` by the length of the expected text.
    if (code.size() != totp_digits) return std::optional<std::int64_t>();
    const std::int64_t step = unix_seconds / totp_step_seconds;
    std::optional<std::int64_t> matched;
    // At 95 seconds the step is 3, so steps 2, 3 and 4 are tried, covering seconds 60 to 149.
    for (std::int64_t s = step - 1; s <= step + 1; ++s) {
        if (s < 0) continue;
        const std::string expected = hotp_code(*secret, static_cast<std::uint64_t>(s), totp_digits);
        // Compare every candidate in full so the timing does not tell which step matched.
        unsigned char diff = 0;
        for (std::size_t i = 0; i < expected.size(); ++i) diff |= static_cast<unsigned char>(expected[i] ^ code[i]);
        // There is no early exit, so a later matching step replaces an earlier one.
        if (diff == 0) matched = s;
    }
    return matched;
}

std::expected<bool, core::DomainError> verify_totp_code_at(std::string_view secret_base32, std::string_view code,
                                                           std::int64_t unix_seconds) {
    auto step = matching_totp_step_at(secret_base32, code, unix_seconds);
    if (!step) return std::unexpected(std::move(step.error()));
    // Tests for presence, not value, because step 0 is a valid match.
    return step->has_value();
}

std::expected<bool, core::DomainError> verify_totp_code(std::string_view secret_base32, std::string_view code) {
    return verify_totp_code_at(secret_base32, code, core::clock::now().unix_seconds());
}

std::expected<std::optional<std::int64_t>, core::DomainError> matching_totp_step(std::string_view secret_base32,
                                                                                 std::string_view code) {
    return matching_totp_step_at(secret_base32, code, core::clock::now().unix_seconds());
}

std::vector<std::uint8_t> new_totp_secret() {
    std::vector<std::uint8_t> secret;
    secret.reserve(totp_secret_bytes);
    for (std::size_t i = 0; i < totp_secret_bytes; ++i) {
        // The first byte of a version-4 UUID carries no version or variant bits.
        const std::string uuid = core::uuid_v4();
        auto byte = core::hex_decode(std::string_view(uuid).substr(0, 2));
        // The random_bytes fallback still adds a byte if decoding fails, so the secret keeps its
        // full length.
        secret.push_back(byte && !byte->empty() ? (*byte)[0] : core::random_bytes(1)[0]);
    }
    return secret;
}

std::expected<std::string, core::DomainError> otpauth_uri(std::string_view issuer, std::string_view account,
                                                          std::string_view secret_base32) {
    // A raw colon separates issuer and account in the label, so neither may contain one.
    if (issuer.find(':') != std::string_view::npos) {
        return std::unexpected(core::DomainError::internal("TOTP error: Issuer can't contain a colon. \"" +
                                                           std::string(issuer) + "\" contains a colon"));
    }
    if (account.find(':') != std::string_view::npos) {
        return std::unexpected(core::DomainError::internal("TOTP error: Account Name can't contain a colon. \"" +
                                                           std::string(account) + "\" contains a colon"));
    }
    const std::string encoded_issuer = core::percent_encode(issuer);
    // The secret is inserted unescaped, so it must already be base32 text, whose characters need
    // no percent-encoding.
    return "otpauth://totp/" + encoded_issuer + ":" + core::percent_encode(account) +
           "?secret=" + std::string(secret_base32) + "&issuer=" + encoded_issuer;
}

}  // namespace routes::auth
