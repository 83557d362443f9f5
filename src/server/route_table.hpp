#pragma once

#include <span>
#include <string_view>

#include "http/lib.hpp"

// The module routers of the API route table. Each module that is not built yet has an empty
// router here (modules.cpp); a module developer who builds one defines its function in the
// module's own file and deletes that one line from modules.cpp. The one-route rows are routers
// too: their module declares the single route (method and path noted below).

namespace routes::relations {
// Returns the router nested at "/api/v1/relations".
[[nodiscard]] api::Router router();
}  // namespace routes::relations
namespace routes::ledger {
// Returns the router nested at "/api/v1/ledger".
[[nodiscard]] api::Router router();
}  // namespace routes::ledger
namespace routes::journal {
// Returns the router nested at "/api/v1/journals".
[[nodiscard]] api::Router journals_router();
}  // namespace routes::journal
namespace routes::journal {
// Returns the router nested at "/api/v1/transactions".
[[nodiscard]] api::Router transactions_router();
}  // namespace routes::journal
namespace routes::vat {
// Returns the router nested at "/api/v1/vat".
[[nodiscard]] api::Router router();
}  // namespace routes::vat
namespace routes::reports {
// Returns the router nested at "/api/v1/reports".
[[nodiscard]] api::Router router();
}  // namespace routes::reports
namespace routes::xaf {
// Returns the router nested at "/api/v1/xaf".
[[nodiscard]] api::Router router();
}  // namespace routes::xaf
namespace routes::bank {
// Returns the router nested at "/api/v1/bank".
[[nodiscard]] api::Router router();
}  // namespace routes::bank
namespace routes::periods {
// Returns the router nested at "/api/v1/periods".
[[nodiscard]] api::Router router();
}  // namespace routes::periods
namespace routes::documents {
// Returns the router nested at "/api/v1/documents".
[[nodiscard]] api::Router router();
}  // namespace routes::documents
namespace routes::templates {
// Returns the router nested at "/api/v1/templates".
[[nodiscard]] api::Router router();
}  // namespace routes::templates
namespace routes::coa_templates {
// Returns the router nested at "/api/v1/coa-templates".
[[nodiscard]] api::Router router();
}  // namespace routes::coa_templates
namespace routes::action_items {
// Returns the router nested at "/api/v1/action-items". One route: GET at the prefix itself:
// routes::action_items::get_action_items.
[[nodiscard]] api::Router router();
}  // namespace routes::action_items
namespace routes::anomalies {
// Returns the router nested at "/api/v1/anomalies".
[[nodiscard]] api::Router router();
}  // namespace routes::anomalies
namespace routes::recap {
// Returns the router nested at "/api/v1/recap".
[[nodiscard]] api::Router router();
}  // namespace routes::recap
namespace routes::search {
// Returns the router nested at "/api/v1/search". One route: GET at the prefix itself: routes::search::search.
[[nodiscard]] api::Router router();
}  // namespace routes::search
namespace routes::yearend {
// Returns the router nested at "/api/v1/yearend".
[[nodiscard]] api::Router router();
}  // namespace routes::yearend
namespace routes::currency {
// Returns the router nested at "/api/v1/currency".
[[nodiscard]] api::Router router();
}  // namespace routes::currency
namespace routes::settings {
// Returns the router nested at "/api/v1/settings".
[[nodiscard]] api::Router router();
}  // namespace routes::settings
namespace routes::oauth {
// Returns the router nested at "/api/v1/oauth".
[[nodiscard]] api::Router router();
}  // namespace routes::oauth
namespace routes::margin {
// Returns the router nested at "/api/v1/margin".
[[nodiscard]] api::Router router();
}  // namespace routes::margin
namespace routes::annual_report {
// Returns the router nested at "/api/v1/annual-report".
[[nodiscard]] api::Router router();
}  // namespace routes::annual_report
namespace routes::account_rules {
// Returns the router nested at "/api/v1/account-rules".
[[nodiscard]] api::Router router();
}  // namespace routes::account_rules
namespace routes::company {
// Returns the router nested at "/api/v1/companies".
[[nodiscard]] api::Router router();
}  // namespace routes::company
namespace routes::email {
// Returns the router nested at "/api/v1/email".
[[nodiscard]] api::Router router();
}  // namespace routes::email
namespace routes::ocr {
// Returns the router nested at "/api/v1/ocr".
[[nodiscard]] api::Router router();
}  // namespace routes::ocr
namespace routes::exports {
// Returns the router nested at "/api/v1/exports".
[[nodiscard]] api::Router router();
}  // namespace routes::exports
namespace routes::imports {
// Returns the router nested at "/api/v1/imports".
[[nodiscard]] api::Router router();
}  // namespace routes::imports
namespace routes::ubl {
// Returns the router nested at "/api/v1/ubl".
[[nodiscard]] api::Router router();
}  // namespace routes::ubl
namespace routes::mailbox {
// Returns the router nested at "/api/v1/mailbox".
[[nodiscard]] api::Router router();
}  // namespace routes::mailbox
namespace routes::integrations {
// Returns the router nested at "/api/v1/integrations".
[[nodiscard]] api::Router router();
}  // namespace routes::integrations
namespace routes::integration_drafts {
// Returns the router nested at "/api/v1/integrations/drafts".
[[nodiscard]] api::Router router();
}  // namespace routes::integration_drafts
namespace routes::mobile_capture {
// Returns the router nested at "/api/v1/mobile-capture". One route: POST at the prefix itself:
// routes::mobile_capture::upload.
[[nodiscard]] api::Router router();
}  // namespace routes::mobile_capture
namespace routes::bulk_edit {
// Returns the router nested at "/api/v1/bulk-edit".
[[nodiscard]] api::Router router();
}  // namespace routes::bulk_edit
namespace routes::scenarios {
// Returns the router nested at "/api/v1/scenarios".
[[nodiscard]] api::Router router();
}  // namespace routes::scenarios
namespace routes::time_entries {
// Returns the router nested at "/api/v1/time-entries".
[[nodiscard]] api::Router router();
}  // namespace routes::time_entries
namespace routes::workbench {
// Returns the router nested at "/api/v1/workbench".
[[nodiscard]] api::Router router();
}  // namespace routes::workbench
namespace routes::integrity {
// Returns the router nested at "/api/v1/integrity".
[[nodiscard]] api::Router router();
}  // namespace routes::integrity
namespace routes::number_control {
// Returns the router nested at "/api/v1/number-control".
[[nodiscard]] api::Router router();
}  // namespace routes::number_control
namespace routes::analysis {
// Returns the router nested at "/api/v1/analysis".
[[nodiscard]] api::Router router();
}  // namespace routes::analysis
namespace routes::custom_reports {
// Returns the router nested at "/api/v1/custom-reports".
[[nodiscard]] api::Router router();
}  // namespace routes::custom_reports
namespace routes::approvals {
// Returns the router nested at "/api/v1/approvals".
[[nodiscard]] api::Router router();
}  // namespace routes::approvals
namespace routes::groups {
// Returns the router nested at "/api/v1/groups".
[[nodiscard]] api::Router router();
}  // namespace routes::groups
namespace routes::client_portal {
// Returns the router nested at "/api/v1/client".
[[nodiscard]] api::Router router();
}  // namespace routes::client_portal
namespace routes::questions {
// Returns the router nested at "/api/v1".
[[nodiscard]] api::Router router();
}  // namespace routes::questions
namespace routes::monitor {
// Returns the router nested at "/api/v1/monitor". One route: GET "/status": routes::monitor::status.
[[nodiscard]] api::Router router();
}  // namespace routes::monitor
namespace routes::kor {
// Returns the router nested at "/api/v1/kor".
[[nodiscard]] api::Router router();
}  // namespace routes::kor
namespace routes::bank_rules {
// Returns the router nested at "/api/v1/bank/match-rules".
[[nodiscard]] api::Router router();
}  // namespace routes::bank_rules
namespace routes::peppol {
// Returns the router nested at "/api/v1/peppol". One route: POST "/upload": routes::peppol::upload.
[[nodiscard]] api::Router router();
}  // namespace routes::peppol
namespace routes::budgets {
// Returns the router nested at "/api/v1/budgets".
[[nodiscard]] api::Router router();
}  // namespace routes::budgets
namespace routes::demo {
// Returns the router nested at "/api/v1/demo". One route: POST "/seed": routes::demo::seed.
[[nodiscard]] api::Router router();
}  // namespace routes::demo
namespace routes::auth {
// Returns the router nested at "/api/v1/auth".
[[nodiscard]] api::Router router();
}  // namespace routes::auth

namespace api {

// One row of the route table: the prefix and the function that builds the router nested there.
struct RouteTableRow {
    std::string_view prefix;
    Router (*build)();
};

// Returns the 53 rows of the route table in their order; static storage.
[[nodiscard]] std::span<const RouteTableRow> route_table();

// Returns the route table: every module router nested at its prefix, in table order.
[[nodiscard]] Router build_route_table();

}  // namespace api
