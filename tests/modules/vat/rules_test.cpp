// Pure rules of the VAT module (the period numbers of a filing and the range of a rate, amount texts, stored amounts
// and money beyond the decimal range, the margin rule, the scheme's levels, the ICP listing and account lists and the
// worksheet's advice wrap), the worksheet PDF read back by poppler, two sales of one good racing each other over the
// whole API, the margin answers refusing a stored price that does not read, and the month totals refusing a year with a
// month they cannot compute.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>

#include <nlohmann/json.hpp>

#include "core/log.hpp"
#include "modules/vat/public/filing.hpp"
#include "modules/vat/public/kor_scheme.hpp"
#include "modules/vat/routes.hpp"
#include "modules/vat/rules.hpp"
#include "support/api_fixture.hpp"
#include "support/pdf_text.hpp"
#include "support/values.hpp"

namespace {

using core::Decimal;

using test_support::dec;

// Cutting goes toward zero on both sides of it: -0.019 becomes -0.01, where rounding down or to
// the nearest cent would give -0.02. Shorter amounts are padded, so 5 is written 5.00.
TEST(VatRules, TwoDecimalsCutsInsteadOfRounding) {
    const std::pair<const char*, const char*> cases[] = {
        {"100.009", "100.00"}, {"-0.019", "-0.01"}, {"5", "5.00"}, {"5.1", "5.10"}, {"1234.5", "1234.50"}};
    for (const auto& [input, expected] : cases) EXPECT_EQ(vat::rules::two_decimals(dec(input)), expected) << input;
    // The comma form cuts the same way: -12.345 gives -12,34.
    EXPECT_EQ(vat::rules::decimal_comma(dec("-12.345")), "-12,34");
}

// Both checks answer with a value when they accept and an error when they refuse, so has_value()
// is compared directly with the flag in the table.
TEST(VatRules, PeriodNumbersLieWithinTheirTypeAndRatesFromZeroToHundred) {
    // The upper bound depends on the type: 4 is the last quarter, and 7, sound for a month, is
    // refused for a quarter. A year has the single number 1, so 0 and 2 are both refused.
    const std::tuple<const char*, std::int64_t, bool> periods[] = {
        {"month", 1, true},    {"month", 12, true},    {"month", 0, false}, {"month", 13, false}, {"quarter", 4, true},
        {"quarter", 7, false}, {"quarter", -1, false}, {"year", 1, true},   {"year", 2, false},   {"year", 0, false}};
    for (const auto& [type, number, sound] : periods) {
        EXPECT_EQ(vat::rules::refuse_period_number(type, number).has_value(), sound) << type << " " << number;
    }
    // The error carries a message key and, after the bar, the two values that were refused. A
    // change of key or parameter names shows up here.
    EXPECT_EQ(vat::rules::refuse_period_number("quarter", 7).error().to_string(),
              "Validation error: error.vat.invalid_period|period_type=quarter&period_number=7");
    // Both ends of the range belong to it. One cent beyond either end, 100.01 or -0.01, is already
    // refused.
    const std::pair<const char*, bool> rates[] = {{"0", true},    {"21", true},  {"100.00", true}, {"100.01", false},
                                                  {"150", false}, {"-5", false}, {"-0.01", false}};
    for (const auto& [rate, sound] : rates) EXPECT_EQ(vat::rules::refuse_rate(dec(rate)).has_value(), sound) << rate;
}

// Worksheet amounts are lenient input: blanks around them are dropped and a comma is read as the
// decimal sign. A text that still does not read counts as zero instead of failing the request,
// unlike the amounts that stored_amount reads.
TEST(VatRules, WorksheetAmountsReadCommasAndFallBackToZero) {
    // 12,349 is cut to 12,34, not rounded to 12,35. In 1.234,56 the point and the comma together
    // do not make a number, so the whole amount becomes 0,00 and not 1234,56.
    const std::pair<const char*, const char*> cases[] = {
        {"12,349", "12,34"},  {"-0,5", "-0,50"}, {"7", "7,00"}, {" 1234,5 ", "1234,50"},
        {"1.234,56", "0,00"}, {"abc", "0,00"},   {"", "0,00"}};
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(vat::rules::decimal_comma(vat::rules::worksheet_amount(input)), expected) << input;
    }
}

// VAT is contained in the margin (sale minus purchase): a margin of 50.00 holds 50.00 x 21 / 121 =
// 8.677, so 8.68. A margin of zero or less bears no VAT.
TEST(VatRules, MarginVatIsTwentyOneHundredTwentyFirstOfAPositiveMargin) {
    struct Case {
        const char* purchase;
        const char* sale;
        const char* margin;
        const char* vat;
    };
    // The small cases pin the order of rounding. They come out when the net, margin / 1.21, is
    // rounded to cents first, a half going to the even cent, and the VAT is the rest: 1.21605 has
    // a net of 1.005, so 1.00, which leaves 0.21605, so 0.22. Rounding 1.21605 x 21 / 121 directly
    // would give 0.21. The texts tell the branches apart too: "0" is a margin that bears no VAT,
    // "0.00" a VAT that rounds to nothing.
    const Case cases[] = {{"100.00", "150.00", "50.00", "8.68"}, {"1000.00", "1210.00", "210.00", "36.45"},
                          {"100.00", "80.00", "-20.00", "0"},    {"100.00", "100.00", "0.00", "0"},
                          {"0", "0.00605", "0.00605", "0.01"},   {"0", "1.21605", "1.21605", "0.22"},
                          {"10", "10.05", "0.05", "0.01"},       {"0", "0.01", "0.01", "0.00"}};
    for (const auto& c : cases) {
        const auto figures = vat::rules::margin_vat(dec(c.purchase), dec(c.sale));
        ASSERT_TRUE(figures.has_value()) << c.purchase << " " << c.sale;
        const auto& [margin, vat] = *figures;
        EXPECT_EQ(margin.to_string(), c.margin) << c.purchase << " " << c.sale;
        EXPECT_EQ(vat.to_string(), c.vat) << c.purchase << " " << c.sale;
    }
}

