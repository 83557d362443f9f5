/*
 * Answers the financial reports of one company over HTTP. A handler passes the request's pool,
 * company and parsed query to a report function, which settles the fiscal year, reads accounts,
 * lines or sums through `store` and in most reports hands them to `rules` to build the record.
 * Failures travel as values: a step that fails ends the report with its error, apart from the mail
 * count in stats(). The one state that outlives a request is the table of kept trial balances,
 * which the trial balance route reads through and two functions near the end bound and measure.
 */
#include "modules/reports/routes.hpp"

#include <utility>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "json/encode.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/reports/public/kept_reports.hpp"
#include "modules/reports/rules.hpp"
#include "modules/reports/store.hpp"
#include "shared/settings.hpp"

namespace routes::reports {

namespace {

namespace rules = ::reports::rules;
namespace store = ::reports::store;

// The fiscal year asked for, else the one holding `today` in the company's layout: in March 2027
// a year that starts in July is still 2026.
core::DomainResult<std::int32_t> year_or_holding(sqlite::Pool& pool, std::string_view company,
                                                 const std::optional<std::int32_t>& year, core::Date today) {
    // An asked year is taken as it stands, without asking the ledger whether it has such a year;
    // `today` then plays no part.
    if (year) return *year;
    auto place = ledger::periods::period_holding(pool, company, today);
    if (!place) return std::unexpected(std::move(place.error()));
    return place->fiscal_year;
}

// The names of the months a fiscal year's periods cover, period by period: a July year reads
// "jul" to "jun".
std::vector<std::string> period_labels(const ledger::periods::YearDays& days) {
    // The names come in calendar order, January first, which the `month - 1` index below relies
    // on.
    const std::vector<std::string> names = rules::month_labels();
    // A year with another number of periods than there are month names, none included, has no
    // one-to-one match, so it gets the plain calendar names.
    if (days.periods.size() != names.size()) return names;
    std::vector<std::string> labels;
    labels.reserve(names.size());
    for (const auto& period : days.periods) {
        const unsigned month = period.calendar_month();
        // The first period of a July year has month 7 and takes names[6], "jul". A month outside 1
        // to 12 gives "?" instead of reading past the names, and still fills its place, so the
        // later labels stay beside their own periods.
        labels.push_back(month >= 1 && month <= 12 ? names[month - 1] : std::string("?"));
    }
    return labels;
}

// Reads the year's periods and leaves the naming to the overload above. The trend reports call
// this one, and a failing read ends them before they read any figures.
core::DomainResult<std::vector<std::string>> period_labels(sqlite::Pool& pool, std::string_view company,
                                                           std::int32_t year) {
    auto days = ledger::periods::year_days(pool, company, year);
    if (!days) return std::unexpected(std::move(days.error()));
    return period_labels(*days);
}

// The fiscal year a report at a date reads: the one asked for, else the one that holds the date
// (a year starting in July holds the March after it), else this year. Asked at the last day of
// 2025 in 2026, the books of 2025 answer, not an empty 2026.
core::DomainResult<std::int32_t> year_at(sqlite::Pool& pool, std::string_view company, const ReportQuery& query) {
    // The asked year wins over the date, even when the date lies in another year: year 2025 with a
    // date in March 2026 reads the lines of 2025 up to that date.
    if (query.fiscal_year) return *query.fiscal_year;
    // The clock only when no date is asked: reading the local day costs a time-zone lookup.
    return year_or_holding(pool, company, std::nullopt, query.date ? *query.date : core::clock::today_local());
}

// The trial balance, balance sheet, debtors and creditors show the books as they stand at the
// asked date: the year's lines dated after it are left out.
core::DomainResult<store::LineWindow> up_to_date(sqlite::Pool& pool, std::string_view company,
                                                 const ReportQuery& query) {
    auto year = year_at(pool, company, query);
    if (!year) return std::unexpected(std::move(year.error()));
    // The lower bound stays open, so the window starts with the year. Without a date the upper one
    // is open too, and lines dated later than today count as well.
    return store::LineWindow{*year, std::nullopt, query.date};
}

// The account the balance sheet shows the year's result on; a blank setting means the built-in one.
std::string result_account_of(sqlite::Pool& pool, std::string_view company) {
    // The default passed here and the check below cover different cases: the check catches a
    // setting that is stored but holds nothing except blanks. Both places must name the same
    // account.
    std::string account = storage_sqlite::get_setting(pool, company, "result_account", "99998");
    if (core::trim(account).empty()) return "99998";
    return account;
}

// The profit and loss and the key figures cover the asked range; a bound left out leaves that
// side of the year open.
core::DomainResult<store::LineWindow> within_range(sqlite::Pool& pool, std::string_view company,
                                                   const ReportQuery& query) {
    // The year comes from `fiscal_year` or from today, not from `from` and `to`. A caller that
    // wants a range in another year has to name that year as well, as annual_accounts() does
    // before it asks for the profit and loss. `query.date` is not read here.
    auto year = year_or_holding(pool, company, query.fiscal_year, core::clock::today_local());
    if (!year) return std::unexpected(std::move(year.error()));
    return store::LineWindow{*year, query.from, query.to};
}

// Does the work of both debtors() and creditors(). The flag picks the setting that selects the
// accounts, and it goes on to the rules so that they know which side they are adding up.
core::DomainResult<::reports::OpenBalances> open_balances(sqlite::Pool& pool, std::string_view company,
                                                          const ReportQuery& query, bool creditors) {
    // aging() reads the same two settings with the same defaults. A default changed in one place
    // only would make the aging and the open balances cover different accounts.
    const std::string pattern = creditors
                                    ? storage_sqlite::get_setting(pool, company, "creditor_account_pattern", "160%")
                                    : storage_sqlite::get_setting(pool, company, "debtor_account_pattern", "130%");
    auto window = up_to_date(pool, company, query);
    if (!window) return std::unexpected(std::move(window.error()));
    auto lines = store::relation_lines(pool, company, *window, pattern);
    if (!lines) return std::unexpected(std::move(lines.error()));
    // The year passed on is the one up_to_date() settled, since `query.fiscal_year` may be empty.
    return rules::open_balances(creditors, window->fiscal_year, *lines);
}

// The last step of the handlers that answer a record: the error goes on unchanged, or the record
// is encoded as the response. The trial balance route does without it, because its body is already
// text.
template <class T>
api::HandlerResult answer(core::DomainResult<T> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    return api::record_response(*result);
}

api::HandlerResult get_trial_balance(api::Context& ctx, api::Query<ReportQuery> query) {
    // The text is already encoded JSON, perhaps kept from an earlier request, so it goes out as it
    // is; passing it through answer() would encode it a second time, as a JSON string. No read
    // follows the call, which kept_trial_balance_json() asks of its callers.
    auto text = kept_trial_balance_json(ctx.pool(), ctx.company_id(), *query);
    if (!text) return std::unexpected(std::move(text.error()));
    return api::Response::json(200, std::move(*text));
}
// The company is taken from the request's context and not from the query, here and in the handlers
// around it. A new route has to do the same to stay within the company the gate admitted.
api::HandlerResult get_balance_sheet(api::Context& ctx, api::Query<ReportQuery> query) {
    return answer(balance_sheet(ctx.pool(), ctx.company_id(), *query));
}
api::HandlerResult get_profit_loss(api::Context& ctx, api::Query<ReportQuery> query) {
    return answer(profit_loss(ctx.pool(), ctx.company_id(), *query));
}
api::HandlerResult get_debtors(api::Context& ctx, api::Query<ReportQuery> query) {
    return answer(debtors(ctx.pool(), ctx.company_id(), *query));
}
api::HandlerResult get_creditors(api::Context& ctx, api::Query<ReportQuery> query) {
    return answer(creditors(ctx.pool(), ctx.company_id(), *query));
}
api::HandlerResult get_annual_accounts(api::Context& ctx, api::Query<ReportQuery> query) {
    return answer(annual_accounts(ctx.pool(), ctx.company_id(), *query));
}
api::HandlerResult get_aging(api::Context& ctx, api::Query<AgingQuery> query) {
    return answer(aging(ctx.pool(), ctx.company_id(), *query));
}
api::HandlerResult get_comparison(api::Context& ctx, api::Query<ComparisonQuery> query) {
    return answer(comparison(ctx.pool(), ctx.company_id(), *query));
}
api::HandlerResult get_monthly_trend(api::Context& ctx, api::Query<MonthlyTrendQuery> query) {
    return answer(monthly_trend(ctx.pool(), ctx.company_id(), *query));
}
api::HandlerResult get_liquidity_trend(api::Context& ctx, api::Query<json::OptionalFiscalYearQuery> query) {
    return answer(liquidity_trend(ctx.pool(), ctx.company_id(), *query));
}
api::HandlerResult get_missing_bookings(api::Context& ctx, api::Query<json::OptionalFiscalYearQuery> query) {
    return answer(missing_bookings(ctx.pool(), ctx.company_id(), *query));
}
api::HandlerResult get_liquidity_forecast(api::Context& ctx, api::Query<ForecastQuery> query) {
    return answer(liquidity_forecast(ctx.pool(), ctx.company_id(), *query));
}
api::HandlerResult get_stats(api::Context& ctx, api::Query<ReportQuery> query) {
    return answer(stats(ctx.pool(), ctx.company_id(), *query));
}

// The trial balance of `query` on `day` (the asked date, else today): the year asked for, else
// the one holding the day; the lines up to the asked date, else all of the year's.
core::DomainResult<::reports::TrialBalance> trial_balance_on(sqlite::Pool& pool, std::string_view company,
                                                             const ReportQuery& query, core::Date day) {
    // No account type is given, so accounts of every type are listed; the balance sheet and the
    // profit and loss name the type they need.
    auto accounts = store::list_accounts(pool, company, std::nullopt);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    auto year = year_or_holding(pool, company, query.fiscal_year, day);
    if (!year) return std::unexpected(std::move(year.error()));
    // The window takes `query.date` and not `day`. With `day` as its bound, a request without a
    // date would lose the lines dated later in the year: on 10 March a line of 31 December counts
    // when no date is asked, and is left out when 10 March is asked.
    auto sums = store::account_sums(pool, company, store::LineWindow{*year, std::nullopt, query.date});
    if (!sums) return std::unexpected(std::move(sums.error()));
    return rules::trial_balance(std::string(company), day, *accounts, *sums);
}

// One table for the whole process, built on the first call; C++ makes that first construction
// happen once even when several threads arrive together. Setting the bound, measuring and
// answering all go through this function, so they reach the same table whichever comes first.
storage_sqlite::KeptAnswers& kept_trial_balances() {
    static storage_sqlite::KeptAnswers table;
    return table;
}

// The trial balance as its route encodes it (api::record_response's body).
core::DomainResult<std::string> trial_balance_json_on(sqlite::Pool& pool, std::string_view company,
                                                      const ReportQuery& query, core::Date day) {
    auto answer = trial_balance_on(pool, company, query, day);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return json::to_json_string(*answer);
}

}  // namespace

// Answers the record itself and reads the books on every call, without looking in the kept table.
// annual_accounts() uses this one, as it needs the record and not the text.
core::DomainResult<::reports::TrialBalance> trial_balance(sqlite::Pool& pool, std::string_view company,
                                                          const ReportQuery& query) {
    // The clock only when no date is asked: reading the local day costs a time-zone lookup.
    return trial_balance_on(pool, company, query, query.date ? *query.date : core::clock::today_local());
}

core::DomainResult<std::string> kept_trial_balance_json(sqlite::Pool& pool, std::string_view company,
                                                        const ReportQuery& query) {
    // The day is read once and used for both the key and the computation. Two readings around
    // midnight could file one day's answer under the other day's name.
    const core::Date day = query.date ? *query.date : core::clock::today_local();
    // The day is in the name whether asked or not: without a date the answer carries today's and
    // sums the whole year, so it differs from the one asked for today's date.
    std::string key = "trial_balance\x1f";
    // Without an asked year this part stays empty, meaning "the year that holds the day"; finding
    // that year first would cost a read before the table is even consulted. Asking for 2026 and
    // asking for no year are therefore kept apart, even when both answer the same books.
    if (query.fiscal_year) key += std::to_string(*query.fiscal_year);
    // The separator cannot occur in the digits of a year, so the year and the day part cannot run
    // into each other. An input that changes the answer must get its own part in the key, or two
    // different questions would share one answer.
    key += '\x1f';
    key += query.date ? "date " : "today ";
    key += day.to_string();
    // The first function makes the text when none can be reused. The second tells how much memory
    // an entry takes, for the bound: it counts the capacity and not the length, because the
    // capacity is what the string really holds on to.
    return storage_sqlite::kept_or_read_through<std::string>(
        kept_trial_balances(), pool, company, key, [&] { return trial_balance_json_on(pool, company, query, day); },
        [](const std::string& text) { return sizeof(std::string) + text.capacity(); });
}

core::DomainResult<::reports::BalanceSheet> balance_sheet(sqlite::Pool& pool, std::string_view company,
                                                          const ReportQuery& query) {
    // The type filter leaves out the profit-and-loss accounts, which are fetched separately below
    // and added to this list.
    auto accounts = store::list_accounts(pool, company, formats::AccountType::Balance);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    // The profit-and-loss accounts of the same window make up the year's result up to the date,
    // the one figure the balance-sheet accounts lack to balance before the year is closed.
    auto results = store::list_accounts(pool, company, formats::AccountType::ProfitLoss);
    if (!results) return std::unexpected(std::move(results.error()));
    // The rules receive one list, balance accounts first and then the result accounts. The second
    // group is moved and not copied, so `results` must not be read after this.
    accounts->insert(accounts->end(), std::make_move_iterator(results->begin()),
                     std::make_move_iterator(results->end()));
    auto window = up_to_date(pool, company, query);
    if (!window) return std::unexpected(std::move(window.error()));
    // The sums are asked for the window alone, without an account type, so this single read serves
    // both groups of accounts.
    auto sums = store::account_sums(pool, company, *window);
    if (!sums) return std::unexpected(std::move(sums.error()));
    // The date shown is the asked one, else today. It does not limit the sums: without a date
    // those cover the whole year.
    return rules::balance_sheet(std::string(company), query.date ? *query.date : core::clock::today_local(), *accounts,
                                *sums, result_account_of(pool, company));
}

core::DomainResult<::reports::ProfitLoss> profit_loss(sqlite::Pool& pool, std::string_view company,
                                                      const ReportQuery& query) {
    auto range = within_range(pool, company, query);
    if (!range) return std::unexpected(std::move(range.error()));
    const store::LineWindow window = *range;
    auto accounts = store::list_accounts(pool, company, formats::AccountType::ProfitLoss);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    auto sums = store::account_sums(pool, company, window);
    if (!sums) return std::unexpected(std::move(sums.error()));
    // Unasked, the dates are the fiscal year's first and last day: a year that starts in April
    // ends in the next calendar year.
    core::Date from_date;
    core::Date to_date;
    // The year's bounds are read when at least one date is missing, and both are filled in; the
    // asked date then replaces its own below. With only `from` = 1 April asked in a calendar year,
    // the report runs from 1 April to 31 December. With both dates asked the read is skipped.
    if (!window.from || !window.to) {
        auto bounds = ledger::periods::year_bounds(pool, company, window.fiscal_year);
        if (!bounds) return std::unexpected(std::move(bounds.error()));
        from_date = bounds->first;
        to_date = bounds->last;
    }
    // These dates only tell what the report covers. Which lines count was settled by `window` when
    // the sums were read above.
    if (window.from) from_date = *window.from;
    if (window.to) to_date = *window.to;
    return rules::profit_loss(std::string(company), from_date, to_date, *accounts, *sums);
}

core::DomainResult<::reports::OpenBalances> debtors(sqlite::Pool& pool, std::string_view company,
                                                    const ReportQuery& query) {
    return open_balances(pool, company, query, false);
}

core::DomainResult<::reports::OpenBalances> creditors(sqlite::Pool& pool, std::string_view company,
                                                      const ReportQuery& query) {
    return open_balances(pool, company, query, true);
}

core::DomainResult<::reports::Aging> aging(sqlite::Pool& pool, std::string_view company, const AgingQuery& query) {
    auto asked_year = year_or_holding(pool, company, query.fiscal_year, core::clock::today_local());
    if (!asked_year) return std::unexpected(std::move(asked_year.error()));
    const std::int32_t year = *asked_year;
    std::string type = query.type.value_or("debtors");
    // A misspelt type would answer the debtors as asked for the suppliers.
    if (type != "debtors" && type != "creditors") {
        return std::unexpected(
            core::DomainError::validation("error.validation.invalid_value|member=type&allowed=debtors, creditors"));
    }
    // After the check only two values are left, so one flag can stand for the type. It is kept
    // apart from the string because `type` is moved away in the last call, where the flag is still
    // needed.
    const bool creditors = type == "creditors";
    const std::string pattern = creditors
                                    ? storage_sqlite::get_setting(pool, company, "creditor_account_pattern", "160%")
                                    : storage_sqlite::get_setting(pool, company, "debtor_account_pattern", "130%");
    // No date bounds the lines, so the whole year's are read; today's date enters only in the call
    // below, as the day the ages are counted to.
    auto lines = store::relation_lines(pool, company, store::LineWindow{year, std::nullopt, std::nullopt}, pattern);
    if (!lines) return std::unexpected(std::move(lines.error()));
    return rules::aging(std::move(type), creditors, year, core::clock::today_local(), *lines);
}

core::DomainResult<::reports::Comparison> comparison(sqlite::Pool& pool, std::string_view company,
                                                     const ComparisonQuery& query) {
    auto today_year = year_or_holding(pool, company, std::nullopt, core::clock::today_local());
    if (!today_year) return std::unexpected(std::move(today_year.error()));
    const std::int32_t current = *today_year;
    // Each year has its own default, independent of the other. With 2026 as the current fiscal
    // year, no years asked compares 2025 with 2026, and `year1` = 2020 alone compares 2020 with
    // 2026.
    const std::int32_t year1 = query.year1 ? *query.year1 : current - 1;
    const std::int32_t year2 = query.year2 ? *query.year2 : current;
    // One account list serves both years, so the two sets of sums are laid against the same
    // accounts.
    auto accounts = store::list_accounts(pool, company, std::nullopt);
    if (!accounts) return std::unexpected(std::move(accounts.error()));
    auto first = store::account_sums(pool, company, store::LineWindow{year1, std::nullopt, std::nullopt});
    if (!first) return std::unexpected(std::move(first.error()));
    auto second = store::account_sums(pool, company, store::LineWindow{year2, std::nullopt, std::nullopt});
    if (!second) return std::unexpected(std::move(second.error()));
    return rules::comparison(year1, year2, *accounts, *first, *second);
}

core::DomainResult<::reports::Forecast> liquidity_forecast(sqlite::Pool& pool, std::string_view company,
                                                           const ForecastQuery& query) {
    // The starting balance is left empty here and must be filled before rules::forecast() is
    // called. The number of weeks is settled by forecast_weeks(); the payment days get a default
    // of 30 but no limits, so a negative number passes through.
    rules::ForecastInput input{
        core::clock::today_utc(), rules::forecast_weeks(query.weeks), query.payment_days.value_or(30), {}};
    // Uses the day already stored in `input`, so that the starting balance and the first week
    // belong to the same day even when midnight passes in between.
    auto starting = store::liquid_balance_on(pool, company, input.today);
    if (!starting) return std::unexpected(std::move(starting.error()));
    input.starting_balance = *starting;
    auto lines = store::open_item_lines(pool, company);
    if (!lines) return std::unexpected(std::move(lines.error()));
    auto templates = store::recurring_templates(pool, company);
    if (!templates) return std::unexpected(std::move(templates.error()));
    return rules::forecast(input, *lines, *templates);
}

core::DomainResult<::reports::AnnualAccounts> annual_accounts(sqlite::Pool& pool, std::string_view company,
                                                              const ReportQuery& asked) {
    // Two things can be absent here: the outer result is an error when the read fails, while a
    // successful read may still hold no name. In that second case the company's identifier is
    // shown as its name below.
    auto name = store::company_name(pool, company);
    if (!name) return std::unexpected(std::move(name.error()));
    // One year for every section: asked at a date alone, the profit and loss covers the year
    // that the balance sheet beside it shows.
    auto year = year_at(pool, company, asked);
    if (!year) return std::unexpected(std::move(year.error()));
    // The copy keeps the asked dates and only fixes the year. The sections then take that year
    // without looking it up again; `date` bounds the trial balance, balance sheet, debtors and
    // creditors, and `from` and `to` bound the profit and loss.
    ReportQuery query = asked;
    query.fiscal_year = *year;
    // The five sections are read one after another, and the first that fails ends the whole
    // report, so a caller does not get annual accounts with a section missing.
    auto trial = trial_balance(pool, company, query);
    if (!trial) return std::unexpected(std::move(trial.error()));
    auto sheet = balance_sheet(pool, company, query);
    if (!sheet) return std::unexpected(std::move(sheet.error()));
    auto result = profit_loss(pool, company, query);
    if (!result) return std::unexpected(std::move(result.error()));
    auto owed_to_us = debtors(pool, company, query);
    if (!owed_to_us) return std::unexpected(std::move(owed_to_us.error()));
    auto owed_by_us = creditors(pool, company, query);
    if (!owed_by_us) return std::unexpected(std::move(owed_by_us.error()));
    // The fields are filled by position and must follow the order in which the record declares
    // them. Debtors and creditors have the same type, so swapping those two would still compile
    // and show each under the other's heading.
    return ::reports::AnnualAccounts{"annual_accounts",
                                     std::string(company),
                                     name->value_or(std::string(company)),
                                     *year,
                                     rules::local_rfc3339(core::clock::now()),
                                     std::move(*trial),
                                     std::move(*sheet),
                                     std::move(*result),
                                     std::move(*owed_to_us),
                                     std::move(*owed_by_us)};
}

core::DomainResult<::reports::MonthlyTrend> monthly_trend(sqlite::Pool& pool, std::string_view company,
                                                          const MonthlyTrendQuery& query) {
    // A misspelt kind ("expenses") would answer an empty trend as if the year held nothing.
    if (query.kind && *query.kind != "revenue" && *query.kind != "expense" && *query.kind != "both") {
        return std::unexpected(
            core::DomainError::validation("error.validation.invalid_value|member=kind&allowed=revenue, expense, both"));
    }
    auto asked_year = year_or_holding(pool, company, query.fiscal_year, core::clock::today_utc());
    if (!asked_year) return std::unexpected(std::move(asked_year.error()));
    const std::int32_t year = *asked_year;
    auto labels = period_labels(pool, company, year);
    if (!labels) return std::unexpected(std::move(labels.error()));
    const std::string kind = query.kind.value_or("both");
    ::reports::MonthlyTrend answer{year, std::move(*labels), {}};
    // Reads one group of accounts and appends it to `answer`, so the order of the calls below is
    // the order of the series in the chart. Revenue is booked on the credit side and costs on the
    // debit side, which is why the last argument differs between the two calls.
    const auto series = [&](std::string name, std::string_view prefix,
                            bool credit_positive) -> core::DomainResult<void> {
        auto months = store::monthly_totals(pool, company, year, prefix, credit_positive);
        if (!months) return std::unexpected(std::move(months.error()));
        answer.series.push_back(::reports::Series{std::move(name), {months->begin(), months->end()}});
        return {};
    };
    // "both" passes this test and the next one, the other kinds exactly one of them. Since the
    // kind was checked above, the answer holds at least one series.
    if (kind == "revenue" || kind == "both") {
        if (auto made = series("Omzet", "8", true); !made) return std::unexpected(std::move(made.error()));
    }
    if (kind == "expense" || kind == "both") {
        if (auto made = series("Kosten", "4", false); !made) return std::unexpected(std::move(made.error()));
    }
    return answer;
}

core::DomainResult<::reports::LiquidityTrend> liquidity_trend(sqlite::Pool& pool, std::string_view company,
                                                              const json::OptionalFiscalYearQuery& query) {
    auto asked_year = year_or_holding(pool, company, query.fiscal_year, core::clock::today_utc());
    if (!asked_year) return std::unexpected(std::move(asked_year.error()));
    const std::int32_t year = *asked_year;
    auto labels = period_labels(pool, company, year);
    if (!labels) return std::unexpected(std::move(labels.error()));
    // The opening balance is read apart from the year's movements, because the movements alone
    // would give the change since the start of the year and not the balance.
    auto opening = store::liquid_opening(pool, company, year);
    if (!opening) return std::unexpected(std::move(opening.error()));
    auto movements = store::liquid_movements(pool, company, year);
    if (!movements) return std::unexpected(std::move(movements.error()));
    // Each value builds on the one before: an opening of 1000 with movements of 200 and -50 gives
    // 1200 and 1150. The adding can fail as well as the reads, so its result is checked in the
    // same way.
    auto values = rules::running_balances(*opening, *movements);
    if (!values) return std::unexpected(std::move(values.error()));
    ::reports::LiquidityTrend answer{year, *opening, std::move(*labels), {}};
    answer.series.push_back(::reports::Series{"Liquiditeit", std::move(*values)});
    return answer;
}

core::DomainResult<::reports::MissingBookings> missing_bookings(sqlite::Pool& pool, std::string_view company,
                                                                const json::OptionalFiscalYearQuery& query) {
    // One reading of the day serves both the choice of the year and the count of ended periods, so
    // the two cannot disagree around midnight.
    const core::Date today = core::clock::today_utc();
    auto asked_year = year_or_holding(pool, company, query.fiscal_year, today);
    if (!asked_year) return std::unexpected(std::move(asked_year.error()));
    const std::int32_t year = *asked_year;
    // Only the periods that have ended count: the one under way may still get its bookings, and
    // one that has not begun has none to miss.
    auto days = ledger::periods::year_days(pool, company, year);
    if (!days) return std::unexpected(std::move(days.error()));
    // On 10 March of a calendar year with monthly periods this is 2, for January and February.
    const unsigned elapsed = days->periods_ended_before(today.to_string());
    ::reports::MissingBookings answer{year, 0, {}};
    // With no period ended nothing can be missing: the answer is the year with a count of 0 and an
    // empty list, and the journals are not read.
    if (elapsed == 0) return answer;
    auto rows = store::journal_period_counts(pool, company, year);
    if (!rows) return std::unexpected(std::move(rows.error()));
    answer.items = rules::missing_bookings(year, elapsed, *rows);
    // Taken from the list after it is filled, so the count and the items agree.
    answer.count = static_cast<std::int64_t>(answer.items.size());
    return answer;
}

core::DomainResult<::reports::Stats> stats(sqlite::Pool& pool, std::string_view company, const ReportQuery& query) {
    // The year is found once: the profit and loss reads the one named here.
    auto year = year_or_holding(pool, company, query.fiscal_year, core::clock::today_local());
    if (!year) return std::unexpected(std::move(year.error()));
    // The copy keeps `from` and `to`, so revenue, expenses and result follow an asked range and
    // not just the year.
    ReportQuery of_year = query;
    of_year.fiscal_year = *year;
    auto result = profit_loss(pool, company, of_year);
    if (!result) return std::unexpected(std::move(result.error()));
    // Asked for the company alone, so this count does not follow the year or the range of the
    // other figures.
    const std::int64_t waiting = store::pending_mail_count(pool, company).value_or(0);
    return ::reports::Stats{*year, result->total_revenue, result->total_expenses, result->net_result, waiting};
}

}  // namespace routes::reports

