#pragma once
// The two CRM services behind the integrations framework's provider interface. Their runs read
// every company (HubSpot) or organisation (Pipedrive) from the start and create or update one
// relation for each; they store no events and keep no cursor.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/crm/relation_sync.hpp"
#include "modules/integrations/public/integrations.hpp"

namespace integrations::crm {

// Returns the Pipedrive API address: a loopback "mock_base_url", else
// "https://<company_domain>.pipedrive.com/api/v1". Config "company_domain missing", or
// "company_domain is not a host name" for anything but letters, digits and inner hyphens.
[[nodiscard]] Result<std::string> pipedrive_address(const json::Value& config);

// Returns the "value" of the first element of the array `key` of `organisation` whose value
// is a non-empty text; none otherwise.
[[nodiscard]] std::optional<std::string> first_value(const json::Value& organisation, std::string_view key);

// The records of one page of a CRM list and where the list goes on.
struct CrmPage {
    std::vector<CrmRelationRecord> records;  // the usable entries, in the page's order
    bool has_entries = false;                // false for a page without a list or with an empty one
    std::optional<std::string> next_after;   // HubSpot: the text at paging.next.after
    bool more = false;                       // Pipedrive: additional_data.pagination.more_items_in_collection
};

// Reads a HubSpot companies page: each entry with a text "id" and a text properties.name,
// the other properties when non-empty texts.
[[nodiscard]] CrmPage hubspot_page(const json::Value& page);

// Reads a Pipedrive organisations page: each entry with an integer "id" within signed 64 bits
// and a text "name", the first e-mail address and phone number, website and address texts.
[[nodiscard]] CrmPage pipedrive_page(const json::Value& page);

// HubSpot companies with a private-app access token.
class HubSpotProvider final : public IntegrationProvider {
public:
    // Returns "hubspot".
    [[nodiscard]] std::string_view kind() const noexcept override { return "hubspot"; }
    // Returns "v3".
    [[nodiscard]] std::string_view api_version() const noexcept override { return "v3"; }
    // Returns the companies API reference.
    [[nodiscard]] std::string_view docs_url() const noexcept override {
        return "https://developers.hubspot.com/docs/api/crm/companies";
    }
    // Returns access_token.
    [[nodiscard]] std::vector<FieldSpec> credential_fields() const override;
    // Returns no field.
    [[nodiscard]] std::vector<FieldSpec> config_fields() const override { return {}; }
    // Returns false.
    [[nodiscard]] bool supports_sandbox() const noexcept override { return false; }
    // GETs the account details.
    [[nodiscard]] std::expected<void, IntegrationError> test_connection(const SyncContext& context) const override;
    // Pages through every company into relations.
    [[nodiscard]] std::expected<SyncOutcome, IntegrationError> sync(const SyncContext& context) const override;
};

// Pipedrive organisations with an API token.
class PipedriveProvider final : public IntegrationProvider {
public:
    // Returns "pipedrive".
    [[nodiscard]] std::string_view kind() const noexcept override { return "pipedrive"; }
    // Returns "v1".
    [[nodiscard]] std::string_view api_version() const noexcept override { return "v1"; }
    // Returns the organisations API reference.
    [[nodiscard]] std::string_view docs_url() const noexcept override {
        return "https://developers.pipedrive.com/docs/api/v1/Organizations";
    }
    // Returns api_token.
    [[nodiscard]] std::vector<FieldSpec> credential_fields() const override;
    // Returns company_domain.
    [[nodiscard]] std::vector<FieldSpec> config_fields() const override;
    // Returns false.
    [[nodiscard]] bool supports_sandbox() const noexcept override { return false; }
    // GETs the current user.
    [[nodiscard]] std::expected<void, IntegrationError> test_connection(const SyncContext& context) const override;
    // Pages through every organisation into relations.
    [[nodiscard]] std::expected<SyncOutcome, IntegrationError> sync(const SyncContext& context) const override;
};

}  // namespace integrations::crm
