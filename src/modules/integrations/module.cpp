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
