#include "http/module_registry.hpp"
#include "modules/budgets/routes.hpp"

namespace modules::budgets {

// Adds the module's router at its prefix.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"budgets", api::TableRows::company}});
    registry.nest("/api/v1/budgets", routes::budgets::router());
}

}  // namespace modules::budgets
