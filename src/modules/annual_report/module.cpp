#include "http/module_registry.hpp"
#include "modules/annual_report/routes.hpp"

namespace modules::annual_report {

// Adds the module's router at its prefix.
void install(api::ModuleRegistry& registry) { registry.nest("/api/v1/annual-report", routes::annual_report::router()); }

}  // namespace modules::annual_report
