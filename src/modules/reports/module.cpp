#include "http/module_registry.hpp"
#include "modules/reports/routes.hpp"

namespace modules::reports {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) { registry.nest("/api/v1/reports", routes::reports::router()); }

}  // namespace modules::reports
