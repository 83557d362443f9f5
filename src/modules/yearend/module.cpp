#include "http/module_registry.hpp"
#include "modules/yearend/routes.hpp"

namespace modules::yearend {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) { registry.nest("/api/v1/yearend", routes::yearend::router()); }

}  // namespace modules::yearend
