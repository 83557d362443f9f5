#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Hashing and secure randomness over OpenSSL. Thread-safe. A failing random source aborts the
// process: there is no safe fallback for key, token or id generation.
namespace core {

// Returns the SHA-256 digest of the bytes.
[[nodiscard]] std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// Returns the SHA-256 digest of the bytes.
[[nodiscard]] std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// Returns the SHA-256 digest as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string sha256_hex(std::string_view bytes);

// Returns n bytes from the secure random source (OpenSSL RAND_bytes); aborts on failure.
[[nodiscard]] std::vector<std::uint8_t> random_bytes(std::size_t n);

// Returns a random version-4 UUID as 36 lower-case characters, 8-4-4-4-12.
[[nodiscard]] std::string uuid_v4();

// Returns n random bytes written as 2n lower-case hexadecimal digits.
[[nodiscard]] std::string random_hex(std::size_t n_bytes);

}  // namespace core
