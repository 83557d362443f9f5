/*
 * Turns calendar days and UTC instants into numbers and text and back. Days are computed as a
 * count from 1970-01-01, and an instant is split into day and second of day by floor division, so
 * times before 1970 follow the same path. Plain dates are read by a lenient cursor that reports
 * why it failed. Both timestamp parsers share one strict fixed-width reader, whose result is
 * shifted to UTC and checked for its year. Apart from a one-time loading of the time zone, no
 * state is kept between calls.
 */
#include "core/date.hpp"

#include <ctime>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"

namespace core {
namespace {

// C++ division truncates toward zero: -1 / 400 is 0 with remainder -1. The signs differ, so the
// quotient is lowered to -1, the era that year -1 belongs to. b must not be zero.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) noexcept { return a - floor_div(a, b) * b; }

// Days from 1970-01-01 to y-m-d in the proleptic Gregorian calendar, counted in 400-year eras
// so that negative years need no special case.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) noexcept {
    // The computation starts each year in March, which puts a leap day at the very end. January
    // and February therefore count toward the year before.
    y -= m <= 2 ? 1 : 0;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;                                          // [0, 399]
    const std::int64_t mp = (static_cast<std::int64_t>(m) + 9) % 12;                 // March = 0
    // (153 * mp + 2) / 5 is the number of days before month mp: 0 for March, 31 for April, 61 for
    // May, 337 for February.
    const std::int64_t doy = (153 * mp + 2) / 5 + static_cast<std::int64_t>(d) - 1;  // [0, 365]
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                  // [0, 146096]
    // An era of 400 years has 146097 days, and 719468 days lie between 0000-03-01, where era 0
    // starts, and 1970-01-01.
    return era * 146097 + doe - 719468;
}

struct Civil {
    std::int64_t y;
    unsigned m;
    unsigned d;
};

constexpr Civil civil_from_days(std::int64_t z) noexcept {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
    // Takes the leap days out before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999 gives year 399, where a bare 146096 / 365 would give 400.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    // Inverts the month formula of days_from_civil: day 30 gives 152 / 153 = 0, still March, and
    // day 31 gives 157 / 153 = 1, April.
    const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
    const auto d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const auto m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February were counted with the previous March-based year, so the civil year is
    // one higher.
    return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

constexpr std::int64_t min_days = days_from_civil(Date::min_year, 1, 1);
constexpr std::int64_t max_days = days_from_civil(Date::max_year, 12, 31);
constexpr std::int64_t seconds_per_day = 86400;

static_assert(days_from_civil(1970, 1, 1) == 0);
static_assert(civil_from_days(-1).y == 1969 && civil_from_days(-1).m == 12 && civil_from_days(-1).d == 31);

// Cursor over the date grammar; white space is the Unicode White_Space set.
struct Cursor {
    std::string_view text;
    std::size_t pos = 0;

    [[nodiscard]] bool at_end() const noexcept { return pos >= text.size(); }
    [[nodiscard]] char peek() const noexcept { return text[pos]; }

    // What is left after trimming is a suffix of text, so its length gives the new position: in
    // "2024  -05" at pos 4, three bytes remain of nine and pos becomes 6.
    void skip_white_space() noexcept { pos = text.size() - trim_start(text.substr(pos)).size(); }

    [[nodiscard]] bool digit_next() const noexcept { return !at_end() && peek() >= '0' && peek() <= '9'; }

    // Reads up to max_digits ASCII digits (at least one); the caller has checked digit_next().
    std::int64_t read_digits(int max_digits) noexcept {
        std::int64_t value = 0;
        // Digits past the limit stay unread for the next step to refuse: "20245-01-01" yields
        // 2024, and the 5 then fails where a hyphen must stand.
        for (int i = 0; i < max_digits && digit_next(); ++i) value = value * 10 + (text[pos++] - '0');
        return value;
    }

    // The failure for a place where something specific must begin but does not.
    [[nodiscard]] DateParseError missing() const noexcept {
        return at_end() ? DateParseError::PrematureEnd : DateParseError::InvalidCharacters;
    }
};

// The width of 5 includes the sign, so -1 becomes "-0001" and 10000 becomes "+10000". The sign is
// also what lets parse_text read more than four digits back.
std::string year_text(std::int64_t y) {
    if (y >= 0 && y <= 9999) return fmt::format("{:04}", y);
    return fmt::format("{:+05}", y);
}

std::optional<DateTime> from_parts(const Date& date, unsigned h, unsigned mi, unsigned s, std::uint32_t nanos,
                                   std::int64_t offset_seconds) {
    // A local time ahead of UTC has a positive offset, hence the subtraction:
    // 2024-01-01T00:30:00+01:00 is 1800 - 3600 = -1800 seconds from that midnight, which is 23:30
    // on the day before.
    const std::int64_t secs = date.days_since_epoch() * seconds_per_day + h * 3600 + mi * 60 + s - offset_seconds;
    const DateTime instant = DateTime::from_unix(secs, nanos);
    // An offset can move the instant out of the four-digit years, whose text no parser here
    // reads back ("0000-01-01T00:00:00+00:01" is in year -1 in UTC): such a text is refused.
    if (const std::int32_t year = instant.date().year(); year < 0 || year > 9999) return std::nullopt;
    return instant;
}

// Reads exactly n ASCII digits at pos.
std::optional<unsigned> fixed_digits(std::string_view t, std::size_t& pos, std::size_t n) {
    // pos must not lie beyond the end, or this unsigned subtraction would wrap to a huge length.
    if (t.size() - pos < n) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = t[pos + i];
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<unsigned>(c - '0');
    }
    // The position moves only on success; a failed read leaves it where it was.
    pos += n;
    return v;
}

// Reads "YYYY-MM-DD" + separator + "HH:MM:SS" + optional fraction; pos is left after them.
struct Stamp {
    Date date;
    unsigned h, mi, s;
    std::uint32_t nanos;
};

// Each part is read in order and the first mismatch ends the parse. What follows the stamp is left
// to the caller: a zone for RFC 3339, nothing for SQL text.
std::optional<Stamp> read_stamp(std::string_view t, std::size_t& pos, bool rfc_separators) {
    const auto y = fixed_digits(t, pos, 4);
    if (!y || pos >= t.size() || t[pos++] != '-') return std::nullopt;
    const auto mo = fixed_digits(t, pos, 2);
    if (!mo || pos >= t.size() || t[pos++] != '-') return std::nullopt;
    const auto d = fixed_digits(t, pos, 2);
    if (!d || pos >= t.size()) return std::nullopt;
    const char sep = t[pos++];
    if (!(sep == ' ' || (rfc_separators && (sep == 'T' || sep == 't')))) return std::nullopt;
    const auto h = fixed_digits(t, pos, 2);
    if (!h || pos >= t.size() || t[pos++] != ':') return std::nullopt;
    const auto mi = fixed_digits(t, pos, 2);
    if (!mi || pos >= t.size() || t[pos++] != ':') return std::nullopt;
    const auto s = fixed_digits(t, pos, 2);
    // A leap second written as 60 is refused too. The day is checked against the real calendar by
    // from_ymd just below.
    if (!s || *h > 23 || *mi > 59 || *s > 59) return std::nullopt;
    const auto date = Date::from_ymd(static_cast<std::int32_t>(*y), *mo, *d);
    if (!date) return std::nullopt;
    std::uint32_t nanos = 0;
    if (pos < t.size() && t[pos] == '.') {
        ++pos;
        std::size_t digits = 0;
        while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') {
            // Digits beyond nanoseconds carry no representable value and are dropped.
            if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(t[pos] - '0');
            // Counting goes on past nine, so that a long fraction skips the padding loop, while a
            // count of zero reveals a point with no digit after it.
            ++digits;
            ++pos;
        }
        if (digits == 0) return std::nullopt;
        // Scales a short fraction to nanoseconds: ".5" is read as 5 and multiplied by ten eight
        // times, giving 500000000.
        for (std::size_t i = digits; i < 9; ++i) nanos *= 10;
    }
    return Stamp{*date, *h, *mi, *s, nanos};
}

}  // namespace

