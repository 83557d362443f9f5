#include "core/books_zone.hpp"

#include <cstdint>
#include <memory>
#include <string>

#include <unicode/timezone.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

namespace core {
namespace {

// Made once and only read after: ICU's const calls on a zone may run on many threads at once.
const icu::TimeZone* books_zone() {
    static const std::unique_ptr<const icu::TimeZone> zone(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
        icu::StringPiece(books_time_zone.data(), static_cast<std::int32_t>(books_time_zone.size())))));
    return zone.get();
}

}  // namespace

Date books_date(const DateTime& at) {
    const icu::TimeZone* zone = books_zone();
    if (zone == nullptr) return at.date();
    std::int32_t raw = 0;
    std::int32_t daylight = 0;
    UErrorCode status = U_ZERO_ERROR;
    // ICU counts time in milliseconds as a double: exact for every second of the representable years.
    zone->getOffset(static_cast<double>(at.unix_seconds()) * 1000.0, false, raw, daylight, status);
    if (U_FAILURE(status)) return at.date();
    return at.add_seconds((static_cast<std::int64_t>(raw) + daylight) / 1000).date();
}

std::optional<Date> books_date_of(std::string_view text, UnzonedTime unzoned) {
    if (auto instant = DateTime::parse_rfc3339(text)) return books_date(*instant);
    // A date-time without an offset reads as RFC 3339 once it is given one.
    if (auto wall = DateTime::parse_rfc3339(std::string(text) + "Z")) {
        return unzoned == UnzonedTime::utc ? books_date(*wall) : wall->date();
    }
    return Date::parse(text);
}

}  // namespace core
