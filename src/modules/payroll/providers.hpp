#pragma once
// The three payroll services behind the integrations framework's provider interface. Each run
// asks for one month (the month after the cursor) and stores its totals as a payroll journal
// draft; a month the service has not got yet is asked for again at the next run.

#include <string>
#include <string_view>
#include <vector>

#include "modules/integrations/public/integrations.hpp"

namespace integrations::payroll {

// The Nmbrs SOAP namespace, also the prefix of its SOAPAction values.
inline constexpr std::string_view nmbrs_namespace = "https://api.nmbrs.nl";

// Returns the SOAP 1.1 request of `operation` with the escaped user name and token in its
// header and `body` (already escaped by the caller) inside the operation element.
[[nodiscard]] std::string nmbrs_request(std::string_view username, std::string_view token, std::string_view operation,
                                        std::string_view body);

// Loket: monthly totals of one salary administration, API key as bearer token.
class LoketProvider final : public IntegrationProvider {
public:
    // Returns "loket".
    [[nodiscard]] std::string_view kind() const noexcept override { return "loket"; }
    // Returns "v2-modelled".
    [[nodiscard]] std::string_view api_version() const noexcept override { return "v2-modelled"; }
    // Returns Loket's developer documentation.
    [[nodiscard]] std::string_view docs_url() const noexcept override { return "https://developer.loket.nl/"; }
    // Returns api_key.
    [[nodiscard]] std::vector<FieldSpec> credential_fields() const override;
    // Returns salary_administration_id and the nine accounts.
    [[nodiscard]] std::vector<FieldSpec> config_fields() const override;
    // Returns false.
    [[nodiscard]] bool supports_sandbox() const noexcept override { return false; }
    // GETs /me.
    [[nodiscard]] std::expected<void, IntegrationError> test_connection(const SyncContext& context) const override;
    // Books the next month's totals.
    [[nodiscard]] std::expected<SyncOutcome, IntegrationError> sync(const SyncContext& context) const override;
};

// Employes: pay-run totals of one company, API key as bearer token.
class EmployesProvider final : public IntegrationProvider {
public:
    // Returns "employes".
    [[nodiscard]] std::string_view kind() const noexcept override { return "employes"; }
    // Returns "v4".
    [[nodiscard]] std::string_view api_version() const noexcept override { return "v4"; }
    // Returns the Employes developer documentation.
    [[nodiscard]] std::string_view docs_url() const noexcept override { return "https://developer.employes.nl/"; }
    // Returns api_key.
    [[nodiscard]] std::vector<FieldSpec> credential_fields() const override;
    // Returns company_id and the nine accounts.
    [[nodiscard]] std::vector<FieldSpec> config_fields() const override;
    // Returns false.
    [[nodiscard]] bool supports_sandbox() const noexcept override { return false; }
    // GETs the company record.
    [[nodiscard]] std::expected<void, IntegrationError> test_connection(const SyncContext& context) const override;
    // Books the next month's pay-run totals.
    [[nodiscard]] std::expected<SyncOutcome, IntegrationError> sync(const SyncContext& context) const override;
};

// Nmbrs: the payroll journal of one company over SOAP, user name and token in the SOAP header.
class NmbrsProvider final : public IntegrationProvider {
public:
    // Returns "nmbrs".
    [[nodiscard]] std::string_view kind() const noexcept override { return "nmbrs"; }
    // Returns "v3".
    [[nodiscard]] std::string_view api_version() const noexcept override { return "v3"; }
    // Returns an Nmbrs support article on the API.
    [[nodiscard]] std::string_view docs_url() const noexcept override {
        return "https://support.nmbrs.com/hc/en-us/articles/360013384371-Nmbrs-API";
    }
    // Returns username and token.
    [[nodiscard]] std::vector<FieldSpec> credential_fields() const override;
    // Returns company_id and the nine accounts.
    [[nodiscard]] std::vector<FieldSpec> config_fields() const override;
    // Returns false.
    [[nodiscard]] bool supports_sandbox() const noexcept override { return false; }
    // POSTs Company_GetCurrent.
    [[nodiscard]] std::expected<void, IntegrationError> test_connection(const SyncContext& context) const override;
    // Books the next month's journal.
    [[nodiscard]] std::expected<SyncOutcome, IntegrationError> sync(const SyncContext& context) const override;
};

}  // namespace integrations::payroll
