#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"

// Time-based one-time codes (RFC 6238 over RFC 4226 HOTP, HMAC-SHA-1) and the base32 text
// form of their secrets. Pure functions over explicit times, thread-safe.
namespace routes::auth {

// The fixed parameters of the second factor.
inline constexpr std::size_t totp_secret_bytes = 20;
inline constexpr unsigned totp_digits = 6;
inline constexpr std::int64_t totp_step_seconds = 30;
inline constexpr std::string_view totp_issuer = "Corvanta";

// Returns RFC 4648 base32 (upper case, no padding) of the bytes. Pure.
[[nodiscard]] std::string base32_encode(std::span<const std::uint8_t> bytes);

// Decodes RFC 4648 base32 without padding (upper case alphabet; trailing bits must be zero);
// error text on any other character, an impossible length or non-zero trailing bits. Pure.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> base32_decode(std::string_view text);

// Returns the HOTP value of the counter as `digits` decimal digits, zero-padded. Pure.
[[nodiscard]] std::string hotp_code(std::span<const std::uint8_t> secret, std::uint64_t counter, unsigned digits);

// Returns the TOTP code of the unix time (step 30 s) with `digits` digits. Pure.
[[nodiscard]] std::string totp_code_at(std::span<const std::uint8_t> secret, std::int64_t unix_seconds,
                                       unsigned digits = totp_digits);

// Returns whether `code`, exactly as sent, is the code of the step of `unix_seconds` or of the
// step just before or after it; Internal "Invalid TOTP secret" when the secret is no base32,
// Internal "TOTP error: <reason>" when it decodes to fewer than 16 bytes. Pure.
[[nodiscard]] std::expected<bool, core::DomainError> verify_totp_code_at(std::string_view secret_base32,
                                                                         std::string_view code,
                                                                         std::int64_t unix_seconds);

// Returns the step (unix time / 30) whose code `code` is, among the step of `unix_seconds` and
// the ones just before and after it (the latest when several match); none when it is none of
// them. Errors as verify_totp_code_at. Pure.
[[nodiscard]] std::expected<std::optional<std::int64_t>, core::DomainError> matching_totp_step_at(
    std::string_view secret_base32, std::string_view code, std::int64_t unix_seconds);

// matching_totp_step_at with the system clock.
[[nodiscard]] std::expected<std::optional<std::int64_t>, core::DomainError> matching_totp_step(
    std::string_view secret_base32, std::string_view code);

// verify_totp_code_at with the system clock.
[[nodiscard]] std::expected<bool, core::DomainError> verify_totp_code(std::string_view secret_base32,
                                                                      std::string_view code);

// Returns a fresh 20-byte secret from the secure random source, one byte per new UUID.
[[nodiscard]] std::vector<std::uint8_t> new_totp_secret();

// Returns the otpauth Key URI "otpauth://totp/<issuer>:<account>?secret=<b32>&issuer=<issuer>"
// with issuer and account percent-encoded; Internal "TOTP error: ..." when either holds ':'. Pure.
[[nodiscard]] std::expected<std::string, core::DomainError> otpauth_uri(std::string_view issuer,
                                                                        std::string_view account,
                                                                        std::string_view secret_base32);

}  // namespace routes::auth
