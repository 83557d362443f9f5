/*
 * Holds the data of a report request at three stages: the query as it comes in, the rows the
 * statements return and the answer that goes out as JSON. Queries and answers are each paired with
 * a constexpr describe overload that ties a key to a member pointer, and rows read by column name
 * have describe_columns instead. Nothing is calculated here: totals, balances and differences are
 * plain members that the code building an answer must fill and keep in step with the lines. A new
 * member therefore needs an entry in its table as well, or it is silently neither read nor
 * written.
 */
#pragma once
// The records of the reports module: the queries of the report routes, the rows its statements
// read and the answers it gives. Plain values; every answer leaves through its member table, so
// its keys keep the order written here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "json/encode.hpp"
#include "json/record.hpp"
#include "modules/reports/account_sums.hpp"
#include "shared/records.hpp"
#include "shared/records_json.hpp"
#include "sql/row_reader.hpp"

namespace reports {

using formats::AccountType;
using formats::DebitCredit;

// ---- Queries -------------------------------------------------------------------------------

// Query of the trial balance, balance sheet, profit and loss, debtors, creditors, annual accounts
// and stats. `date`, `from` and `to` are days: one that names no day is refused.
struct ReportQuery {
    // Empty means the parameter was not given, which differs from a given 0; the default year
    // depends on other fields and on the company's layout, so it cannot be an initialiser here.
    std::optional<std::int32_t> fiscal_year;
    // One query type serves several reports, so a request can carry a day its report does not use;
    // the notes in the table below say which report looks at which field.
    std::optional<core::Date> date;
    std::optional<core::Date> from;
    std::optional<core::Date> to;
};
// The tag argument carries only the type, so overload resolution picks the table without needing a
// ReportQuery object. The noted texts describe the defaults to API users and have to change
// together with the behaviour they promise.
constexpr auto describe(json::Tag<ReportQuery>) {
    using R = ReportQuery;
    return json::record<R>(
        "ReportQuery",
        json::optional("fiscal_year", &R::fiscal_year)
            .noted("left out: the fiscal year holding `date` (the trial balance, balance sheet, debtors, "
                   "creditors and annual accounts) or else today, in the company's layout: a year from "
                   "July still holds the March after it"),
        json::optional("date", &R::date)
            .noted("YYYY-MM-DD: the trial balance and balance sheet count the year's lines up to it; left out: the "
                   "whole year, the trial balance dated today"),
        json::optional("from", &R::from).noted("YYYY-MM-DD: the profit and loss from it; left out: the year's start"),
        json::optional("to", &R::to).noted("YYYY-MM-DD: the profit and loss up to it; left out: the year's end"));
}

// Query of the monthly trend; `kind` "revenue", "expense" or "both" (absent).
struct MonthlyTrendQuery {
    std::optional<std::int32_t> fiscal_year;
    // Taken as free text: the table lists no permitted values, so the 400 promised in the note has
    // to come from the code that interprets the value.
    std::optional<std::string> kind;
};
constexpr auto describe(json::Tag<MonthlyTrendQuery>) {
    using R = MonthlyTrendQuery;
    return json::record<R>("MonthlyTrendQuery",
                           json::optional("fiscal_year", &R::fiscal_year)
                               .noted("left out: the fiscal year holding today, in the company's layout"),
                           json::optional("kind", &R::kind)
                               .noted("\"revenue\", \"expense\" or \"both\"; left out: both; another: 400 "
                                      "`error.validation.invalid_value`"));
}

// Query of the aging report; `type` "creditors" selects the suppliers, "debtors" the customers.
struct AgingQuery {
    std::optional<std::int32_t> fiscal_year;
    // Absent selects one side, the debtors, whereas an absent `kind` in the monthly trend selects
    // both. The member name doubles as the key, and the answer uses the same word for its own
    // `type`.
    std::optional<std::string> type;
};
constexpr auto describe(json::Tag<AgingQuery>) {
    using R = AgingQuery;
    return json::record<R>("AgingQuery",
                           json::optional("fiscal_year", &R::fiscal_year)
                               .noted("left out: the fiscal year holding today, in the company's layout"),
                           json::optional("type", &R::type)
                               .noted("\"debtors\" (left out) or \"creditors\"; another: "
                                      "400 `error.validation.invalid_value`"));
}

// Query of the liquidity forecast.
struct ForecastQuery {
    // Unsigned, so a negative number of weeks cannot be represented, while payment_days below is
    // signed and can hold one. Neither has a default here; the Forecast answer has plain values
    // for both, so they must be settled before it is filled.
    std::optional<std::uint32_t> weeks;
    std::optional<std::int64_t> payment_days;
};
constexpr auto describe(json::Tag<ForecastQuery>) {
    using R = ForecastQuery;
    return json::record<R>("ForecastQuery", json::optional("weeks", &R::weeks),
                           json::optional("payment_days", &R::payment_days));
}

// Query of the year comparison.
struct ComparisonQuery {
    // The two years are independent: a request may give one and leave out the other. Comparison
    // holds both as plain numbers, so each missing one has to be resolved on its own.
    std::optional<std::int32_t> year1;
    std::optional<std::int32_t> year2;
};
constexpr auto describe(json::Tag<ComparisonQuery>) {
    using R = ComparisonQuery;
    return json::record<R>("ComparisonQuery", json::optional("year1", &R::year1), json::optional("year2", &R::year2));
}

// ---- Rows ----------------------------------------------------------------------------------

// A ledger account as the reports list it.
struct AccountRow {
    std::string id;
    std::string description;
    // The initialiser only keeps a fresh row from holding an indeterminate enum value; it says
    // nothing about the account until the column has been read over it.
    AccountType account_type = AccountType::Balance;
    std::optional<std::string> category;
};
// The names must match the result columns of the statement, aliases included. An optional member
// such as category accepts NULL; NULL in one of the others makes the row unreadable instead of
// yielding an empty value.
constexpr auto describe_columns(sql::ColumnsTag<AccountRow>) {
    using R = AccountRow;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("description", &R::description),
                           sql::column("account_type", &R::account_type), sql::column("category", &R::category));
}

