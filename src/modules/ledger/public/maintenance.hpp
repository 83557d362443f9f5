#pragma once
// Bulk work on the books of an imported year, on the caller's write transaction: finding and
// removing a year's opening bookings (an import that overwrites them), and taking the plain
// indexes of the bookings and their lines off for a write larger than the books already held.

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/bulk_indexes.hpp"
#include "sql/sqlite.hpp"

namespace ledger {

// Whether the year holds an opening booking: period 0, or a journal of type Opening. Storage on failure.
[[nodiscard]] core::DomainResult<bool> has_opening_bookings(sqlite::Connection& connection, std::string_view company_id,
                                                            std::int32_t fiscal_year);

// Deletes the year's opening bookings (as has_opening_bookings finds them) with their lines, on the
// caller's write transaction; the caller decides that they may go. Storage on failure.
[[nodiscard]] core::DomainResult<void> delete_opening_bookings(sqlite::Connection& connection,
                                                               std::string_view company_id, std::int32_t fiscal_year);

// Before a write of `bookings` bookings and `lines` lines on the caller's write transaction: the
// plain indexes of each of the two tables whose new rows number at least `threshold` and exceed
// the rows it already holds are taken off (sqlite::set_aside_indexes). Returns them for
// sqlite::rebuild_indexes, which must run on the same transaction before it commits. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<sqlite::SetAsideIndex>> set_aside_booking_indexes(
    sqlite::Connection& connection, std::int64_t bookings, std::int64_t lines, std::int64_t threshold);

}  // namespace ledger
