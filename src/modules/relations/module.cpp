#include "http/module_registry.hpp"
#include "modules/relations/routes.hpp"

namespace modules::relations {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.nest("/api/v1/relations", routes::relations::router());
    registry.nest("/api/v1/search", routes::search::router());
    registry.nest("/api/v1/number-control", routes::number_control::router());
}

}  // namespace modules::relations
