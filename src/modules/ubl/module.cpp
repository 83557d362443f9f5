#include "http/module_registry.hpp"
#include "modules/ubl/routes.hpp"

namespace modules::ubl {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.nest("/api/v1/ubl", routes::ubl::router());
    registry.nest("/api/v1/peppol", routes::peppol::router());
}

}  // namespace modules::ubl
