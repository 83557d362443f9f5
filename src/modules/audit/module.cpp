#include "http/module_registry.hpp"
#include "modules/audit/routes.hpp"

namespace modules::audit {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("admin.audit", "admin", 6, "Audit-log inzien");
    registry.nest("/api/v1/audit", routes::audit::router());
}

}  // namespace modules::audit
