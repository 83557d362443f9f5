#pragma once
// Bulk work on the books of an imported year, on the caller's write transaction: finding and
// removing a year's opening bookings (an import that overwrites them), taking the plain
// indexes of the bookings and their lines off for a write larger than the books already held,
// testing the company of a large write's rows once instead of row by row, and counting a
// company's bookings once after such a write instead of booking by booking.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/bulk_indexes.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace ledger {

// The ids of every company, read on the caller's connection, as the companies module reads them.
using LiveCompanies = std::function<core::DomainResult<std::vector<std::string>>(sqlite::Connection& connection)>;

// Takes `list` as the one the counts and checks below read the live companies with; the
// companies module hands it over when it is installed (it builds on the ledger, so the ledger
// cannot call it). Until then those reads fail with Storage "no company list handed over". Call
// at start before any request; not thread-safe.
void use_live_companies(LiveCompanies list);

// Whether the year holds an opening booking: period 0, or a journal of type Opening. Storage on failure.
[[nodiscard]] core::DomainResult<bool> has_opening_bookings(sqlite::Connection& connection, std::string_view company_id,
                                                            std::int32_t fiscal_year);

// Deletes the year's opening bookings (as has_opening_bookings finds them) with their lines, on the
// caller's write transaction, the kept totals with them; the caller decides that they may go.
// Storage on failure.
[[nodiscard]] core::DomainResult<void> delete_opening_bookings(sqlite::Connection& connection,
                                                               std::string_view company_id, std::int32_t fiscal_year);

// Before a write of `bookings` bookings and `lines` lines on the caller's write transaction: the
// plain indexes of each of the two tables whose new rows number at least `threshold` and exceed
// the rows it already holds are taken off (sqlite::set_aside_indexes). Returns them for
// sqlite::rebuild_indexes, which must run on the same transaction before it commits. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<sqlite::SetAsideIndex>> set_aside_booking_indexes(
    sqlite::Connection& connection, std::int64_t bookings, std::int64_t lines, std::int64_t threshold);

// Rows of one of the two tables that name a company without a row in `companies`.
struct UnknownCompanyRows {
    std::string table;
    std::string company_id;
    std::int64_t rows = 0;
    friend bool operator==(const UnknownCompanyRows&, const UnknownCompanyRows&) = default;
};

// The company triggers of the bookings and their lines while a large write runs without them,
// and what the books held of unknown companies before it.
struct CompanyChecksAside {
    std::vector<sqlite::SetAsideTrigger> triggers;
    std::vector<UnknownCompanyRows> before;
};

// Returns every company named by rows of transactions or transaction_lines that has no row in
// `companies`, with its row count, by table and company. One index seek per company named, so
// it costs as little on a million rows as on ten. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<UnknownCompanyRows>> unknown_company_rows(sqlite::Connection& connection);

// Before a write of `rows` bookings and lines on the caller's write transaction: when they
// number at least `threshold`, the triggers that test each new row's company are dropped (each
// costs a lookup and a trigger program per row) and what unknown_company_rows finds is kept.
// restore_company_checks must run on the same transaction before it commits; a rollback brings
// the triggers back as well. Below the threshold nothing changes. Storage on failure.
[[nodiscard]] core::DomainResult<CompanyChecksAside> set_aside_company_checks(sqlite::Connection& connection,
                                                                              std::int64_t rows,
                                                                              std::int64_t threshold);

// After the write: the triggers' test made once for every row written meanwhile, then the
// triggers made again from the statements the schema held. Refuses, with the triggers' own
// Storage error ("company_id does not reference an existing company"), when a company without a
// row now has more rows than before; the caller then rolls back. Storage on failure.
[[nodiscard]] core::DomainResult<void> restore_company_checks(sqlite::Connection& connection,
                                                              const CompanyChecksAside& aside);

// The triggers that keep booking_counts, set aside while a large write of one company's bookings
// runs without them.
struct BookingCountsAside {
    std::string company_id;
    std::vector<sqlite::SetAsideTrigger> triggers;
};

// Before a write of `rows` bookings and lines of `company_id` on the caller's write transaction:
// when they number at least `threshold`, the triggers that keep booking_counts are dropped (each
// booking cost an update of its year's count). restore_booking_counts must run on the same
// transaction before it commits, and meanwhile only bookings of `company_id` may be written,
// moved or removed on it; a rollback brings the triggers back as well. Below the threshold
// nothing changes. Storage on failure.
[[nodiscard]] core::DomainResult<BookingCountsAside> set_aside_booking_counts(sqlite::Connection& connection,
                                                                              std::string_view company_id,
                                                                              std::int64_t rows,
                                                                              std::int64_t threshold);

// After the write: the company's counts taken again from its bookings, then the triggers made
// again from the statements the schema held. Nothing when none was set aside. Storage on failure.
[[nodiscard]] core::DomainResult<void> restore_booking_counts(sqlite::Connection& connection,
                                                              const BookingCountsAside& aside);

// Counts the bookings of every company again from the books, in one write transaction of its
// own: for a database that came in whole (a restore), whose counts this server did not keep.
// Storage on failure, with the counts as they were.
[[nodiscard]] core::DomainResult<void> recount_bookings(sqlite::Pool& pool);

}  // namespace ledger
