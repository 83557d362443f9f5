#include "http/module_registry.hpp"
#include "modules/annual_report/figures_routes.hpp"
#include "modules/annual_report/routes.hpp"

namespace modules::annual_report {

// Adds the module's routers at its prefix: the configuration and the annual figures.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"annual_report_sections", api::TableRows::company},
                         {"annual_report_section_accounts", api::TableRows::company},
                         {"annual_report_texts", api::TableRows::company},
                         {"partner_profit_shares", api::TableRows::company},
                         {"stakeholders", api::TableRows::company},
                         {"fixed_assets", api::TableRows::company}});
    registry.nest("/api/v1/annual-report", routes::annual_report::router());
    registry.nest("/api/v1/annual-report", routes::annual_report::figures_router());
}

}  // namespace modules::annual_report
