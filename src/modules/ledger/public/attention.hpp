#pragma once
// The figures of the books that a company's to-do list asks for: each one statement on a pooled
// connection, safe from many threads at once; Storage on a database failure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.hpp"
#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace ledger::attention {

// Returns the number of the company's bookings (drafts too) whose review status is "question".
[[nodiscard]] core::DomainResult<std::int64_t> bookings_in_question(sqlite::Pool& pool, std::string_view company_id);

// Returns the number of the company's closed periods over all years.
[[nodiscard]] core::DomainResult<std::int64_t> closed_periods(sqlite::Pool& pool, std::string_view company_id);

// Returns the number of open periods of fiscal year `from_year` and later that ended before the
// first day of the previous month, by the database's own date.
[[nodiscard]] core::DomainResult<std::int64_t> overdue_open_periods(sqlite::Pool& pool, std::string_view company_id,
                                                                    std::int64_t from_year);

// Returns the number of the company's closed fiscal years.
[[nodiscard]] core::DomainResult<std::int64_t> closed_years(sqlite::Pool& pool, std::string_view company_id);

// Returns the earliest fiscal year up to `up_to` that is not closed and has bookings; nullopt
// when there is none.
[[nodiscard]] core::DomainResult<std::optional<std::int64_t>> first_unclosed_booked_year(sqlite::Pool& pool,
                                                                                         std::string_view company_id,
                                                                                         std::int64_t up_to);

// Returns the number of bookings dated from `first` to `last` (inclusive), whatever fiscal year
// holds them, opening balances (period 0) left out.
[[nodiscard]] core::DomainResult<std::int64_t> bookings_dated_between(sqlite::Pool& pool, std::string_view company_id,
                                                                      core::Date first, core::Date last);

// Returns the latest date (as stored) of a booking in a bank journal; nullopt without one.
[[nodiscard]] core::DomainResult<std::optional<std::string>> last_bank_booking_date(sqlite::Pool& pool,
                                                                                    std::string_view company_id);

}  // namespace ledger::attention
