#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "modules/integrations/store.hpp"
#include "shared/audit_chain.hpp"
#include "shared/secret_mask.hpp"

namespace integrations {

namespace {

// Gathers the texts of a credentials value, the objects' and lists' members included.
void credential_texts(const json::Value& value, std::vector<std::string>& out) {
    if (value.is_string()) {
        out.push_back(value.get<std::string>());
    } else if (value.is_structured()) {
        for (const auto& member : value) credential_texts(member, out);
    }
}

}  // namespace

IntegrationError without_credentials(IntegrationError error, const json::Value& credentials) {
    std::vector<std::string> texts;
    credential_texts(credentials, texts);
    // A user and secret travel together in a basic-auth header, whose token holds neither as it
    // is: the token of every pair is masked as well (a short user name is part of one too).
    std::vector<std::string> secrets = texts;
    for (const std::string& user : texts) {
        for (const std::string& secret : texts) {
            if (&user != &secret) secrets.push_back(secret_mask::basic_auth_token(user, secret));
        }
    }
    error.text = secret_mask::without_secrets(std::move(error.text), secrets);
    return error;
}

IntegrationError without_credentials(IntegrationError error, const json::Value& credentials, sqlite::Pool& pool,
                                     const MasterKey& master_key) {
    error = without_credentials(std::move(error), credentials);
    error.text = secret_mask::without_installation_secrets(pool, &master_key, std::move(error.text));
    return error;
}

Result<SyncOutcome> run_integration_sync(sqlite::Pool& pool, const IntegrationsContext& context,
                                         std::string_view integration_id, std::string_view company_id,
                                         std::string_view trigger) {
    sqlite::Pool& store = context.pool ? *context.pool : pool;
    auto loaded = load_integration(store, integration_id, company_id);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    if (!*loaded) return std::unexpected(IntegrationError::not_found(std::string(integration_id)));
    const Integration& integration = **loaded;
    if (!integration.enabled) {
        return std::unexpected(IntegrationError::config("integration disabled").with("reason", "integration_disabled"));
    }
    auto provider = require_provider(context, integration.provider);
    if (!provider) return std::unexpected(std::move(provider.error()));
    auto credentials = load_credentials(store, context.master_key, integration.id);
    if (!credentials) return std::unexpected(std::move(credentials.error()));

    const std::string started_at = now_text();
    const SyncContext sync_context{context,
                                   integration.id,
                                   std::string(company_id),
                                   integration.config,
                                   std::move(*credentials),
                                   integration.last_cursor,
                                   integration.sandbox,
                                   context.sync_limits};
    auto outcome = (*provider)->sync(sync_context);
    if (!outcome) {
        outcome = std::unexpected(
            without_credentials(std::move(outcome.error()), sync_context.credentials, store, context.master_key));
    }

    std::string status;
    std::optional<std::string> error_key;
    std::optional<std::string> new_cursor;
    std::int64_t processed = 0;
    if (!outcome) {
        status = "error";
        error_key = std::string(outcome.error().key());
        core::log::error("integrations", "sync {} ({}) failed: {}", core::escape_control(integration.id),
                         core::escape_control(integration.provider), outcome.error().to_string());
    } else {
        processed = static_cast<std::int64_t>(outcome->events_processed);
        status = processed == 0 ? "no_changes" : "ok";
        new_cursor = outcome->new_cursor;
        if (outcome->cap) {
            // Ended at a bound: failed, yet what it stored stands and the next run goes on from
            // its cursor.
            status = "error";
            error_key = cap_key(*outcome->cap);
            core::log::warn("integrations", "sync {} ({}) stopped at its {} after {} events",
                            core::escape_control(integration.id), core::escape_control(integration.provider),
                            to_string(*outcome->cap), processed);
        }
    }
    update_sync_state(store, integration.id, now_text(), status, error_key, new_cursor);
    RunRow run{core::uuid_v4(), integration.id, std::string(company_id), started_at, now_text(), status,
               processed,       error_key,      std::string(trigger)};
    insert_run(store, run);

    if (trigger == "scheduled") {
        std::string details = "outcome=" + status + ", events=" + std::to_string(processed);
        if (error_key) details += ", error=" + *error_key;
        // Through the chain like every other audit row, so the scheduled runs are covered by
        // its verification; there is no acting user on a scheduled run.
        audit_chain::append_entry(store, company_id, "integration.sync", "integration", integration.id, details);
    }
    // Only after a run that ended well: one stopped at a bound is as failed as one that erred,
    // and what it left is for a person to look at first.
    if (status != "error") {
        const std::size_t booked = auto_confirm_pending(pool, integration.id, company_id);
        if (booked > 0) {
            core::log::info("integrations", "auto-confirmed {} drafts for integration {}", booked,
                            core::escape_control(integration.id));
        }
    }
    return outcome;
}

void sync_due_integrations(sqlite::Pool& pool, const IntegrationsContext& context) {
    if (provider_kinds(context).empty()) return;
    auto due = list_due(pool);
    if (!due) {
        core::log::warn("corvanta", "integrations_loop: list_due failed: {}", due.error().to_string());
        return;
    }
    if (!due->empty()) core::log::info("corvanta", "integrations_loop: {} integratie(s) due voor sync", due->size());
    for (const Integration& integration : *due) {
        auto outcome = run_integration_sync(pool, context, integration.id, integration.company_id, "scheduled");
        if (!outcome) {
            core::log::warn("corvanta", "integrations_loop: sync {} ({}) failed: {}",
                            core::escape_control(integration.id), core::escape_control(integration.provider),
                            outcome.error().to_string());
        }
    }
}

}  // namespace integrations
