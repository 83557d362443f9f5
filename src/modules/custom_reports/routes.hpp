#pragma once
// The saved reports of the report builder under "/api/v1/custom-reports": list, read, create,
// change and delete them, run one, preview an unsaved configuration and the dashboard's runs.
// A private report is its creator's alone; a shared one is seen by the company and changed by
// its owner only. Reading and running need "report.view", writing "report.custom".

#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/custom_reports/records.hpp"

namespace routes::custom_reports {

// GET "/list": the reports the caller may see, newest change first.
[[nodiscard]] api::HandlerResult list_reports(api::Context& ctx);
// POST "/create": stores a report owned by the session's user; {"id", "status": "created"}.
[[nodiscard]] api::HandlerResult create_report(api::Context& ctx, api::Json<::custom_reports::CreatePayload> body);
// GET "/get": one report with its configuration; NotFound "SavedReport" when not visible.
[[nodiscard]] api::HandlerResult get_report(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// POST "/update": changes the given fields of a report the caller owns; {"status": "updated"}.
[[nodiscard]] api::HandlerResult update_report(api::Context& ctx, api::Json<::custom_reports::UpdatePayload> body);
// POST "/delete": deletes a report the caller owns; NotFound "SavedReport" otherwise.
[[nodiscard]] api::HandlerResult delete_report(api::Context& ctx, api::Json<::custom_reports::IdPayload> body);
// POST "/run": runs a visible report, optionally over another date range.
[[nodiscard]] api::HandlerResult run_report(api::Context& ctx, api::Json<::custom_reports::RunPayload> body);
// POST "/preview": runs a configuration without storing it.
[[nodiscard]] api::HandlerResult preview_report(api::Context& ctx, api::Json<::custom_reports::PreviewPayload> body);
// GET "/dashboard": runs every pinned report the caller may see.
[[nodiscard]] api::HandlerResult dashboard(api::Context& ctx);
// GET "/dashboard-data": runs the visible reports named in `ids`, in that order.
[[nodiscard]] api::HandlerResult dashboard_data(api::Context& ctx,
                                                api::Query<::custom_reports::DashboardDataQuery> query);

// Returns the router the module nests at "/api/v1/custom-reports".
[[nodiscard]] api::Router router();

}  // namespace routes::custom_reports
