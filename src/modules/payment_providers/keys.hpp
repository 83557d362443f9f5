#pragma once
// The API keys of the two payment services: reading them from the credentials and checking that
// a key's mode (test or live) fits the integration's sandbox flag before any request leaves.

#include <expected>
#include <string>
#include <string_view>

#include "json/output.hpp"
#include "shared/integrations_registry.hpp"

namespace integrations::payments {

// The first service's key prefixes.
inline constexpr std::string_view mollie_test_prefix = "test_";
inline constexpr std::string_view mollie_live_prefix = "live_";
// The second service's key prefixes: secret keys and restricted keys.
inline constexpr std::string_view stripe_test_prefix = "sk_test_";
inline constexpr std::string_view stripe_live_prefix = "sk_live_";
inline constexpr std::string_view stripe_restricted_test_prefix = "rk_test_";
inline constexpr std::string_view stripe_restricted_live_prefix = "rk_live_";

// Returns the credentials' text member `member`; InvalidCredentials "<member> missing" when it is
// absent, not a string or empty.
[[nodiscard]] std::expected<std::string, IntegrationError> credential_text(const json::Value& credentials,
                                                                           std::string_view member);

// Accepts a "test_" key on a sandbox and a "live_" key elsewhere; Config naming both prefixes for
// the other mode, InvalidCredentials for any other key. Pure.
[[nodiscard]] std::expected<void, IntegrationError> check_mollie_key(std::string_view key, bool sandbox);

// Accepts a secret or restricted test key on a sandbox and a live one elsewhere; Config naming the
// secret-key prefixes for the other mode, InvalidCredentials for any other key. Pure.
[[nodiscard]] std::expected<void, IntegrationError> check_stripe_key(std::string_view key, bool sandbox);

}  // namespace integrations::payments
