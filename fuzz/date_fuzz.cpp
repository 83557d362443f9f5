// core::Date and core::DateTime: text forms and calendar arithmetic.
//
// Input: a text for the parsers (up to the first NUL byte), then raw numbers for the calendar.
//
// Properties:
//   - parse -> to_string -> parse gives the same date; parse and parse_text agree; years 0..9999
//     are written with four digits;
//   - from_ymd accepts exactly the days of the Gregorian calendar within the year range;
//   - the day after a date (add_days(1)) is the next calendar day, one further from the epoch
//     and one weekday later; add_days(n) then add_days(-n) comes back; from_days_checked
//     inverts days_since_epoch;
//   - add_months moves the month count exactly and clamps the day to the target month;
//   - RFC 3339 and SQL texts read back to the same instant; an instant's date is the day of its
//     seconds.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.hpp"

#include "fuzz_support.hpp"

namespace {

using core::Date;
using core::DateTime;

// The remainder is only compared with zero, so negative years work too. 1900 is not a leap year
// (divisible by 100 but not 400), 2000 is.
bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Needs m from 1 to 12: m - 1 indexes the table, and m = 0 would wrap round to a huge index.
// Callers check the month first.
unsigned month_length(std::int64_t y, unsigned m) {
    static constexpr unsigned lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : lengths[m - 1];
}

// Division in C++ cuts towards zero; this takes one off when there is a remainder and the signs
// differ. floor_div(-1, 12) is 0 - 1 = -1, where plain division gives 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Only text is parsed; input is the whole fuzz input, passed along for the failure report. Text
// that a parser refuses is no failure, as long as both date parsers refuse it.
void check_text(std::string_view input, std::string_view text) {
    const auto parsed = Date::parse(text);
    const auto reasoned = Date::parse_text(text);
    if (parsed.has_value() != reasoned.has_value() || (parsed && *parsed != *reasoned))
        fuzz::fail("parse and parse_text disagree", input, "");
    if (parsed) {
        const std::string written = parsed->to_string();
        const auto again = Date::parse(written);
        if (!again || *again != *parsed) fuzz::fail("date text does not read back", input, written);
        // Years outside 0 to 9999 are exempt from the ten-character shape, but must still read
        // back.
        if (parsed->year() >= 0 && parsed->year() <= 9999 && (written.size() != 10 || written[4] != '-'))
            fuzz::fail("four-digit year form", input, written);
    }
    if (const auto instant = DateTime::parse_rfc3339(text)) {
        const std::string written = instant->to_rfc3339();
        const auto again = DateTime::parse_rfc3339(written);
        if (!again || *again != *instant) fuzz::fail("RFC 3339 text does not read back", input, written);
    }
    if (const auto instant = DateTime::parse_sql_text(text)) {
        const std::string written = instant->to_sql_text();
        const auto again = DateTime::parse_sql_text(written);
        // Only whole seconds are compared, because the SQL text is not expected to carry a
        // fraction.
        if (!again || again->unix_seconds() != instant->unix_seconds())
            fuzz::fail("SQL text does not read back", input, written);
    }
}

// Each draw uses up bytes of the shared provider, so adding or reordering draws changes what an
// already saved input means.
void check_calendar(std::string_view input, FuzzedDataProvider& in) {
    // Mostly years near the present, sometimes anywhere an int32 reaches.
    const auto raw_year = in.ConsumeIntegral<std::int32_t>();
    // The remainder keeps the sign, so the near range is -2999 to 2999.
    const std::int32_t y = in.ConsumeBool() ? raw_year : raw_year % 3000;
    // Month and day each reach one step past both ends, so that from_ymd has to refuse 0, 13 and
    // 32 as well.
    const auto m = in.ConsumeIntegralInRange<unsigned>(0, 13);
    const auto d = in.ConsumeIntegralInRange<unsigned>(0, 32);
    const auto date = Date::from_ymd(y, m, d);
    // The month is tested before month_length is called, which keeps its table index in bounds.
    const bool valid =
        y >= Date::min_year && y <= Date::max_year && m >= 1 && m <= 12 && d >= 1 && d <= month_length(y, m);
    if (date.has_value() != valid)
        fuzz::fail("from_ymd", input, std::to_string(y) + "-" + std::to_string(m) + "-" + std::to_string(d));
    if (!date) return;
    if (date->year() != y || date->month() != m || date->day() != d)
        fuzz::fail("from_ymd fields", input, date->to_string());

    const std::int64_t days = date->days_since_epoch();
    const auto back = Date::from_days_checked(days);
    if (!back || *back != *date) fuzz::fail("from_days_checked(days_since_epoch)", input, date->to_string());
    if (Date::from_days_since_epoch(days) != *date) fuzz::fail("from_days_since_epoch", input, date->to_string());

    const auto next = date->add_days(1);
    const bool last = y == Date::max_year && m == 12 && d == 31;
    // Fails both ways: when the last representable day has a successor, and when an earlier day
    // has none.
    if (next.has_value() == last) fuzz::fail("add_days(1) at the range end", input, date->to_string());
    if (next) {
        std::int32_t ny = y;
        // The successor is worked out by hand, independent of the day count. For 2023-12-31, nd is
        // 32, past 31, so it becomes 1; nm becomes 13, so it turns to 1 and ny to 2024.
        unsigned nm = m, nd = d + 1;
        if (nd > month_length(y, m)) {
            nd = 1;
            if (++nm > 12) {
                nm = 1;
                ++ny;
            }
        }
        if (next->year() != ny || next->month() != nm || next->day() != nd)
            fuzz::fail("add_days(1) is not the next day", input, date->to_string() + " -> " + next->to_string());
        if (next->days_since_epoch() != days + 1) fuzz::fail("next day's number", input, next->to_string());
        if (next->weekday() != (date->weekday() + 1) % 7) fuzz::fail("next day's weekday", input, next->to_string());
        if (*next <= *date) fuzz::fail("ordering of the next day", input, next->to_string());
    }
    // The steps above are relative and would pass with every number shifted alike; this pins day 0
    // and weekday 3 to 1970-01-01.
    if (Date::from_ymd(1970, 1, 1)->days_since_epoch() != 0 || Date::from_ymd(1970, 1, 1)->weekday() != 3)
        fuzz::fail("epoch", input, "");

    // The remainder bounds n on both sides of zero, so neither days + n nor -n can overflow.
    const auto n = in.ConsumeIntegral<std::int64_t>() % (in.ConsumeBool() ? 200'000'000 : 1'000);
    if (const auto moved = date->add_days(n)) {
        if (moved->days_since_epoch() != days + n) fuzz::fail("add_days count", input, moved->to_string());
        const auto returned = moved->add_days(-n);
        if (!returned || *returned != *date) fuzz::fail("add_days(n) then add_days(-n)", input, moved->to_string());
    } else if (Date::from_days_checked(days + n)) {
        fuzz::fail("add_days refuses a day in range", input, date->to_string() + " + " + std::to_string(n));
    }

    const auto months = in.ConsumeIntegral<std::int32_t>() % (in.ConsumeBool() ? 5'000'000 : 40);
    // Months counted from January of year 0, in 64 bits so that a large year cannot overflow.
    // 2024-01-31 less 2 months gives 24288 - 2 = 24286, hence ty 2023 and tm 11.
    const std::int64_t total = std::int64_t{y} * 12 + (m - 1) + months;
    // Rounding down keeps tm in 1 to 12 before year 0: a total of -1 is December of year -1.
    const std::int64_t ty = floor_div(total, 12);
    const auto tm = static_cast<unsigned>(total - ty * 12 + 1);
    const auto shifted = date->add_months(months);
    if (ty < Date::min_year || ty > Date::max_year) {
        if (shifted) fuzz::fail("add_months beyond the range", input, shifted->to_string());
    } else {
        // A day the target month lacks becomes its last: the 31st moved into November gives 30.
        const unsigned td = std::min(d, month_length(ty, tm));
        if (!shifted || shifted->year() != ty || shifted->month() != tm || shifted->day() != td)
            fuzz::fail("add_months", input, date->to_string() + " + " + std::to_string(months) + " months");
    }

    // Instants within years 0..9999, the range of the RFC 3339 text.
    const auto seconds = in.ConsumeIntegralInRange<std::int64_t>(-62'167'219'200, 253'402'300'799);
    const auto nanos = in.ConsumeIntegralInRange<std::uint32_t>(0, 999'999'999);
    const DateTime instant = DateTime::from_unix(seconds, nanos);
    if (instant.unix_seconds() != seconds || instant.nanoseconds() != nanos) fuzz::fail("from_unix", input, "");
    const auto again = DateTime::parse_rfc3339(instant.to_rfc3339());
    if (!again || *again != instant) fuzz::fail("to_rfc3339 does not read back", input, instant.to_rfc3339());
    const auto sql = DateTime::parse_sql_text(instant.to_sql_text());
    // The fraction is dropped without moving the second, also before 1970: -1 s with 500,000,000
    // ns reads back as -1 s and 0 ns.
    if (!sql || sql->unix_seconds() != seconds || sql->nanoseconds() != 0)
        fuzz::fail("to_sql_text does not read back", input, instant.to_sql_text());
    // One second before the epoch belongs to day -1; cutting towards zero would put it on day 0.
    if (instant.date() != Date::from_days_since_epoch(floor_div(seconds, 86'400)))
        fuzz::fail("date of an instant", input, instant.to_rfc3339());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    // Without a NUL, cut is npos and substr yields the whole input.
    check_text(input, input.substr(0, cut));
    if (cut == std::string_view::npos) return 0;
    // The provider may be left with no bytes; its draws then give the lowest value, month 0 is
    // refused and check_calendar returns early.
    FuzzedDataProvider in(data + cut + 1, size - cut - 1);
    check_calendar(input, in);
    return 0;
}
