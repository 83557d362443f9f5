#include "http/module_registry.hpp"
#include "modules/mobile_capture/routes.hpp"

namespace modules::mobile_capture {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"mobile_captures", api::TableRows::company}});
    registry.nest("/api/v1/mobile-capture", routes::mobile_capture::router());
}

}  // namespace modules::mobile_capture
