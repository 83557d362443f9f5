/*
 * Checks the report rules by calling them directly on values built in the test, so no test here
 * opens a database or depends on another. Most tests walk a table of rows and name the row in the
 * failure message; the forecast, open balances and aging tests feed one set of lines and check the
 * sums that come out. Small helpers build the input records, and amounts are mostly compared as
 * text, so the number of decimals is part of what is expected: 121.00 and 121 are different
 * answers. Dates in open item and relation lines are passed as text, which lets a test hand in one
 * that does not read.
 */
#include "modules/reports/rules.hpp"
#include "modules/ledger/public/periods.hpp"
#include "support/values.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace {

using core::Date;
using core::Decimal;
using formats::DebitCredit;
namespace rules = reports::rules;

using test_support::dec;
// The parse result is dereferenced unchecked, so pass only text that reads as a date. Unreadable
// dates go in through item and line, which carry the date as text.
Date day(std::string_view text) { return *Date::parse(text); }

// The percentage is difference / base * 100, cut after one decimal and not rounded: 200 of 300 is
// 66.66..., expected as 66.6, and -100 of 300 is -33.3. A base of zero gives 0.0 instead of a
// division error.
TEST(PercentageChange, CutsToOneDecimalTowardZero) {
    struct Row {
        const char* difference;
        const char* base;
        const char* expected;
    };
    // The sign of the base counts: -500.00 of -1000.00 is 50.0, and 1 of -3 is -33.3. A negative
    // result keeps its sign even when the cut leaves only zeros: -0.0004 of 1 is -0.04 percent,
    // written -0.0.
    const std::vector<Row> rows{
        {"50.00", "200.00", "25.0"}, {"100", "300", "33.3"},          {"200", "300", "66.6"},   {"12", "100", "12.0"},
        {"-300", "300", "-100.0"},   {"-500.00", "-1000.00", "50.0"}, {"-0.0004", "1", "-0.0"}, {"0.0004", "1", "0.0"},
        {"5", "0", "0.0"},           {"0.00", "250.00", "0.0"},       {"-100", "300", "-33.3"}, {"1", "-3", "-33.3"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(rules::percentage_change(dec(row.difference), dec(row.base)), row.expected)
            << row.difference << " of " << row.base;
    }
}

// Upper edges belong to the younger class: day 30 is still class 0 and day 31 opens class 1,
// likewise at 60 and 90. A negative age, a date still to come, falls in class 0, and class 3 has
// no upper end.
TEST(AgeBucket, EdgesOfTheClasses) {
    const std::vector<std::pair<std::int64_t, int>> rows{{-3, 0}, {0, 0},  {30, 0}, {31, 1},  {60, 1},
                                                         {61, 2}, {90, 2}, {91, 3}, {4000, 3}};
    for (const auto& [age, bucket] : rows) EXPECT_EQ(rules::age_bucket(age), bucket) << age;
}

// Without a day of its own the rule keeps the day of the date it starts from, cut to the length of
// the target month: 31 January becomes 28 February in 2025 and 29 February in 2024.
TEST(AdvanceRunDate, MovesByIntervalAndKeepsTheDayWithinTheMonth) {
    struct Row {
        const char* from;
        const char* interval;
        std::optional<std::int64_t> day;
        const char* expected;
    };
    // A given day is brought within the month: 0 becomes the 1st and 45 in April becomes the 30th.
    // The weekly row ignores its day 20 and simply adds seven days. An interval the rule does not
    // know moves a month, as the row with "anything" shows.
    const std::vector<Row> rows{
        {"2025-01-31", "monthly", std::nullopt, "2025-02-28"},
        {"2024-01-31", "monthly", std::nullopt, "2024-02-29"},
        {"2025-12-15", "monthly", std::nullopt, "2026-01-15"},
        {"2025-03-03", "weekly", 20, "2025-03-10"},
        {"2025-11-15", "quarterly", std::nullopt, "2026-02-15"},
        {"2024-02-29", "yearly", std::nullopt, "2025-02-28"},
        {"2026-01-10", "monthly", 10, "2026-02-10"},
        {"2026-01-10", "anything", 0, "2026-02-01"},
        {"2026-03-10", "monthly", 45, "2026-04-30"},
    };
    for (const auto& row : rows) {
        auto next = rules::advance_run_date(day(row.from), row.interval, row.day);
        // The value must be there before it is dereferenced below. A failed ASSERT leaves the
        // whole test, so later rows are then not run.
        ASSERT_TRUE(next.has_value()) << row.from;
        EXPECT_EQ(next->to_string(), row.expected) << row.from << " " << row.interval;
    }
    // A month past the last day of the highest year cannot be written as a date, so the answer is
    // empty rather than a wrapped date.
    EXPECT_FALSE(rules::advance_run_date(*Date::from_ymd(Date::max_year, 12, 31), "monthly", std::nullopt));
}

// The lines arrive as JSON text. Text that is not JSON, or JSON that is not an array, has no
// effect on liquidity and gives 0 instead of an error. In these rows 1000, 1100 and 1105 count as
// liquid, while 1200 and 4000 do not.
TEST(TemplateLiquidityEffect, CountsOnlyLiquidAccountsDebitPositive) {
    struct Row {
        const char* lines;
        const char* expected;
    };
    // A line without a side counts as debit, so 20 + 2.5 makes 22.5. A side that is present must
    // be spelled exactly Debit to count as such: the lower-case "debit" in the last row is taken
    // as credit and gives -7. An account id or amount that is a JSON number instead of a string
    // makes the line count for nothing, and so does a missing amount.
    const std::vector<Row> rows{
        {"not json", "0"},
        {"{\"account_id\":\"1100\"}", "0"},
        {R"([{"account_id":"1100","amount":"500.00","debit_credit":"Credit"},{"account_id":"4000","amount":"500.00"}])",
         "-500.00"},
        {R"([{"account_id":"1000","amount":"20"},{"account_id":"1105","amount":"2.5","debit_credit":"Debit"}])",
         "22.5"},
        {R"([{"account_id":"1200","amount":"9"},{"account_id":1100,"amount":"9"},{"account_id":"1100","amount":9}])",
         "0"},
        {R"([{"account_id":"1100","amount":"7","debit_credit":"debit"},{"account_id":"1100"}])", "-7"},
    };
    for (const auto& row : rows) {
        auto effect = rules::template_liquidity_effect(row.lines);
        ASSERT_TRUE(effect.has_value()) << row.lines;
        EXPECT_EQ(effect->to_string(), row.expected) << row.lines;
    }
}

// A missing amount is skipped, but an amount that is there as text and does not parse, the empty
// text included, fails the whole template, even after a line that did read. The error quotes the
// text as it was found.
TEST(TemplateLiquidityEffect, UnreadableAmountsAndOverflowAreErrors) {
    struct Row {
        const char* lines;
        const char* error;
    };
    // In the last two rows each amount parses by itself; it is the sum that leaves the range, once
    // upwards by adding 1 and once downwards by a credit of 1. Both must end in an error and not
    // in a rounded total.
    const std::vector<Row> rows{
        {R"([{"account_id":"1100","amount":"7"},{"account_id":"1100","amount":"x"}])", "Invalid amount in DB: 'x'"},
        {R"([{"account_id":"1000","amount":""}])", "Invalid amount in DB: ''"},
        {R"([{"account_id":"1000","amount":"79228162514264337593543950335"},{"account_id":"1100","amount":"1"}])",
         "A report total exceeds the range of exact decimals"},
        {R"([{"account_id":"1000","amount":"-79228162514264337593543950335"},)"
         R"({"account_id":"1100","amount":"1","debit_credit":"Credit"}])",
         "A report total exceeds the range of exact decimals"},
    };
    for (const auto& row : rows) {
        auto effect = rules::template_liquidity_effect(row.lines);
        ASSERT_FALSE(effect.has_value()) << row.lines;
        // The kind is checked apart from the text, because both causes, bad text and overflow,
        // must be reported as a storage error.
        EXPECT_EQ(effect.error().kind(), core::DomainError::Kind::Storage) << row.lines;
        EXPECT_EQ(effect.error().text(), row.error) << row.lines;
    }
}

// One booked line of an open item. Lines with the same account and ref are netted together by the
// forecast, so a payment is a second item with the same ref on the other side.
reports::OpenItemLine item(std::string account, std::string ref, DebitCredit side, const char* amount,
                           std::string date) {
    return reports::OpenItemLine{std::move(account), std::move(ref), side, dec(amount), std::move(date)};
}

TEST(Forecast, SpreadsOpenItemsAndTemplateRunsOverTheWeeks) {
    // In order: today, the number of weeks, the payment days added to an item's date, and the
    // opening balance.
    const rules::ForecastInput input{day("2026-01-10"), 12, 30, dec("1000.00")};
    const std::vector<reports::OpenItemLine> lines{
        // Expected 2026-01-30, 20 days ahead: week 3.
        item("1300", "F1", DebitCredit::Debit, "121.00", "2025-12-31"),
        // Settled in full: left out.
        item("1300", "F2", DebitCredit::Debit, "121.00", "2025-12-01"),
        item("1300", "F2", DebitCredit::Credit, "121.00", "2025-12-05"),
        // Below a cent: left out; exactly a cent counts, overdue so in week 1.
        item("1300", "F3", DebitCredit::Debit, "0.004", "2025-11-01"),
        item("1300", "F4", DebitCredit::Debit, "0.01", "2025-11-01"),
        // A credit note alone on a receivable account is a receipt of its size.
        item("1300", "F5", DebitCredit::Credit, "50.00", "2025-11-01"),
        // A payable, its latest line decides the date: 2026-02-01 + 30 = 2026-03-03, 52 days: week 8.
        item("1600", "P1", DebitCredit::Credit, "200.00", "2026-01-05"),
        item("1600", "P1", DebitCredit::Credit, "0", "2026-02-01"),
        // Expected 400 days ahead: the last week.
        item("1300", "F6", DebitCredit::Debit, "7", "2027-01-15"),
        // A date that does not read: left out.
        item("1300", "F7", DebitCredit::Debit, "999", "someday"),
    };
    // T1 runs on 10 January, 10 February and 10 March, which are 0, 31 and 59 days ahead: weeks 1,
    // 5 and 9. Its run of 10 April falls after the last week, which ends on 4 April. T2 has no
    // interval and its one date, 5 April, is a day too late. Such runs are dropped, whereas open
    // item F6 is moved into the last week. T3 starts years before today, and the expected outflow
    // holds nothing from it.
    const std::vector<reports::RecurringTemplate> templates{
        {"T1", R"([{"account_id":"1100","amount":"1000","debit_credit":"Debit"}])", "monthly", 10, "2026-01-10"},
        {"T2", R"([{"account_id":"1100","amount":"1"}])", std::nullopt, std::nullopt, "2026-04-05"},
        {"T3", R"([{"account_id":"1100","amount":"3","debit_credit":"Credit"}])", "weekly", std::nullopt, "2020-01-01"},
    };
    auto answer = rules::forecast(input, lines, templates);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->items.size(), 12U);
    std::vector<std::string> inflow;
    std::vector<std::string> outflow;
    for (const auto& week : answer->items) {
        inflow.push_back(week.inflow.to_string());
        outflow.push_back(week.outflow.to_string());
    }
    // Week 1 adds T1's 1000, the 50.00 of F5 and the 0.01 of F4 to 1050.01. The 7 of F6 stands in
    // week 12.
    EXPECT_EQ(inflow,
              (std::vector<std::string>{"1050.01", "0", "121.00", "0", "1000", "0", "0", "0", "1000", "0", "0", "7"}));
    EXPECT_EQ(outflow, (std::vector<std::string>{"0", "0", "0", "0", "0", "0", "0", "200.00", "0", "0", "0", "0"}));
    // A week ends seven days after it starts, counted from today and not from a Monday: 10 January
    // + 7 is the 17th, and + 84 is 4 April.
    EXPECT_EQ(answer->items.front().week_ending.to_string(), "2026-01-17");
    EXPECT_EQ(answer->items.back().week_ending.to_string(), "2026-04-04");
    // The opening 1000.00 plus week 1's 1050.01. By the end the inflows come to 3178.01 and the
    // outflow to 200.00, which leaves 3978.01.
    EXPECT_EQ(answer->items.front().balance.to_string(), "2050.01");
    // The last balance is the start plus every week's net.
    EXPECT_EQ(answer->items.back().balance.to_string(), "3978.01");
}

