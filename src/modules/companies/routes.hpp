#pragma once
// The routes of the companies module: companies under "/api/v1/companies" (list, creation,
// details, workflow status, dashboard, purge and the database downloads), what-if scenarios
// under "/api/v1/scenarios" and the demo seed under "/api/v1/demo". The three routers are
// nested by module.cpp. Handlers run on worker threads; they keep no state.

#include "http/lib.hpp"
#include "modules/companies/records.hpp"

namespace routes::company {

// GET "/": the companies the caller may see (real ones first, then scenarios), {"items": [...]}.
[[nodiscard]] api::HandlerResult list_companies(api::Context& ctx);
// POST "/": creates a company with its system groups and the periods of this year ("admin.companies").
[[nodiscard]] api::HandlerResult create_company(api::Context& ctx, api::Json<companies::CreateCompanyBody> body);
// GET "/:id": master data and chamber-of-commerce number of the path's company, judged by the route.
[[nodiscard]] api::HandlerResult get_company(api::Context& ctx);
// PUT "/:id": a partial change of master data ("admin.companies").
[[nodiscard]] api::HandlerResult update_company(api::Context& ctx, api::Json<companies::UpdateCompanyBody> body);
// PUT "/:id/workflow": sets the workflow status and note of the path's company, after the company
// rule and "booking.review" there.
[[nodiscard]] api::HandlerResult set_workflow_status(api::Context& ctx, api::Json<companies::WorkflowBody> body);
// GET "/dashboard": review counts, minutes this month, VAT deadline and status per visible company.
[[nodiscard]] api::HandlerResult dashboard(api::Context& ctx);
// POST "/purge?company_id=..&confirm=YES": removes a company and all its rows ("admin.companies").
[[nodiscard]] api::HandlerResult purge(api::Context& ctx, api::Query<companies::PurgeQuery> query);
// GET "/backup": a consistent copy of the database file ("admin.settings").
[[nodiscard]] api::HandlerResult backup(api::Context& ctx);
// GET "/backup-sql": the SQL dump of the whole database ("admin.settings").
[[nodiscard]] api::HandlerResult backup_sql(api::Context& ctx);

// Returns the router the module nests at "/api/v1/companies".
[[nodiscard]] api::Router router();

}  // namespace routes::company

namespace routes::scenarios {

// GET "/": the scenarios of the company `parent_company_id` names (judged by the route), newest
// first (a bare JSON array).
[[nodiscard]] api::HandlerResult list_scenarios(api::Context& ctx);
// POST "/": copies the financial state of the body's company, where the route judged
// "booking.create", into a new scenario company.
[[nodiscard]] api::HandlerResult create_scenario(api::Context& ctx, api::Json<companies::CreateScenarioBody> body);
// DELETE "/:id": removes a scenario and all its rows ("booking.create" in its stored parent).
[[nodiscard]] api::HandlerResult delete_scenario(api::Context& ctx);
// GET "/:id/compare": the key figures of one fiscal year of the scenario beside its parent's.
[[nodiscard]] api::HandlerResult compare_scenario(api::Context& ctx, api::Query<json::OptionalFiscalYearQuery> query);

// Returns the router the module nests at "/api/v1/scenarios".
[[nodiscard]] api::Router router();

}  // namespace routes::scenarios

namespace routes::demo {

// POST "/seed": writes the demo books into the body's company ("admin.settings"; the route judged
// the company).
[[nodiscard]] api::HandlerResult seed(api::Context& ctx, api::Json<companies::SeedBody> body);

// Returns the router the module nests at "/api/v1/demo".
[[nodiscard]] api::Router router();

}  // namespace routes::demo
