#include "http/module_registry.hpp"
#include "modules/documents/routes.hpp"

namespace modules::documents {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"documents", api::TableRows::company}});
    registry.nest("/api/v1/documents", routes::documents::router());
}

}  // namespace modules::documents