// 30 January less 40 days is 21 December, before today. The item is then treated like an overdue
// one and lands in week 1.
TEST(Forecast, NegativePaymentDaysNeverLandBeforeToday) {
    const rules::ForecastInput input{day("2026-01-10"), 2, -40, Decimal()};
    const std::vector<reports::OpenItemLine> lines{item("1300", "F1", DebitCredit::Debit, "10", "2026-01-30")};
    auto answer = rules::forecast(input, lines, {});
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->items[0].inflow.to_string(), "10");
    EXPECT_EQ(answer->items[1].inflow.to_string(), "0");
}

// A date that does not read only drops its own line, but payment days that push a date off the
// calendar fail the whole forecast.
TEST(Forecast, PaymentDaysOffTheCalendarAreRefused) {
    const rules::ForecastInput input{day("2026-01-10"), 2, 9'000'000'000'000LL, Decimal()};
    const std::vector<reports::OpenItemLine> lines{item("1300", "F1", DebitCredit::Debit, "10", "2026-01-30")};
    EXPECT_FALSE(rules::forecast(input, lines, {}).has_value());
}

// No number asked gives 12 weeks; a number asked is brought within 1 to 52, so the forecast has at
// least one week.
TEST(ForecastWeeks, DefaultsAndBounds) {
    EXPECT_EQ(rules::forecast_weeks(std::nullopt), 12U);
    EXPECT_EQ(rules::forecast_weeks(0), 1U);
    EXPECT_EQ(rules::forecast_weeks(52), 52U);
    EXPECT_EQ(rules::forecast_weeks(100), 52U);
}

