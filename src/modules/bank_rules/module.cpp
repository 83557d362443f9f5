#include "http/module_registry.hpp"
#include "modules/bank_rules/routes.hpp"

namespace modules::bank_rules {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"bank_profiles", api::TableRows::shared}, {"bank_match_rules", api::TableRows::company}});
    registry.nest("/api/v1/bank/match-rules", routes::bank_rules::router());
    registry.nest("/api/v1/bank", routes::bank_rules::profiles_router());
}

}  // namespace modules::bank_rules