// One booked line on a relation, with the relation's name when the relation exists.
struct RelationLine {
    // No column table follows this struct, so a new member has to be added by hand where the lines
    // are filled.
    std::string relation_id;
    // Empty when relation_id matches no relation. The id is still there, so such a line can be
    // grouped and counted under it, and the report items carry the same optional name.
    std::optional<std::string> relation_name;
    // Kept as text, unlike the core::Date members of the answers; whoever needs the age of the
    // line must parse it and deal with text that is no date.
    std::string date;
    // The amount does not tell its side: debit_credit has to be consulted before adding it to a
    // total. Decimal keeps cents exact where a binary floating-point sum would drift.
    core::Decimal amount;
    DebitCredit debit_credit = DebitCredit::Debit;
};

// One open-item line of the forecast.
struct OpenItemLine {
    std::string account_id;
    // A plain string, not an optional, so a line without a reference can be held only as empty
    // text; grouping by this member would then lump such lines together.
    std::string invoice_ref;
    DebitCredit debit_credit = DebitCredit::Debit;
    core::Decimal amount;
    // Text as well, to be parsed before the line can be placed in a forecast week.
    std::string effective_date;
};

// A recurring booking template as the forecast reads it.
struct RecurringTemplate {
    std::string id;
    // All booking lines of the template in one undecoded text value. Reading the row does not
    // check its content, so malformed text shows up only when the forecast takes it apart.
    std::string lines;
    std::optional<std::string> recurrence_interval;
    std::optional<std::int64_t> recurring_day;
    // Not optional, in line with the registered reader, which delivers only templates that have a
    // next run date; a NULL here would make the row unreadable.
    std::string next_run_date;
};
constexpr auto describe_columns(sql::ColumnsTag<RecurringTemplate>) {
    using R = RecurringTemplate;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("lines", &R::lines),
                           sql::column("recurrence_interval", &R::recurrence_interval),
                           sql::column("recurring_day", &R::recurring_day).tolerant(),
                           sql::column("next_run_date", &R::next_run_date));
}

