#include "http/module_registry.hpp"
#include "modules/analysis/routes.hpp"

namespace modules::analysis {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("analysis.manage", "data", 4, "Analyse-dimensies + waardes beheren");
    registry.own_tables({{"analysis_dimensions", api::TableRows::company},
                         {"analysis_values", api::TableRows::company},
                         {"transaction_line_analysis", api::TableRows::company},
                         {"time_entries", api::TableRows::company}});
    registry.nest("/api/v1/analysis", routes::analysis::router());
    registry.nest("/api/v1/time-entries", routes::time_entries::router());
}

}  // namespace modules::analysis
