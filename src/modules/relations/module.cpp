/*
 * Connects relations to the rest of the application through the registry: a permission, table
 * ownership, two ledger hooks and three routers. The leading :: on the hooks is needed, since
 * inside modules::relations a bare relations:: would name this namespace.
 */
#include "http/module_registry.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/relations/apply.hpp"
#include "modules/relations/public/repository.hpp"
#include "modules/relations/routes.hpp"

namespace modules::relations {

// Adds the module's routers at their prefixes and its applier of approved relation changes.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("relations.manage", "data", 3, "Relaties (debiteuren/crediteuren) beheren");
    // Both tables are declared with company rows, matching the company_id filter in their queries.
    registry.own_tables({{"relations", api::TableRows::company}, {"relation_bank_accounts", api::TableRows::company}});
    ::ledger::register_master_data_applier("relation", &::relations::apply_relation_change);
    ::ledger::register_relation_reader(&::storage_sqlite::relations::exists_on);
    registry.nest("/api/v1/relations", routes::relations::router());
    registry.nest("/api/v1/search", routes::search::router());
    registry.nest("/api/v1/number-control", routes::number_control::router());
}

}  // namespace modules::relations
