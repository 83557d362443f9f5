// The annual figures' arithmetic as tables: depreciation by the fiscal year's months (calendar
// years and years from April) with its rounding steps and cap, the investment deduction at every bracket edge, and the
// printed amount notation.

#include <gtest/gtest.h>

#include <cstddef>
#include <utility>
#include <vector>

#include "modules/annual_report/figures.hpp"
#include "support/values.hpp"

namespace {

using annual_report::figures::compute_depreciation;
using annual_report::figures::compute_kia;
using annual_report::figures::format_amount;
using core::Date;
using core::Decimal;

using test_support::dec;

// Checks the annual figures by running tables of literal inputs and expected results through
// depreciation, investment deduction, amount printing and profit splitting. Depreciation rows go
// through one shared checker that takes the fiscal year's first month, so calendar years and years
// from April are held to the same comparisons; the other tests loop over their own tables. Amounts
// are written as decimal strings, so no binary floating point enters the expectations. Loops label
// their failures with the row's description or input.
struct DepreciationCase {
    const char* what;
    const char* price;
    const char* residual;
    const char* purchase;
    const char* disposed;  // "" for none
    // Matched exactly, capital letters included: "Linear" gives no depreciation and leaves the
    // book value at the price.
    const char* method;
    std::int64_t years;
    // The fiscal year is named after the calendar year it starts in, so with an April start
    // January 2024 belongs to 2023.
    std::int32_t year;
    const char* this_year;
    const char* accumulated;
    const char* book_value;
    // Counts the months the asset is held in the year, purchase and disposal months included. It
    // stays 12 in later years even when nothing is left to depreciate.
    std::int64_t months;
    // Also true when the residual value equals the price, although no month is counted then; a
    // disposal alone does not set it.
    bool fully;
};

// Checks each case's figures with years starting in `start_month`.
template <std::size_t N>
void expect_depreciation(const DepreciationCase (&cases)[N], unsigned start_month) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<Date> disposed =
            std::string_view(c.disposed).empty() ? std::nullopt : Date::parse(c.disposed);
        // The purchase date is dereferenced directly, so a new row needs a valid one.
        const auto result = compute_depreciation(dec(c.price), dec(c.residual), *Date::parse(c.purchase), disposed,
                                                 c.method, c.years, c.year, start_month);
        // Amounts are compared as text, so the number of decimals counts: "0" is expected where no
        // month is counted, "0.00" where a computed amount comes to nothing.
        EXPECT_EQ(result.depreciation_this_year.to_string(), c.this_year);
        EXPECT_EQ(result.accumulated_depreciation.to_string(), c.accumulated);
        EXPECT_EQ(result.book_value_end_of_year.to_string(), c.book_value);
        EXPECT_EQ(result.months_in_year, c.months);
        EXPECT_EQ(result.fully_depreciated, c.fully);
    }
}

