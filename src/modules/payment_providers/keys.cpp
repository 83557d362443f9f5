#include "modules/payment_providers/keys.hpp"

namespace integrations::payments {
namespace {

// The text both services give for a key of the other mode.
std::string wrong_mode(bool sandbox, std::string_view test_prefix, std::string_view live_prefix) {
    if (sandbox) {
        return "sandbox-integratie verwacht " + std::string(test_prefix) + "-key, kreeg " + std::string(live_prefix) +
               "-key";
    }
    return "live-integratie verwacht " + std::string(live_prefix) + "-key, kreeg " + std::string(test_prefix) + "-key";
}

}  // namespace

std::expected<std::string, IntegrationError> credential_text(const json::Value& credentials, std::string_view member) {
    if (credentials.is_object()) {
        const auto found = credentials.find(member);
        if (found != credentials.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
            return found->get<std::string>();
        }
    }
    return std::unexpected(IntegrationError::invalid_credentials(std::string(member) + " missing"));
}

std::expected<void, IntegrationError> check_mollie_key(std::string_view key, bool sandbox) {
    const bool test = key.starts_with(mollie_test_prefix);
    const bool live = key.starts_with(mollie_live_prefix);
    if (!test && !live) {
        return std::unexpected(IntegrationError::invalid_credentials("Mollie API-key must start with '" +
                                                                     std::string(mollie_test_prefix) + "' or '" +
                                                                     std::string(mollie_live_prefix) + "'"));
    }
    if (test != sandbox) {
        return std::unexpected(IntegrationError::config(wrong_mode(sandbox, mollie_test_prefix, mollie_live_prefix)));
    }
    return {};
}

std::expected<void, IntegrationError> check_stripe_key(std::string_view key, bool sandbox) {
    const bool test = key.starts_with(stripe_test_prefix) || key.starts_with(stripe_restricted_test_prefix);
    const bool live = key.starts_with(stripe_live_prefix) || key.starts_with(stripe_restricted_live_prefix);
    if (!test && !live) {
        return std::unexpected(IntegrationError::invalid_credentials("Stripe secret-key must start with '" +
                                                                     std::string(stripe_test_prefix) + "' or '" +
                                                                     std::string(stripe_live_prefix) + "'"));
    }
    if (test != sandbox) {
        return std::unexpected(IntegrationError::config(wrong_mode(sandbox, stripe_test_prefix, stripe_live_prefix)));
    }
    return {};
}

}  // namespace integrations::payments
