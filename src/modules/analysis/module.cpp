#include "http/module_registry.hpp"
#include "modules/analysis/routes.hpp"
#include "modules/analysis/time.hpp"
#include "modules/companies/public/recorded_minutes.hpp"

namespace modules::analysis {

// Adds the module's routers at their prefixes and hands the company dashboard its reader of the
// recorded time.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("analysis.manage", "data", 4, "Analyse-dimensies + waardes beheren");
    registry.own_tables({{"analysis_dimensions", api::TableRows::company},
                         {"analysis_values", api::TableRows::company},
                         {"transaction_line_analysis", api::TableRows::company},
                         {"time_entries", api::TableRows::company}});
    ::companies::register_month_minutes_reader(&::analysis::time::minutes_in_month);
    registry.nest("/api/v1/analysis", routes::analysis::router());
    registry.nest("/api/v1/time-entries", routes::time_entries::router());
}

}  // namespace modules::analysis
