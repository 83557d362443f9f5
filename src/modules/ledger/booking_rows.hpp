#pragma once
// The ledger's own statements on transactions and transaction_lines, on a connection inside the
// caller's open write transaction. Only the writer and the readers of the ledger call these;
// they check nothing about a booking's content.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/ledger/public/bookings.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/conditions.hpp"
#include "sql/sqlite.hpp"

namespace ledger::rows {

// The name of the counter that numbers a company's transactions.
inline constexpr std::string_view transaction_counter = "transaction_id";

// Steps the company's booking counter by `count` and returns its new value, the last of the
// numbers drawn (value - count + 1 ... value are the caller's).
[[nodiscard]] core::DomainResult<std::int64_t> step_counter(sqlite::Connection& connection, std::string_view company_id,
                                                            std::int64_t count);

// Writes every booking of `bookings` (all of one company) with its lines under the numbers
// first, first + 1, ...; posted[i] false stores booking i unposted. Many rows per statement.
[[nodiscard]] core::DomainResult<void> insert_bookings(sqlite::Connection& connection,
                                                       std::span<const ledger::Transaction> bookings,
                                                       std::int64_t first, std::span<const bool> posted);

// Rewrites the header (not reverses_id) and replaces every line of the stored booking; `unpost`
// sets it unposted. Lines of a missing booking fail the foreign key (Storage).
[[nodiscard]] core::DomainResult<void> rewrite_booking(sqlite::Connection& connection,
                                                       const ledger::Transaction& booking, bool unpost);

// Gives each line of `booking` the foreign pair (foreign_currency, foreign_amount) of the stored
// line of the same number, when `booking` is in base currency (a stored pair always is), the
// line brings no pair of its own and leaves the same what the pair stands for: account, amount
// (by value), side, relation and invoice_ref. Any other line keeps what it brings. Storage when a
// stored line with a pair cannot be read.
[[nodiscard]] core::DomainResult<void> keep_foreign_pairs(sqlite::Connection& connection, ledger::Transaction& booking);

// Deletes the booking and (by cascade) its lines; succeeds when no row matches.
[[nodiscard]] core::DomainResult<void> delete_booking(sqlite::Connection& connection, std::string_view company_id,
                                                      std::int64_t id);

// Returns the booking with its lines in line_nr order, or nullopt.
[[nodiscard]] core::DomainResult<std::optional<ledger::Transaction>> read_booking(sqlite::Connection& connection,
                                                                                  std::string_view company_id,
                                                                                  std::int64_t id);

// The two statements of a page of the transaction list: the count of all matches (read from
// booking_counts when the filter is at most a fiscal year) and the page.
struct ListStatements {
    storage_sqlite::BoundStatement count;
    storage_sqlite::BoundStatement page;
};

// Returns the statements list_bookings runs for `filter` and `params`: only the filters present
// enter them, the sort column and direction come from a fixed list; pure.
[[nodiscard]] ListStatements list_statements(std::string_view company_id, const ledger::TransactionFilter& filter,
                                             const storage_sqlite::PaginationParams& params);

// Returns one page of the filtered bookings with their lines and the count of all matches.
[[nodiscard]] core::DomainResult<storage_sqlite::PaginatedResult<ledger::Transaction>> list_bookings(
    sqlite::Connection& connection, std::string_view company_id, const ledger::TransactionFilter& filter,
    const storage_sqlite::PaginationParams& params);

// The number of stored bookings that reverse booking `id`.
[[nodiscard]] core::DomainResult<std::int64_t> count_reversals(sqlite::Connection& connection,
                                                               std::string_view company_id, std::int64_t id);

// A closed period of a company as the periods table lays it out.
struct ClosedPeriod {
    std::int32_t fiscal_year = 0;
    std::uint8_t period_number = 0;
    std::string start_date;  // "YYYY-MM-DD", as stored
    std::string end_date;
};

// The company's closed periods, read on the connection (inside the writer's transaction, so a
// close that has answered is seen and none can slip in before the commit).
[[nodiscard]] core::DomainResult<std::vector<ClosedPeriod>> closed_periods(sqlite::Connection& connection,
                                                                           std::string_view company_id);

// A journal of a company by its code, and whether it is of type Opening.
struct JournalKind {
    std::string id;
    bool opening = false;
    bool memorial = false;
};

// The company's journals sorted by code, read on the connection (inside the writer's transaction,
// so a journal made earlier in that transaction is among them).
[[nodiscard]] core::DomainResult<std::vector<JournalKind>> journal_kinds(sqlite::Connection& connection,
                                                                         std::string_view company_id);

// Where a stored booking lies: its named year and period and its date as stored.
struct StoredPlace {
    std::int32_t fiscal_year = 0;
    std::uint8_t period_number = 0;
    std::string date;
};

// The place of the stored booking, or nullopt when there is none; reads the header only, so a
// booking with unreadable lines can still be judged (and removed).
[[nodiscard]] core::DomainResult<std::optional<StoredPlace>> stored_place(sqlite::Connection& connection,
                                                                          std::string_view company_id, std::int64_t id);

// PeriodClosed when the booking's named period is among `closed`, else when its date ("YYYY-MM-DD")
// lies in one of them (that period's year and number); success otherwise.
[[nodiscard]] core::DomainResult<void> refuse_closed(std::span<const ClosedPeriod> closed, std::int32_t fiscal_year,
                                                     std::uint8_t period_number, std::string_view date);

}  // namespace ledger::rows
