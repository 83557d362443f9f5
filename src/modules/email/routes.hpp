#pragma once
// The routes under "/api/v1/email": the monthly profit-and-loss mail and the weekly summary sent
// on request. The router is nested by module.cpp. Handlers keep no state.

#include <cstdint>
#include <optional>
#include <string>

#include "http/lib.hpp"
#include "json/record.hpp"

namespace routes::email {

// Body of POST /send-monthly-pl (its `company_id` is the route's company): fiscal year, period
// and an optional recipient (empty counts as absent).
struct SendMonthlyPlBody {
    std::int32_t year = 0;
    std::uint8_t month = 0;
    std::optional<std::string> to;
};
constexpr auto describe(json::Tag<SendMonthlyPlBody>) {
    using R = SendMonthlyPlBody;
    return json::record<R>("SendMonthlyPlBody", json::required("year", &R::year), json::required("month", &R::month),
                           json::optional("to", &R::to).omissible());
}

// Body of POST /send-weekly-summary (its `company_id` is the route's company): an optional recipient.
struct SendWeeklySummaryBody {
    std::optional<std::string> to;
};
constexpr auto describe(json::Tag<SendWeeklySummaryBody>) {
    using R = SendWeeklySummaryBody;
    return json::record<R>("SendWeeklySummaryBody", json::optional("to", &R::to).omissible());
}

// POST /send-monthly-pl: {"status": "sent", "to"}. A named recipient needs "report.export" in
// the company; month outside 1-12 and no recipient at all are Validation errors (400), and so is
// an installation without a mail server ("error.email.not_configured"); any other failed query
// or send is Storage "Email failed: ...".
[[nodiscard]] api::HandlerResult send_monthly_pl(api::Context& ctx, api::Json<SendMonthlyPlBody> body);

// POST /send-weekly-summary: {"status": "sent", "to"}; recipient rules as send_monthly_pl,
// "error.weekly_summary.no_recipient" and "error.email.not_configured" Validation errors.
[[nodiscard]] api::HandlerResult send_weekly_summary_handler(api::Context& ctx, api::Json<SendWeeklySummaryBody> body);

// Returns the router the module nests at "/api/v1/email".
[[nodiscard]] api::Router router();

}  // namespace routes::email