// The level is chosen from the percentage after it has been rounded to one decimal, so the level
// and the percentage shown cannot disagree at a boundary.
TEST(VatRules, KorLevelsFollowTheRoundedPercentage) {
    struct Case {
        const char* credit;
        const char* threshold;
        bool enabled;
        const char* pct;
        const char* remaining;
        const char* level;
    };
    // 15999.99 of 20000.00 is 79.99995 %, shown as 80.0 and therefore a warning; 9990.00 is 49.95
    // %, shown as 50.0 and therefore a notice. 7450 is 37.25 %, and its 37.2 shows that a half
    // goes to the even digit. Past the threshold the room left stops at 0. A scheme that is off
    // keeps its figures but has no level, and a threshold of 0 gives 0 % instead of a division by
    // zero.
    const Case cases[] = {{"15999.99", "20000.00", true, "80.0", "4000.01", "warning"},
                          {"9990.00", "20000.00", true, "50.0", "10010.00", "notice"},
                          {"25000.00", "20000.00", true, "125", "0", "exceeded"},
                          {"25000.00", "20000.00", false, "125", "0", "none"},
                          {"0", "20000.00", true, "0", "20000.00", "none"},
                          {"500", "0", true, "0", "0", "none"},
                          {"7450", "20000", true, "37.2", "12550", "none"}};
    // The debit is zero here, so the credit is the turnover itself.
    for (const auto& c : cases) {
        const auto computed = vat::rules::kor_figures(Decimal(), dec(c.credit), dec(c.threshold), c.enabled);
        ASSERT_TRUE(computed.has_value()) << c.credit << " of " << c.threshold;
        const auto& figures = *computed;
        EXPECT_EQ(figures.percentage.to_string(), c.pct) << c.credit << " of " << c.threshold;
        EXPECT_EQ(figures.remaining.to_string(), c.remaining) << c.credit << " of " << c.threshold;
        EXPECT_EQ(figures.warning_level, c.level) << c.credit << " of " << c.threshold;
    }
    // More debit than credit: negative turnover, room beyond the threshold.
    const auto computed = vat::rules::kor_figures(dec("1000"), dec("0"), dec("20000.00"), true);
    // Turnover is 0 - 1000 = -1000 and the room left 20000.00 + 1000 = 21000.00. Only the lower
    // side of the room is cut off at zero; it may exceed the threshold.
    ASSERT_TRUE(computed.has_value());
    const auto& figures = *computed;
    EXPECT_EQ(figures.turnover.to_string(), "-1000");
    EXPECT_EQ(figures.remaining.to_string(), "21000.00");
    EXPECT_EQ(figures.warning_level, "none");
}

// Amounts read back from the database and money worked out from them: a text that does not read
// and a sum or difference beyond the decimal range are errors, never zero; readable figures are
// unchanged.
TEST(VatRules, StoredAmountsAndOutOfRangeMoneyAreErrors) {
    // The ends of the range Decimal can hold. The cases below go one unit past them, since that is
    // the smallest step that must fail.
    const std::string largest = "79228162514264337593543950335";
    const std::string smallest = "-" + largest;
    struct StoredCase {
        const char* text;
        const char* value;  // nullptr: a Storage error
    };
    // Stored text is read strictly. A decimal comma, a leading blank and an empty text are errors
    // here, though the worksheet's reader takes the first two and turns the last into zero.
    const StoredCase stored[] = {{"150.00", "150.00"}, {"-0.5", "-0.5"},  {"0", "0"},     {"", nullptr},
                                 {"abc", nullptr},     {"1,50", nullptr}, {" 1", nullptr}};
    for (const auto& c : stored) {
        const auto read = vat::rules::stored_amount(c.text);
        if (c.value) {
            ASSERT_TRUE(read.has_value()) << c.text;
            EXPECT_EQ(read->to_string(), c.value);
        } else {
            // The ASSERT has to come first, as error() may only be asked of a result that holds no
            // value.
            ASSERT_FALSE(read.has_value()) << c.text;
            EXPECT_EQ(read.error().kind(), core::DomainError::Kind::Storage) << c.text;
            // The message quotes the stored text as it was found, so that the row can be looked
            // up; the month totals at the end of these tests expect the same wording in the log.
            EXPECT_EQ(read.error().text(), std::string("Invalid amount in DB: '") + c.text + "'");
        }
    }

    struct MoneyCase {
        std::string purchase;
        std::string sale;
        bool fits;
    };
    // The margin is sale minus purchase, so a negative purchase adds to it: largest - (-1) is one
    // too many, and smallest - 1 one too few. 0 - smallest is exactly largest and still fits. Its
    // VAT must come out as well, although that margin multiplied by 21 would itself lie beyond the
    // range.
    const MoneyCase margins[] = {{"100.00", "150.00", true},
                                 {smallest, "0", true},
                                 {largest, "0", true},
                                 {"-1", largest, false},
                                 {"1", smallest, false}};
    for (const auto& c : margins) {
        EXPECT_EQ(vat::rules::margin_vat(dec(c.purchase), dec(c.sale)).has_value(), c.fits)
            << c.purchase << " " << c.sale;
    }

    // Turnover is credit minus debit; the room left is threshold minus turnover.
    struct KorCase {
        std::string debit;
        std::string credit;
        std::string threshold;
        bool fits;
    };
    // Either step can overflow. In the second case the turnover does: largest - (-1). In the third
    // the turnover still fits, but the room left, 20000 + largest, does not. With a threshold of 0
    // the lowest turnover is still answered, and a threshold of 1 is enough to go beyond.
    const KorCase kor[] = {{"0", "100", "20000", true},
                           {"-1", largest, "20000", false},
                           {"0", smallest, "20000", false},
                           {"0", smallest, "0", true},
                           {"0", smallest, "1", false}};
    for (const auto& c : kor) {
        const auto figures = vat::rules::kor_figures(dec(c.debit), dec(c.credit), dec(c.threshold), true);
        EXPECT_EQ(figures.has_value(), c.fits) << c.debit << " " << c.credit << " " << c.threshold;
        if (!figures) {
            // Both steps answer with the same text, so the caller is not told which of them
            // overflowed.
            EXPECT_EQ(figures.error().text(), "Turnover exceeds the supported amount range");
        }
    }
}

