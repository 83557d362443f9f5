/*
 * Hooks the annual report into the application through one call on the registry. It first names
 * the tables the module owns, then the queries that tell which of its rows still use a ledger
 * account, and last mounts two routers under one shared prefix.
 */
#include "http/module_registry.hpp"
#include "modules/annual_report/figures_routes.hpp"
#include "modules/annual_report/routes.hpp"

namespace modules::annual_report {

// Adds the module's routers at its prefix: the configuration and the annual figures.
void install(api::ModuleRegistry& registry) {
    // The module's own queries filter these tables on company_id, in step with the company row
    // kind declared here.
    registry.own_tables({{"annual_report_sections", api::TableRows::company},
                         {"annual_report_section_accounts", api::TableRows::company},
                         {"annual_report_texts", api::TableRows::company},
                         {"partner_profit_shares", api::TableRows::company},
                         {"stakeholders", api::TableRows::company},
                         {"fixed_assets", api::TableRows::company}});
    // The report's sections, stakeholders and fixed assets read and book their accounts. None of them may go from under
    // it.
    registry.declare_row_holder(
        api::named_kind::account, "AnnualReportSection",
        api::holder_by_query("AnnualReportSection",
                             "SELECT CAST(section_id AS TEXT) FROM annual_report_section_accounts WHERE company_id = "
                             "?1 AND account_id = ?2 ORDER BY section_id LIMIT 1"));
    // One account id is matched against both columns, so a link as capital or as current account
    // is enough. LIMIT 1 after the ordering names the lowest id when several stakeholders match.
    registry.declare_row_holder(
        api::named_kind::account, "Stakeholder",
        api::holder_by_query("Stakeholder",
                             "SELECT id FROM stakeholders WHERE company_id = ?1 AND (capital_account_id = ?2 OR "
                             "current_account_id = ?2) ORDER BY id LIMIT 1"));
    registry.declare_row_holder(
        api::named_kind::account, "FixedAsset",
        api::holder_by_query(
            "FixedAsset",
            "SELECT id FROM fixed_assets WHERE company_id = ?1 AND (asset_account_id = ?2 OR "
            "accumulated_depreciation_account_id = ?2 OR expense_account_id = ?2) ORDER BY id LIMIT 1"));

    // Both routers hang under the same prefix, so a path added to one must not already exist in
    // the other.
    registry.nest("/api/v1/annual-report", routes::annual_report::router());
    registry.nest("/api/v1/annual-report", routes::annual_report::figures_router());
}

}  // namespace modules::annual_report
