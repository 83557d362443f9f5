#include "http/module_registry.hpp"
#include "modules/currency/routes.hpp"

namespace modules::currency {

// Adds the module's router at its prefix.
void install(api::ModuleRegistry& registry) { registry.nest("/api/v1/currency", routes::currency::router()); }

}  // namespace modules::currency
