#include "http/module_registry.hpp"
#include "modules/backups/routes.hpp"

namespace modules::backups {

// Adds the backup routes, nested at "/api/v1/settings" beside the settings routes.
void install(api::ModuleRegistry& registry) { registry.nest("/api/v1/settings", routes::settings::backup_router()); }

}  // namespace modules::backups
