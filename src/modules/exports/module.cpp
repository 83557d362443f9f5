#include "http/module_registry.hpp"
#include "modules/exports/routes.hpp"

namespace modules::exports {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("report.export", "report", 2, "Rapporten exporteren (CSV/HTML/PDF)");
    registry.nest("/api/v1/exports", routes::exports::router());
    registry.nest("/api/v1/xaf", routes::xaf::export_router());
}

}  // namespace modules::exports
