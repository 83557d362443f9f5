#pragma once
// A calendar date from its parts, refused with the client-facing validation error.

#include <cstdint>

#include "core/date.hpp"
#include "core/domain_error.hpp"

namespace core {

// Returns the date of (year, month, day), or Validation "error.invalid_date|year=Y&month=M&day=D"
// when it does not exist (proleptic Gregorian, years -262143..262142). Pure; thread-safe.
[[nodiscard]] DomainResult<Date> make_date(std::int32_t year, std::uint32_t month, std::uint32_t day);

}  // namespace core
