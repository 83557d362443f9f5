#include "http/module_registry.hpp"
#include "modules/approvals/routes.hpp"

namespace modules::approvals {

// Adds the module's router at its prefix.
void install(api::ModuleRegistry& registry) { registry.nest("/api/v1/approvals", routes::approvals::router()); }

}  // namespace modules::approvals
