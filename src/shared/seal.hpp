#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

// Secrets kept in the database sealed with AES-256-GCM under the installation's master key.
// Sealed text: "gcm1:" + base64(12-byte nonce || ciphertext || 16-byte tag). The associated
// data binds a sealed value to its place (e.g. "totp_secret:<user id>"), so a value copied into
// another row does not open there.
namespace routes::auth {

using SealKey = std::array<std::uint8_t, 32>;

// The first bytes of every sealed text.
inline constexpr std::string_view sealed_text_prefix = "gcm1:";

// Returns the sealed text of `plain` under the key with a fresh random nonce; error = OpenSSL's
// failure text. Thread-safe.
[[nodiscard]] std::expected<std::string, std::string> seal_text(const SealKey& key, std::string_view plain,
                                                                std::string_view associated_data);

// Returns the plain text of a sealed text; error when it is not sealed text, was sealed under
// another key or associated data, or was altered. Thread-safe.
[[nodiscard]] std::expected<std::string, std::string> open_text(const SealKey& key, std::string_view sealed,
                                                                std::string_view associated_data);

// Returns true when the text has the sealed form's prefix. Pure.
[[nodiscard]] bool is_sealed_text(std::string_view text) noexcept;

}  // namespace routes::auth
