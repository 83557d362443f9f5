#pragma once
// The two payment services as providers of the integrations framework: what each says of itself
// and its settings forms, and its test and sync, which the clients of this folder carry out.

#include <string_view>
#include <vector>

#include "modules/payment_providers/records.hpp"
#include "shared/integrations_registry.hpp"

namespace integrations::payments {

// What both payment services share as providers: the sandbox, the test and the sync, each run
// against the one service the provider stands for.
class ServiceProvider : public IntegrationProvider {
public:
    // Returns true.
    [[nodiscard]] bool supports_sandbox() const noexcept override { return true; }
    // Checks the key and asks the service for a small list; see payments::test_connection.
    [[nodiscard]] std::expected<void, IntegrationError> test_connection(const SyncContext& context) const override;
    // Stores the new payments or charges and the settlements or payouts; see payments::synchronise.
    [[nodiscard]] std::expected<SyncOutcome, IntegrationError> sync(const SyncContext& context) const override;

protected:
    // Stands for `service`.
    explicit ServiceProvider(Service service) noexcept : service_(service) {}

private:
    Service service_;
};

// The provider of kind "mollie": payments and settlements of one API key (v2).
class MollieProvider final : public ServiceProvider {
public:
    // Stands for Mollie.
    MollieProvider() noexcept : ServiceProvider(Service::mollie) {}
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
};

// The provider of kind "stripe": charges and payouts of one secret key (v1).
class StripeProvider final : public ServiceProvider {
public:
    // Stands for Stripe.
    StripeProvider() noexcept : ServiceProvider(Service::stripe) {}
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
};

}  // namespace integrations::payments
