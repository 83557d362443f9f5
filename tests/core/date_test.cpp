/*
 * Checks calendar dates and UTC instants: reading and printing text, the limits of the year range,
 * and arithmetic in days, months and seconds. Most tests walk a table of cases and name the
 * failing one in the message. Many expected dates come from date_of, which rests on
 * Date::from_ymd, so a fault there shows up in several tests at once; from_ymd also has a test of
 * its own. Parsing, printing and day numbers are checked against each other by round trips. The
 * last test changes the process-wide TZ and must put it back for whatever runs after it.
 */
#include "core/date.hpp"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace {

using core::Date;
using core::DateParseError;
using core::DateTime;

// For dates that must exist. An impossible one is reported here and replaced by a default Date, so
// the caller goes on and may fail a second time on the wrong day.
Date date_of(std::int32_t y, unsigned m, unsigned d) {
    auto date = Date::from_ymd(y, m, d);
    EXPECT_TRUE(date.has_value()) << y << "-" << m << "-" << d;
    return date.value_or(Date{});
}

TEST(DateParse, AcceptedTexts) {
    struct Case {
        std::string text;
        std::int32_t y;
        unsigned m, d;
    };
    // Whitespace, Unicode's included, may stand around the numbers and the dashes, and month and
    // day may have one digit. A year is taken as written, so 24 is the year 24 and not 2024. More
    // than four year digits need a sign, and zeros after the sign add nothing however many there
    // are.
    const Case cases[] = {
        {"2024-01-05", 2024, 1, 5},
        {"2024-1-5", 2024, 1, 5},
        {"2024-01-5", 2024, 1, 5},
        {" 2024 - 01 - 05 ", 2024, 1, 5},
        {"\t2024-\t01-05\n", 2024, 1, 5},
        {"\u00a02024\u00a0-\u300001-05\u2029", 2024, 1, 5},
        {"24-1-5", 24, 1, 5},
        {"+2024-01-05", 2024, 1, 5},
        {"0000-01-01", 0, 1, 1},
        {"-0001-12-31", -1, 12, 31},
        {"+10000-01-01", 10000, 1, 1},
        {"+262142-12-31", 262142, 12, 31},
        {"-262143-01-01", -262143, 1, 1},
        {"2024-02-29", 2024, 2, 29},
        {"2000-02-29", 2000, 2, 29},
        {"-0004-02-29", -4, 2, 29},
        {"+00000000000000000000002024-01-05", 2024, 1, 5},
    };
    for (const auto& c : cases) {
        const auto parsed = Date::parse_text(c.text);
        // ASSERT, because the lines below read through `parsed`, which holds no value after a
        // refusal.
        ASSERT_TRUE(parsed.has_value()) << c.text << ": " << core::message(parsed.error());
        EXPECT_EQ(parsed->year(), c.y) << c.text;
        EXPECT_EQ(parsed->month(), c.m) << c.text;
        EXPECT_EQ(parsed->day(), c.d) << c.text;
        // The two entry points must agree: parse gives the same date without the reason for a
        // refusal.
        EXPECT_EQ(Date::parse(c.text), parsed.value()) << c.text;
    }
}

