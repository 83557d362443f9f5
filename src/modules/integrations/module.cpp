#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/module_registry.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "modules/integrations/routes.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "sql/repository_support.hpp"

namespace modules::integrations {

namespace {

// A payroll integration whose settings leave an account role open books that role, at every
// run, on the first of the role's accounts the chart holds: that account is named as surely as
// one the settings name. Asked on the delete's connection, so the chart read is the one it sees.
core::DomainResult<std::optional<api::RowHolder>> payroll_role_holder(sqlite::Connection& connection,
                                                                      std::string_view company_id,
                                                                      std::string_view account_id) {
    using storage_sqlite::support::storage_error;
    std::vector<std::string> payroll_kinds;
    for (const auto& entry : ::integrations::build_catalog()) {
        if (!entry.account_roles.empty()) payroll_kinds.push_back(entry.kind);
    }
    const auto roles = ::integrations::payroll_account_roles();
    const bool a_role_account = std::any_of(roles.begin(), roles.end(), [&](const auto& role) {
        return std::find(role.accounts.begin(), role.accounts.end(), account_id) != role.accounts.end();
    });
    if (!a_role_account) return std::nullopt;
    auto rows = connection.query("SELECT id, provider, config_json FROM integrations WHERE company_id = ?1 ORDER BY id",
                                 company_id);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    for (const auto& row : *rows) {
        auto id = row.get_at<std::string>(0);
        auto provider = row.get_at<std::string>(1);
        if (!id || !provider) return std::unexpected(storage_error(!id ? id.error() : provider.error()));
        if (std::find(payroll_kinds.begin(), payroll_kinds.end(), *provider) == payroll_kinds.end()) continue;
        const auto text = row.get_at<std::string>(2);
        const std::optional<json::Value> config = ::integrations::parse_stored_json(text ? *text : std::string());
        for (const auto& role : roles) {
            if (config && config->is_object()) {
                const auto named = config->find(role.member);
                if (named != config->end() && named->is_string()) continue;
            }
            for (const std::string& account : role.accounts) {
                auto held = ::ledger::account_exists(connection, company_id, account);
                if (!held) return std::unexpected(std::move(held.error()));
                if (!*held) continue;
                if (account == account_id) return api::RowHolder{"Integration", std::move(*id)};
                break;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

// Adds the two routers and the sync loop: its first pass a minute after start, each next one
// five minutes after the previous pass ended.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("integration.manage", "integration", 1,
                                "Koppelingen (Mollie/Stripe/PSD2/...) instellen");
    registry.declare_permission("integration.confirm", "integration", 2, "Integratie-drafts bevestigen");
    registry.own_tables({{"integrations", api::TableRows::company},
                         {"integration_events", api::TableRows::company},
                         {"integration_runs", api::TableRows::company}});
    // An integration books its drafts onto its sync journal and the accounts of its settings. None of them may go from
    // under it.
    registry.declare_row_holder(
        api::named_kind::journal, "Integration",
        api::holder_by_query("Integration",
                             "SELECT id FROM integrations WHERE company_id = ?1 AND sync_journal_id = ?2 ORDER BY id "
                             "LIMIT 1"));
    registry.declare_row_holder(
        api::named_kind::account, "Integration",
        api::holder_by_query("Integration",
                             "SELECT id FROM integrations WHERE company_id = ?1 AND EXISTS (SELECT 1 FROM "
                             "json_each(CASE WHEN json_valid(config_json) THEN config_json ELSE '{}' END) WHERE key "
                             "LIKE '%account_id' AND value = ?2) ORDER BY id LIMIT 1"));
    registry.declare_row_holder(api::named_kind::account, "Integration", &payroll_role_holder);
    // A draft still to be confirmed books the lines of its suggestion as they stand.
    for (const std::string_view named : {api::named_kind::account, api::named_kind::relation}) {
        registry.declare_row_holder(
            named, "IntegrationDraft",
            api::holder_by_query("IntegrationDraft",
                                 "SELECT id FROM integration_events WHERE company_id = ?1 AND match_status = "
                                 "'pending_review' AND json_valid(suggested_lines_json) AND EXISTS (SELECT 1 FROM "
                                 "json_each(suggested_lines_json, '$.lines') WHERE type = 'object' AND "
                                 "json_extract(value, '$." +
                                     std::string(named) + "_id') = ?2) ORDER BY id LIMIT 1"));
    }
    // The relation a payment's match found is a proposal that no confirmation reads: the delete of
    // the relation drops it.
    registry.declare_row_release(
        api::named_kind::relation, "IntegrationEvent",
        api::holder_by_query("IntegrationEvent",
                             "SELECT id FROM integration_events WHERE company_id = ?1 AND matched_relation_id = ?2 "
                             "ORDER BY id LIMIT 1"),
        api::release_by_statement("UPDATE integration_events SET matched_relation_id = NULL WHERE company_id = ?1 "
                                  "AND matched_relation_id = ?2"));

    registry.nest("/api/v1/integrations/drafts", routes::integration_drafts::router());
    registry.nest("/api/v1/integrations", routes::integrations::router());
    registry.add_loop("integrations_loop", std::chrono::seconds{60}, [](const api::AppState& state) {
        if (state.integrations_context && state.pool) {
            ::integrations::sync_due_integrations(*state.pool, *state.integrations_context);
        }
        return std::chrono::seconds{300};
    });
}

}  // namespace modules::integrations