// Lines differ in account, relation and amount alone; the credit side, name, country and VAT
// number are the same for R1 and R2. Where the tests get separate rows or totals, the relation id
// is what separates them. An amount of nullopt stands for a stored amount that could not be read.
vat::IcpLine icp_line(std::string account, std::string relation, std::optional<Decimal> amount) {
    return vat::IcpLine{std::move(account), std::move(relation), "Credit", amount, "Klant", "DE", "DE123456789"};
}

// An account in the goods list counts as goods and another one as services: here 80003 is goods
// and 80004 services.
TEST(VatRules, IcpListingRefusesMissingAmountsAndTotalsOutOfRange) {
    const std::string largest = "79228162514264337593543950335";
    const std::vector<std::string> goods{"80003"};

    // R1 has 100.456 of goods, cut to 100.45, and 0.10 of services, together 100.55. The 0.009 of
    // R2 is cut to nothing before the totals are made. Summed uncut, the goods would be 100.465
    // and show as 100.46, a total that the rows above it do not add up to.
    const auto listed =
        vat::rules::icp_listing(2024, 1,
                                {icp_line("80003", "R1", dec("100.456")), icp_line("80004", "R1", dec("0.10")),
                                 icp_line("80003", "R2", dec("0.009"))},
                                goods);
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ((*listed)["items"][0]["amount_goods"], "100.45");
    EXPECT_EQ((*listed)["items"][0]["total"], "100.55");
    EXPECT_EQ((*listed)["total_goods"], "100.45");
    EXPECT_EQ((*listed)["grand_total"], "100.55");

    // One line without an amount fails the whole listing. Counting it as zero would understate
    // what is reported for the relation.
    const auto missing = vat::rules::icp_listing(2024, 1, {icp_line("80003", "R1", std::nullopt)}, goods);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_TRUE(missing.error().text().starts_with("Invalid amount in DB: ")) << missing.error().text();

    // One relation's goods overflow; goods plus services overflow; two relations' totals overflow.
    const std::vector<std::vector<vat::IcpLine>> beyond{
        {icp_line("80003", "R1", dec(largest)), icp_line("80003", "R1", dec("1"))},
        {icp_line("80003", "R1", dec(largest)), icp_line("80004", "R1", dec("1"))},
        {icp_line("80003", "R1", dec(largest)), icp_line("80003", "R2", dec("1"))}};
    // Each set reaches a different addition: within one relation's goods, between its goods and
    // services, and between relations whose own totals still fit. An unchecked sum at any of the
    // three would let its set through.
    for (const auto& lines : beyond) {
        const auto answer = vat::rules::icp_listing(2024, 1, lines, goods);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().text(), "ICP totals exceed the supported amount range");
    }
}

// Pieces keep their order and their duplicates. A text of nothing but commas and blanks gives an
// empty list, not a list holding an empty account id.
TEST(VatRules, AccountListsAreTrimmedWithoutEmptyPieces) {
    EXPECT_EQ(vat::rules::split_account_list(" 80003 , 80004,,"), (std::vector<std::string>{"80003", "80004"}));
    EXPECT_EQ(vat::rules::split_account_list("a,a"), (std::vector<std::string>{"a", "a"}));
    EXPECT_TRUE(vat::rules::split_account_list("").empty());
    EXPECT_TRUE(vat::rules::split_account_list(" , ").empty());
}

// A line holds at most 95 bytes, and a word that would make it 96 starts the next line. size()
// counts bytes, so a letter that takes two bytes in UTF-8 uses up two places.
TEST(VatRules, AdviceWrapsBeforeTheNinetySixthByte) {
    const auto lines = vat::rules::wrap_words(
        "Het verschil is EUR 1.000 of meer. Dien hiervoor een afzonderlijke suppletie-aangifte in bij de "
        "Belastingdienst.");
    ASSERT_EQ(lines.size(), 2u);
    // The line ending in "bij" has 92 bytes; a blank and "de" bring it to exactly 95, which still
    // fits.
    EXPECT_EQ(lines[0].size(), 95u);
    EXPECT_TRUE(lines[0].ends_with("in bij de"));
    EXPECT_EQ(lines[1], "Belastingdienst.");
    const auto second = vat::rules::wrap_words(
        "Het verschil is EUR 1.000 of minder. Je mag dit verwerken in je eerstvolgende reguliere aangifte "
        "omzetbelasting; een aparte suppletie is niet verplicht.");
    ASSERT_EQ(second.size(), 2u);
    // Here the line has 87 bytes after "reguliere". A blank and "aangifte" would make 96, one too
    // many, so the word moves down whole.
    EXPECT_TRUE(second[0].ends_with("eerstvolgende reguliere"));
    EXPECT_TRUE(second[1].starts_with("aangifte omzetbelasting;"));
}

