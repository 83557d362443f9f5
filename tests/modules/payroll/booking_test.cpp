// The payroll rules without a service: the month a run books, the journal of a month, and the
// reading of a Nmbrs journal answer.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "modules/payroll/booking.hpp"
#include "modules/payroll/providers.hpp"
#include "support/values.hpp"

namespace {

using namespace integrations;
using namespace integrations::payroll;
using namespace std::chrono;

using test_support::dec;

// A readable cursor names the last month booked and the answer is the month after it, whatever
// today is: "2025-03" in July gives April, not June. Otherwise the month before today is taken.
TEST(PayrollPeriod, FollowsAReadableCursorElseTakesLastUtcMonth) {
    const sys_days mid_january = year{2025} / January / 15;
    const sys_days mid_july = year{2025} / July / 15;
    struct Case {
        std::optional<std::string> cursor;
        sys_days today;
        PayrollPeriod period;
    };
    // Both directions cross the year: "2024-12" gives January 2025, and no cursor in January 2025
    // gives December 2024. Year and month are read as numbers, so missing or extra zeros and plus
    // signs pass; a month outside 1 to 12, a third part or a missing month makes the cursor
    // unreadable.
    const std::vector<Case> cases = {
        {"2024-12", mid_july, {2025, 1}},    {"2025-03", mid_july, {2025, 4}},
        {"2025-3", mid_july, {2025, 4}},     {"2025-003", mid_july, {2025, 4}},
        {"+2025-+3", mid_july, {2025, 4}},   {std::nullopt, mid_january, {2024, 12}},
        {std::nullopt, mid_july, {2025, 6}}, {"2025-13", mid_january, {2024, 12}},
        {"2025-00", mid_july, {2025, 6}},    {"2025", mid_july, {2025, 6}},
        {"2025-03-01", mid_july, {2025, 6}}, {"abc", mid_july, {2025, 6}},
        {"2025-256", mid_july, {2025, 6}},   {"", mid_july, {2025, 6}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(next_period(c.cursor, c.today), c.period) << c.cursor.value_or("<none>");
    }
    // Written with a two-digit month, even though shorter forms are accepted when read.
    EXPECT_EQ(cursor_text({2025, 3}), "2025-03");
}

// Without a cursor the month before today's, today being the books' day (Amsterdam's): at 00:30
// on New Year's Day it is December, though UTC is still in December itself.
TEST(PayrollPeriod, TodayIsTheBooksDayNotTheUtcDay) {
    struct Case {
        const char* now;
        PayrollPeriod period;
    };
    // Counting by the UTC day would give November for the first row and May for the third.
    const Case cases[] = {
        {"2026-12-31T23:30:00Z", {2026, 12}},  // 2027-01-01 00:30 in Amsterdam
        {"2026-12-31T22:30:00Z", {2026, 11}},  // 23:30 on New Year's Eve
        {"2026-06-30T22:30:00Z", {2026, 6}},   // 00:30 on 1 July, summer time
    };
    for (const Case& c : cases) {
        auto clock = core::clock::set_for_testing(*core::DateTime::parse_rfc3339(c.now));
        // With one argument, next_period takes today from the clock set above.
        EXPECT_EQ(next_period(std::nullopt), c.period) << c.now;
    }
}

// Puts account, description, debit and credit of a line into one string and keeps the order of the
// lines, so a comparison checks that order too. Amounts keep their decimals, "3000.00", while the
// empty side reads "0".
std::vector<std::string> lines_of(const SuggestedBooking& booking) {
    std::vector<std::string> out;
    for (const SuggestedLine& line : booking.lines) {
        out.push_back(line.account_id + " " + line.description + " " + line.debit.to_string() + " " +
                      line.credit.to_string());
    }
    return out;
}

// Zero is judged by value, so "-0.00" and "0.000" both drop their line, while a negative amount is
// kept and does not move to the other side.
TEST(PayrollJournal, DropsZeroLinesAndDatesTheMonthsLastDay) {
    PayrollSummary summary;
    summary.gross_salary = dec("3000.00");
    summary.wage_tax = dec("-0.00");
    summary.net_salary = dec("2400.00");
    summary.employer_pension_contribution = dec("0.000");
    summary.total_pension_contribution = dec("-12.50");  // kept negative on its usual side
    summary.year = 2024;
    summary.month = 2;
    const SuggestedBooking booking = build_booking(summary, PayrollBookingConfig{}, "employes");
    EXPECT_EQ(booking.date, "2024-02-29");
    // The employee count was not set and still appears as 0; the month is padded to two digits.
    EXPECT_EQ(booking.description, "Loonjournaal employes 02/2024 (0 werknemers)");
    EXPECT_EQ(lines_of(booking),
              (std::vector<std::string>{"48200 Brutoloon 3000.00 0", "16100 Pensioen te betalen 0 -12.50",
                                        "16100 Netto loon te betalen 0 2400.00"}));
    EXPECT_TRUE(booking.issues.empty());

    struct Case {
        std::int32_t year;
        std::uint8_t month;
        std::string date;
    };
    // The century years test the leap rule: 2100 has no 29 February, 2000 has one. Year 999 shows
    // that the date is padded to four digits.
    for (const Case& c : std::vector<Case>{{2100, 2, "2100-02-28"},
                                           {2000, 2, "2000-02-29"},
                                           {2025, 4, "2025-04-30"},
                                           {2025, 12, "2025-12-31"},
                                           {999, 1, "0999-01-31"}}) {
        // A summary without amounts still gives a dated booking, just one without lines.
        PayrollSummary empty;
        empty.year = c.year;
        empty.month = c.month;
        const SuggestedBooking month = build_booking(empty, PayrollBookingConfig{}, "nmbrs");
        EXPECT_EQ(month.date, c.date);
        EXPECT_TRUE(month.lines.empty());
    }
}

TEST(PayrollJournal, AccountsComeFromTheConfigurationOrAllDefaults) {
    PayrollSummary summary;
    summary.gross_salary = dec("1");
    // Naming one account is enough; members left out do not count as wrong.
    EXPECT_EQ(booking_config(json::Value::parse(R"({"bruto_loon_account_id":"4000"})")).bruto_loon_account_id, "4000");
    // One member of the wrong type drops the accounts that were given too.
    const auto fallback =
        booking_config(json::Value::parse(R"({"bruto_loon_account_id":"4000","loonheffing_account_id":null})"));
    EXPECT_EQ(fallback.bruto_loon_account_id, "48200");
    // An unknown value for a setting that is no account has the same effect: the configuration is
    // taken whole or not at all.
    EXPECT_EQ(booking_config(json::Value::parse(R"({"bruto_loon_account_id":"4000","auto_confirm_mode":"sometimes"})"))
                  .bruto_loon_account_id,
              "48200");
}

// Prefixes are ignored, and wages are read wherever they stand, even outside a journal;
// has_journal tells the caller whether a journal element was there.
TEST(NmbrsJournal, IsReadByLocalNamesTheLastValueWinning) {
    struct Case {
        const char* name;
        std::string body;
        bool journal;
        std::string gross;
        std::uint32_t count;
    };
    // Text is trimmed and "+7" reads as 7. A value that cannot be read, such as "1.234,56" or a
    // count of -1, becomes 0 and also replaces an earlier good one. A self-closing JournalEntry
    // does not count as a journal, CDATA is not read as a value, and "&#49;2" is resolved to "12"
    // before it is parsed.
    const std::vector<Case> cases = {
        {"prefixed",
         "<s:Envelope xmlns:s='x'><s:Body><n:JournalEntry xmlns:n='y'><n:GrossWages>\n 1234.56 \n</n:GrossWages>"
         "<n:EmployeeCount>+7</n:EmployeeCount></n:JournalEntry></s:Body></s:Envelope>",
         true, "1234.56", 7},
        {"two entries, last wins, unreadable resets",
         "<r><JournalEntry><GrossWages>10</GrossWages></JournalEntry><Journal><GrossWages>1.234,56</GrossWages>"
         "</Journal></r>",
         true, "0", 0},
        {"values without a journal", "<r><GrossWages>10</GrossWages></r>", false, "10", 0},
        {"a name only beginning with Journal", "<r><JournalLines><GrossWages>5</GrossWages></JournalLines></r>", false,
         "5", 0},
        {"self-closing", "<r><JournalEntry/><GrossWages/></r>", false, "0", 0},
        {"cdata", "<r><Journal><GrossWages><![CDATA[99]]></GrossWages></Journal></r>", true, "0", 0},
        {"entity references resolved",
         "<r><Journal><GrossWages>&#49;2</GrossWages><EmployeeCount>-1</EmployeeCount></Journal></r>", true, "12", 0},
    };
    for (const Case& c : cases) {
        auto scanned = scan_journal(c.body);
        ASSERT_TRUE(scanned.has_value()) << c.name << ": " << scanned.error().text;
        EXPECT_EQ(scanned->has_journal, c.journal) << c.name;
        EXPECT_EQ(scanned->summary.gross_salary, dec(c.gross)) << c.name;
        EXPECT_EQ(scanned->summary.employee_count, c.count) << c.name;
    }
    struct Refused {
        std::string body;
        std::string text;
    };
    // The prefix shows which step refused the body: a wrong end tag fails in parsing, an unknown
    // entity or the surrogate D800, which is no character, in unescaping. A DOCTYPE is refused in
    // upper or lower case, so an entity declared in it is never resolved.
    for (const Refused& c : std::vector<Refused>{
             {"<r><Journal></r>", "parse XML: "},
             {"<r><Journal>&unknown;</Journal></r>", "XML unescape: "},
             {"<r><Journal>&#xD800;</Journal></r>", "XML unescape: "},
             {"<!DOCTYPE r [<!ENTITY a 'b'>]><r><Journal>&a;</Journal></r>", "parse XML: DOCTYPE refused"},
             {"<?xml version='1.0'?><!doctype r><r/>", "parse XML: DOCTYPE refused"}}) {
        auto scanned = scan_journal(c.body);
        ASSERT_FALSE(scanned.has_value()) << c.body;
        EXPECT_EQ(scanned.error().kind, IntegrationError::Kind::Provider);
        EXPECT_TRUE(scanned.error().text.starts_with(c.text)) << scanned.error().text;
    }
}

// The name and token hold characters that XML reserves; left as they are, the "<" would open a tag
// and the "&" an entity. The whole request is compared, so a change in spacing fails here too. An
// empty body still gives the operation an opening and a closing tag.
TEST(NmbrsRequest, EscapesTheCredentialsInTheSoapHeader) {
    EXPECT_EQ(
        nmbrs_request("a<b'c", "t&k", "Company_GetCurrent", ""),
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">\n"
        "  <soap:Header>\n"
        "    <AuthHeader xmlns=\"https://api.nmbrs.nl\">\n"
        "      <Username>a&lt;b&apos;c</Username>\n"
        "      <Token>t&amp;k</Token>\n"
        "    </AuthHeader>\n"
        "  </soap:Header>\n"
        "  <soap:Body>\n"
        "    <Company_GetCurrent xmlns=\"https://api.nmbrs.nl\"></Company_GetCurrent>\n"
        "  </soap:Body>\n"
        "</soap:Envelope>");
}

}  // namespace
