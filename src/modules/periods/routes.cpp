#include "modules/periods/routes.hpp"

#include <utility>

#include "core/clock.hpp"
#include "modules/email/public/monthly_pl.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/wire/records_json.hpp"
#include "modules/periods/close_mail.hpp"
#include "shared/records_json.hpp"
#include "shared/settings.hpp"

namespace routes::periods {

namespace {

struct GenerateAnswer {
    std::string status;
    std::int32_t year = 0;
};
constexpr auto describe(json::Tag<GenerateAnswer>) {
    using R = GenerateAnswer;
    return json::record<R>("GenerateAnswer", json::required("status", &R::status), json::required("year", &R::year));
}

struct CloseAnswer {
    std::string status;
    std::int32_t year = 0;
    std::uint8_t period = 0;
    std::optional<std::string> email_status;
    std::optional<std::string> budget_alert_status;
};
constexpr auto describe(json::Tag<CloseAnswer>) {
    using R = CloseAnswer;
    return json::record<R>("CloseAnswer", json::required("status", &R::status), json::required("year", &R::year),
                           json::required("period", &R::period), json::optional("email_status", &R::email_status),
                           json::optional("budget_alert_status", &R::budget_alert_status));
}

// The requested year, else the company's fiscal year that holds today's date.
std::int32_t year_of(api::Context& ctx, const PeriodsQuery& query) {
    if (query.year) return *query.year;
    return ::periods::current_fiscal_year(ctx.pool(), ctx.company_id(), core::clock::today_local());
}

}  // namespace

api::HandlerResult list(api::Context& ctx, api::Query<PeriodsQuery> query) {
    const ::ledger::PeriodRepository repository(ctx.state().pool);
    auto periods = repository.list_periods(ctx.company_id(), year_of(ctx, *query));
    if (!periods) return std::unexpected(std::move(periods.error()));
    return api::record_response(*periods);
}

api::HandlerResult generate(api::Context& ctx, api::Query<PeriodsQuery> query) {
    const ::ledger::PeriodRepository repository(ctx.state().pool);
    const std::int32_t year = year_of(ctx, *query);
    if (auto made = repository.ensure_fiscal_periods(ctx.company_id(), year); !made) {
        return std::unexpected(std::move(made.error()));
    }
    return api::record_response(GenerateAnswer{"created", year});
}

api::HandlerResult close(api::Context& ctx, api::Query<PeriodsQuery> query) {
    const std::string& company = ctx.company_id();
    const std::int32_t year = year_of(ctx, *query);
    const std::uint8_t period = query->period.value_or(1);

    if (auto closed = ::ledger::close_period(ctx.pool(), company, year, period); !closed) {
        return std::unexpected(std::move(closed.error()));
    }

    CloseAnswer answer{"closed", year, period, std::nullopt, std::nullopt};
    const routes::email::Sender send = &routes::email::send_mail;
    const bool in_year = period >= 1 && period <= 12;
    if (in_year && storage_sqlite::get_setting(ctx.pool(), company, "email_on_period_close", "false") == "true") {
        auto sent = routes::email::send_monthly_pl_mail(ctx.pool(), company, year, period, std::nullopt, send);
        answer.email_status = sent ? "sent to " + *sent : "failed: " + sent.error().to_string();
    }
    if (in_year && storage_sqlite::get_setting(ctx.pool(), company, "budget_alert_enabled", "false") == "true") {
        answer.budget_alert_status = ::periods::run_budget_alert(ctx.pool(), company, year, period, send);
    }
    return api::record_response(answer);
}

}  // namespace routes::periods

api::Router routes::periods::router() {
    api::Router r;
    r.get("/", &list)
        .describe("The year's periods with their status, by number; makes none.")
        .answers<std::vector<::ledger::FiscalPeriod>>();
    r.post("/", &generate)
        .needs("ledger.manage")
        .describe("Makes the year's missing periods, one a month.")
        .answers<GenerateAnswer>();
    r.post("/close", &close)
        .needs("ledger.manage")
        .describe("Closes one period of the year: no booking may be dated in it afterwards.")
        .answers<CloseAnswer>();
    return r;
}