TEST(DateParse, RefusedTextsAndTheirReasons) {
    struct Case {
        std::string text;
        DateParseError error;
    };
    // The reason shows the order of the checks. A month is judged as soon as its two digits are
    // read, so 2024-13-xx is out of range before the x is met, and 2024-001-01 fails on month 00.
    // Whether the day exists and the year fits is judged after the end of the text, so 2023-02-29x
    // is trailing input, not out of range. 05-01-2024 reads as year 5, month 1, day 20 with 24
    // left over.
    const Case cases[] = {
        {"", DateParseError::PrematureEnd},
        {"   ", DateParseError::PrematureEnd},
        {"2024", DateParseError::PrematureEnd},
        {"2024-", DateParseError::PrematureEnd},
        {"2024-01", DateParseError::PrematureEnd},
        {"2024-01-", DateParseError::PrematureEnd},
        {"+", DateParseError::PrematureEnd},
        {"-", DateParseError::PrematureEnd},
        {"2024/01/05", DateParseError::InvalidCharacters},
        {"20240105", DateParseError::InvalidCharacters},
        {"2024-Jan-05", DateParseError::InvalidCharacters},
        {"10000-01-01", DateParseError::InvalidCharacters},
        {"2024-011-05", DateParseError::InvalidCharacters},
        {"+ 2024-01-05", DateParseError::InvalidCharacters},
        {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x92\xef\xbc\x94-01-05",
         DateParseError::InvalidCharacters},  // full-width digits
        {"2024-W05-3", DateParseError::InvalidCharacters},
        {"2024-032", DateParseError::InvalidCharacters},
        {"2024 01-05", DateParseError::InvalidCharacters},
        {"\xff", DateParseError::InvalidCharacters},
        {"2023-02-29", DateParseError::OutOfRange},
        {"2100-02-29", DateParseError::OutOfRange},
        {"2024-04-31", DateParseError::OutOfRange},
        {"2024-13-01", DateParseError::OutOfRange},
        {"2024-00-10", DateParseError::OutOfRange},
        {"2024-01-00", DateParseError::OutOfRange},
        {"2024-01-32", DateParseError::OutOfRange},
        {"2024-001-01", DateParseError::OutOfRange},
        {"2024-005", DateParseError::OutOfRange},
        {"2024-13-xx", DateParseError::OutOfRange},
        {"+262143-01-01", DateParseError::OutOfRange},
        {"-262144-12-31", DateParseError::OutOfRange},
        {"+2147483648-01-01", DateParseError::OutOfRange},
        {"+99999999999999999999999-01-01", DateParseError::OutOfRange},
        {"2024-01-05T10:00:00", DateParseError::TrailingInput},
        {"2024-01-05Z", DateParseError::TrailingInput},
        {"2024-01-051", DateParseError::TrailingInput},
        {"2023-02-29x", DateParseError::TrailingInput},
        {"05-01-2024", DateParseError::TrailingInput},
        {"+262143-01-01x", DateParseError::TrailingInput},
    };
    for (const auto& c : cases) {
        const auto parsed = Date::parse_text(c.text);
        // The streamed text is built only when the check fails, which is when `parsed` does hold a
        // date to print.
        ASSERT_FALSE(parsed.has_value()) << c.text << " gave " << parsed->to_string();
        // Compared as messages, so a mismatch prints words instead of a bare enum value.
        EXPECT_EQ(core::message(parsed.error()), core::message(c.error)) << c.text;
        EXPECT_FALSE(Date::parse(c.text).has_value()) << c.text;
    }
}

// Pins the wording itself: the test of refused texts compares one message with another and would
// not notice a changed text.
TEST(DateParse, Messages) {
    EXPECT_EQ(core::message(DateParseError::PrematureEnd), "premature end of input");
    EXPECT_EQ(core::message(DateParseError::InvalidCharacters), "input contains invalid characters");
    EXPECT_EQ(core::message(DateParseError::OutOfRange), "input is out of range");
    EXPECT_EQ(core::message(DateParseError::TrailingInput), "trailing input");
}