TEST(VatRules, TheSmallBusinessSchemeCoversThePeriodsWhollyWithinItsSpell) {
    // Dereferences without a check, so it is meant for the valid dates in the table's period
    // columns. The scheme's own dates stay text, since covers has to cope with ones that do not
    // read.
    const auto day = [](const char* text) { return *core::Date::parse(text); };
    // start and end are the scheme's first and last day as stored, where an empty text means none;
    // first and last bound the period asked about. covered is true only if the period lies wholly
    // inside the spell, and then no return is due for it.
    struct Case {
        bool enabled;
        const char* start;
        const char* end;
        const char* first;
        const char* last;
        bool covered;
    };
    // The end date counts only while the scheme is off. An empty start leaves the spell open at
    // the front, but a start that does not read covers nothing, so a damaged date never frees a
    // period from its return.
    const Case cases[] = {
        {true, "2024-07-01", "", "2024-07-01", "2024-09-30", true},    // the quarter it starts with
        {true, "2024-07-01", "", "2025-01-01", "2025-03-31", true},    // a later year
        {true, "2024-07-01", "", "2024-04-01", "2024-06-30", false},   // the quarter before the start
        {true, "2024-05-15", "", "2024-04-01", "2024-06-30", false},   // a start within a quarter leaves it due
        {true, "2024-05-15", "", "2024-07-01", "2024-09-30", true},    //
        {true, "", "", "2000-01-01", "2000-03-31", true},              // no start: every period
        {true, " 2024-07-01 ", "", "2024-07-01", "2024-09-30", true},  // blanks around the stored date
        {true, "2024-13-01", "", "2030-01-01", "2030-03-31", false},   // a start that does not read covers nothing
        {false, "2024-07-01", "", "2025-01-01", "2025-03-31", false},  // off without a last day: nothing
        {false, "", "", "2025-01-01", "2025-03-31", false},
        // Off after its last day, 14 August 2026: the periods up to it need no return, the one
        // holding 15 August is due again, and so is every later one.
        {false, "2024-07-01", "2026-08-14", "2026-04-01", "2026-06-30", true},
        {false, "2024-07-01", "2026-08-14", "2026-07-01", "2026-07-31", true},   // July, a monthly filer's
        {false, "2024-07-01", "2026-08-14", "2026-07-01", "2026-09-30", false},  // the third quarter
        {false, "2024-07-01", "2026-08-14", "2026-08-01", "2026-08-31", false},  // August
        {false, "2024-07-01", "2026-08-14", "2027-01-01", "2027-03-31", false},
        {false, "2024-07-01", "2026-08-31", "2026-08-01", "2026-08-31", true},   // a last day ending the month
        {false, "2024-07-01", "2026-08-14", "2024-04-01", "2024-06-30", false},  // before the start still due
        {false, "", "2026-08-14", "2020-01-01", "2020-03-31", true},             // no start: all before the end
        {false, "2024-07-01", "14-08-2026", "2025-01-01", "2025-03-31", false},  // a last day that does not read
        // On again, the last day of an earlier spell no longer cuts the scheme short.
        {true, "2027-01-01", "2026-08-14", "2027-04-01", "2027-06-30", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vat::kor::covers(vat::kor::Scheme{c.enabled, c.start, c.end}, day(c.first), day(c.last)), c.covered)
            << c.enabled << " " << c.start << " " << c.end << " " << c.first;
    }
}