// The description is left empty on purpose of the check on journal_description below. A row
// without a period and with a count of 0 stands for a journal without bookings.
reports::JournalPeriodCount count(const char* id, const char* type, std::optional<std::int64_t> period,
                                  std::int64_t n) {
    return reports::JournalPeriodCount{id, std::nullopt, type, period, n};
}

TEST(MissingBookings, EmptyMonthsLatestFirstThenDormantJournals) {
    // The periods that have ended count as elapsed, as the year's days lay them out.
    const auto elapsed = [](std::int32_t year, std::string_view today) {
        // A period counts only once its last day is past: on 31 January 2026 January is still
        // running and gives 0. A year gone by gives 12 and a year to come gives 0.
        return ledger::periods::layout_year(year, 1).periods_ended_before(today);
    };
    EXPECT_EQ(elapsed(2026, "2026-03-15"), 2U);
    EXPECT_EQ(elapsed(2026, "2026-01-31"), 0U);
    EXPECT_EQ(elapsed(2025, "2026-01-31"), 12U);
    EXPECT_EQ(elapsed(2027, "2026-12-31"), 0U);

    const std::vector<reports::JournalPeriodCount> rows{
        count("BANK", "Bank", 1, 4),    count("KAS", "Cash", std::nullopt, 0),
        count("SALES2", "Sales", 3, 1), count("SALES", "Sales", std::nullopt, 0),
        count("INK", "Purchase", 2, 1),
    };
    // With two periods elapsed, BANK lacks period 2, INK lacks 1 and SALES2, booked only in period
    // 3, lacks both. Within a period the journals stand in id order, so INK comes before SALES2
    // although its row comes later. KAS and SALES have no bookings at all and are reported once as
    // dormant, not once for each month.
    const auto items = rules::missing_bookings(2026, 2, rows);
    std::vector<std::string> seen;
    for (const auto& i : items) {
        // Dormant journals carry no period; the 0 here only fills their place in the text.
        seen.push_back(i.type + " " + i.journal_id + " " + std::to_string(i.period_number.value_or(0)));
    }
    EXPECT_EQ(seen,
              (std::vector<std::string>{"empty_month BANK 2", "empty_month SALES2 2", "empty_month INK 1",
                                        "empty_month SALES2 1", "dormant_journal KAS 0", "dormant_journal SALES 0"}));
    EXPECT_EQ(items.front().journal_description, "");
}

