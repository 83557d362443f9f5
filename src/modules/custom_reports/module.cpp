#include "http/module_registry.hpp"
#include "modules/custom_reports/routes.hpp"

namespace modules::custom_reports {

// Adds the module's router at its prefix.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("report.view", "report", 1, "Rapportages bekijken");
    registry.declare_permission("report.custom", "report", 3, "Eigen rapporten ontwerpen (rapport-bouwer)");
    registry.own_tables({{"saved_reports", api::TableRows::company}});
    registry.nest("/api/v1/custom-reports", routes::custom_reports::router());
}

}  // namespace modules::custom_reports