// One row of the missing-bookings statement: a journal and one period's posted count (the
// period is none for a journal without any).
struct JournalPeriodCount {
    std::string journal_id;
    // May be NULL, while journal_description in MissingBookingItem is a plain string, so the
    // report needs a substitute text for a journal without a description.
    std::optional<std::string> description;
    std::string journal_type;
    // A journal with postings in periods 3 and 5 comes as two rows that repeat its id, description
    // and type, so findings per journal require grouping by journal_id. A row without a period
    // stands for the whole journal and must not be read as period 0.
    std::optional<std::int64_t> period_number;
    // Not optional: the statement has to yield 0 rather than NULL for a journal without postings.
    std::int64_t tx_count = 0;
};
constexpr auto describe_columns(sql::ColumnsTag<JournalPeriodCount>) {
    using R = JournalPeriodCount;
    return sql::columns<R>(sql::column("journal_id", &R::journal_id), sql::column("description", &R::description),
                           sql::column("journal_type", &R::journal_type),
                           sql::column("period_number", &R::period_number), sql::column("tx_count", &R::tx_count));
}

// ---- Answers -------------------------------------------------------------------------------

// One account of the trial balance.
struct TrialBalanceLine {
    std::string account_id;
    std::string description;
    AccountType account_type = AccountType::Balance;
    // Debit and credit are carried beside the balance so that a reader sees the turnover too: an
    // account with 500 on both sides is not the same as one without bookings, though both balance
    // to zero.
    core::Decimal debit;
    core::Decimal credit;
    core::Decimal balance;
};
constexpr auto describe(json::Tag<TrialBalanceLine>) {
    using R = TrialBalanceLine;
    return json::record<R>("TrialBalanceLine", json::required("account_id", &R::account_id),
                           json::required("description", &R::description),
                           json::required("account_type", &R::account_type), json::required("debit", &R::debit),
                           json::required("credit", &R::credit), json::required("balance", &R::balance));
}

// The trial balance answer.
struct TrialBalance {
    std::string company_id;
    // Not simply the last day counted: when the query has no `date`, the lines cover the whole
    // year and this still shows today.
    core::Date date;
    std::vector<TrialBalanceLine> lines;
    // Separate members, not derived on encoding; filtering or changing `lines` afterwards leaves
    // the old totals in place.
    core::Decimal total_debit;
    core::Decimal total_credit;
};
constexpr auto describe(json::Tag<TrialBalance>) {
    using R = TrialBalance;
    return json::record<R>("TrialBalance", json::required("company_id", &R::company_id),
                           json::required("date", &R::date), json::required("lines", &R::lines),
                           json::required("total_debit", &R::total_debit),
                           json::required("total_credit", &R::total_credit));
}

// One account of the balance sheet or of the profit and loss; `category` only in the latter,
// left out when the account has none.
struct BalanceSheetLine {
    std::string account_id;
    std::string description;
    // A single figure without a side or account type. Whether it is an asset or a liability
    // follows from the list of BalanceSheet that holds the line.
    core::Decimal amount;
};
constexpr auto describe(json::Tag<BalanceSheetLine>) {
    using R = BalanceSheetLine;
    return json::record<R>("BalanceSheetLine", json::required("account_id", &R::account_id),
                           json::required("description", &R::description), json::required("amount", &R::amount));
}

