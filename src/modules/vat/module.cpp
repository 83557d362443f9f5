#include "http/module_registry.hpp"
#include "modules/vat/kor.hpp"
#include "modules/vat/margin.hpp"
#include "modules/vat/routes.hpp"

namespace modules::vat {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.nest("/api/v1/vat", routes::vat::router());
    registry.nest("/api/v1/margin", routes::margin::router());
    registry.nest("/api/v1/kor", routes::kor::router());
}

}  // namespace modules::vat
