#pragma once
// The days of the books. A company keeps its books in Dutch days, so the instant an outside
// service writes (a card payment, a bank feed's booking time, a shop's order) counts on the day
// it fell on in Amsterdam, not on its UTC day: a payment at 00:30 on the first of a month belongs
// to that month. Every service's date-time becomes a books date here, once, at the edge.

#include <optional>
#include <string_view>

#include "core/date.hpp"

namespace core {

// The time zone of the books' days (IANA name).
inline constexpr std::string_view books_time_zone = "Europe/Amsterdam";

// Returns the day `at` falls on in the books' time zone (summer time included); the UTC day when
// the zone cannot be had. Thread-safe.
[[nodiscard]] Date books_date(const DateTime& at);

// How a date-time text without an offset is read: as the time on the books' own clock, or as UTC
// (a service that writes its UTC times bare, e.g. a "..._gmt" member).
enum class UnzonedTime { books_local, utc };

// Returns the books date of a date or date-time written by an outside service: a date-time with
// an offset ("2026-11-30T23:30:00Z", "...+01:00", RFC 3339 as DateTime::parse_rfc3339 reads it)
// on its day in the books' time zone; one without an offset on its own day (books_local) or
// converted from UTC (utc); a plain date ("%Y-%m-%d", as Date::parse reads it) as it stands.
// nullopt for any other text, the empty one included. Thread-safe.
[[nodiscard]] std::optional<Date> books_date_of(std::string_view text, UnzonedTime unzoned = UnzonedTime::books_local);

}  // namespace core