// The deadline is the last day of the month after the period, so its date depends on the length of
// that month. The next one due is the earliest deadline that is not yet past.
TEST(VatRules, AReturnIsDueAtTheEndOfTheMonthAfterItsCalendarPeriod) {
    using vat::filing::Frequency;
    const auto day = [](const char* text) { return *core::Date::parse(text); };
    struct Case {
        const char* today;
        Frequency frequency;
        vat::filing::CalendarPeriod period;  // the period whose return is due next
        // Days from today to the deadline; 0 on the deadline itself, which still counts as in
        // time. A day later the answer moves on to the following period.
        std::int64_t days;
    };
    // On 29 December 2026 the third quarter's deadline, 31 October, has passed, so the fourth
    // quarter is next: 2 days to the end of December and 31 in January make 33. On 1 February 2027
    // the answer is the quarter still running, due on 30 April: 27 + 31 + 30 = 88 days.
    const Case cases[] = {
        // A monthly filer: the previous month's return at the end of this month.
        {"2026-12-29", Frequency::Monthly, {2026, 11, Frequency::Monthly}, 2},
        {"2026-12-31", Frequency::Monthly, {2026, 11, Frequency::Monthly}, 0},
        {"2027-01-01", Frequency::Monthly, {2026, 12, Frequency::Monthly}, 30},
        {"2028-02-01", Frequency::Monthly, {2028, 1, Frequency::Monthly}, 28},  // a leap February
        // A quarterly filer: the month after each quarter.
        {"2026-12-29", Frequency::Quarterly, {2026, 4, Frequency::Quarterly}, 33},
        {"2027-01-15", Frequency::Quarterly, {2026, 4, Frequency::Quarterly}, 16},
        {"2027-02-01", Frequency::Quarterly, {2027, 1, Frequency::Quarterly}, 88},
        {"2026-10-31", Frequency::Quarterly, {2026, 3, Frequency::Quarterly}, 0},
        {"2026-11-01", Frequency::Quarterly, {2026, 4, Frequency::Quarterly}, 91},
    };
    for (const auto& c : cases) {
        const auto next = vat::filing::next_deadline(day(c.today), c.frequency);
        EXPECT_EQ(next.period, c.period) << c.today;
        EXPECT_EQ(next.days, c.days) << c.today;
    }
    // December is the month whose deadline and successor both fall in another year.
    const vat::filing::CalendarPeriod december{2026, 12, Frequency::Monthly};
    EXPECT_EQ(december.first_day(), day("2026-12-01"));
    EXPECT_EQ(december.deadline(), day("2027-01-31"));
    EXPECT_EQ(december.next(), (vat::filing::CalendarPeriod{2027, 1, Frequency::Monthly}));
    // The same turn backwards: before the first quarter of 2027 comes number 4 of 2026, not number
    // 0 of 2027.
    const vat::filing::CalendarPeriod first_quarter{2027, 1, Frequency::Quarterly};
    EXPECT_EQ(first_quarter.previous(), (vat::filing::CalendarPeriod{2026, 4, Frequency::Quarterly}));
    EXPECT_EQ(first_quarter.last_day(), day("2027-03-31"));
    EXPECT_EQ(vat::filing::calendar_period_holding(day("2026-08-15"), Frequency::Quarterly),
              (vat::filing::CalendarPeriod{2026, 3, Frequency::Quarterly}));
    // A fifth quarter has no first day. It is not carried over into the first quarter of the next
    // year.
    EXPECT_EQ((vat::filing::CalendarPeriod{2026, 5, Frequency::Quarterly}).first_day(), std::nullopt);
}

// The size of the difference decides and not its sign, so money to get back follows the same limit
// as money to pay. Exactly 1000.00 still belongs to the next regular return.
TEST(VatRules, OnlyADifferenceOfMoreThanAThousandEurosNeedsASeparateReturn) {
    const std::string_view separate =
        "Het verschil is meer dan EUR 1.000. Dien hiervoor een afzonderlijke suppletie-aangifte in bij de "
        "Belastingdienst.";
    const std::string_view next_return =
        "Het verschil is EUR 1.000 of minder. Je mag dit verwerken in je eerstvolgende reguliere aangifte "
        "omzetbelasting; een aparte suppletie is niet verplicht.";
    // Zero, however many decimals it is written with, gets an empty advice: there is nothing to
    // correct.
    const std::tuple<const char*, std::string_view> cases[] = {{"1000.01", separate},
                                                               {"-1000.01", separate},
                                                               {"25000", separate},
                                                               {"1000.00", next_return},
                                                               {"-1000.00", next_return},
                                                               {"999.99", next_return},
                                                               {"0.01", next_return},
                                                               {"0", ""},
                                                               {"0.00", ""}};
    for (const auto& [difference, advice] : cases) {
        EXPECT_EQ(vat::rules::suppletie_advice(dec(difference)), advice) << difference;
    }
    // This text reaches 93 bytes at "bij". With a blank and "de" it would be 96, so it breaks one
    // word earlier than the similar text in the wrapping test above.
    const auto lines = vat::rules::wrap_words(separate);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(lines[0].ends_with("suppletie-aangifte in bij"));
    EXPECT_EQ(lines[1], "de Belastingdienst.");
}

using test_support::pdf_text;

// Sends one request as the admin session and returns the answer. The content type is set only when
// there is a body, and that has to be checked before the body is moved into the request. Each call
// builds its own request, which lets the racing tests below call it from two threads on one
// handler.
api::Response call(api::Handler& handler, std::string method, std::string target, std::string body = {}) {
    std::vector<std::pair<std::string, std::string>> headers{{"x-session-id", "sess-admin"}};
    if (!body.empty()) headers.emplace_back("content-type", "application/json");
    auto request = apitest::make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
    return handler(request);
}

