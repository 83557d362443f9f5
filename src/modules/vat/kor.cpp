/*
 * Answers where a company stands against the turnover threshold of the small-business scheme, and
 * switches the scheme on and off. The scheme's state is kept as settings per company: enable and
 * disable write them, and status reads them back and has vat::rules turn the year's booked debit
 * and credit into figures. Both writing handlers check dates and threshold before the first write
 * and add the audit entry after the last, so a refused request changes nothing and a failed write
 * leaves no entry.
 */
#include "modules/vat/kor.hpp"

#include <utility>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "json/encode.hpp"
#include "modules/vat/public/kor_scheme.hpp"
#include "modules/vat/rules.hpp"
#include "modules/vat/store.hpp"
#include "shared/audit_chain.hpp"
#include "shared/records.hpp"
#include "shared/settings.hpp"

namespace {

// status dereferences the parsed form of this text without a test, so it must stay one that
// Decimal::parse accepts.
constexpr std::string_view default_threshold = "20000.00";
constexpr std::string_view settings_key = "admin.settings";

}  // namespace

namespace routes::kor {

api::HandlerResult status(api::Context& ctx, api::Query<json::OptionalYearQuery> query) {
    const std::string& company = ctx.company_id();
    auto& pool = ctx.pool();
    auto scheme = ::vat::kor::read_scheme(pool, company);
    const bool enabled = scheme.enabled;
    std::string start_date = std::move(scheme.start_date);
    const std::string threshold_text = storage_sqlite::get_setting(pool, company, "kor_threshold", default_threshold);
    // A stored threshold that does not parse gives way to the default here instead of failing the
    // request.
    const core::Decimal threshold =
        core::Decimal::parse(threshold_text).value_or(*core::Decimal::parse(default_threshold));
    // A calendar year, as the law counts the threshold.
    const std::int32_t year = query->year.value_or(core::clock::today_utc().year());

    auto turnover = ::vat::store::kor_turnover_of_calendar_year(pool, company, year);
    if (!turnover) return std::unexpected(std::move(turnover.error()));
    auto computed = ::vat::rules::kor_figures(turnover->debit, turnover->credit, threshold, enabled);
    if (!computed) return std::unexpected(std::move(computed.error()));
    const auto& figures = *computed;

    ::vat::KorStatus answer;
    answer.enabled = enabled;
    // A start date that was never set reads as an empty text, which must not reach the answer as
    // if it were a date.
    if (!start_date.empty()) answer.start_date = std::move(start_date);
    answer.threshold = threshold;
    answer.year = year;
    answer.ytd_revenue = figures.turnover;
    answer.pct_of_threshold = figures.percentage;
    answer.remaining = figures.remaining;
    answer.warning_level = figures.warning_level;
    return api::record_response(answer);
}

api::HandlerResult enable(api::Context& ctx, api::Json<::vat::EnableBody> body) {
    const std::string& company = ctx.company_id();  // "admin.settings" judged there by the route
    const std::string start_date = body->start_date.value_or(core::clock::today_utc().to_string());
    // The parse only checks the date: the setting keeps the text as it was sent, whereas disable
    // stores the parsed date written back by to_string.
    if (!core::Date::parse(start_date)) return std::unexpected(core::DomainError::validation("error.kor.invalid_date"));
    const std::string threshold = body->threshold.value_or(std::string(default_threshold));
    const auto threshold_value = core::Decimal::parse(threshold);
    if (!threshold_value) return std::unexpected(core::DomainError::validation("error.kor.invalid_threshold"));
    auto& pool = ctx.pool();
    // The pairs hold views into start_date and threshold, so those strings have to outlive the
    // loop.
    for (const auto& [key, value] : {std::pair<std::string_view, std::string_view>{"kor_enabled", "true"},
                                     {"kor_start_date", start_date},
                                     {"kor_threshold", threshold}}) {
        if (auto written = ::vat::store::set_setting(pool, company, key, value); !written) {
            return std::unexpected(storage_error_from_db(written.error()));
        }
    }
    const auto user = permissions::check::session_user(ctx);
    const std::string details = "start=" + start_date + " threshold=" + threshold;
    audit_chain::append_entry_with_user(pool, company, api::as_view(user), "kor_enable", "settings", "kor", details);
    // The answer carries the parsed threshold, while the setting and the audit entry carry its
    // text.
    return api::record_response(::vat::KorEnabled{"enabled", start_date, *threshold_value});
}

api::HandlerResult disable(api::Context& ctx, api::Json<::vat::DisableBody> body) {
    const std::string& company = ctx.company_id();  // "admin.settings" judged there by the route
    // Left out means today in UTC; a date that was sent but does not parse leaves `end` empty and
    // is refused below.
    const auto end = body->end_date ? core::Date::parse(*body->end_date) : core::clock::today_utc();
    if (!end) return std::unexpected(core::DomainError::validation("error.kor.invalid_date"));
    const std::string end_date = end->to_string();
    auto& pool = ctx.pool();
    // The last day first: the periods up to it stay covered, so were the switch itself to fail,
    // the scheme would still end there.
    for (const auto& [key, value] :
         {std::pair<std::string_view, std::string_view>{"kor_end_date", end_date}, {"kor_enabled", "false"}}) {
        if (auto written = ::vat::store::set_setting(pool, company, key, value); !written) {
            return std::unexpected(storage_error_from_db(written.error()));
        }
    }
    const auto user = permissions::check::session_user(ctx);
    audit_chain::append_entry_with_user(pool, company, api::as_view(user), "kor_disable", "settings", "kor",
                                        api::as_view(body->reason));
    return api::status_response("disabled");
}

}  // namespace routes::kor

// Defined by its qualified name outside the namespace block, which is why `status`, `enable` and
// `disable` are still found unqualified in the body. For the two POST routes the company is taken
// from the request body, and the handlers then find it in ctx.company_id().
api::Router routes::kor::router() {
    api::Router r;
    r.get("/status", &status)
        .describe(
            "The small-business scheme (KOR) setting and a calendar year's turnover (the law counts the threshold per "
            "calendar year, whatever the fiscal year) measured against its threshold.")
        .answers<::vat::KorStatus>();
    r.post("/enable", &enable)
        .needs(settings_key)
        .company_from(api::in_body())
        .describe("Turns the small-business scheme (KOR) on from a start date with a turnover threshold.")
        .answers<::vat::KorEnabled>();
    r.post("/disable", &disable)
        .needs(settings_key)
        .company_from(api::in_body())
        .describe(
            "Turns the small-business scheme (KOR) off after its last day (`end_date`, today when left out), noting "
            "the reason in the audit log, and answers `{\"status\": \"disabled\"}`. The return periods up to that "
            "day need no return; the first due is the one holding the day after.");
    return r;
}
