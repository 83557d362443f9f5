#include "http/module_registry.hpp"
#include "modules/yearend/routes.hpp"

namespace modules::yearend {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"year_end_checklist", api::TableRows::company}});
    registry.nest("/api/v1/yearend", routes::yearend::router());
}

}  // namespace modules::yearend
