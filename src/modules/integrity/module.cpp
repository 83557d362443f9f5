#include "http/module_registry.hpp"
#include "modules/integrity/check.hpp"
#include "modules/integrity/routes.hpp"

namespace modules::integrity {

// Adds the integrity routes and the daily check of every company.
void install(api::ModuleRegistry& registry) {
    registry.nest("/api/v1/integrity", routes::integrity::router());
    // The whole check of every company, five minutes after start and then daily.
    registry.add_loop("integrity_loop", std::chrono::seconds(300), std::chrono::seconds(86400),
                      [](const api::AppState& state) { routes::integrity::check_all_companies(*state.pool); });
}

}  // namespace modules::integrity
