#pragma once
// The routes under "/api/v1/periods": the fiscal periods of a year, their generation from the
// company's start month, and the close of one period with its two notifications. The router is
// nested by module.cpp. Handlers keep no state; none reads a body.

#include <cstdint>
#include <optional>
#include <string>

#include "http/lib.hpp"
#include "json/record.hpp"

namespace routes::periods {

// Query of the three routes: year (absent: the company's fiscal year that holds today) and, for
// the close only, the period (absent 1).
struct PeriodsQuery {
    std::optional<std::int32_t> year;
    std::optional<std::uint8_t> period;
};
constexpr auto describe(json::Tag<PeriodsQuery>) {
    using R = PeriodsQuery;
    return json::record<R>(
        "PeriodsQuery",
        json::optional("year", &R::year).noted("the fiscal year; left out: the company's fiscal year that holds today"),
        json::optional("period", &R::period).noted("the close only: the one period closed; left out: 1"));
}

// GET "": the year's periods ascending by number, as a bare array; never creates any.
[[nodiscard]] api::HandlerResult list(api::Context& ctx, api::Query<PeriodsQuery> query);
// POST "": creates the year's missing periods; {"status": "created", "year": Y}.
[[nodiscard]] api::HandlerResult generate(api::Context& ctx, api::Query<PeriodsQuery> query);
// POST "/close": closes one period (creating the year's periods first when it has no row) and
// runs the two notifications; {"status": "closed", "year", "period", "email_status",
// "budget_alert_status"}. A period that has no row even then is Validation "error.invalid_period".
[[nodiscard]] api::HandlerResult close(api::Context& ctx, api::Query<PeriodsQuery> query);

// Returns the router the module nests at "/api/v1/periods".
[[nodiscard]] api::Router router();

}  // namespace routes::periods
