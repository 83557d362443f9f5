#include "http/module_registry.hpp"
#include "modules/workbench/workbench.hpp"

namespace modules::workbench {

// Adds the workbench routes; the module owns no tables (it acts through the companies and the
// annual report).
void install(api::ModuleRegistry& registry) { registry.nest("/api/v1/workbench", routes::workbench::router()); }

}  // namespace modules::workbench