// The balance sheet answer.
struct BalanceSheet {
    std::string company_id;
    core::Date date;
    // The side is expressed by list membership alone, so an account put in the wrong list is not
    // detectable from the line itself.
    std::vector<BalanceSheetLine> assets;
    std::vector<BalanceSheetLine> liabilities;
    core::Decimal total_assets;
    core::Decimal total_liabilities;
};
constexpr auto describe(json::Tag<BalanceSheet>) {
    using R = BalanceSheet;
    return json::record<R>(
        "BalanceSheet", json::required("company_id", &R::company_id), json::required("date", &R::date),
        json::required("assets", &R::assets), json::required("liabilities", &R::liabilities),
        json::required("total_assets", &R::total_assets), json::required("total_liabilities", &R::total_liabilities));
}

// One account of the profit and loss.
struct ProfitLossLine {
    std::string account_id;
    std::string description;
    core::Decimal amount;
    // Marked to be left out of results when absent, so a client sees no key at all. A plain
    // json::optional, such as relation_name in OpenBalanceItem, lacks that mark; switching between
    // the two changes the shape of the answer.
    std::optional<std::string> category;
};
constexpr auto describe(json::Tag<ProfitLossLine>) {
    using R = ProfitLossLine;
    return json::record<R>("ProfitLossLine", json::required("account_id", &R::account_id),
                           json::required("description", &R::description), json::required("amount", &R::amount),
                           json::optional("category", &R::category).left_out_of_results_when_absent());
}

// The profit and loss answer.
struct ProfitLoss {
    std::string company_id;
    // Plain dates, so the period is stated even when the query gave no bounds: a missing `from`
    // shows as the year's start and a missing `to` as its end. The keys differ from those of the
    // query.
    core::Date from_date;
    core::Date to_date;
    std::vector<ProfitLossLine> revenue;
    std::vector<ProfitLossLine> expenses;
    core::Decimal total_revenue;
    core::Decimal total_expenses;
    // Stored next to the two totals it belongs with; code that adjusts either of them has to set
    // this one again.
    core::Decimal net_result;
};
constexpr auto describe(json::Tag<ProfitLoss>) {
    using R = ProfitLoss;
    return json::record<R>(
        "ProfitLoss", json::required("company_id", &R::company_id), json::required("from_date", &R::from_date),
        json::required("to_date", &R::to_date), json::required("revenue", &R::revenue),
        json::required("expenses", &R::expenses), json::required("total_revenue", &R::total_revenue),
        json::required("total_expenses", &R::total_expenses), json::required("net_result", &R::net_result));
}

// One relation of the debtors or creditors report.
struct OpenBalanceItem {
    std::string relation_id;
    // Stays empty for an id without a relation; clients should then fall back on relation_id,
    // which is required.
    std::optional<std::string> relation_name;
    core::Decimal debit;
    core::Decimal credit;
    core::Decimal balance;
};
constexpr auto describe(json::Tag<OpenBalanceItem>) {
    using R = OpenBalanceItem;
    return json::record<R>("OpenBalanceItem", json::required("relation_id", &R::relation_id),
                           json::optional("relation_name", &R::relation_name), json::required("debit", &R::debit),
                           json::required("credit", &R::credit), json::required("balance", &R::balance));
}

// The debtors or creditors answer; `type` "debtors" or "creditors".
struct OpenBalances {
    // Both reports share this struct, so the text is what tells a debtors answer from a creditors
    // one once it stands alone.
    std::string type;
    std::int32_t fiscal_year = 0;
    std::vector<OpenBalanceItem> items;
    core::Decimal total_open;
};
constexpr auto describe(json::Tag<OpenBalances>) {
    using R = OpenBalances;
    return json::record<R>("OpenBalances", json::required("type", &R::type),
                           json::required("fiscal_year", &R::fiscal_year), json::required("items", &R::items),
                           json::required("total_open", &R::total_open));
}

