#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Why a date text was refused; message() gives the fixed text for each.
enum class DateParseError {
    PrematureEnd,       // "premature end of input"
    InvalidCharacters,  // "input contains invalid characters"
    OutOfRange,         // "input is out of range"
    TrailingInput,      // "trailing input"
};

// Returns the fixed message of a date parse failure, e.g. "input is out of range".
[[nodiscard]] std::string_view message(DateParseError error) noexcept;

// A civil day of the proleptic Gregorian calendar, years -262143 ..= 262142 (year 0 exists).
// A plain value: copyable, immutable, safe to share between threads.
class Date {
public:
    // The representable years, inclusive.
    static constexpr std::int32_t min_year = -262143;
    static constexpr std::int32_t max_year = 262142;

    // Returns 1970-01-01; a default only so that records can be default-constructed.
    constexpr Date() = default;

    // Returns the date, or nullopt when the month, day or year (range above) does not exist.
    [[nodiscard]] static std::optional<Date> from_ymd(std::int32_t y, unsigned m, unsigned d);

    // Parses the "%Y-%m-%d" date text (signs, 1-2 digit month/day and Unicode white space around
    // the parts allowed); nullopt on any failure. parse_text gives the reason.
    [[nodiscard]] static std::optional<Date> parse(std::string_view text);

    // Same grammar as parse(); on failure the reason, whose message() is the refusal text.
    [[nodiscard]] static std::expected<Date, DateParseError> parse_text(std::string_view text);

    // "%Y-%m-%d": four-digit zero-padded year for 0..9999, else signed ("+10000", "-0001").
    [[nodiscard]] std::string to_string() const;

    // Returns the signed year (0 is the year before 1).
    [[nodiscard]] constexpr std::int32_t year() const noexcept { return year_; }
    // Returns the month, 1..12.
    [[nodiscard]] constexpr unsigned month() const noexcept { return month_; }
    // Returns the day of the month, 1..31.
    [[nodiscard]] constexpr unsigned day() const noexcept { return day_; }

    // Returns 0 = Monday .. 6 = Sunday.
    [[nodiscard]] unsigned weekday() const noexcept;

    // Returns the day number counted from 1970-01-01 (negative before it).
    [[nodiscard]] std::int64_t days_since_epoch() const noexcept;

    // Returns the date of a day number; numbers outside the range are clamped to its ends
    // (use from_days_checked to detect that).
    [[nodiscard]] static Date from_days_since_epoch(std::int64_t days) noexcept;

    // Returns the date of a day number, or nullopt outside the representable range.
    [[nodiscard]] static std::optional<Date> from_days_checked(std::int64_t days) noexcept;

    // Returns this date moved by n days, or nullopt when that leaves the range.
    [[nodiscard]] std::optional<Date> add_days(std::int64_t n) const noexcept;

    // Returns this date moved by n months with the day clamped to the target month's end
    // (31 Jan + 1 month = 28/29 Feb); nullopt when that leaves the range.
    [[nodiscard]] std::optional<Date> add_months(std::int32_t n) const noexcept;

    // Returns true for Gregorian leap years (divisible by 4, centuries only by 400), for any
    // 64-bit year: also those beyond the representable range, whose month ends callers name.
    [[nodiscard]] static bool is_leap_year(std::int64_t y) noexcept;

    // Returns the length of month m (1..12) in year y (any 64-bit year, as is_leap_year); 0 for a
    // month outside 1..12.
    [[nodiscard]] static unsigned days_in_month(std::int64_t y, unsigned m) noexcept;

    // Returns today on the local clock (process time zone): core::clock::today_local(). Thread-safe.
    [[nodiscard]] static Date today_local();

    // Returns today on the UTC clock: core::clock::today_utc(). Thread-safe.
    [[nodiscard]] static Date today_utc();

    // Dates compare in calendar order.
    friend constexpr bool operator==(const Date&, const Date&) = default;
    friend constexpr std::strong_ordering operator<=>(const Date& a, const Date& b) noexcept {
        if (auto c = a.year_ <=> b.year_; c != 0) return c;
        if (auto c = a.month_ <=> b.month_; c != 0) return c;
        return a.day_ <=> b.day_;
    }

private:
    constexpr Date(std::int32_t y, unsigned m, unsigned d) noexcept : year_(y), month_(m), day_(d) {}

    std::int32_t year_ = 1970;
    unsigned month_ = 1;
    unsigned day_ = 1;
};

// A UTC instant: whole seconds since 1970-01-01T00:00:00Z plus nanoseconds (0..999999999).
// A plain value: copyable, safe to share between threads.
class DateTime {
public:
    // Returns 1970-01-01T00:00:00Z.
    constexpr DateTime() = default;

    // Returns the instant; nanos must be below 1e9 (larger values carry into the seconds).
    [[nodiscard]] static DateTime from_unix(std::int64_t seconds, std::uint32_t nanos = 0) noexcept;

    // Returns midnight UTC at the start of the given date.
    [[nodiscard]] static DateTime from_date(const Date& date) noexcept;

    // Returns the current time: core::clock::now(), which tests can fix. Thread-safe.
    [[nodiscard]] static DateTime now();

    // "2024-01-02T03:04:05+00:00"; a fraction only when non-zero, in 3, 6 or 9 digits (the
    // fewest that hold it exactly). Equal-width texts order as the instants do.
    [[nodiscard]] std::string to_rfc3339() const;

    // "%Y-%m-%d %H:%M:%S" in UTC, whole seconds (the fraction is dropped).
    [[nodiscard]] std::string to_sql_text() const;

    // Parses full-date, "T"/"t"/blank, HH:MM:SS, optional fraction (extra digits beyond 9 are
    // truncated), then "Z"/"z" or "+HH:MM"/"-HH:MM". nullopt for anything else, and for an
    // instant the offset moves out of the years 0000..9999 in UTC (its text would not read back).
    [[nodiscard]] static std::optional<DateTime> parse_rfc3339(std::string_view text);

    // Parses "%Y-%m-%d %H:%M:%S" as UTC, with an optional ".fraction"; nullopt otherwise.
    [[nodiscard]] static std::optional<DateTime> parse_sql_text(std::string_view text);

    // Returns the UTC calendar day of this instant.
    [[nodiscard]] Date date() const noexcept;

    // Returns this instant moved by n seconds (saturating at the int64 limits).
    [[nodiscard]] DateTime add_seconds(std::int64_t n) const noexcept;

    // Returns whole seconds since 1970-01-01T00:00:00Z (floor for instants before it).
    [[nodiscard]] constexpr std::int64_t unix_seconds() const noexcept { return seconds_; }
    // Returns the nanoseconds within the second, 0..999999999.
    [[nodiscard]] constexpr std::uint32_t nanoseconds() const noexcept { return nanos_; }

    // Instants compare in time order.
    friend constexpr bool operator==(const DateTime&, const DateTime&) = default;
    friend constexpr auto operator<=>(const DateTime&, const DateTime&) = default;

private:
    std::int64_t seconds_ = 0;
    std::uint32_t nanos_ = 0;
};

// Formats the instant on the local clock with a strftime pattern; "" when the pattern yields
// nothing or the time cannot be converted. Thread-safe (localtime_r).
[[nodiscard]] std::string format_local(const DateTime& at, std::string_view strftime_pattern);

}  // namespace core
