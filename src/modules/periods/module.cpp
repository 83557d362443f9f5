#include "http/module_registry.hpp"
#include "modules/periods/routes.hpp"

namespace modules::periods {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) { registry.nest("/api/v1/periods", routes::periods::router()); }

}  // namespace modules::periods
