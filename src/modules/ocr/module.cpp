#include "http/module_registry.hpp"
#include "modules/ocr/routes.hpp"

namespace modules::ocr {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"ocr_supplier_rules", api::TableRows::company}});
    registry.nest("/api/v1/ocr", routes::ocr::router());
}

}  // namespace modules::ocr