TEST(Date, FromYmdValidatesCalendarAndRange) {
    struct Case {
        std::int32_t y;
        unsigned m, d;
        bool ok;
    };
    // The leap rule runs on through year 0 and below: 0 and -400 divide by 400 and have a 29
    // February, -100 divides by 100 only and has none. The last row steps over both ends of the
    // range by one year.
    const Case cases[] = {
        {2024, 2, 29, true},    {2023, 2, 29, false},  {1900, 2, 29, false},  {2000, 2, 29, true},
        {2024, 0, 1, false},    {2024, 13, 1, false},  {2024, 1, 0, false},   {2024, 4, 31, false},
        {2024, 12, 31, true},   {0, 2, 29, true},      {-100, 2, 29, false},  {-400, 2, 29, true},
        {262142, 12, 31, true}, {262143, 1, 1, false}, {-262143, 1, 1, true}, {-262144, 12, 31, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Date::from_ymd(c.y, c.m, c.d).has_value(), c.ok) << c.y << "-" << c.m << "-" << c.d;
}

TEST(Date, ToStringRoundTripsThroughParse) {
    struct Case {
        std::int32_t y;
        unsigned m, d;
        const char* text;
    };
    // Years from 0 to 9999 are padded to four digits without a sign; others carry one. The plus
    // matters for the way back, since the parser refuses 10000-01-01 but takes +10000-01-01.
    const Case cases[] = {
        {2024, 1, 5, "2024-01-05"},       {24, 1, 5, "0024-01-05"},          {0, 1, 1, "0000-01-01"},
        {9999, 12, 31, "9999-12-31"},     {10000, 1, 1, "+10000-01-01"},     {-1, 12, 31, "-0001-12-31"},
        {-262143, 1, 1, "-262143-01-01"}, {262142, 12, 31, "+262142-12-31"},
    };
    for (const auto& c : cases) {
        const Date date = date_of(c.y, c.m, c.d);
        EXPECT_EQ(date.to_string(), c.text);
        EXPECT_EQ(Date::parse(date.to_string()), date) << c.text;
    }
}

TEST(Date, DayNumbersAndWeekdays) {
    struct Case {
        std::int32_t y;
        unsigned m, d;
        std::int64_t days;
        unsigned weekday;  // 0 = Monday
    };
    // Day 0 was a Thursday, so the weekday is (days + 3) modulo 7, with a remainder that must not
    // be negative: day -1 gives 2, a Wednesday, and day -719162 gives 0, a Monday.
    const Case cases[] = {
        {1970, 1, 1, 0, 3},     {1969, 12, 31, -1, 2}, {2000, 3, 1, 11017, 2},   {2024, 2, 29, 19782, 3},
        {2025, 3, 1, 20148, 5}, {0, 1, 1, -719528, 5}, {-1, 12, 31, -719529, 4}, {1, 1, 1, -719162, 0},
    };
    for (const auto& c : cases) {
        const Date date = date_of(c.y, c.m, c.d);
        EXPECT_EQ(date.days_since_epoch(), c.days) << date.to_string();
        EXPECT_EQ(date.weekday(), c.weekday) << date.to_string();
        EXPECT_EQ(Date::from_days_since_epoch(c.days), date);
    }
}

TEST(Date, DayNumbersRoundTripAcrossTheWholeRange) {
    const std::int64_t first = date_of(Date::min_year, 1, 1).days_since_epoch();
    const std::int64_t last = date_of(Date::max_year, 12, 31).days_since_epoch();
    // Every 97th day covers all month/leap positions many times over without a long run time.
    std::int64_t previous = first - 1;
    // The ASSERTs in the loop end the test at the first bad day, where EXPECT could report
    // thousands.
    for (std::int64_t n = first; n <= last; n += 97) {
        const auto date = Date::from_days_checked(n);
        ASSERT_TRUE(date.has_value()) << n;
        ASSERT_EQ(date->days_since_epoch(), n);
        ASSERT_TRUE(Date::from_ymd(date->year(), date->month(), date->day()).has_value());
        ASSERT_GT(n, previous);
        previous = n;
    }
    // One day past either end is refused by the checked conversion.
    EXPECT_FALSE(Date::from_days_checked(first - 1).has_value());
    EXPECT_FALSE(Date::from_days_checked(last + 1).has_value());
    // The unchecked conversion has no way to refuse, so it holds at the first or last date
    // instead, even for the extremes of the 64-bit range.
    EXPECT_EQ(Date::from_days_since_epoch(INT64_MIN), date_of(Date::min_year, 1, 1));
    EXPECT_EQ(Date::from_days_since_epoch(INT64_MAX), date_of(Date::max_year, 12, 31));
}

TEST(Date, AddDays) {
    EXPECT_EQ(date_of(2024, 2, 28).add_days(1), date_of(2024, 2, 29));
    EXPECT_EQ(date_of(2023, 2, 28).add_days(1), date_of(2023, 3, 1));
    EXPECT_EQ(date_of(2024, 12, 31).add_days(1), date_of(2025, 1, 1));
    EXPECT_EQ(date_of(0, 1, 1).add_days(-1), date_of(-1, 12, 31));
    // 2024 is a leap year, so 366 days lead exactly to the next 1 January.
    EXPECT_EQ(date_of(2024, 1, 1).add_days(366), date_of(2025, 1, 1));
    // Leaving the range gives no date; the result does not stop at the end as
    // from_days_since_epoch does.
    EXPECT_EQ(date_of(Date::max_year, 12, 31).add_days(1), std::nullopt);
    EXPECT_EQ(date_of(Date::min_year, 1, 1).add_days(-1), std::nullopt);
    // The day number of 2024-01-01 is 19723, so a plain 64-bit sum with INT64_MAX would overflow.
    // The answer must be no date, not a wrapped one.
    EXPECT_EQ(date_of(2024, 1, 1).add_days(INT64_MAX), std::nullopt);
    EXPECT_EQ(date_of(2024, 1, 1).add_days(INT64_MIN), std::nullopt);
}

TEST(Date, AddMonthsClampsToMonthEnd) {
    struct Case {
        Date from;
        std::int32_t months;
        std::optional<Date> to;
    };
    // The day is cut to the length of the target month: 31 January plus 1 gives 29 February in
    // 2024 and 28 in 2023. Year borrowing has to round down, also below year 0: January of year 0
    // less 13 months is December of year -2. INT32_MAX months are some 179 million years, which
    // must end as no date.
    const Case cases[] = {
        {date_of(2024, 1, 31), 1, date_of(2024, 2, 29)},   {date_of(2023, 1, 31), 1, date_of(2023, 2, 28)},
        {date_of(2024, 3, 31), -1, date_of(2024, 2, 29)},  {date_of(2024, 5, 31), 1, date_of(2024, 6, 30)},
        {date_of(2024, 2, 29), 12, date_of(2025, 2, 28)},  {date_of(2024, 2, 29), 48, date_of(2028, 2, 29)},
        {date_of(2024, 11, 15), 2, date_of(2025, 1, 15)},  {date_of(2024, 1, 15), -1, date_of(2023, 12, 15)},
        {date_of(0, 1, 15), -13, date_of(-2, 12, 15)},     {date_of(2024, 6, 30), 0, date_of(2024, 6, 30)},
        {date_of(Date::max_year, 12, 1), 1, std::nullopt}, {date_of(Date::min_year, 1, 1), -1, std::nullopt},
        {date_of(2024, 1, 1), INT32_MAX, std::nullopt},    {date_of(2024, 1, 1), INT32_MIN, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(c.from.add_months(c.months), c.to) << c.from.to_string() << " + " << c.months;
}

TEST(Date, DaysInMonthAndOrdering) {
    EXPECT_EQ(Date::days_in_month(2024, 2), 29u);
    EXPECT_EQ(Date::days_in_month(2100, 2), 28u);
    EXPECT_EQ(Date::days_in_month(2000, 2), 29u);
    EXPECT_EQ(Date::days_in_month(2024, 4), 30u);
    EXPECT_EQ(Date::days_in_month(2024, 12), 31u);
    // A month that does not exist has 0 days; there is no error to check for.
    EXPECT_EQ(Date::days_in_month(2024, 13), 0u);
    // Years beyond the representable ones, up to the 64-bit ends, keep the Gregorian rule.
    EXPECT_EQ(Date::days_in_month(2147483648LL, 2), 29u);  // divisible by 4, not by 100
    // Catches a year cut to 32 bits: 2147483700 would become -2147483596, which divides by 4 and
    // not by 100, and give 29.
    EXPECT_EQ(Date::days_in_month(2147483700LL, 2), 28u);  // a century not divisible by 400
    EXPECT_EQ(Date::days_in_month(2147484000LL, 2), 29u);  // divisible by 400
    EXPECT_EQ(Date::days_in_month(-2147483652LL, 2), 29u);
    EXPECT_EQ(Date::days_in_month(-2147483649LL, 2), 28u);
    EXPECT_EQ(Date::days_in_month(INT64_MAX, 2), 28u);
    // INT64_MIN ends in 08, so it divides by 4 but not by 100 and is a leap year; INT64_MAX is
    // odd.
    EXPECT_EQ(Date::days_in_month(INT64_MIN, 2), 29u);
    EXPECT_EQ(Date::days_in_month(INT64_MIN, 6), 30u);
    EXPECT_LT(date_of(-1, 12, 31), date_of(0, 1, 1));
    // The month decides before the day, although 31 is more than 1.
    EXPECT_LT(date_of(2024, 1, 31), date_of(2024, 2, 1));
    EXPECT_LT(date_of(2023, 12, 31), date_of(2024, 1, 1));
}

TEST(Date, TodayMatchesTheClocks) {
    const Date utc = Date::today_utc();
    EXPECT_EQ(utc, DateTime::now().date());
    // The local day differs from the UTC day by at most one.
    const std::int64_t diff = Date::today_local().days_since_epoch() - utc.days_since_epoch();
    EXPECT_LE(diff < 0 ? -diff : diff, 1);
}

TEST(DateTime, Rfc3339FractionWidths) {
    struct Case {
        std::int64_t secs;
        std::uint32_t nanos;
        const char* text;
    };
    // The fraction is printed with 0, 3, 6 or 9 digits, the fewest of these that lose nothing:
    // 1,000 ns needs six, 1 ns needs nine. Nanoseconds count forward from the second also before
    // 1970, so -1 s with 500,000,000 ns is half a second before the epoch.
    const Case cases[] = {
        {1704164645, 0, "2024-01-02T03:04:05+00:00"},
        {1704164645, 100'000'000, "2024-01-02T03:04:05.100+00:00"},
        {1704164645, 123'000'000, "2024-01-02T03:04:05.123+00:00"},
        {1704164645, 1'000'000, "2024-01-02T03:04:05.001+00:00"},
        {1704164645, 123'456'000, "2024-01-02T03:04:05.123456+00:00"},
        {1704164645, 1'000, "2024-01-02T03:04:05.000001+00:00"},
        {1704164645, 123'456'789, "2024-01-02T03:04:05.123456789+00:00"},
        {1704164645, 1, "2024-01-02T03:04:05.000000001+00:00"},
        {0, 0, "1970-01-01T00:00:00+00:00"},
        {-1, 500'000'000, "1969-12-31T23:59:59.500+00:00"},
    };
    for (const auto& c : cases) {
        const DateTime t = DateTime::from_unix(c.secs, c.nanos);
        EXPECT_EQ(t.to_rfc3339(), c.text);
        EXPECT_EQ(DateTime::parse_rfc3339(c.text), t) << c.text;
    }
}

TEST(DateTime, ParseRfc3339Forms) {
    const DateTime base = DateTime::from_unix(1704164645);
    struct Case {
        const char* text;
        std::optional<DateTime> value;
    };
    // The offset is taken off to reach UTC: 22:34:05-04:30 is 03:04:05 on the next day. A tenth
    // fraction digit is accepted but leaves no trace in the nanoseconds. The form is stricter than
    // that of Date::parse_text: no spaces around it, two-digit months and an offset with its
    // colon. Second 60 and hour 24 are refused as well. In the last rows, year 0 starts at
    // -62167219200, and the offset -00:01 puts the instant 60 seconds after that.
    const Case cases[] = {
        {"2024-01-02T03:04:05Z", base},
        {"2024-01-02t03:04:05z", base},
        {"2024-01-02 03:04:05Z", base},
        {"2024-01-02T04:04:05+01:00", base},
        {"2024-01-01T22:34:05-04:30", base},
        {"2024-01-02T03:04:05.5Z", DateTime::from_unix(1704164645, 500'000'000)},
        {"2024-01-02T03:04:05.1234567891Z", DateTime::from_unix(1704164645, 123'456'789)},
        {"2024-01-02T03:04:05", std::nullopt},
        {"2024-01-02", std::nullopt},
        {"2024-01-02T03:04Z", std::nullopt},
        {"2024-01-02T03:04:05.Z", std::nullopt},
        {"2024-01-02T03:04:05+0100", std::nullopt},
        {"2024-01-02T03:04:05+01", std::nullopt},
        {"2024-01-02T03:04:05Z ", std::nullopt},
        {" 2024-01-02T03:04:05Z", std::nullopt},
        {"2024-1-02T03:04:05Z", std::nullopt},
        {"2023-02-29T03:04:05Z", std::nullopt},
        {"2024-01-02T24:00:00Z", std::nullopt},
        {"2024-01-02T23:60:00Z", std::nullopt},
        {"2024-01-02T23:59:60Z", std::nullopt},
        {"2024-01-02T03:04:05+24:00", std::nullopt},
        {"2024-01-02X03:04:05Z", std::nullopt},
        {"", std::nullopt},
        // An offset that moves the instant out of the four-digit years: its UTC text would not
        // read back.
        {"0000-01-01T00:00:00+00:01", std::nullopt},
        {"9999-12-31T23:59:00-00:01", std::nullopt},
        {"0000-01-01T00:00:00-00:01", DateTime::from_unix(-62167219200 + 60)},
        {"9999-12-31T23:59:59+00:00", DateTime::from_unix(253402300799)},
    };
    for (const auto& c : cases) EXPECT_EQ(DateTime::parse_rfc3339(c.text), c.value) << c.text;
}

TEST(DateTime, SqlText) {
    const DateTime t = DateTime::from_unix(1704164645, 999'000'000);
    // The fraction is cut, not rounded: 5.999 seconds stay 05.
    EXPECT_EQ(t.to_sql_text(), "2024-01-02 03:04:05");
    EXPECT_EQ(DateTime::parse_sql_text("2024-01-02 03:04:05"), DateTime::from_unix(1704164645));
    // A fraction is read back although to_sql_text writes none; a T between date and time or a
    // zone at the end is refused.
    EXPECT_EQ(DateTime::parse_sql_text("2024-01-02 03:04:05.250"), DateTime::from_unix(1704164645, 250'000'000));
    EXPECT_EQ(DateTime::parse_sql_text("2024-01-02T03:04:05"), std::nullopt);
    EXPECT_EQ(DateTime::parse_sql_text("2024-01-02 03:04:05Z"), std::nullopt);
    EXPECT_EQ(DateTime::parse_sql_text("2024-01-02"), std::nullopt);
    EXPECT_EQ(DateTime::from_unix(-1).to_sql_text(), "1969-12-31 23:59:59");
}

TEST(DateTime, TextOrderFollowsTimeOrderForOneForm) {
    // Stored expiries are compared as text; that holds for same-width fractions.
    const DateTime a = DateTime::from_unix(1704164645, 100'000'000);
    const DateTime b = DateTime::from_unix(1704164645, 200'000'000);
    const DateTime c = DateTime::from_unix(1704164646);
    // Both texts have three fraction digits, .100 and .200, so they first differ at a digit of the
    // same weight.
    EXPECT_LT(a.to_rfc3339(), b.to_rfc3339());
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
}

TEST(DateTime, ArithmeticAndDate) {
    const DateTime t = DateTime::from_unix(1704164645, 7);
    EXPECT_EQ(t.add_seconds(86400).date(), date_of(2024, 1, 3));
    EXPECT_EQ(t.add_seconds(-1).unix_seconds(), 1704164644);
    // Whole seconds leave the fraction alone, in either direction.
    EXPECT_EQ(t.add_seconds(-1).nanoseconds(), 7u);
    EXPECT_EQ(DateTime::from_unix(-1).date(), date_of(1969, 12, 31));
    // The sum would overflow, so it stops at the largest second.
    EXPECT_EQ(DateTime::from_unix(INT64_MAX - 5).add_seconds(100).unix_seconds(), INT64_MAX);
    // Nanoseconds of a full second or more are carried over: 5 s and 1.5 billion ns are 6.5 s.
    EXPECT_EQ(DateTime::from_unix(5, 1'500'000'000), DateTime::from_unix(6, 500'000'000));
    EXPECT_EQ(DateTime::from_date(date_of(2024, 1, 2)).to_rfc3339(), "2024-01-02T00:00:00+00:00");
    const DateTime now = DateTime::now();
    EXPECT_LT(now.nanoseconds(), 1'000'000'000u);
    // This second lies in November 2023, so the check needs a machine whose clock is set later
    // than that.
    EXPECT_GT(now.unix_seconds(), 1'700'000'000);
}

TEST(DateTime, FormatLocalUsesTheLocalZone) {
    const char* old = std::getenv("TZ");
    // Copied because setenv may invalidate the text `old` points to; from here on `old` only tells
    // whether TZ was set.
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    const DateTime t = DateTime::from_unix(1741338331);  // 2025-03-07 09:05:31 UTC
    EXPECT_EQ(core::format_local(t, "%Y-%m-%d_%H-%M-%S"), "2025-03-07_09-05-31");
    EXPECT_EQ(core::format_local(t, "%d-%m-%Y"), "07-03-2025");
    EXPECT_EQ(core::format_local(t, ""), "");
    // The checks above are EXPECTs, which do not leave the test, so the zone is put back even when
    // one fails. An ASSERT there would return early and leave UTC to later tests.
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

}  // namespace