// The balance sheet as one line of text: assets | liabilities | total assets = total liabilities.
std::string sheet_text(const reports::BalanceSheet& sheet) {
    // The separator goes in only between lines, so a side without lines is empty text.
    const auto side = [](const std::vector<reports::BalanceSheetLine>& lines) {
        std::string out;
        for (const auto& line : lines) {
            if (!out.empty()) out += "; ";
            out += line.account_id + " " + line.description + " " + line.amount.to_string();
        }
        return out;
    };
    return side(sheet.assets) + " | " + side(sheet.liabilities) + " | " + sheet.total_assets.to_string() + " = " +
           sheet.total_liabilities.to_string();
}

// A year with revenue 2000.00 and costs 700.00 (a profit of 1300.00), the bank at 1857.00 and the
// creditors at 557.00: the balance-sheet accounts alone are out by exactly the result.
TEST(BalanceSheet, TheYearsResultStandsOnTheResultAccountOnce) {
    const std::vector<reports::AccountRow> chart{
        {"0500", "Kapitaal", formats::AccountType::Balance, std::nullopt},
        {"1100", "Bank", formats::AccountType::Balance, std::nullopt},
        {"1600", "Crediteuren", formats::AccountType::Balance, std::nullopt},
        {"99997", "Kapitaal vorige jaren", formats::AccountType::Balance, std::nullopt},
        {"99998", "Resultaat lopend jaar", formats::AccountType::Balance, std::nullopt},
        {"4000", "Kosten", formats::AccountType::ProfitLoss, std::nullopt},
        {"8000", "Omzet", formats::AccountType::ProfitLoss, std::nullopt},
        {"8999", "Resultaatrekening", formats::AccountType::ProfitLoss, std::nullopt},
    };
    // Each tuple is account, debit, credit. The amounts are given as text to keep their decimals,
    // which show up again in the sheet's text.
    const auto sums = [](std::initializer_list<std::tuple<const char*, const char*, const char*>> rows) {
        rules::SumsByAccount out;
        for (const auto& [account, debit, credit] : rows) out.emplace(account, reports::Sums{dec(debit), dec(credit)});
        return out;
    };
    const rules::SumsByAccount profit =
        sums({{"1100", "1857.00", "0"}, {"1600", "0", "557.00"}, {"4000", "700.00", "0"}, {"8000", "0", "2000.00"}});
    // The close books the 1300.00 from the result account to 99997 and leaves 4000 and 8000 as
    // they were. The year's result of 1300.00 credit then meets 1300.00 debit on 99998 and nets to
    // zero.
    rules::SumsByAccount closed = profit;
    closed.emplace("99998", reports::Sums{dec("1300.00"), dec("0")});
    closed.emplace("99997", reports::Sums{dec("0"), dec("1300.00")});
    // Revenue and costs moved onto the result account by hand: 8000 and 4000 hold nothing.
    const rules::SumsByAccount by_hand = sums({{"1100", "1857.00", "0"},
                                               {"1600", "0", "557.00"},
                                               {"4000", "700.00", "700.00"},
                                               {"8000", "2000.00", "2000.00"},
                                               {"99998", "700.00", "2000.00"}});
    // Capital 500.00 in, revenue 200.00 and costs 400.00: a loss of 200.00, the bank at 300.00.
    const rules::SumsByAccount loss =
        sums({{"1100", "300.00", "0"}, {"0500", "0", "500.00"}, {"4000", "400.00", "0"}, {"8000", "0", "200.00"}});
    // Here the close is booked on 8999, itself a profit and loss account, so the result over all
    // such accounts is already 2000.00 - 700.00 - 1300.00 = 0 and no result line is added.
    rules::SumsByAccount closed_in_profit_loss = profit;
    closed_in_profit_loss.emplace("8999", reports::Sums{dec("1300.00"), dec("0")});
    closed_in_profit_loss.emplace("99997", reports::Sums{dec("0"), dec("1300.00")});

    struct Row {
        const char* name;
        // Points at the sums declared above, which must outlive the table.
        const rules::SumsByAccount* sums;
        const char* result_account;
        const char* expected;
    };
    const std::vector<Row> rows{
        {"a profit before the close", &profit, "99998",
         "1100 Bank 1857.00 | 1600 Crediteuren 557.00; 99998 Resultaat lopend jaar 1300.00 | 1857.00 = 1857.00"},
        {"after the close the result account nets to zero and is left out", &closed, "99998",
         "1100 Bank 1857.00 | 1600 Crediteuren 557.00; 99997 Kapitaal vorige jaren 1300.00 | 1857.00 = 1857.00"},
        {"a result booked by hand onto the result account counts once", &by_hand, "99998",
         "1100 Bank 1857.00 | 1600 Crediteuren 557.00; 99998 Resultaat lopend jaar 1300.00 | 1857.00 = 1857.00"},
        {"a loss stands among the assets", &loss, "99998",
         "1100 Bank 300.00; 99998 Resultaat lopend jaar 200.00 | 0500 Kapitaal 500.00 | 500.00 = 500.00"},
        {"a result account outside the chart keeps its place by id and a fixed name", &profit, "0600",
         "1100 Bank 1857.00 | 0600 Resultaat lopend jaar 1300.00; 1600 Crediteuren 557.00 | 1857.00 = 1857.00"},
        {"a result account in the profit and loss is named as that account", &profit, "8999",
         "1100 Bank 1857.00 | 1600 Crediteuren 557.00; 8999 Resultaatrekening 1300.00 | 1857.00 = 1857.00"},
        {"and once the close has emptied it, nothing is added twice", &closed_in_profit_loss, "8999",
         "1100 Bank 1857.00 | 1600 Crediteuren 557.00; 99997 Kapitaal vorige jaren 1300.00 | 1857.00 = 1857.00"},
    };
    for (const auto& row : rows) {
        auto sheet = rules::balance_sheet("acme", day("2025-12-31"), chart, *row.sums, row.result_account);
        ASSERT_TRUE(sheet.has_value()) << row.name;
        EXPECT_EQ(sheet_text(*sheet), row.expected) << row.name;
    }
    const rules::SumsByAccount empty;
    auto nothing = rules::balance_sheet("acme", day("2025-12-31"), chart, empty, "99998");
    ASSERT_TRUE(nothing.has_value());
    EXPECT_EQ(sheet_text(*nothing), " |  | 0 = 0") << "a year without bookings has no result line";
}

