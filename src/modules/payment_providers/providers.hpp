#pragma once
// The two payment services as providers of the integrations framework: what each says of itself
// and its settings forms, and its test and sync, which the clients of this folder carry out.

#include <string_view>
#include <vector>

#include "shared/integrations_registry.hpp"

namespace integrations::payments {

// The provider of kind "mollie": payments and settlements of one API key (v2).
class MollieProvider final : public IntegrationProvider {
public:
    // Returns "mollie".
    [[nodiscard]] std::string_view kind() const noexcept override { return "mollie"; }
    // Returns "v2".
    [[nodiscard]] std::string_view api_version() const noexcept override { return "v2"; }
    // Returns the API reference page of the payments list.
    [[nodiscard]] std::string_view docs_url() const noexcept override;
    // Returns the one field api_key (password, placeholder a test key of x's).
    [[nodiscard]] std::vector<FieldSpec> credential_fields() const override;
    // Returns the one optional field profile_id.
    [[nodiscard]] std::vector<FieldSpec> config_fields() const override;
    // Returns true.
    [[nodiscard]] bool supports_sandbox() const noexcept override { return true; }
    // Checks the key and asks the service for its payment methods.
    [[nodiscard]] std::expected<void, IntegrationError> test_connection(const SyncContext& context) const override;
    // Stores the new payments and the settlements; see payments::synchronise.
    [[nodiscard]] std::expected<SyncOutcome, IntegrationError> sync(const SyncContext& context) const override;
};

// The provider of kind "stripe": charges and payouts of one secret key (v1).
class StripeProvider final : public IntegrationProvider {
public:
    // Returns "stripe".
    [[nodiscard]] std::string_view kind() const noexcept override { return "stripe"; }
    // Returns "v1".
    [[nodiscard]] std::string_view api_version() const noexcept override { return "v1"; }
    // Returns the API reference page of the charges list.
    [[nodiscard]] std::string_view docs_url() const noexcept override;
    // Returns secret_key (required) and webhook_secret (optional), both passwords.
    [[nodiscard]] std::vector<FieldSpec> credential_fields() const override;
    // Returns the four account fields, the balance account required.
    [[nodiscard]] std::vector<FieldSpec> config_fields() const override;
    // Returns true.
    [[nodiscard]] bool supports_sandbox() const noexcept override { return true; }
    // Checks the key and asks the service for the balance.
    [[nodiscard]] std::expected<void, IntegrationError> test_connection(const SyncContext& context) const override;
    // Stores the new charges and the payouts; see payments::synchronise.
    [[nodiscard]] std::expected<SyncOutcome, IntegrationError> sync(const SyncContext& context) const override;
};

}  // namespace integrations::payments
