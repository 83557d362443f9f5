/*
 * Reads a key out of the credentials and decides from its prefix alone whether it fits the sandbox
 * flag. credential_text gives the text or a missing error; check_mollie_key and check_stripe_key
 * sort a key into test, live or neither and leave the refusals to two helpers that build the
 * errors. Nothing is stored between calls, so the checks depend only on their arguments.
 */
#include "modules/payment_providers/keys.hpp"

namespace integrations::payments {
namespace {

// The text both services give for a key of the other mode.
std::string wrong_mode(bool sandbox, std::string_view test_prefix, std::string_view live_prefix) {
    // Called only after the key proved to be of the other mode, so the flag alone tells which
    // prefix came in: on a sandbox it was the live one.
    if (sandbox) {
        return "sandbox-integratie verwacht " + std::string(test_prefix) + "-key, kreeg " + std::string(live_prefix) +
               "-key";
    }
    return "live-integratie verwacht " + std::string(live_prefix) + "-key, kreeg " + std::string(test_prefix) + "-key";
}

// A key of the other mode: the refusal names the mode and the member, never the key.
IntegrationError wrong_mode_error(bool sandbox, std::string_view test_prefix, std::string_view live_prefix,
                                  std::string_view member) {
    return IntegrationError::config(wrong_mode(sandbox, test_prefix, live_prefix))
        .with("reason", sandbox ? "live_key_on_sandbox" : "test_key_on_live")
        .with("member", std::string(member));
}

// A key of neither mode.
IntegrationError unknown_key_error(std::string_view service, std::string_view test_prefix, std::string_view live_prefix,
                                   std::string_view member) {
    return IntegrationError::invalid_credentials(std::string(service) + " must start with '" +
                                                 std::string(test_prefix) + "' or '" + std::string(live_prefix) + "'")
        .with("reason", "unknown_key_form")
        .with("member", std::string(member));
}

}  // namespace

std::expected<std::string, IntegrationError> credential_text(const json::Value& credentials, std::string_view member) {
    if (credentials.is_object()) {
        const auto found = credentials.find(member);
        if (found != credentials.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
            return found->get<std::string>();
        }
    }
    return std::unexpected(IntegrationError::invalid_credentials(std::string(member) + " missing")
                               .with("reason", "missing")
                               .with("member", std::string(member)));
}

std::expected<void, IntegrationError> check_mollie_key(std::string_view key, bool sandbox) {
    const bool test = key.starts_with(mollie_test_prefix);
    const bool live = key.starts_with(mollie_live_prefix);
    if (!test && !live) {
        return std::unexpected(unknown_key_error("Mollie API-key", mollie_test_prefix, mollie_live_prefix, "api_key"));
    }
    // Past the first check exactly one of test and live holds, as no text starts with both
    // prefixes, so one comparison covers both mismatches: a "live_" key on a sandbox gives false
    // against true.
    if (test != sandbox) {
        return std::unexpected(wrong_mode_error(sandbox, mollie_test_prefix, mollie_live_prefix, "api_key"));
    }
    return {};
}

std::expected<void, IntegrationError> check_stripe_key(std::string_view key, bool sandbox) {
    // Restricted keys decide the mode just as secret keys do, but the errors below name the
    // secret-key prefixes also when a restricted key came in: "rk_live_" on a sandbox is reported
    // as "sk_live_".
    const bool test = key.starts_with(stripe_test_prefix) || key.starts_with(stripe_restricted_test_prefix);
    const bool live = key.starts_with(stripe_live_prefix) || key.starts_with(stripe_restricted_live_prefix);
    if (!test && !live) {
        return std::unexpected(
            unknown_key_error("Stripe secret-key", stripe_test_prefix, stripe_live_prefix, "secret_key"));
    }
    if (test != sandbox) {
        return std::unexpected(wrong_mode_error(sandbox, stripe_test_prefix, stripe_live_prefix, "secret_key"));
    }
    return {};
}

}  // namespace integrations::payments