// The name is derived from the id, and the default date serves the tests in which dates play no
// part.
reports::RelationLine line(const char* relation, const char* amount, DebitCredit side,
                           const char* date = "2025-01-01") {
    return reports::RelationLine{relation, std::string("Naam ") + relation, date, dec(amount), side};
}

// R5 has 30.0 against 30.00: the balance is zero in value, whatever the decimals, and the relation
// is left out. The ids are ordered as text, so R10 comes before R9. The total is -5 + 60.00 =
// 55.00.
TEST(OpenBalances, NetPerRelationInIdOrderWithoutZeroBalances) {
    const std::vector<reports::RelationLine> lines{
        line("R9", "100.00", DebitCredit::Debit), line("R9", "40", DebitCredit::Credit),
        line("R10", "5", DebitCredit::Credit),    line("R5", "30.0", DebitCredit::Debit),
        line("R5", "30.00", DebitCredit::Credit),
    };
    auto debtors = rules::open_balances(false, 2025, lines);
    ASSERT_TRUE(debtors.has_value());
    ASSERT_EQ(debtors->items.size(), 2U);
    EXPECT_EQ(debtors->items[0].relation_id, "R10");
    EXPECT_EQ(debtors->items[0].balance.to_string(), "-5");
    EXPECT_EQ(debtors->items[1].relation_id, "R9");
    EXPECT_EQ(debtors->items[1].debit.to_string(), "100.00");
    EXPECT_EQ(debtors->items[1].credit.to_string(), "40");
    EXPECT_EQ(debtors->items[1].balance.to_string(), "60.00");
    EXPECT_EQ(debtors->total_open.to_string(), "55.00");

    // For creditors the same lines are read with credit as positive, so every balance changes
    // sign: R9 goes from 60.00 to -60.00.
    auto creditors = rules::open_balances(true, 2025, lines);
    ASSERT_TRUE(creditors.has_value());
    EXPECT_EQ(creditors->type, "creditors");
    EXPECT_EQ(creditors->items[1].balance.to_string(), "-60.00");
}

