/*
 * Hooks the chart module into the application: registers the permission its routes check, the two
 * rule tables it owns, and three routers under their prefixes.
 */
#include "http/module_registry.hpp"
#include "modules/chart/routes.hpp"

namespace modules::chart {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    // `ledger_manage` in routes.cpp must spell this name identically.
    registry.declare_permission("ledger.manage", "data", 1, "Grootboekrekeningen beheren");
    registry.own_tables({{"account_suggestion_rules", api::TableRows::company_loose},
                         {"account_exclusion_rules", api::TableRows::company_loose}});
    registry.nest("/api/v1/ledger", routes::chart::router());
    registry.nest("/api/v1/coa-templates", routes::coa_templates::router());
    registry.nest("/api/v1/account-rules", routes::account_rules::router());
}

}  // namespace modules::chart
