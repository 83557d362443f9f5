#pragma once
// The small-business scheme (KOR) under "/api/v1/kor": its status against the year's booked
// turnover, and entering and leaving it. The router is nested by module.cpp.
// Handlers run on worker threads and keep no state.

#include <cstdint>
#include <optional>
#include <string>

#include "core/decimal.hpp"
#include "http/lib.hpp"
#include "json/query.hpp"
#include "json/record.hpp"

namespace vat {

// Body of entering the scheme; every field optional.
struct EnableBody {
    std::optional<std::string> start_date;
    std::optional<std::string> threshold;
};
constexpr auto describe(json::Tag<EnableBody>) {
    using R = EnableBody;
    return json::record<R>("EnableBody", json::optional("start_date", &R::start_date),
                           json::optional("threshold", &R::threshold));
}

// Body of leaving the scheme; the reason goes into the audit row.
struct DisableBody {
    std::optional<std::string> reason;
    std::optional<std::string> end_date;
};
constexpr auto describe(json::Tag<DisableBody>) {
    using R = DisableBody;
    return json::record<R>(
        "DisableBody", json::optional("reason", &R::reason),
        json::optional("end_date", &R::end_date).noted("the scheme's last day, \"YYYY-MM-DD\"; today when left out"));
}

// The scheme's status of one year; `start_date` null when not set.
struct KorStatus {
    bool enabled = false;
    std::optional<std::string> start_date;
    core::Decimal threshold;
    std::int32_t year = 0;
    core::Decimal ytd_revenue;
    core::Decimal pct_of_threshold;
    core::Decimal remaining;
    std::string warning_level;
};
constexpr auto describe(json::Tag<KorStatus>) {
    using R = KorStatus;
    return json::record<R>(
        "KorStatus", json::required("enabled", &R::enabled), json::optional("start_date", &R::start_date),
        json::required("threshold", &R::threshold), json::required("year", &R::year),
        json::required("ytd_revenue", &R::ytd_revenue), json::required("pct_of_threshold", &R::pct_of_threshold),
        json::required("remaining", &R::remaining), json::required("warning_level", &R::warning_level));
}

// {"status": "enabled", "start_date": ..., "threshold": ...}; the threshold as the status reads it.
struct KorEnabled {
    std::string status = "enabled";
    std::string start_date;
    core::Decimal threshold;
};
constexpr auto describe(json::Tag<KorEnabled>) {
    using R = KorEnabled;
    return json::record<R>("KorEnabled", json::required("status", &R::status),
                           json::required("start_date", &R::start_date), json::required("threshold", &R::threshold));
}

}  // namespace vat

namespace routes::kor {

// GET "/status": the scheme's settings and the year's turnover against the threshold.
[[nodiscard]] api::HandlerResult status(api::Context& ctx, api::Query<json::OptionalYearQuery> query);
// POST "/enable": needs "admin.settings"; writes the three settings and an audit row.
[[nodiscard]] api::HandlerResult enable(api::Context& ctx, api::Json<::vat::EnableBody> body);
// POST "/disable": needs "admin.settings"; switches the scheme off and writes an audit row.
[[nodiscard]] api::HandlerResult disable(api::Context& ctx, api::Json<::vat::DisableBody> body);

// Returns the router the module nests at "/api/v1/kor".
[[nodiscard]] api::Router router();

}  // namespace routes::kor
