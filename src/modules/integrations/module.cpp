#include <chrono>

#include "http/module_registry.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "modules/integrations/routes.hpp"

namespace modules::integrations {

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
