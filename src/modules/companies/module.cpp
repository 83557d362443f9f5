#include "http/caller_directory.hpp"
#include "http/module_registry.hpp"
#include "modules/auth/public/company_names.hpp"
#include "modules/companies/apply.hpp"
#include "modules/companies/caller_readers.hpp"
#include "modules/companies/public/directory.hpp"
#include "modules/companies/routes.hpp"
#include "modules/companies/store.hpp"
#include "modules/groups/public/seed.hpp"
#include "modules/ledger/public/maintenance.hpp"

namespace modules::companies {

// Adds the module's routers at their prefixes, its applier of approved company changes and the
// company list of the ledger and the groups module.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("admin.companies", "admin", 3, "Companies beheren");
    registry.own_tables({{"companies", api::TableRows::shared}});
    ::ledger::register_master_data_applier("company", &::companies::apply_company_change);
    // Invitations show the name of the company they open.
    routes::auth::install_company_name_read(&::companies::company_name);
    // The ledger and the groups module work over every company but cannot read the companies
    // themselves.
    ::ledger::use_live_companies([](sqlite::Connection& connection) { return ::companies::company_ids(connection); });
    ::permissions::seed::use_company_list([](sqlite::Pool& pool) { return ::companies::company_ids(pool); });
    // The framework refuses a write whose audit row would name a company that does not exist.
    ::companies::caller_readers::provide();
    registry.nest("/api/v1/companies", routes::company::router());
    registry.nest("/api/v1/scenarios", routes::scenarios::router());
    registry.nest("/api/v1/demo", routes::demo::router());
}

}  // namespace modules::companies