TEST(Depreciation, ByCalendarMonthWithItsRoundingAndCap) {
    // Whole years take the rounded yearly amount, part years their months' fraction of it, rounded
    // half-even. For 4.50 over 3 years, December 2024 gives 1.50 / 12 = 0.125, so 0.12; 2025 and
    // 2026 give 1.50 each, and 2027 takes only the remaining 4.50 - 3.12 = 1.38.
    const DepreciationCase cases[] = {
        {"the year before the purchase", "1000.00", "0", "2024-07-15", "", "linear", 5, 2023, "0", "0", "1000.00", 0,
         false},
        {"the purchase year from July", "1000.00", "0", "2024-07-15", "", "linear", 5, 2024, "100.00", "100.00",
         "900.00", 6, false},
        {"a whole year", "1000.00", "0", "2024-07-15", "", "linear", 5, 2025, "200.00", "300.00", "700.00", 12, false},
        {"the remainder in the sixth year", "1000.00", "0", "2024-07-15", "", "linear", 5, 2029, "100.00", "1000.00",
         "0.00", 12, true},
        {"nothing left after it", "1000.00", "0", "2024-07-15", "", "linear", 5, 2030, "0.00", "1000.00", "0.00", 12,
         true},
        {"a monthly rate tie goes to the even cent", "4.50", "0", "2024-12-01", "", "linear", 3, 2024, "0.12", "0.12",
         "4.38", 1, false},
        {"the cap in the last year", "4.50", "0", "2024-12-01", "", "linear", 3, 2027, "1.38", "4.50", "0.00", 12,
         true},
        {"a disposal ends the months", "1200", "200", "2022-03-10", "2024-05-20", "linear", 5, 2024, "83.33", "450.00",
         "750.00", 5, false},
        {"after the disposal nothing more", "1200", "200", "2022-03-10", "2024-05-20", "linear", 5, 2025, "0", "450.00",
         "750.00", 0, false},
        {"100 over 3 years leaves a cent for the fourth", "100", "0", "2020-01-01", "", "linear", 3, 2023, "0.01",
         "100.00", "0.00", 12, true},
        {"a method other than exactly linear", "1000", "0", "2024-01-01", "", "Linear", 5, 2024, "0", "0", "1000", 0,
         false},
        {"no years", "1000", "0", "2024-01-01", "", "linear", 0, 2024, "0", "0", "1000", 0, false},
        {"a residual value at the price", "1000", "1000", "2024-01-01", "", "linear", 5, 2024, "0", "0", "1000", 0,
         true},
        {"bought and disposed of in one year, the disposal month first", "1000", "0", "2024-06-01", "2024-03-01",
         "linear", 5, 2024, "0", "0", "1000", 0, false},
        {"a base too small for a yearly cent", "0.01", "0", "2024-01-01", "", "linear", 5, 2026, "0.00", "0.00", "0.01",
         12, false},
    };
    expect_depreciation(cases, 1);
}

// A year that starts in April counts April to March: the purchase month and the disposal month
// are months of the fiscal year that holds them.
TEST(Depreciation, ByTheMonthsOfAFiscalYearFromApril) {
    // A yearly 240.00 gives 60.00 for January to March and 220.00 for the eleven months from April
    // to February.
    const DepreciationCase cases[] = {
        {"bought on the year's first day: all twelve months", "6000.00", "0", "2026-04-01", "", "linear", 5, 2026,
         "1200.00", "1200.00", "4800.00", 12, false},
        {"the year after", "6000.00", "0", "2026-04-01", "", "linear", 5, 2027, "1200.00", "2400.00", "3600.00", 12,
         false},
        {"bought in January: the last three months of the year before", "1200.00", "0", "2024-01-01", "", "linear", 5,
         2023, "60.00", "60.00", "1140.00", 3, false},
        {"and twelve months of the next", "1200.00", "0", "2024-01-01", "", "linear", 5, 2024, "240.00", "300.00",
         "900.00", 12, false},
        {"nothing in the year before the purchase's", "1200.00", "0", "2024-01-01", "", "linear", 5, 2022, "0", "0",
         "1200.00", 0, false},
        {"disposed of in February: April to February, eleven months", "1200.00", "0", "2024-04-10", "2025-02-03",
         "linear", 5, 2024, "220.00", "220.00", "980.00", 11, false},
    };
    expect_depreciation(cases, 4);
}

TEST(InvestmentDeduction, EveryBracketEdge) {
    // Up to 71683.00 the deduction is 28 % of the total, then a flat 20072, and above 132746.00
    // that amount less 7.56 % of the excess. Results go to whole euros, ties to even: 3787.50
    // gives 1060.50, so 1060, and 3762.50 gives 1053.50, so 1054. For 200000: 20072 - 67254 x
    // 0.0756 = 14987.60, so 14988.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "0"},
        {"2900.00", "0"},
        {"2900.01", "812"},
        {"71683.00", "20071"},
        {"71683.01", "20072"},
        {"132746.00", "20072"},
        {"132746.01", "20072"},
        {"200000", "14988"},
        {"398236.00", "1"},
        {"398236.01", "0"},
        {"3787.50", "1060"},
        {"3762.50", "1054"},
        {"133996.00", "19978"},
    };
    for (const auto& [total, amount] : cases) {
        SCOPED_TRACE(total);
        const auto kia = compute_kia(2026, dec(total));
        // Must stop the test on an empty result, because the next lines dereference it.
        ASSERT_TRUE(kia.has_value());
        EXPECT_EQ(kia->kia_amount.to_string(), amount);
        EXPECT_EQ(kia->total_investment.to_string(), total);
    }
    EXPECT_EQ(compute_kia(2026, dec("2900.01"))->rate_description, "28% van het investeringsbedrag");
    EXPECT_EQ(compute_kia(2026, dec("132746.01"))->rate_description, "€20.072 minus 7,56% van het deel boven €132.746");
    // The years on either side of 2026 give no result at all, which differs from a deduction of 0.
    EXPECT_FALSE(compute_kia(2025, dec("5000")).has_value());
    EXPECT_FALSE(compute_kia(2027, dec("5000")).has_value());
}