// The four age classes and their total.
struct AgingTotals {
    // By their key names the classes adjoin without overlap in whole days: 30 belongs to the
    // first, 31 to the second, 90 to the third and 91 to the last. An amount put in two classes
    // would count twice in the total.
    core::Decimal bucket_0_30;
    core::Decimal bucket_31_60;
    core::Decimal bucket_61_90;
    core::Decimal bucket_90_plus;
    core::Decimal total;
};
constexpr auto describe(json::Tag<AgingTotals>) {
    using R = AgingTotals;
    return json::record<R>("AgingTotals", json::required("bucket_0_30", &R::bucket_0_30),
                           json::required("bucket_31_60", &R::bucket_31_60),
                           json::required("bucket_61_90", &R::bucket_61_90),
                           json::required("bucket_90_plus", &R::bucket_90_plus), json::required("total", &R::total));
}

// One relation of the aging report: its four age classes and their total.
struct AgingItem {
    std::string relation_id;
    std::optional<std::string> relation_name;
    // The figures of AgingTotals are repeated here rather than nested, which puts them beside
    // relation_id in the JSON; in Aging they sit one level deeper under `totals`. A new age class
    // has to be added to both structs and both tables.
    core::Decimal bucket_0_30;
    core::Decimal bucket_31_60;
    core::Decimal bucket_61_90;
    core::Decimal bucket_90_plus;
    core::Decimal total;
};
constexpr auto describe(json::Tag<AgingItem>) {
    using R = AgingItem;
    return json::record<R>(
        "AgingItem", json::required("relation_id", &R::relation_id), json::optional("relation_name", &R::relation_name),
        json::required("bucket_0_30", &R::bucket_0_30), json::required("bucket_31_60", &R::bucket_31_60),
        json::required("bucket_61_90", &R::bucket_61_90), json::required("bucket_90_plus", &R::bucket_90_plus),
        json::required("total", &R::total));
}

// The aging answer.
struct Aging {
    std::string type;
    std::int32_t fiscal_year = 0;
    core::Date date;
    std::vector<AgingItem> items;
    AgingTotals totals;
};
constexpr auto describe(json::Tag<Aging>) {
    using R = Aging;
    return json::record<R>("Aging", json::required("type", &R::type), json::required("fiscal_year", &R::fiscal_year),
                           json::required("date", &R::date), json::required("items", &R::items),
                           json::required("totals", &R::totals));
}

// One account of the year comparison.
struct ComparisonLine {
    std::string account_id;
    std::string description;
    AccountType account_type = AccountType::Balance;
    // Both years have their own figures on one line, so an account booked in just one of them
    // needs zeros for the other; there is no optional to show that it was absent.
    core::Decimal year1_debit;
    core::Decimal year1_credit;
    core::Decimal year1_balance;
    core::Decimal year2_debit;
    core::Decimal year2_credit;
    core::Decimal year2_balance;
    core::Decimal difference;
    // Text, unlike the Decimal figures above it, so it can also express a case without a ratio: a
    // change from a balance of 0 to 250 has no percentage. Clients should not assume that it
    // parses as a number.
    std::string percentage_change;
};
constexpr auto describe(json::Tag<ComparisonLine>) {
    using R = ComparisonLine;
    return json::record<R>(
        "ComparisonLine", json::required("account_id", &R::account_id), json::required("description", &R::description),
        json::required("account_type", &R::account_type), json::required("year1_debit", &R::year1_debit),
        json::required("year1_credit", &R::year1_credit), json::required("year1_balance", &R::year1_balance),
        json::required("year2_debit", &R::year2_debit), json::required("year2_credit", &R::year2_credit),
        json::required("year2_balance", &R::year2_balance), json::required("difference", &R::difference),
        json::required("percentage_change", &R::percentage_change));
}

