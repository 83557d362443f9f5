#pragma once
// What the module reads of its recorded time for others: it owns time_entries, so the company
// dashboard is handed this read (module.cpp) instead of querying the table itself.

#include <cstdint>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace analysis::time {

// Returns the minutes recorded for the company on the days of `month` ("YYYY-MM"); 0 without entries.
[[nodiscard]] core::DomainResult<std::int64_t> minutes_in_month(sqlite::Pool& pool, std::string_view company_id,
                                                                std::string_view month);

}  // namespace analysis::time
