#include "http/module_registry.hpp"
#include "modules/settings/routes.hpp"

namespace modules::settings {

// Adds the settings and monitor routes and the version path that passes without credentials.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("admin.settings", "admin", 5, "Systeem-instellingen wijzigen");
    registry.nest("/api/v1/settings", routes::settings::router());
    registry.nest("/api/v1/monitor", routes::monitor::router());
    // The sign-in page shows the version before anyone signs in.
    registry.add_public_path("/api/v1/settings/version");
}

}  // namespace modules::settings
