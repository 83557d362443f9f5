#include "http/module_registry.hpp"
#include "modules/imports/routes.hpp"

namespace modules::imports {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.nest("/api/v1/xaf", routes::xaf::router());
    registry.nest("/api/v1/imports", routes::imports::router());
}

}  // namespace modules::imports
