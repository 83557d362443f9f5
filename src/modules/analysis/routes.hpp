#pragma once
// The routes of the analysis module: dimensions, their values and the tags of transaction lines
// under "/api/v1/analysis", and time entries under "/api/v1/time-entries". Both routers are
// nested by module.cpp. Handlers run on worker threads; they keep no state.

#include "http/lib.hpp"
#include "modules/analysis/records.hpp"

namespace routes::analysis {

// GET "/dimensions": every dimension of the company, active or not.
[[nodiscard]] api::HandlerResult list_dimensions(api::Context& ctx);
// POST "/dimensions": a new dimension ("analysis.manage"); {"id", "status": "created"}.
[[nodiscard]] api::HandlerResult create_dimension(api::Context& ctx, api::Json<::analysis::DimensionPayload> body);
// POST "/dimensions/update": changes the named fields ("analysis.manage"); an unknown id changes nothing.
[[nodiscard]] api::HandlerResult update_dimension(api::Context& ctx,
                                                  api::Json<::analysis::UpdateDimensionPayload> body);
// POST "/dimensions/delete": removes a dimension with its values ("analysis.manage"); refused
// while a tag names it or one of its values; NotFound "AnalysisDimension".
[[nodiscard]] api::HandlerResult delete_dimension(api::Context& ctx, api::Json<::analysis::IdPayload> body);

// GET "/values": the company's values by code, of one dimension or of all.
[[nodiscard]] api::HandlerResult list_values(api::Context& ctx, api::Query<::analysis::DimensionValuesQuery> query);
// POST "/values": a new value ("analysis.manage"); {"id", "status": "created"}.
[[nodiscard]] api::HandlerResult create_value(api::Context& ctx, api::Json<::analysis::ValuePayload> body);
// POST "/values/update": changes the named fields ("analysis.manage"); an unknown id changes nothing.
[[nodiscard]] api::HandlerResult update_value(api::Context& ctx, api::Json<::analysis::UpdateValuePayload> body);
// POST "/values/delete": removes an untagged value ("analysis.manage"); "error.analysis.value.in_use"
// while tagged; NotFound "AnalysisValue".
[[nodiscard]] api::HandlerResult delete_value(api::Context& ctx, api::Json<::analysis::IdPayload> body);
// GET "/usage": how many transactions and lines carry a value; 0 and 0 for an unknown one.
[[nodiscard]] api::HandlerResult value_usage(api::Context& ctx, api::Query<::analysis::ValueUsageQuery> query);

// GET "/lines": the tags of one line.
[[nodiscard]] api::HandlerResult list_line_tags(api::Context& ctx, api::Query<::analysis::LineTagsQuery> query);
// GET "/lines/by-transaction": the tags of all lines of a transaction.
[[nodiscard]] api::HandlerResult list_transaction_tags(api::Context& ctx,
                                                       api::Query<::analysis::TransactionTagsQuery> query);
// POST "/lines/tag": sets one line's value in a dimension ("analysis.manage").
[[nodiscard]] api::HandlerResult tag_line(api::Context& ctx, api::Json<::analysis::TagPayload> body);
// POST "/lines/tag-batch": sets many tags, all or none ("analysis.manage").
[[nodiscard]] api::HandlerResult tag_batch(api::Context& ctx, api::Json<::analysis::TagBatchPayload> body);
// POST "/lines/untag": removes one tag, missing or not ("analysis.manage").
[[nodiscard]] api::HandlerResult untag_line(api::Context& ctx, api::Json<::analysis::UntagPayload> body);

// Returns the router the module nests at "/api/v1/analysis".
[[nodiscard]] api::Router router();

}  // namespace routes::analysis

namespace routes::time_entries {

// GET "/": the company's entries, newest first, with the recommended actions.
[[nodiscard]] api::HandlerResult list_entries(api::Context& ctx, api::Query<::analysis::TimeEntriesQuery> query);
// POST "/": records an entry for the session's user (none for an API key).
[[nodiscard]] api::HandlerResult create_entry(api::Context& ctx, api::Json<::analysis::CreateEntryBody> body);
// GET "/summary": minutes and entries per action within the date bounds.
[[nodiscard]] api::HandlerResult summary(api::Context& ctx, api::Query<::analysis::TimeEntriesQuery> query);
// DELETE "/:id": removes an entry of its own user, or any entry for a holder of "analysis.manage".
[[nodiscard]] api::HandlerResult delete_entry(api::Context& ctx, api::PathId id);

// Returns the router the module nests at "/api/v1/time-entries".
[[nodiscard]] api::Router router();

}  // namespace routes::time_entries