// The totals of the listed comparison lines.
struct ComparisonTotals {
    // Carries debit and credit only; a client that wants the balance or difference of the totals
    // has to work it out. The sums cover the listed lines, so an account missing from the list is
    // missing here too.
    core::Decimal year1_debit;
    core::Decimal year1_credit;
    core::Decimal year2_debit;
    core::Decimal year2_credit;
};
constexpr auto describe(json::Tag<ComparisonTotals>) {
    using R = ComparisonTotals;
    return json::record<R>("ComparisonTotals", json::required("year1_debit", &R::year1_debit),
                           json::required("year1_credit", &R::year1_credit),
                           json::required("year2_debit", &R::year2_debit),
                           json::required("year2_credit", &R::year2_credit));
}

// The year comparison answer; `type` is "comparison".
struct Comparison {
    std::string type;
    std::int32_t year1 = 0;
    std::int32_t year2 = 0;
    std::vector<ComparisonLine> lines;
    ComparisonTotals totals;
};
constexpr auto describe(json::Tag<Comparison>) {
    using R = Comparison;
    return json::record<R>("Comparison", json::required("type", &R::type), json::required("year1", &R::year1),
                           json::required("year2", &R::year2), json::required("lines", &R::lines),
                           json::required("totals", &R::totals));
}

// One named series of twelve monthly values.
struct Series {
    std::string name;
    // Values have no month of their own: position ties them to `labels` of the enclosing answer,
    // so a month without bookings needs a zero in its place, since skipping it would shift the
    // later ones. The type does not enforce the length.
    std::vector<core::Decimal> values;
};
constexpr auto describe(json::Tag<Series>) {
    using R = Series;
    return json::record<R>("Series", json::required("name", &R::name), json::required("values", &R::values));
}

// The monthly trend answer.
struct MonthlyTrend {
    std::int32_t fiscal_year = 0;
    std::vector<std::string> labels;
    // A list, so one answer can hold revenue, expenses or both without changing shape; clients
    // should pick a series by its name and not by position.
    std::vector<Series> series;
};
constexpr auto describe(json::Tag<MonthlyTrend>) {
    using R = MonthlyTrend;
    return json::record<R>("MonthlyTrend", json::required("fiscal_year", &R::fiscal_year),
                           json::required("labels", &R::labels), json::required("series", &R::series));
}

// The liquidity trend answer.
struct LiquidityTrend {
    std::int32_t fiscal_year = 0;
    // Kept outside the series, so the values still line up with the labels from the first one on.
    core::Decimal opening_balance;
    std::vector<std::string> labels;
    std::vector<Series> series;
};
constexpr auto describe(json::Tag<LiquidityTrend>) {
    using R = LiquidityTrend;
    return json::record<R>("LiquidityTrend", json::required("fiscal_year", &R::fiscal_year),
                           json::required("opening_balance", &R::opening_balance), json::required("labels", &R::labels),
                           json::required("series", &R::series));
}

// One finding of the missing-bookings report: "empty_month" (with its period) or
// "dormant_journal" (without).
struct MissingBookingItem {
    std::string type;
    std::string journal_id;
    std::string journal_description;
    std::string journal_type;
    // Follows `type`: an empty period 4 gives "empty_month" with period_number 4, a
    // "dormant_journal" leaves the member unset and its key disappears from the answer. Setting
    // the type and this member separately risks a finding that contradicts itself.
    std::optional<std::int64_t> period_number;
    std::int32_t year = 0;
};
constexpr auto describe(json::Tag<MissingBookingItem>) {
    using R = MissingBookingItem;
    return json::record<R>("MissingBookingItem", json::required("type", &R::type),
                           json::required("journal_id", &R::journal_id),
                           json::required("journal_description", &R::journal_description),
                           json::required("journal_type", &R::journal_type),
                           json::optional("period_number", &R::period_number).left_out_of_results_when_absent(),
                           json::required("year", &R::year));
}

// The missing-bookings answer.
struct MissingBookings {
    std::int32_t year = 0;
    // Held apart from `items`, so code that filters the findings has to update it as well.
    std::int64_t count = 0;
    std::vector<MissingBookingItem> items;
};
constexpr auto describe(json::Tag<MissingBookings>) {
    using R = MissingBookings;
    return json::record<R>("MissingBookings", json::required("year", &R::year), json::required("count", &R::count),
                           json::required("items", &R::items));
}

