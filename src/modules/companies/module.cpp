#include "http/module_registry.hpp"
#include "modules/auth/public/company_names.hpp"
#include "modules/companies/apply.hpp"
#include "modules/companies/public/directory.hpp"
#include "modules/companies/routes.hpp"

namespace modules::companies {

// Adds the module's routers at their prefixes and its applier of approved company changes.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("admin.companies", "admin", 3, "Companies beheren");
    registry.own_tables({{"companies", api::TableRows::shared}});
    ::ledger::register_master_data_applier("company", &::companies::apply_company_change);
    // Invitations show the name of the company they open.
    routes::auth::install_company_name_read(&::companies::company_name);
    registry.nest("/api/v1/companies", routes::company::router());
    registry.nest("/api/v1/scenarios", routes::scenarios::router());
    registry.nest("/api/v1/demo", routes::demo::router());
}

}  // namespace modules::companies