TEST(SuppletiePdf, PopplerReadsTheFiguresVerdictAndAdvice) {
    // A machine without pdftotext fails the test instead of skipping it, so the PDF cannot go
    // unread unnoticed.
    if (std::system("command -v pdftotext > /dev/null 2>&1") != 0)
        FAIL() << "pdftotext is not installed (scripts/install-deps installs them)";
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    // The amounts are written as users type them: with a comma, with too many decimals, and one
    // that is no number. Differences and totals are printed as sent, not worked out again: the
    // rows declare 1000 and 12,34, yet the total stays the 1012,35 of the request.
    const std::string body =
        R"({"company_name":"Bakkerij Zoë","kvk":"12345678","btw_nr":"NL001234567B01","fiscal_year":2024,)"
        R"("rows":[{"rubriek":"1a","label":"Leveringen hoog tarief","aangegeven":"1000","correct":"1210,5","verschil":"210,5"},)"
        R"({"rubriek":"5b","label":"Voorbelasting","aangegeven":"12,349","correct":"x","verschil":"-0,5"}],)"
        R"("total_aangegeven":"1012,35","total_correct":"1210,50","total_verschil":"1000","generated_on":"17-12-2026"})";
    auto answer = call(handler, "POST", "/api/v1/vat/suppletie/pdf", body);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.headers.get("content-type").value_or(""), "application/pdf");
    EXPECT_EQ(answer.headers.get("content-disposition").value_or(""), "attachment; filename=\"suppletie-ob-2024.pdf\"");
    auto text = pdf_text(answer.body);
    ASSERT_TRUE(text) << "pdftotext refused the file";
    // 12,349 shows as 12,34 and the unreadable "x" as 0,00. The rubric 5g is in no row of the
    // request; the worksheet adds it. A total difference of exactly 1000 is still to be paid but
    // gets the advice for 1.000 or less. That advice is searched for in two pieces because the
    // wrap puts a line break before "aangifte", and a text across the break would not be found.
    for (const char* expected : {"Suppletie omzetbelasting",
                                 "Boekjaar 2024",
                                 "Bakkerij Zoë",
                                 "KvK: 12345678",
                                 "Btw-nummer: NL001234567B01",
                                 "Opgesteld op: 17-12-2026",
                                 "Aangegeven",
                                 "Correct",
                                 "Verschil",
                                 "Leveringen hoog tarief",
                                 "1000,00",
                                 "1210,50",
                                 "210,50",
                                 "12,34",
                                 "0,00",
                                 "-0,50",
                                 "5g",
                                 "Totaal",
                                 "1012,35",
                                 "Nog te betalen aan de Belastingdienst: EUR 1000,00",
                                 "Het verschil is EUR 1.000 of minder.",
                                 "aangifte omzetbelasting; een aparte suppletie is niet verplicht."}) {
        EXPECT_NE(text->find(expected), std::string::npos) << expected << " not in:\n" << *text;
    }
}

TEST(SuppletiePdf, NoDifferenceNeedsNoAdviceAndLongTablesBreakPages) {
    if (std::system("command -v pdftotext > /dev/null 2>&1") != 0)
        FAIL() << "pdftotext is not installed (scripts/install-deps installs them)";
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    std::string rows;
    for (int i = 0; i < 60; ++i) {
        // The comma goes before each row but the first, which keeps the array valid JSON. The rows
        // name no amounts, and the request must still be answered.
        rows += std::string(i ? "," : "") + R"({"rubriek":"r)" + std::to_string(i) + R"(","label":"regel"})";
    }
    // 1.234,56 does not read as an amount and so counts as zero, which is what leads to the text
    // for no difference below.
    auto answer = call(handler, "POST", "/api/v1/vat/suppletie/pdf",
                       R"({"fiscal_year":1,"rows":[)" + rows + R"(],"total_verschil":"1.234,56"})");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.headers.get("content-disposition").value_or(""), "attachment; filename=\"suppletie-ob-1.pdf\"");
    auto text = pdf_text(answer.body);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("Boekjaar 1"), std::string::npos);
    // The last row must survive the page break, not just the first page's rows.
    EXPECT_NE(text->find("r59"), std::string::npos);
    EXPECT_NE(text->find("Geen verschil: suppletie niet nodig."), std::string::npos);
    EXPECT_EQ(text->find("Het verschil"), std::string::npos);
    // pdftotext ends each page with a form feed, so a single page has one, and the first and last
    // found are the same. They differ only from two pages on.
    EXPECT_NE(text->find('\f'), text->rfind('\f')) << "sixty rows need a second page";
}

// The accounts and the two journals that sales and write-offs of margin goods book on. An ASSERT
// here leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop as well.
void add_sale_ledger(sqlite::Pool& pool) {
    ASSERT_TRUE(
        pool.execute("INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
                     "('default', '30000', 'v', 'Balance'), ('default', '30100', 'i', 'ProfitLoss'), "
                     "('default', '80000', 'o', 'ProfitLoss'), ('default', '15030', 'b', 'Balance'), "
                     "('default', '13000', 'd', 'Balance')"));
    ASSERT_TRUE(
        pool.execute("INSERT INTO journals (company_id, id, description, journal_type) VALUES "
                     "('default', 'VERKOOP', 'Verkoop', 'Sales'), ('default', 'MEMO', 'Memoriaal', 'Memorial')"));
}

TEST(MarginSale, TwoSalesOfOneGoodAtOnceSellItOnce) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    auto& pool = fixture.pool();
    ASSERT_NO_FATAL_FAILURE(add_sale_ledger(pool));
    // Each round buys a new good, as the one before is sold by then. Repeating gives the two
    // threads more chances to overlap.
    for (int round = 0; round < 5; ++round) {
        auto bought = call(handler, "POST", "/api/v1/margin/goods",
                           R"({"description":"Klok","purchase_date":"2024-02-01","purchase_price":"100.00"})");
        ASSERT_EQ(bought.status, 200) << bought.body;
        const auto id = nlohmann::json::parse(bought.body)["id"].get<std::string>();
        const std::string body = R"({"good_id":")" + id + R"(","sale_date":"2024-03-01","sale_price":"150.00"})";
        // Each thread writes a response of its own, and both are read only after the joins, so the
        // test itself has no data race.
        api::Response first;
        api::Response second;
        std::thread a([&] { first = call(handler, "POST", "/api/v1/margin/goods/sell", body); });
        std::thread b([&] { second = call(handler, "POST", "/api/v1/margin/goods/sell", body); });
        a.join();
        b.join();
        const int sold = (first.status == 200) + (second.status == 200);
        EXPECT_EQ(sold, 1) << first.body << " / " << second.body;
        // Which thread wins is left open. The loser must have seen the good as sold already: a
        // refusal for another reason, such as a busy database, would not carry this message.
        const auto& refused = first.status == 200 ? second : first;
        EXPECT_EQ(refused.status, 400) << refused.body;
        EXPECT_NE(refused.body.find("Good is not in stock (status: sold)"), std::string::npos) << refused.body;
    }
    auto bookings = pool.query_optional("SELECT COUNT(*) FROM transactions WHERE company_id = 'default'");
    ASSERT_TRUE(bookings && *bookings);
    // Buying a good books nothing and a sale books one transaction, so five rounds give five. A
    // sixth would mean that a refused sale had still been booked. The -1 keeps an unreadable count
    // from passing as a number.
    EXPECT_EQ((*bookings)->get_at<std::int64_t>(0).value_or(-1), 5);
}

