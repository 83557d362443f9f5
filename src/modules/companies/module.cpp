#include "http/module_registry.hpp"
#include "modules/companies/routes.hpp"

namespace modules::companies {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.nest("/api/v1/companies", routes::company::router());
    registry.nest("/api/v1/scenarios", routes::scenarios::router());
    registry.nest("/api/v1/demo", routes::demo::router());
}

}  // namespace modules::companies
