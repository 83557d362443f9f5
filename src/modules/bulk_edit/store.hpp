#pragma once
// What the bulk edit reads and changes of the books, through the ledger's line selection: the
// module has no tables of its own. Each call runs on the connection it is given (inside the
// caller's transaction) or, where it takes the pool, on a pooled connection of its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/bulk_edit/bulk_edit.hpp"
#include "sql/pool.hpp"

namespace bulk_edit::store {

// Returns the counts and at most `sample_limit` lines (newest booking first, then line number)
// of the company's lines the filter selects. Every filter value is bound, never spliced.
[[nodiscard]] core::DomainResult<routes::bulk_edit::Selection> select_lines(sqlite::Pool& pool,
                                                                            std::string_view company_id,
                                                                            const routes::bulk_edit::BulkFilter& filter,
                                                                            std::int64_t sample_limit);

// The same on a connection the caller holds (inside its transaction).
[[nodiscard]] core::DomainResult<routes::bulk_edit::Selection> select_lines(sqlite::Connection& connection,
                                                                            std::string_view company_id,
                                                                            const routes::bulk_edit::BulkFilter& filter,
                                                                            std::int64_t sample_limit);

// The same with the lines on any of `accounts` in place of the filter's own account.
[[nodiscard]] core::DomainResult<routes::bulk_edit::Selection> select_lines(sqlite::Connection& connection,
                                                                            std::string_view company_id,
                                                                            const routes::bulk_edit::BulkFilter& filter,
                                                                            std::int64_t sample_limit,
                                                                            const std::vector<std::string>* accounts);

// Returns whether the company has the ledger account.
[[nodiscard]] sqlite::Result<bool> account_exists(sqlite::Connection& connection, std::string_view company_id,
                                                  std::string_view account_id);

// Moves the lines the filter selects (every line of each selected booking, or only those on the
// filter's account) to `new_account_id`; returns the lines changed.
[[nodiscard]] core::DomainResult<std::size_t> move_lines(sqlite::Connection& connection, std::string_view company_id,
                                                         const routes::bulk_edit::BulkFilter& filter,
                                                         std::string_view new_account_id);

// Moves the lines on `from_account` of the bookings the filter selects (its own account aside) to
// `to_account`; returns the lines changed.
[[nodiscard]] core::DomainResult<std::size_t> move_account_lines(sqlite::Connection& connection,
                                                                 std::string_view company_id,
                                                                 const routes::bulk_edit::BulkFilter& filter,
                                                                 std::string_view from_account,
                                                                 std::string_view to_account);

// Returns the ids of the company's bookings the filter selects (with a line on the filter's
// account when it names one), distinct, in the order SQLite gives them.
[[nodiscard]] core::DomainResult<std::vector<std::int64_t>> selected_transactions(
    sqlite::Connection& connection, std::string_view company_id, const routes::bulk_edit::BulkFilter& filter);

}  // namespace bulk_edit::store
