/*
 * Plugs two bank-data aggregators into the integrations framework by implementing its provider
 * interface once for each. Kind, API version, docs address and sandbox support are constants
 * answered inline, while the credential fields, the connection test and the sync are only
 * declared. Neither class has data members: what a test or a sync works on arrives in its
 * SyncContext. The kind texts are the same literals the consent routes compare a stored provider
 * name with, so changing one here alone would break that match.
 */
#pragma once
// The two PSD2 bank-feed providers of the integrations framework.

#include "modules/integrations/public/integrations.hpp"

namespace integrations::psd2 {

// Kind "tink": the connection test only checks that both credentials are present.
class TinkProvider final : public IntegrationProvider {
public:
    // The view points at a string literal, so it stays valid after the provider object is gone.
    [[nodiscard]] std::string_view kind() const noexcept override { return "tink"; }
    [[nodiscard]] std::string_view api_version() const noexcept override { return "v1+data/v2"; }
    [[nodiscard]] std::string_view docs_url() const noexcept override { return "https://docs.tink.com/api"; }
    [[nodiscard]] std::vector<FieldSpec> credential_fields() const override;
    [[nodiscard]] std::vector<FieldSpec> config_fields() const override { return {}; }
    [[nodiscard]] bool supports_sandbox() const noexcept override { return true; }
    [[nodiscard]] std::expected<void, IntegrationError> test_connection(const SyncContext& context) const override;
    [[nodiscard]] std::expected<SyncOutcome, IntegrationError> sync(const SyncContext& context) const override;
};

// Kind "yapily": the connection test asks Yapily who the application is.
class YapilyProvider final : public IntegrationProvider {
public:
    [[nodiscard]] std::string_view kind() const noexcept override { return "yapily"; }
    [[nodiscard]] std::string_view api_version() const noexcept override { return "v2"; }
    [[nodiscard]] std::string_view docs_url() const noexcept override {
        return "https://docs.yapily.com/api/reference";
    }
    [[nodiscard]] std::vector<FieldSpec> credential_fields() const override;
    [[nodiscard]] std::vector<FieldSpec> config_fields() const override { return {}; }
    [[nodiscard]] bool supports_sandbox() const noexcept override { return true; }
    [[nodiscard]] std::expected<void, IntegrationError> test_connection(const SyncContext& context) const override;
    [[nodiscard]] std::expected<SyncOutcome, IntegrationError> sync(const SyncContext& context) const override;
};

}  // namespace integrations::psd2