// One week of the liquidity forecast.
struct ForecastWeek {
    std::uint32_t week = 0;
    // The last day of the week, which fixes the span the row covers without relying on calendar
    // week numbers; `week` is just a number beside it.
    core::Date week_ending;
    core::Decimal inflow;
    core::Decimal outflow;
    core::Decimal net;
    // Distinct from `net`, which concerns this week alone; the balance is the position to be read
    // together with starting_balance in Forecast.
    core::Decimal balance;
};
constexpr auto describe(json::Tag<ForecastWeek>) {
    using R = ForecastWeek;
    return json::record<R>("ForecastWeek", json::required("week", &R::week),
                           json::required("week_ending", &R::week_ending), json::required("inflow", &R::inflow),
                           json::required("outflow", &R::outflow), json::required("net", &R::net),
                           json::required("balance", &R::balance));
}

// The liquidity forecast answer.
struct Forecast {
    core::Decimal starting_balance;
    core::Date as_of;
    // Plain values where ForecastQuery has optionals, so the answer states the horizon and payment
    // term even when the request left them out.
    std::uint32_t weeks = 0;
    std::int64_t payment_days = 0;
    std::vector<ForecastWeek> items;
};
constexpr auto describe(json::Tag<Forecast>) {
    using R = Forecast;
    return json::record<R>("Forecast", json::required("starting_balance", &R::starting_balance),
                           json::required("as_of", &R::as_of), json::required("weeks", &R::weeks),
                           json::required("payment_days", &R::payment_days), json::required("items", &R::items));
}

// The key figures answer.
struct Stats {
    std::int32_t fiscal_year = 0;
    core::Decimal revenue;
    core::Decimal expenses;
    core::Decimal profit;
    // A number of transactions, not an amount, hence an integer among the Decimal figures.
    std::int64_t unbooked_transactions = 0;
};
constexpr auto describe(json::Tag<Stats>) {
    using R = Stats;
    return json::record<R>("Stats", json::required("fiscal_year", &R::fiscal_year),
                           json::required("revenue", &R::revenue), json::required("expenses", &R::expenses),
                           json::required("profit", &R::profit),
                           json::required("unbooked_transactions", &R::unbooked_transactions));
}

// The annual accounts: the five core reports of one company and year under one header.
struct AnnualAccounts {
    std::string type;
    std::string company_id;
    std::string company_name;
    std::int32_t fiscal_year = 0;
    // Text and not a core::Date. It describes the making of the answer and not the books, so two
    // answers over unchanged books may differ in this key.
    std::string generated_at;
    // The embedded reports are the same structs the separate routes describe, so a key changed in
    // one of their tables changes here too. Each brings its own company_id or fiscal_year where it
    // has one, and these have to agree with the header.
    TrialBalance trial_balance;
    BalanceSheet balance_sheet;
    ProfitLoss profit_loss;
    OpenBalances debtors;
    OpenBalances creditors;
};
// debtors and creditors both encode through the OpenBalances table; here the key already separates
// them, and each still carries its own `type`.
constexpr auto describe(json::Tag<AnnualAccounts>) {
    using R = AnnualAccounts;
    return json::record<R>(
        "AnnualAccounts", json::required("type", &R::type), json::required("company_id", &R::company_id),
        json::required("company_name", &R::company_name), json::required("fiscal_year", &R::fiscal_year),
        json::required("generated_at", &R::generated_at), json::required("trial_balance", &R::trial_balance),
        json::required("balance_sheet", &R::balance_sheet), json::required("profit_loss", &R::profit_loss),
        json::required("debtors", &R::debtors), json::required("creditors", &R::creditors));
}

}  // namespace reports
