#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

// What other modules count of a company's staged bank statement lines. Each count is one
// statement on a pooled connection; safe from any thread; Storage on a database failure. `after`
// is a "%Y-%m-%d %H:%M:%S" UTC time, compared as text (strictly later).
namespace bank::staging_counts {

// Returns the number of lines staged after `after`.
[[nodiscard]] core::DomainResult<std::int64_t> imported_after(sqlite::Pool& pool, std::string_view company_id,
                                                              std::string_view after);

// Returns the number of lines booked after `after`.
[[nodiscard]] core::DomainResult<std::int64_t> booked_after(sqlite::Pool& pool, std::string_view company_id,
                                                            std::string_view after);

// Returns the number of lines still waiting to be booked.
[[nodiscard]] core::DomainResult<std::int64_t> unbooked(sqlite::Pool& pool, std::string_view company_id);

// Returns the number of lines of statements dated in `year` still waiting to be booked.
[[nodiscard]] core::DomainResult<std::int64_t> unbooked_in_year(sqlite::Pool& pool, std::string_view company_id,
                                                                std::int32_t year);

}  // namespace bank::staging_counts
