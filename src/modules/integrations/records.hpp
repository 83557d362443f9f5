#pragma once
// The bodies and queries of the integration routes with their member tables.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "modules/integrations/public/integrations.hpp"

namespace integrations {

// Body of POST "/api/v1/integrations". `config` absent gives a new empty object; null is kept.
struct CreatePayload {
    std::string provider;
    std::string name;
    bool sandbox = false;
    nlohmann::ordered_json credentials;
    nlohmann::ordered_json config;
    std::optional<std::string> sync_journal_id;
    std::int64_t sync_interval_minutes = 15;
};
constexpr auto describe(json::Tag<CreatePayload>) {
    using R = CreatePayload;
    return json::record<R>("CreatePayload", json::required("provider", &R::provider), json::required("name", &R::name),
                           json::defaulted("sandbox", &R::sandbox, false),
                           json::required("credentials", &R::credentials),
                           json::defaulted_by("config", &R::config, &json::empty_object),
                           json::optional("sync_journal_id", &R::sync_journal_id),
                           json::defaulted("sync_interval_minutes", &R::sync_interval_minutes, 15));
}

// Body of POST "/update": every member optional; null is "not given" except for
// sync_journal_id, where null clears the journal.
struct IntegrationUpdate {
    std::optional<std::string> name;
    std::optional<bool> enabled;
    std::optional<bool> sandbox;
    std::optional<nlohmann::ordered_json> credentials;
    std::optional<nlohmann::ordered_json> config;
    json::Tristate<std::string> sync_journal_id;
    std::optional<std::int64_t> sync_interval_minutes;
};
constexpr auto describe(json::Tag<IntegrationUpdate>) {
    using R = IntegrationUpdate;
    return json::record<R>("IntegrationUpdate", json::optional("name", &R::name),
                           json::optional("enabled", &R::enabled), json::optional("sandbox", &R::sandbox),
                           json::optional("credentials", &R::credentials), json::optional("config", &R::config),
                           json::tristate("sync_journal_id", &R::sync_journal_id),
                           json::optional("sync_interval_minutes", &R::sync_interval_minutes));
}

// Body of POST "/drafts/confirm".
struct ConfirmBody {
    std::optional<std::string> journal_id;
};
constexpr auto describe(json::Tag<ConfirmBody>) {
    using R = ConfirmBody;
    return json::record<R>("ConfirmBody", json::optional("journal_id", &R::journal_id));
}

// Body of POST "/drafts/update": a given value replaces the stored one, none keeps it.
struct UpdateBody {
    std::optional<SuggestedBooking> suggestion;
    std::optional<std::string> matched_invoice_id;
    std::optional<std::string> matched_relation_id;
};
constexpr auto describe(json::Tag<UpdateBody>) {
    using R = UpdateBody;
    return json::record<R>("UpdateBody", json::optional("suggestion", &R::suggestion),
                           json::optional("matched_invoice_id", &R::matched_invoice_id),
                           json::optional("matched_relation_id", &R::matched_relation_id));
}

// Query of GET "/drafts": status defaults to "pending_review", limit to 200 (kept within 1..1000).
struct DraftListQuery {
    std::optional<std::string> status;
    std::optional<std::string> integration_id;
    std::optional<std::int64_t> limit;
};
constexpr auto describe(json::Tag<DraftListQuery>) {
    using R = DraftListQuery;
    return json::record<R>("DraftListQuery", json::optional("status", &R::status),
                           json::optional("integration_id", &R::integration_id), json::optional("limit", &R::limit));
}

}  // namespace integrations
