#pragma once
// The routes under "/api/v1/yearend": the year-end close, its reopen, the status of every
// booked year and the year-end checklist. The router is nested by module.cpp.
// Handlers keep no state; the close and reopen serialise per company and year themselves.

#include <cstdint>
#include <optional>
#include <string>

#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/yearend/checklist.hpp"

namespace routes::yearend {

// Query of the close and the reopen; the two flags are false when absent.
struct YearEndCloseQuery {
    std::optional<std::string> result_account_id;
    std::optional<std::string> capital_account_id;
    std::optional<bool> skip_opening_balance;
    std::optional<bool> confirm_filed;
};
constexpr auto describe(json::Tag<YearEndCloseQuery>) {
    using R = YearEndCloseQuery;
    return json::record<R>("YearEndCloseQuery",
                           json::optional("result_account_id", &R::result_account_id)
                               .noted("the account the year's result is booked from; left out: the setting "
                                      "`result_account` (99998)"),
                           json::optional("capital_account_id", &R::capital_account_id)
                               .noted("the equity account it is booked to; left out: the setting `capital_account` "
                                      "(99997)"),
                           json::optional("skip_opening_balance", &R::skip_opening_balance)
                               .noted("close only: true books no opening balance in the next year; default false"),
                           json::optional("confirm_filed", &R::confirm_filed)
                               .noted("reopen only: true reopens a year whose VAT returns are filed; default false"));
}

// The ":year" of the path, a signed 32-bit integer.
using PathYear = api::PathInteger<"year", std::int32_t>;

// POST "/:year/close": closes the year (see yearend::close_year); the outcome object.
[[nodiscard]] api::HandlerResult close_year(api::Context& ctx, api::Query<YearEndCloseQuery> query, PathYear year);
// POST "/:year/reopen": holders of "booking.delete" in company "default"; "already_open",
// "confirm_required" or "reopened".
[[nodiscard]] api::HandlerResult reopen_year(api::Context& ctx, api::Query<YearEndCloseQuery> query, PathYear year);
// GET "/status": {"years": [...]} for every year with a transaction, ascending.
[[nodiscard]] api::HandlerResult year_status(api::Context& ctx);
// GET "/:year/checklist": the nine steps with stored and automatic parts.
[[nodiscard]] api::HandlerResult get_checklist(api::Context& ctx, PathYear year);
// PUT "/:year/checklist/:step_key": updates one step from the body; the stored step.
[[nodiscard]] api::HandlerResult update_checklist_step(api::Context& ctx, PathYear year,
                                                       api::Json<::yearend::ChecklistStepBody> body);

// Returns the router the module nests at "/api/v1/yearend".
[[nodiscard]] api::Router router();

}  // namespace routes::yearend
