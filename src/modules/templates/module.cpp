#include "http/module_registry.hpp"
#include "modules/templates/bulk_edit.hpp"
#include "modules/templates/routes.hpp"
#include "modules/templates/workbench.hpp"

namespace modules::templates {

// Adds the template, bulk-edit and workbench routes and the loop that books recurring templates.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"booking_templates", api::TableRows::company}});
    registry.nest("/api/v1/templates", routes::templates::router());
    registry.nest("/api/v1/bulk-edit", routes::bulk_edit::router());
    registry.nest("/api/v1/workbench", routes::workbench::router());
    // Recurring bookings ten seconds after start, so a restart books what fell due, then hourly.
    registry.add_loop("recurring_loop", std::chrono::seconds(10), std::chrono::seconds(3600),
                      [](const api::AppState& state) { routes::templates::run_recurring_sweep(*state.pool); });
}

}  // namespace modules::templates
