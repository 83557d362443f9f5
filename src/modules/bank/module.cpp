#include "http/module_registry.hpp"
#include "modules/bank/routes.hpp"

namespace modules::bank {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("bank.import", "integration", 3, "Bankafschriften importeren");
    registry.own_tables({{"bank_staging_lines", api::TableRows::company}});
    registry.nest("/api/v1/bank", routes::bank::router());
}

}  // namespace modules::bank
