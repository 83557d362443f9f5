/*
 * Turns text into integers, dates and decimals, giving back either the value or a reason as text.
 * Both integer widths share one digit loop that takes its bounds as arguments, while dates and
 * decimals are left to the core types. The integer loop skips no white space, so " 12" is refused
 * and callers trim first.
 */
#include "formats/audit_file/values.hpp"

#include <limits>

#include "core/text.hpp"

namespace xaf::values {

namespace {

// Reads with the bounds of the target width, so the reasons name that width's limits.
std::expected<std::int64_t, std::string> parse_integer(std::string_view text, std::int64_t min, std::int64_t max) {
    if (text.empty()) return std::unexpected(std::string("cannot parse integer from empty string"));
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // A sign with no digits after it ends here.
    if (text.empty()) return std::unexpected(std::string("invalid digit found in string"));
    // Magnitudes accumulate as unsigned so that the smallest signed value still fits.
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(-(min + 1)) + 1 : static_cast<std::uint64_t>(max);
    std::uint64_t value = 0;
    // Scanning goes on after an overflow, so a later non-digit still gives the invalid digit
    // reason.
    bool overflow = false;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::unexpected(std::string("invalid digit found in string"));
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so value never wraps: with limit 2147483647 and value
        // 214748364, digit 7 passes but 8 overflows.
        if (!overflow && (value > (limit - digit) / 10)) overflow = true;
        if (!overflow) value = value * 10 + digit;
    }
    if (overflow) {
        return std::unexpected(std::string(negative ? "number too small to fit in target type"
                                                    : "number too large to fit in target type"));
    }
    // Subtracting one first keeps the cast in range for a magnitude of 2^63; zero returns early
    // because value - 1 would wrap.
    if (negative) return value == 0 ? 0 : -static_cast<std::int64_t>(value - 1) - 1;
    return static_cast<std::int64_t>(value);
}

}  // namespace

std::expected<std::int64_t, std::string> parse_i64(std::string_view text) {
    return parse_integer(text, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
}

std::expected<std::int32_t, std::string> parse_i32(std::string_view text) {
    auto value =
        parse_integer(text, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    if (!value) return std::unexpected(std::move(value.error()));
    // The bounds passed above make this narrowing lossless.
    return static_cast<std::int32_t>(*value);
}

std::expected<core::Date, std::string> parse_date(std::string_view text) {
    auto date = core::Date::parse_text(text);
    if (!date) return std::unexpected(std::string(core::message(date.error())));
    return *date;
}

// Schema decimals have no digit separators, so an underscore is refused rather than skipped.
std::expected<core::Decimal, std::string> parse_decimal(std::string_view text) {
    return core::Decimal::parse_written(text, core::Decimal::Underscores::Refused);
}

std::string trimmed(std::string_view text) { return std::string(core::trim(text)); }

}  // namespace xaf::values