// Selling and writing off both take a good out of stock, so they must exclude each other just as
// two sales do. The checks hold whichever of them wins a round.
TEST(MarginSale, ASaleAndAWriteOffAtOnceLeaveOneOutcome) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    auto& pool = fixture.pool();
    ASSERT_NO_FATAL_FAILURE(add_sale_ledger(pool));
    int sold_total = 0;
    for (int round = 0; round < 5; ++round) {
        auto bought = call(handler, "POST", "/api/v1/margin/goods",
                           R"({"description":"Beeld","purchase_date":"2024-02-01","purchase_price":"100.00"})");
        ASSERT_EQ(bought.status, 200) << bought.body;
        const auto id = nlohmann::json::parse(bought.body)["id"].get<std::string>();
        api::Response sale;
        api::Response write_off;
        std::thread a([&] {
            sale = call(handler, "POST", "/api/v1/margin/goods/sell",
                        R"({"good_id":")" + id + R"(","sale_date":"2024-03-01","sale_price":"150.00"})");
        });
        std::thread b([&] {
            write_off = call(handler, "POST", "/api/v1/margin/goods/write-off",
                             R"({"good_id":")" + id + R"(","write_off_date":"2024-03-01"})");
        });
        a.join();
        b.join();
        EXPECT_EQ((sale.status == 200) + (write_off.status == 200), 1) << sale.body << " / " << write_off.body;
        // Counts the rounds won by the sale; the number of write-offs expected at the end follows
        // from it.
        sold_total += sale.status == 200;
        auto row =
            pool.query_optional("SELECT status, sale_transaction_id IS NOT NULL FROM margin_goods WHERE id = ?1", id);
        ASSERT_TRUE(row && *row);
        const auto status = (*row)->get_at<std::string>(0).value_or("");
        // The stored row must agree with the answer that succeeded: a sold good points to its
        // transaction, and a written-off one has no sale transaction.
        EXPECT_EQ(status, sale.status == 200 ? "sold" : "written_off");
        EXPECT_EQ((*row)->get_at<std::int64_t>(1).value_or(-1), sale.status == 200 ? 1 : 0);
    }
    // Each round booked once: the sale, or the write-off of the good's cost.
    auto bookings = pool.query_optional("SELECT COUNT(*) FROM transactions WHERE company_id = 'default'");
    ASSERT_TRUE(bookings && *bookings);
    EXPECT_EQ((*bookings)->get_at<std::int64_t>(0).value_or(-1), 5);
    auto write_offs =
        pool.query_optional("SELECT COUNT(*) FROM transactions WHERE company_id = 'default' AND journal_id = 'MEMO'");
    ASSERT_TRUE(write_offs && *write_offs);
    // Write-offs book in the MEMO journal. If the sale won three of the five rounds, two bookings
    // must be there; a losing write-off that booked anyway would make it more.
    EXPECT_EQ((*write_offs)->get_at<std::int64_t>(0).value_or(-1), 5 - sold_total);
}

TEST(MarginGoods, AnUnreadableStoredPriceFailsEveryAnswerBuiltOnIt) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    auto& pool = fixture.pool();
    ASSERT_NO_FATAL_FAILURE(add_sale_ledger(pool));
    // Checks with EXPECT because ASSERT returns without a value, which a lambda that returns the
    // id does not allow.
    const auto buy = [&] {
        auto bought = call(handler, "POST", "/api/v1/margin/goods",
                           R"({"description":"Vaas","purchase_date":"2024-02-01","purchase_price":"100.00"})");
        EXPECT_EQ(bought.status, 200) << bought.body;
        return nlohmann::json::parse(bought.body)["id"].get<std::string>();
    };
    const std::string sold = buy();
    auto sale = call(handler, "POST", "/api/v1/margin/goods/sell",
                     R"({"good_id":")" + sold + R"(","sale_date":"2024-03-01","sale_price":"150.00"})");
    ASSERT_EQ(sale.status, 200) << sale.body;
    const std::string kept = buy();
    // Without a WHERE this spoils the price of both goods, the sold one and the one still in
    // stock.
    ASSERT_TRUE(pool.execute("UPDATE margin_goods SET purchase_price = 'abc'"));

    // The list, a single good, the report, the month totals and a new sale each work from the
    // purchase price, so each has to fail. The sale goes for the good still in stock, as a sold
    // one would be refused with 400 for its status.
    const std::pair<std::string, std::string> requests[] = {{"GET", "/api/v1/margin/goods"},
                                                            {"GET", "/api/v1/margin/goods/get?id=" + sold},
                                                            {"GET", "/api/v1/margin/report?fiscal_year=2024"},
                                                            {"GET", "/api/v1/margin/period-totals?fiscal_year=2024"},
                                                            {"POST", "/api/v1/margin/goods/sell"}};
    for (const auto& [method, target] : requests) {
        const std::string body =
            method == "POST" ? R"({"good_id":")" + kept + R"(","sale_date":"2024-03-02","sale_price":"80.00"})" : "";
        const auto answer = call(handler, method, target, body);
        EXPECT_EQ(answer.status, 500) << target << ": " << answer.body;
        // An answer that had a margin in it would have treated the unreadable price as some
        // number.
        EXPECT_EQ(answer.body.find("\"margin\""), std::string::npos) << target << ": " << answer.body;
    }
    auto status = pool.query_optional("SELECT status FROM margin_goods WHERE id = ?1", kept);
    ASSERT_TRUE(status && *status);
    // The sale must fail before it changes the good, or undo what it changed.
    EXPECT_EQ((*status)->get_at<std::string>(0).value_or(""), "in_stock") << "the refused sale left no trace";
}