std::string_view message(DateParseError error) noexcept {
    switch (error) {
        case DateParseError::PrematureEnd: return "premature end of input";
        case DateParseError::InvalidCharacters: return "input contains invalid characters";
        case DateParseError::OutOfRange: return "input is out of range";
        case DateParseError::TrailingInput: return "trailing input";
    }
    // Reached only for a value that is none of the enumerators.
    return "input contains invalid characters";
}

bool Date::is_leap_year(std::int64_t y) noexcept { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned Date::days_in_month(std::int64_t y, unsigned m) noexcept {
    static constexpr unsigned lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Must come before the table lookup, where m - 1 would wrap for month 0.
    if (m < 1 || m > 12) return 0;
    return m == 2 && is_leap_year(y) ? 29 : lengths[m - 1];
}

std::optional<Date> Date::from_ymd(std::int32_t y, unsigned m, unsigned d) {
    if (y < min_year || y > max_year || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
    return Date(y, m, d);
}

std::expected<Date, DateParseError> Date::parse_text(std::string_view text) {
    // The form every stored date has, "YYYY-MM-DD", without the cursor's walk: rows of dates are
    // read by the thousand. Anything else, a date that does not exist too, takes the full grammar.
    if (text.size() == 10 && text[4] == '-' && text[7] == '-') {
        unsigned part[3] = {0, 0, 0};
        bool digits = true;
        for (std::size_t i = 0, p = 0; i < 10 && digits; ++i) {
            if (i == 4 || i == 7) {
                ++p;
                continue;
            }
            digits = text[i] >= '0' && text[i] <= '9';
            // For a non-digit this adds a meaningless number, but digits is then false and the
            // parts are not used.
            part[p] = part[p] * 10 + static_cast<unsigned>(text[i] - '0');
        }
        if (digits) {
            // No error is returned here: "2023-02-30" falls through and gets its OutOfRange from
            // the full grammar. A text like "+123-04-05" also has this shape, fails on its sign
            // and is read below as year 123.
            if (const auto date = from_ymd(static_cast<std::int32_t>(part[0]), part[1], part[2])) return *date;
        }
    }
    Cursor c{text};
    // Year: a sign allows any number of digits, otherwise at most four.
    c.skip_white_space();
    std::int64_t year = 0;
    if (!c.at_end() && (c.peek() == '+' || c.peek() == '-')) {
        const bool negative = c.peek() == '-';
        ++c.pos;
        if (!c.digit_next()) return std::unexpected(c.missing());
        std::uint64_t magnitude = 0;
        bool overflow = false;
        while (c.digit_next()) {
            const auto digit = static_cast<std::uint64_t>(c.peek() - '0');
            ++c.pos;
            // Tests before multiplying whether the next step would pass the 64-bit limit. The
            // remaining digits are still consumed, but the year is already refused.
            if (magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
                overflow = true;
            } else {
                magnitude = magnitude * 10 + digit;
            }
        }
        // The magnitude may be one above the int32 maximum because -2147483648 fits; the positive
        // twin is refused two steps later. A year that fits int32 but not Date, such as +300000,
        // fails only in from_ymd, after the rest of the text has matched.
        if (overflow || magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()) + 1)
            return std::unexpected(DateParseError::OutOfRange);
        year = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
        if (year > std::numeric_limits<std::int32_t>::max()) return std::unexpected(DateParseError::OutOfRange);
    } else {
        if (!c.digit_next()) return std::unexpected(c.missing());
        year = c.read_digits(4);
    }
    // Returns the error, or nullopt when the hyphen was read, so a value in the result means
    // failure.
    auto hyphen = [&c]() -> std::optional<DateParseError> {
        c.skip_white_space();
        if (c.at_end()) return DateParseError::PrematureEnd;
        if (c.peek() != '-') return DateParseError::InvalidCharacters;
        ++c.pos;
        return std::nullopt;
    };
    // A number out of range is reported before later text is looked at: "2024-13-xx" is
    // OutOfRange, not InvalidCharacters.
    auto number = [&c](std::int64_t low, std::int64_t high) -> std::expected<unsigned, DateParseError> {
        c.skip_white_space();
        if (!c.digit_next()) return std::unexpected(c.missing());
        const std::int64_t v = c.read_digits(2);
        if (v < low || v > high) return std::unexpected(DateParseError::OutOfRange);
        return static_cast<unsigned>(v);
    };
    if (auto e = hyphen()) return std::unexpected(*e);
    const auto month = number(1, 12);
    if (!month) return std::unexpected(month.error());
    if (auto e = hyphen()) return std::unexpected(*e);
    // 31 is accepted for every month here; from_ymd refuses a day such as 31 February at the end.
    const auto day = number(1, 31);
    if (!day) return std::unexpected(day.error());
    c.skip_white_space();
    if (!c.at_end()) return std::unexpected(DateParseError::TrailingInput);
    // The calendar check runs only once the whole text has matched.
    const auto date = from_ymd(static_cast<std::int32_t>(year), *month, *day);
    if (!date) return std::unexpected(DateParseError::OutOfRange);
    return *date;
}

std::optional<Date> Date::parse(std::string_view text) {
    auto parsed = parse_text(text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

namespace {
// Writes `value` as exactly `count` decimal digits at `at` of `text` (which holds the room).
void put_digits(std::string& text, std::size_t at, unsigned value, std::size_t count) {
    // Fills from the last digit backwards, so short values get leading zeros: 7 with count 2
    // writes '7', then '0' before it. Digits beyond count would be lost.
    for (std::size_t i = count; i-- > 0; value /= 10) text[at + i] = static_cast<char>('0' + value % 10);
}
}  // namespace

std::string Date::to_string() const {
    // Written digit by digit for the four-digit years: a booking writes a date for every line.
    if (year_ >= 0 && year_ <= 9999) {
        // Starting from ten hyphens leaves the separators at 4 and 7 already in place.
        std::string text(10, '-');
        put_digits(text, 0, static_cast<unsigned>(year_), 4);
        put_digits(text, 5, month_, 2);
        put_digits(text, 8, day_, 2);
        return text;
    }
    return fmt::format("{}-{:02}-{:02}", year_text(year_), month_, day_);
}

// The floor remainder keeps days before 1970 in 0..6: 1969-12-28 is day -4, and -1 modulo 7 gives
// 6, Sunday.
unsigned Date::weekday() const noexcept {
    // 1970-01-01 was a Thursday (3 when Monday is 0).
    return static_cast<unsigned>(floor_mod(days_since_epoch() + 3, 7));
}

std::int64_t Date::days_since_epoch() const noexcept { return days_from_civil(year_, month_, day_); }

std::optional<Date> Date::from_days_checked(std::int64_t days) noexcept {
    if (days < min_days || days > max_days) return std::nullopt;
    const Civil c = civil_from_days(days);
    return Date(static_cast<std::int32_t>(c.y), c.m, c.d);
}

Date Date::from_days_since_epoch(std::int64_t days) noexcept {
    if (days < min_days) days = min_days;
    if (days > max_days) days = max_days;
    // The clamping above guarantees a value, so the dereference holds.
    return *from_days_checked(days);
}

std::optional<Date> Date::add_days(std::int64_t n) const noexcept {
    const std::int64_t base = days_since_epoch();
    // Any n that passes these bounds keeps the sum far from int64 overflow.
    if (n > max_days - base || n < min_days - base) return std::nullopt;
    return from_days_checked(base + n);
}

std::optional<Date> Date::add_months(std::int32_t n) const noexcept {
    // Counts months from year 0 in 64 bits, which also keeps a negative n from turning unsigned.
    // 2024-01-31 plus one month is 24289: year 2024, month 2, day cut to 29. Minus one month is
    // 24287: December 2023.
    const std::int64_t total = static_cast<std::int64_t>(year_) * 12 + (month_ - 1) + n;
    const std::int64_t y = floor_div(total, 12);
    if (y < min_year || y > max_year) return std::nullopt;
    const auto m = static_cast<unsigned>(floor_mod(total, 12) + 1);
    const unsigned last = days_in_month(static_cast<std::int32_t>(y), m);
    return Date(static_cast<std::int32_t>(y), m, day_ < last ? day_ : last);
}

Date Date::today_local() { return clock::today_local(); }

Date Date::today_utc() { return clock::today_utc(); }

DateTime DateTime::from_unix(std::int64_t seconds, std::uint32_t nanos) noexcept {
    DateTime t;
    t.seconds_ = seconds;
    t.nanos_ = nanos;
    // Nanoseconds always count forward from the second, also before 1970: half a second before the
    // epoch is seconds -1 with nanos 500000000.
    if (nanos >= 1'000'000'000u) {
        t.seconds_ = seconds + nanos / 1'000'000'000u;
        t.nanos_ = nanos % 1'000'000'000u;
    }
    return t;
}

DateTime DateTime::from_date(const Date& date) noexcept {
    return from_unix(date.days_since_epoch() * seconds_per_day, 0);
}

DateTime DateTime::now() { return clock::now(); }

Date DateTime::date() const noexcept { return Date::from_days_since_epoch(floor_div(seconds_, seconds_per_day)); }

DateTime DateTime::add_seconds(std::int64_t n) const noexcept {
    std::int64_t s = 0;
    // The sum can overflow only in the direction of n, so its sign picks the limit. The
    // nanoseconds stay as they are.
    if (__builtin_add_overflow(seconds_, n, &s))
        s = n > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return from_unix(s, nanos_);
}

std::string DateTime::to_rfc3339() const {
    // Written digit by digit: every session request compares its expiry with the present time's
    // text, and formatting it cost more than the lookup it goes with.
    const Date d = date();
    // Lies in 0..86399 for negative seconds too: -1 gives 86399, which is 23:59:59 on 1969-12-31.
    const auto sod = static_cast<unsigned>(floor_mod(seconds_, seconds_per_day));
    std::string out = d.to_string();
    const std::size_t date_end = out.size();
    std::size_t digits = 0;
    unsigned fraction = 0;
    if (nanos_ != 0) {
        // Tries the coarsest unit first, and put_digits restores leading zeros: 5000000 ns becomes
        // 5 in three digits, ".005", and 123456000 ns becomes ".123456".
        if (nanos_ % 1'000'000 == 0) {
            digits = 3;
            fraction = nanos_ / 1'000'000;
        } else if (nanos_ % 1'000 == 0) {
            digits = 6;
            fraction = nanos_ / 1'000;
        } else {
            digits = 9;
            fraction = nanos_;
        }
    }
    // Reserves the exact length once: 9 for "THH:MM:SS", the point and digits if there is a
    // fraction, 6 for the offset. The writes below rely on this room.
    out.resize(date_end + 9 + (digits == 0 ? 0 : 1 + digits) + 6);
    std::size_t at = date_end;
    out[at] = 'T';
    put_digits(out, at + 1, sod / 3600, 2);
    out[at + 3] = ':';
    put_digits(out, at + 4, sod / 60 % 60, 2);
    out[at + 6] = ':';
    put_digits(out, at + 7, sod % 60, 2);
    at += 9;
    if (digits != 0) {
        out[at] = '.';
        put_digits(out, at + 1, fraction, digits);
        at += 1 + digits;
    }
    out.replace(at, 6, "+00:00");
    return out;
}

std::string DateTime::to_sql_text() const {
    const Date d = date();
    const std::int64_t sod = floor_mod(seconds_, seconds_per_day);
    return fmt::format("{} {:02}:{:02}:{:02}", d.to_string(), sod / 3600, sod / 60 % 60, sod % 60);
}

std::optional<DateTime> DateTime::parse_rfc3339(std::string_view text) {
    std::size_t pos = 0;
    const auto stamp = read_stamp(text, pos, true);
    // The zone is mandatory, so at least one character must follow the stamp.
    if (!stamp || pos >= text.size()) return std::nullopt;
    std::int64_t offset = 0;
    const char z = text[pos++];
    if (z == 'Z' || z == 'z') {
        offset = 0;
    } else if (z == '+' || z == '-') {
        const auto oh = fixed_digits(text, pos, 2);
        if (!oh || pos >= text.size() || text[pos++] != ':') return std::nullopt;
        const auto om = fixed_digits(text, pos, 2);
        if (!om || *oh > 23 || *om > 59) return std::nullopt;
        // The cast to a signed type comes first so that the factor -1 works: "-01:30" gives 90 *
        // 60 * -1 = -5400.
        offset = (static_cast<std::int64_t>(*oh) * 60 + *om) * 60 * (z == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    return from_parts(stamp->date, stamp->h, stamp->mi, stamp->s, stamp->nanos, offset);
}

std::optional<DateTime> DateTime::parse_sql_text(std::string_view text) {
    std::size_t pos = 0;
    const auto stamp = read_stamp(text, pos, false);
    if (!stamp || pos != text.size()) return std::nullopt;
    return from_parts(stamp->date, stamp->h, stamp->mi, stamp->s, stamp->nanos, 0);
}

std::string format_local(const DateTime& at, std::string_view strftime_pattern) {
    static std::once_flag tz_once;
    // POSIX does not require localtime_r to load the zone setting itself, so tzset runs once
    // before the first conversion; concurrent first callers wait for it.
    std::call_once(tz_once, [] { tzset(); });
    const auto t = static_cast<std::time_t>(at.unix_seconds());
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return {};
    // strftime needs a terminated string, which a string_view does not promise.
    const std::string pattern(strftime_pattern);
    if (pattern.empty()) return {};
    // strftime reports 0 both for "no room" and for an empty result; grow a few times, then
    // take the result as empty.
    for (std::size_t size = 64 + pattern.size() * 4; size <= 65536; size *= 4) {
        // An 8-byte pattern gets buffers of 96, 384, 1536, 6144 and 24576 bytes before giving up.
        // A pattern above 16368 bytes starts past the limit and yields "" without a try.
        std::string buf(size, '\0');
        const std::size_t n = std::strftime(buf.data(), buf.size(), pattern.c_str(), &tm);
        if (n > 0) {
            buf.resize(n);
            return buf;
        }
    }
    return {};
}

}  // namespace core
