#pragma once
// The budget routes under "/api/v1/budgets": the grid of planned amounts per account and month,
// its comparison with the books, copying a year and the alert mail. Reading needs "report.view",
// writing "report.custom", mailing "report.export". Handlers keep no state but the alert mails'
// rate limit; they run on worker threads.

#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/budgets/records.hpp"

namespace routes::budgets {

// GET "/": the cells of a year, by account id and month.
[[nodiscard]] api::HandlerResult list_budgets(api::Context& ctx, api::Query<json::YearQuery> query);
// POST "/": saves one cell (insert or update); Validation for a month outside 1..12 or an amount
// that is no decimal.
[[nodiscard]] api::HandlerResult upsert_budget(api::Context& ctx, api::Json<::budgets::UpsertBody> body);
// POST "/bulk": saves many cells in one transaction, all or nothing.
[[nodiscard]] api::HandlerResult bulk_save(api::Context& ctx, api::Json<::budgets::BulkBody> body);
// DELETE "/delete": removes one cell; answers "deleted" whether or not it existed.
[[nodiscard]] api::HandlerResult delete_budget(api::Context& ctx, api::Query<::budgets::BudgetDeleteQuery> query);
// GET "/variance": budget against actual per account and month.
[[nodiscard]] api::HandlerResult variance(api::Context& ctx, api::Query<::budgets::BudgetVarianceQuery> query);
// POST "/copy-from": copies a year's cells into another year in one transaction.
[[nodiscard]] api::HandlerResult copy_from(api::Context& ctx, api::Json<::budgets::CopyFromBody> body);
// POST "/send-alerts": the over-budget accounts, answered (dry run) or mailed.
[[nodiscard]] api::HandlerResult send_alerts(api::Context& ctx, api::Json<::budgets::AlertParams> body);

// Returns the router the module nests at "/api/v1/budgets".
[[nodiscard]] api::Router router();

}  // namespace routes::budgets