TEST(MarginPeriodTotals, AMonthWhosePriceDoesNotReadRefusesTheYearNamingItAndWritesNoMonth) {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    auto& pool = fixture.pool();
    ASSERT_NO_FATAL_FAILURE(add_sale_ledger(pool));
    // By globalisation every purchase of a month counts, sold or not.
    ASSERT_TRUE(
        pool.execute("INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', "
                     "'margin_scheme_method', 'globalization')"));
    // One purchase each in January, February and December: a month that reads before the one to be
    // spoiled, and one after it.
    for (const auto& [description, date, price] :
         {std::tuple{"Klok", "2024-01-10", "10.00"}, std::tuple{"Kast", "2024-02-10", "100.00"},
          std::tuple{"Stoel", "2024-12-10", "5.00"}}) {
        auto bought = call(handler, "POST", "/api/v1/margin/goods",
                           std::string(R"({"description":")") + description + R"(","purchase_date":")" + date +
                               R"(","purchase_price":")" + price + R"("})");
        ASSERT_EQ(bought.status, 200) << bought.body;
    }
    // Reads the stored January total straight from the table, past the API. "(none)" stands for no
    // row and "?" for a row without a readable text, so neither can be taken for an amount.
    const auto january = [&] {
        auto row = pool.query_optional(
            "SELECT total_purchases FROM margin_period_totals WHERE company_id = 'default' AND fiscal_year = 2024 AND "
            "period_number = 1");
        return row && *row ? (*row)->get_at<std::string>(0).value_or("?") : std::string("(none)");
    };
    // Asking for the totals also stores them. This first request writes the January row that the
    // refused ones below must leave as it is.
    auto totals = call(handler, "GET", "/api/v1/margin/period-totals?fiscal_year=2024");
    ASSERT_EQ(totals.status, 200) << totals.body;
    EXPECT_EQ(nlohmann::json::parse(totals.body).size(), 12U);
    EXPECT_EQ(january(), "10.00");

    // January's price changes as well: a refused year must not have written its first month.
    ASSERT_TRUE(pool.execute("UPDATE margin_goods SET purchase_price = '20.00' WHERE description = 'Klok'"));
    // The middle character is the letter O, so the price looks like 100 but does not read.
    ASSERT_TRUE(pool.execute("UPDATE margin_goods SET purchase_price = '1O0' WHERE description = 'Kast'"));
    {
        // The capture has to exist before the request and is read before it goes out of scope, as
        // the lines are logged while the request runs.
        core::log::CaptureSink capture;
        auto refused = call(handler, "GET", "/api/v1/margin/period-totals?fiscal_year=2024");
        EXPECT_EQ(refused.status, 500) << refused.body;
        // The caller gets only the general storage key; the month and the faulty price go to the
        // log.
        EXPECT_EQ(nlohmann::json::parse(refused.body).value("error_key", ""), "error.storage") << refused.body;
        bool named = false;
        for (const auto& line : capture.lines())
            named = named || line.find("Margin totals of 2024-02 not computed: Invalid amount in DB: '1O0'") !=
                                 std::string::npos;
        EXPECT_TRUE(named) << "the log names the month and the price";
    }
    // January would now come to 20.00. A row still at 10.00 shows that no month is kept unless the
    // whole year could be computed, even one that comes before the faulty month.
    EXPECT_EQ(january(), "10.00");

    // Sums beyond the decimal range are refused alike, as a request that cannot be answered.
    ASSERT_TRUE(pool.execute("UPDATE margin_goods SET purchase_price = '100.00' WHERE description = 'Kast'"));
    // Each price of 7 x 10^28 fits the decimal range, whose end is about 7.9 x 10^28, but two of
    // them in one month make 1.4 x 10^29. It is the sum that fails, not the reading of a price.
    ASSERT_TRUE(pool.execute(
        "INSERT INTO margin_goods (id, company_id, description, purchase_date, purchase_price, status, category) "
        "SELECT 'big-' || n, 'default', 'Groot', '2024-12-01', '70000000000000000000000000000', 'in_stock', 'general' "
        "FROM (SELECT 1 AS n UNION ALL SELECT 2)"));
    auto beyond = call(handler, "GET", "/api/v1/margin/period-totals?fiscal_year=2024");
    // Unlike the unreadable price, this is answered with 400, and the answer itself names the
    // month.
    EXPECT_EQ(beyond.status, 400) << beyond.body;
    EXPECT_NE(beyond.body.find("Margin totals of 2024-12 not computed"), std::string::npos) << beyond.body;
    // Still the total of the first request, although January's price has read 20.00 through both
    // refusals.
    EXPECT_EQ(january(), "10.00");
}

}  // namespace