// At this level `reports` is the outer namespace and not routes::reports. The function stands in
// this file because the table sits in an unnamed namespace that other source files cannot reach.
// It is noexcept, so an exception leaving it would end the program.
void reports::keep_trial_balances_within(storage_sqlite::KeptBound bound) noexcept {
    routes::reports::kept_trial_balances().set_bound(bound);
}

// Reads the same table that the route fills. Calling it before the first trial balance is fine, as
// the call then creates the table.
storage_sqlite::KeptUse reports::kept_trial_balances_use() { return routes::reports::kept_trial_balances().use(); }

// The paths are relative to the prefix under which the module nests this router. The type in
// `answers` is written by hand: the handlers share one return type that does not show their
// record, so a handler that changes its report needs its entry here changed too.
api::Router routes::reports::router() {
    api::Router r;
    r.get("/trial-balance", &get_trial_balance)
        .describe("The year's debit and credit per ledger account, up to `date`, and their totals.")
        .answers<::reports::TrialBalance>();
    r.get("/balance-sheet", &get_balance_sheet)
        .describe("The balance accounts at `date`: the assets and the liabilities with their totals.")
        .answers<::reports::BalanceSheet>();
    r.get("/profit-loss", &get_profit_loss)
        .describe("Revenue and expenses between `from` and `to`, and the net result.")
        .answers<::reports::ProfitLoss>();
    r.get("/debtors", &get_debtors)
        .describe(
            "Lists the open balance of each customer on the debtor accounts up to `date`, with the total still open.")
        .answers<::reports::OpenBalances>();
    r.get("/creditors", &get_creditors)
        .describe(
            "Lists the open balance of each supplier on the creditor accounts up to `date`, with the total still open.")
        .answers<::reports::OpenBalances>();
    r.get("/annual-accounts", &get_annual_accounts)
        .describe(
            "Answers the year's trial balance, balance sheet, profit and loss, debtors and creditors together under "
            "one header.")
        .answers<::reports::AnnualAccounts>();
    r.get("/aging", &get_aging)
        .describe(
            "Sorts the year's open debtor or creditor amounts (`type`) per relation into age buckets of 0-30, 31-60, "
            "61-90 and over 90 days.")
        .answers<::reports::Aging>();
    r.get("/comparison", &get_comparison)
        .describe(
            "Sets each account's debit, credit and balance of `year1` and `year2` side by side, with the difference "
            "and its percentage.")
        .answers<::reports::Comparison>();
    r.get("/monthly-trend", &get_monthly_trend)
        .describe("Answers the year's revenue and/or costs per month (`kind`) as series for a chart.")
        .answers<::reports::MonthlyTrend>();
    r.get("/liquidity-trend", &get_liquidity_trend)
        .describe(
            "Answers the balance of the liquid accounts at each month's end of the year, from the opening balance on.")
        .answers<::reports::LiquidityTrend>();
    r.get("/missing-bookings", &get_missing_bookings)
        .describe(
            "Lists the elapsed months of the year in which a bank, purchase, sales or cash journal has no posted "
            "booking.")
        .answers<::reports::MissingBookings>();
    // The text repeats limits that are applied elsewhere: the weeks by rules::forecast_weeks() and
    // the 30 days by the default in liquidity_forecast(). A change to either has to be made here
    // too.
    r.get("/liquidity-forecast", &get_liquidity_forecast)
        .describe(
            "Forecasts the liquid balance week by week from today, from the open items and the recurring templates. "
            "`weeks` is 12 when left out and is held to 1 to 52 (0 counts as 1, more than 52 as 52); an open item is "
            "expected `payment_days` days (30 when left out; negative counts back) after its last line, in the last "
            "week when that lies beyond it.")
        .answers<::reports::Forecast>();
    r.get("/stats", &get_stats)
        .describe(
            "Answers the year's revenue, expenses and profit, and as `unbooked_transactions` the count of received "
            "mails still waiting.")
        .answers<::reports::Stats>();
    return r;
}
