#include "http/module_registry.hpp"
#include "modules/ocr/routes.hpp"

namespace modules::ocr {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) { registry.nest("/api/v1/ocr", routes::ocr::router()); }

}  // namespace modules::ocr
