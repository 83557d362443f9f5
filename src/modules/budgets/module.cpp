#include "http/module_registry.hpp"
#include "modules/budgets/routes.hpp"

namespace modules::budgets {

// Adds the module's router at its prefix.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"budgets", api::TableRows::company}});
    // A budget of an account that is gone would be copied into every next year. None of them may go from under it.
    registry.declare_row_holder(
        api::named_kind::account, "Budget",
        api::holder_by_query("Budget",
                             "SELECT CAST(fiscal_year AS TEXT) || '/' || account_id || '/' || CAST(month AS TEXT) FROM "
                             "budgets WHERE company_id = ?1 AND account_id = ?2 ORDER BY fiscal_year, month LIMIT 1"));

    registry.nest("/api/v1/budgets", routes::budgets::router());
}

}  // namespace modules::budgets
