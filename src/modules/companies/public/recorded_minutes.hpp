#pragma once
// The time recorded for a company, as its dashboard row shows it. The module that records time
// owns its table and builds on this one, so it hands the dashboard its reader at start.

#include <cstdint>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace companies {

// Returns the minutes recorded for the company on the days of `month` ("YYYY-MM"), 0 without
// entries; Storage on failure. Must be thread-safe.
using MonthMinutesReader = core::DomainResult<std::int64_t> (*)(sqlite::Pool& pool, std::string_view company_id,
                                                                std::string_view month);

// Installs the reader of the recorded minutes and returns the one it replaces (nullptr: none, and
// the dashboard shows 0 minutes). Meant for start-up and tests; thread-safe.
MonthMinutesReader register_month_minutes_reader(MonthMinutesReader reader) noexcept;

}  // namespace companies
