/*
 * Builds a company's list of waiting work afresh for each request. collect asks the bank, mailbox,
 * ledger and VAT modules for counts and dates, adds an item for each condition that holds, and has
 * sort_items put them in order; list turns the result into JSON. A source that cannot be read
 * costs its own item and not the whole answer.
 */
#include "modules/collaboration/action_items.hpp"

#include <algorithm>
#include <utility>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "json/query.hpp"
#include "modules/bank/public/staging_counts.hpp"
#include "modules/collaboration/anomalies.hpp"
#include "modules/ledger/public/attention.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/mailbox/public/inbox_counts.hpp"
#include "modules/vat/public/filing.hpp"
#include "modules/vat/public/kor_scheme.hpp"

namespace routes::action_items {

namespace {

using Json = nlohmann::ordered_json;

// A lower rank sorts earlier; "info" and any unknown severity share the last one.
int severity_rank(std::string_view severity) {
    if (severity == "urgent") return 0;
    if (severity == "attention") return 1;
    return 2;
}

// The count goes in twice: as the item's own number, which sort_items compares, and as a parameter
// for the title text.
ActionItem counted(std::string type, std::string severity, std::int64_t count, std::string url, bool expandable) {
    return ActionItem{std::move(type), std::move(severity), count, Json{{"count", count}}, std::move(url), expandable};
}

// A failed read becomes 0, which the callers' tests treat as nothing to report.
template <class Result>
std::int64_t or_zero(const Result& result) {
    return result ? *result : 0;
}

struct Today {
    std::int64_t year = 0;
    std::int64_t month = 0;
    core::Date date;
};

Today local_today() {
    const core::Date date = core::clock::today_local();
    return Today{date.year(), date.month(), date};
}

std::vector<ActionItem> collect(sqlite::Pool& pool, const std::string& company) {
    // Today is read once, so that every check below works from the same day even when midnight
    // passes meanwhile.
    const Today today = local_today();
    // The years before the one under way are the fiscal years before the one holding today.
    const auto place = ledger::periods::period_holding(pool, company, today.date);
    // Without a period that holds today, the calendar year stands in for the fiscal year.
    const std::int64_t last_fiscal_year = (place ? place->fiscal_year : today.year) - 1;
    std::vector<ActionItem> items;
    if (const auto n = or_zero(bank::staging_counts::unbooked(pool, company)); n > 0) {
        items.push_back(counted("bank_staging", "attention", n, "/bank.html", true));
    }
    if (const auto n = or_zero(mailbox::inbox_counts::in_status(pool, company, "pending", false)); n > 0) {
        items.push_back(counted("mailbox", "attention", n, "/mailbox.html", true));
    }
    if (const auto n = or_zero(ledger::attention::bookings_in_question(pool, company)); n > 0) {
        items.push_back(counted("review", "attention", n, "/boekingen.html", false));
    }
    if (auto anomalies = anomalies::collect_anomalies(pool, company, anomalies::window_start_year(pool, company));
        anomalies && !anomalies->empty()) {
        items.push_back(counted("anomaly_check", "attention", static_cast<std::int64_t>(anomalies->size()),
                                "/boekingen.html", true));
    }
    // Open periods are mentioned only to a company that has closed at least one; the year check
    // below has the same condition for closed years.
    if (auto closed = ledger::attention::closed_periods(pool, company); closed && *closed >= 1) {
        if (const auto n = or_zero(ledger::attention::overdue_open_periods(pool, company, last_fiscal_year)); n >= 1) {
            items.push_back(counted("open_periods", "info", n, "/periodes.html", false));
        }
    }
    if (auto closed = ledger::attention::closed_years(pool, company); closed && *closed >= 1) {
        // Two layers are tested: whether the read succeeded, and whether there is such a year at
        // all.
        if (auto year = ledger::attention::first_unclosed_booked_year(pool, company, last_fiscal_year); year && *year) {
            items.push_back(ActionItem{"year_not_closed", "urgent", std::nullopt, Json{{"year", **year}},
                                       "/jaarafsluiting.html", false});
        }
    }
    // Returns due, in the company's frequency: last year's final month or quarter until the return
    // after it is due (February, April), then this year's ended ones. They are the law's calendar
    // periods, the bookings dated in them counted whatever the fiscal year; one counts as filed
    // when returns on record cover its months in either frequency (a filer who changed at the
    // year's end has last year's periods filed in the other).
    const auto filed = vat::filing::filed_returns(pool, company);
    // When the filed returns cannot be read, quarterly periods are assumed and no period below
    // counts as filed.
    const auto frequency = filed ? filed->frequency : vat::filing::Frequency::Quarterly;
    const bool monthly = frequency == vat::filing::Frequency::Monthly;
    const std::int64_t months_each = monthly ? 1 : 3;
    std::vector<vat::filing::CalendarPeriod> due;
    const auto this_year = static_cast<std::int32_t>(today.year);
    // Monthly filers get last year's final period in January and February (month <= 2), quarterly
    // filers from January to April (month <= 4).
    if (today.month <= months_each + 1) {
        due.push_back(vat::filing::CalendarPeriod{this_year, 1, frequency}.previous());
    }
    // The strict comparison keeps out the period still under way. For a quarterly filer in June, 1
    // * 3 < 6 adds the first quarter but 2 * 3 < 6 fails; in July the second quarter is added too.
    for (std::int64_t number = 1; number * months_each < today.month; ++number) {
        due.push_back({this_year, static_cast<unsigned>(number), frequency});
    }
    const auto scheme = vat::kor::read_scheme(pool, company);
    for (const auto& period : due) {
        const auto first = period.first_day();
        const auto last = period.last_day();
        if (!first || !last) continue;
        // A company in the small-business scheme files no return for the period.
        if (vat::kor::covers(scheme, *first, *last)) continue;
        const auto booked = ledger::attention::bookings_dated_between(pool, company, *first, *last);
        // A period without bookings, or whose bookings cannot be counted, raises no item.
        if (!booked || *booked == 0) continue;
        if (filed && filed->contains(period)) continue;
        const auto deadline = period.deadline();
        // On the deadline day itself the item is still "attention"; it turns "urgent" the day
        // after. A period without a known deadline stays at "attention".
        items.push_back(ActionItem{
            "vat_not_filed", deadline && today.date > *deadline ? "urgent" : "attention", std::nullopt,
            Json{{"year", period.year}, {monthly ? "month" : "quarter", period.number}}, "/ob-aangifte.html", false});
        // The periods run from oldest to newest, so stopping here reports just the oldest unfiled
        // one.
        break;
    }
    if (auto last = ledger::attention::last_bank_booking_date(pool, company); last && *last) {
        if (const auto date = core::Date::parse(**last)) {
            const std::int64_t days = today.date.days_since_epoch() - date->days_since_epoch();
            // A last booking 45 days ago gives no item, one 46 days ago does; a date in the future
            // gives a negative number and no item.
            if (days > 45) {
                items.push_back(ActionItem{"dormant_bank", "info", std::nullopt, Json{{"days", days}, {"date", **last}},
                                           "/bank.html", false});
            }
        }
    }
    sort_items(items);
    return items;
}

api::HandlerResult list(api::Context& ctx) {
    const std::string& company = ctx.company_id();
    // collect reports no errors, so the answer is a 200 even when some source could not be read.
    const auto items = collect(ctx.pool(), company);
    Json answer_items = Json::array();
    for (const auto& item : items) {
        Json object{{"type", item.type}, {"severity", item.severity}};
        // Items without a count, such as "year_not_closed", leave the key out of the answer.
        if (item.count) object["count"] = *item.count;
        object["title_key"] = "action." + item.type + ".title";
        object["title_params"] = item.title_params;
        object["action_url"] = item.action_url;
        object["expandable"] = item.expandable;
        answer_items.push_back(std::move(object));
    }
    // The size is taken before the array is moved into the answer.
    const auto total = answer_items.size();
    return api::Response::json(200, Json{{"items", std::move(answer_items)}, {"total", total}}.dump());
}

}  // namespace

// Orders by severity, then by larger count, with a missing count taken as 0: a mailbox item of 12
// comes before a bank item of 3, and an "attention" VAT item follows both. The sort is stable, so
// ties keep the order in which collect added them.
void sort_items(std::vector<ActionItem>& items) {
    std::stable_sort(items.begin(), items.end(), [](const ActionItem& a, const ActionItem& b) {
        const int rank_a = severity_rank(a.severity);
        const int rank_b = severity_rank(b.severity);
        if (rank_a != rank_b) return rank_a < rank_b;
        return a.count.value_or(0) > b.count.value_or(0);
    });
}

api::Router router() {
    api::Router r;
    r.get("/", &list)
        .describe(
            "Lists what waits for the company's attention (unbooked bank lines, inbox, unfiled VAT, ...), most urgent "
            "first, with their `total`.");
    return r;
}

}  // namespace routes::action_items
