/*
 * Registers the groups module: its permission, its tables, its readers and its routes.
 * `permissions` is declared shared, since the key catalogue is read without a company, while the
 * other three tables hold rows per company.
 */
#include "http/module_registry.hpp"
#include "modules/groups/caller_readers.hpp"
#include "modules/groups/routes.hpp"

namespace modules::groups {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("admin.groups", "admin", 2, "Groepen + permissions beheren");
    registry.own_tables({{"permissions", api::TableRows::shared},
                         {"groups", api::TableRows::company},
                         {"group_permissions", api::TableRows::company},
                         {"user_groups", api::TableRows::company}});
    permissions::caller_readers::provide();
    registry.nest("/api/v1/groups", routes::groups::router());
}

}  // namespace modules::groups
