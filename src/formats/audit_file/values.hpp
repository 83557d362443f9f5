#pragma once
// The value readers that the audit-file readers share: integers, dates and decimals from text,
// each failing with its standard reason text.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/date.hpp"
#include "core/decimal.hpp"

namespace xaf::values {

// A decimal integer of the width of T with an optional leading '+' (or '-' when signed); error =
// "cannot parse integer from empty string", "invalid digit found in string", "number too large
// to fit in target type" or "number too small to fit in target type". Pure.
[[nodiscard]] std::expected<std::int64_t, std::string> parse_i64(std::string_view text);
[[nodiscard]] std::expected<std::int32_t, std::string> parse_i32(std::string_view text);

// A "%Y-%m-%d" date; error = the date reader's reason text. Pure.
[[nodiscard]] std::expected<core::Date, std::string> parse_date(std::string_view text);

// An exact decimal in plain notation; error = the decimal reader's reason text. Pure.
[[nodiscard]] std::expected<core::Decimal, std::string> parse_decimal(std::string_view text);

// The text without leading and trailing Unicode white space, as an owned string.
[[nodiscard]] std::string trimmed(std::string_view text);

}  // namespace xaf::values
