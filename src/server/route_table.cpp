/*
 * Joins the routers of the separate modules into the one router of the API. A constant table pairs
 * each path prefix with the function that builds the router for it; build_route_table walks that
 * table from top to bottom, calls each function and nests what it returns. A module not built yet
 * still has its row, served by an empty router defined here, so the table needs no change when the
 * module's own definition replaces that one.
 */
#include "server/route_table.hpp"

#include "modules/audit/routes.hpp"
#include "modules/backups/routes.hpp"
#include "modules/bank/routes.hpp"
#include "modules/bank_rules/routes.hpp"
#include "modules/chart/routes.hpp"
#include "modules/companies/routes.hpp"
#include "modules/exports/routes.hpp"
#include "modules/integrity/routes.hpp"
#include "modules/journal/routes.hpp"
#include "modules/mailbox/routes.hpp"
#include "modules/periods/routes.hpp"
#include "modules/relations/routes.hpp"
#include "modules/reports/routes.hpp"
#include "modules/sso/routes.hpp"
#include "modules/vat/routes.hpp"
#include "modules/yearend/routes.hpp"

// Empty routers of the modules not built yet; delete a line when its module defines its own.
api::Router routes::action_items::router() { return {}; }
// The table takes the address of each of these functions, so each needs exactly one definition in
// the program: without one the link fails, and a line left here beside the module's own definition
// clashes with it.
api::Router routes::anomalies::router() { return {}; }
api::Router routes::recap::router() { return {}; }
api::Router routes::currency::router() { return {}; }
api::Router routes::annual_report::router() { return {}; }
api::Router routes::ubl::router() { return {}; }
api::Router routes::integrations::router() { return {}; }
api::Router routes::integration_drafts::router() { return {}; }
api::Router routes::time_entries::router() { return {}; }
api::Router routes::analysis::router() { return {}; }
api::Router routes::custom_reports::router() { return {}; }
api::Router routes::approvals::router() { return {}; }
api::Router routes::client_portal::router() { return {}; }
// Nested at "/api/v1" itself, the parent of every other prefix in the table: routes added here
// must carry the rest of their path and can meet another module's, such as a "/bank" of their own.
api::Router routes::questions::router() { return {}; }
api::Router routes::peppol::router() { return {}; }
api::Router routes::budgets::router() { return {}; }

namespace api {

namespace {
// The rows hold function pointers, not routers, so the table is a compile-time constant and
// nothing is built until build_route_table runs. A prefix may occur more than once: "/api/v1/xaf",
// "/api/v1/settings" and "/api/v1/bank" each take two routers. One may also lie under another, as
// "/api/v1/bank/match-rules" does under "/api/v1/bank".
constexpr RouteTableRow rows[] = {
    {"/api/v1/relations", &routes::relations::router},
    {"/api/v1/ledger", &routes::ledger::router},
    {"/api/v1/journals", &routes::journal::journals_router},
    {"/api/v1/transactions", &routes::journal::transactions_router},
    {"/api/v1/vat", &routes::vat::router},
    {"/api/v1/reports", &routes::reports::router},
    {"/api/v1/xaf", &routes::xaf::router},
    {"/api/v1/xaf", &routes::xaf::export_router},
    {"/api/v1/bank", &routes::bank::router},
    {"/api/v1/periods", &routes::periods::router},
    {"/api/v1/audit", &routes::audit::router},
    {"/api/v1/documents", &routes::documents::router},
    {"/api/v1/templates", &routes::templates::router},
    {"/api/v1/coa-templates", &routes::coa_templates::router},
    {"/api/v1/action-items", &routes::action_items::router},
    {"/api/v1/anomalies", &routes::anomalies::router},
    {"/api/v1/recap", &routes::recap::router},
    {"/api/v1/search", &routes::search::router},
    {"/api/v1/yearend", &routes::yearend::router},
    {"/api/v1/currency", &routes::currency::router},
    {"/api/v1/settings", &routes::settings::router},
    {"/api/v1/settings", &routes::settings::backup_router},
    {"/api/v1/oauth", &routes::oauth::router},
    {"/api/v1/margin", &routes::margin::router},
    {"/api/v1/annual-report", &routes::annual_report::router},
    {"/api/v1/account-rules", &routes::account_rules::router},
    {"/api/v1/companies", &routes::company::router},
    {"/api/v1/email", &routes::email::router},
    {"/api/v1/ocr", &routes::ocr::router},
    {"/api/v1/exports", &routes::exports::router},
    {"/api/v1/imports", &routes::imports::router},
    {"/api/v1/ubl", &routes::ubl::router},
    {"/api/v1/mailbox", &routes::mailbox::router},
    {"/api/v1/integrations", &routes::integrations::router},
    {"/api/v1/integrations/drafts", &routes::integration_drafts::router},
    {"/api/v1/mobile-capture", &routes::mobile_capture::router},
    {"/api/v1/bulk-edit", &routes::bulk_edit::router},
    {"/api/v1/scenarios", &routes::scenarios::router},
    {"/api/v1/time-entries", &routes::time_entries::router},
    {"/api/v1/workbench", &routes::workbench::router},
    {"/api/v1/integrity", &routes::integrity::router},
    {"/api/v1/number-control", &routes::number_control::router},
    {"/api/v1/analysis", &routes::analysis::router},
    {"/api/v1/custom-reports", &routes::custom_reports::router},
    {"/api/v1/approvals", &routes::approvals::router},
    {"/api/v1/groups", &routes::groups::router},
    {"/api/v1/client", &routes::client_portal::router},
    {"/api/v1", &routes::questions::router},
    {"/api/v1/monitor", &routes::monitor::router},
    {"/api/v1/kor", &routes::kor::router},
    {"/api/v1/bank/match-rules", &routes::bank_rules::router},
    {"/api/v1/bank", &routes::bank_rules::profiles_router},
    {"/api/v1/peppol", &routes::peppol::router},
    {"/api/v1/budgets", &routes::budgets::router},
    {"/api/v1/demo", &routes::demo::router},
    {"/api/v1/auth", &routes::auth::router},
};
}  // namespace

// The span views the array above without copying it, so it stays valid for the whole run.
std::span<const RouteTableRow> route_table() { return rows; }

}  // namespace api

api::Router api::build_route_table() {
    Router table;
    // Each call of build_route_table runs every builder again and returns a fresh router; nothing
    // is kept between calls.
    for (const auto& row : route_table()) table.nest(row.prefix, row.build());
    return table;
}