// A payment is not set off against the invoice it pays but stands in the class of its own date: C1
// shows 100 in the oldest class and -40 in the youngest, together 60. C2 is left out on its net of
// zero, though its two classes would show 100 and -100, and so it is missing from the totals as
// well.
TEST(Aging, PartialPaymentSpreadsOverTheClasses) {
    const Date today = day("2026-06-30");
    const std::vector<reports::RelationLine> lines{
        line("C1", "100", DebitCredit::Debit, "2026-03-22"),  // 100 days
        line("C1", "40", DebitCredit::Credit, "2026-06-20"),  // 10 days
        line("C2", "100", DebitCredit::Debit, "2026-03-22"),
        line("C2", "100", DebitCredit::Credit, "2026-06-20"),  // paid in full: left out
        line("C3", "25", DebitCredit::Debit, "not a date"),    // counts as today
        line("C3", "5", DebitCredit::Debit, "2026-07-15"),     // after today
    };
    auto answer = rules::aging("debtors", false, 2026, today, lines);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->items.size(), 2U);
    EXPECT_EQ(answer->items[0].bucket_90_plus.to_string(), "100");
    EXPECT_EQ(answer->items[0].bucket_0_30.to_string(), "-40");
    EXPECT_EQ(answer->items[0].total.to_string(), "60");
    EXPECT_EQ(answer->items[1].relation_id, "C3");
    // 25 with an unreadable date, aged 0 days, plus 5 dated 15 days after today: both belong to
    // the youngest class. The forecast, by contrast, leaves out a line whose date does not read.
    EXPECT_EQ(answer->items[1].bucket_0_30.to_string(), "30");
    EXPECT_EQ(answer->totals.bucket_90_plus.to_string(), "100");
    EXPECT_EQ(answer->totals.total.to_string(), "90");

    auto creditors = rules::aging("creditors", true, 2026, today, lines);
    ASSERT_TRUE(creditors.has_value());
    EXPECT_EQ(creditors->items[0].total.to_string(), "-60");
}

// The offset depends on the time zone of the machine, so the test checks only the shape of the
// text and no fixed hour.
TEST(LocalRfc3339, OffsetWithColonAndFractionInGroupsOfThree) {
    const auto whole = rules::local_rfc3339(core::DateTime::from_unix(1'700'000'000));
    // Date, time and an offset such as +00:00 take 25 characters, with the colon third from the
    // end; an ending in Z would be shorter and fail here.
    ASSERT_GE(whole.size(), 25U);
    EXPECT_EQ(whole[whole.size() - 3], ':');
    EXPECT_EQ(whole.find('.'), std::string::npos);
    // 120,000,000 nanoseconds need one group of three digits, .120, and a single nanosecond needs
    // all three groups. A whole second has no fraction at all.
    const auto millis = rules::local_rfc3339(core::DateTime::from_unix(1'700'000'000, 120'000'000));
    EXPECT_NE(millis.find(".120"), std::string::npos);
    EXPECT_EQ(millis.find(".120000"), std::string::npos);
    const auto nanos = rules::local_rfc3339(core::DateTime::from_unix(1'700'000'000, 1));
    EXPECT_NE(nanos.find(".000000001"), std::string::npos);
}

}  // namespace
