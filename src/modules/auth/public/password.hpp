#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"

// The one password hasher of the system: Argon2id v19, 19456 KiB, 2 passes, 1 lane, 16-byte
// salt, 32-byte hash, PHC string. Used for user passwords; the first administrator's start-up
// step is meant to call it too.
namespace routes::auth {

// Returns the PHC string of a fresh Argon2id hash of the password; Internal "Password hashing
// failed: <reason>" on failure. Thread-safe; costs one Argon2 run.
[[nodiscard]] std::expected<std::string, core::DomainError> hash_password(std::string_view password);

// Returns whether the password matches the stored PHC string (argon2id, argon2i or argon2d,
// version 19 or 16, parameters as the string names); false for another algorithm, version or a
// string without hash; Internal "Invalid password hash: <reason>" when it is no PHC string.
// Thread-safe; no I/O.
[[nodiscard]] std::expected<bool, core::DomainError> verify_password(std::string_view password,
                                                                     std::string_view stored_hash);

// Returns the parser's reason when the text is no PHC string, nullopt when it parses. Pure.
[[nodiscard]] std::optional<std::string> phc_parse_error(std::string_view text);

}  // namespace routes::auth