TEST(PrintedAmount, CutNotRoundedWithDutchSeparators) {
    // The dash and the parentheses follow the amount before it is cut: 0.004 prints as 0,00 and
    // not as a dash, and -0.004 keeps its parentheses.
    const std::pair<const char*, const char*> cases[] = {
        {"0", "-"},
        {"0.00", "-"},
        {"-0.5", "(0,50)"},
        {"0.004", "0,00"},
        {"-0.004", "(0,00)"},
        {"1.239", "1,23"},
        {"1234567.891", "1.234.567,89"},
        {"-1000", "(1.000,00)"},
        {"999", "999,00"},
        {"12", "12,00"},
        {"-1234.5", "(1.234,50)"},
    };
    for (const auto& [amount, printed] : cases) EXPECT_EQ(format_amount(dec(amount)), printed) << amount;
}

// The result after the allowances, split by the shares; with shares of exactly 100 the last
// partner with a share takes the rounding cent, so allowances and shares make the result.
TEST(ResultSplit, AllowancesFirstThenTheSharesToTheCent) {
    using annual_report::figures::PartnerTerms;
    using annual_report::figures::split_result;
    struct Case {
        const char* what;
        const char* result;
        std::vector<std::pair<const char*, const char*>> terms;  // share %, allowance
        // The expected shares leave out the allowances: 22335.92 is 60 % of 37226.53, without the
        // partner's own 600.00.
        std::vector<const char*> shares;
    };
    // The rounding cent needs shares of exactly 100: 0.05 at 50 % each is 0.025, half-even 0.02,
    // so the last partner gets 0.05 - 0.02 = 0.03. Allowances above the result leave a loss to
    // share: 500.00 - 800.00 = -300.00, split into -180.00 and -120.00.
    const Case cases[] = {
        {"two partners, allowances off the top",
         "38026.53",
         {{"60", "600.00"}, {"40", "200.00"}},
         {"22335.92", "14890.61"}},
        {"half-even cents leave one over, the last partner takes it",
         "0.05",
         {{"50", "0"}, {"50", "0"}},
         {"0.02", "0.03"}},
        {"a partner without share takes no cent",
         "0.05",
         {{"50", "0"}, {"50", "0"}, {"0", "0"}},
         {"0.02", "0.03", "0"}},
        {"shares short of 100 are not made whole", "100.00", {{"45", "0"}, {"45", "0"}}, {"45.00", "45.00"}},
        {"allowances above the result share a loss",
         "500.00",
         {{"60", "600.00"}, {"40", "200.00"}},
         {"-180.00", "-120.00"}},
        {"allowances that take the whole result leave nothing",
         "800.00",
         {{"60", "600.00"}, {"40", "200.00"}},
         {"0", "0"}},
        {"no partners", "100.00", {}, {}},
    };
    for (const Case& c : cases) {
        std::vector<PartnerTerms> terms;
        for (const auto& [share, interest] : c.terms) terms.push_back({dec(share), dec(interest)});
        const std::vector<Decimal> shares = split_result(dec(c.result), terms);
        // Stops before the loop below can index past the expected shares; an empty partner list
        // must give an empty result.
        ASSERT_EQ(shares.size(), c.shares.size()) << c.what;
        for (std::size_t i = 0; i < shares.size(); ++i) EXPECT_EQ(shares[i], dec(c.shares[i])) << c.what << " #" << i;
    }
}

}  // namespace
