#pragma once
// Writes of exchange rates and currencies that an import of outside files makes, on the caller's
// connection so that they join the import's one transaction. Both tables belong to no company.

#include <cstdint>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/sqlite.hpp"

namespace currency {

// Stores the rate of `from` into `to` on `date` as given, replacing the rate text of a pair and
// date already stored. Storage with SQLite's message on failure.
[[nodiscard]] core::DomainResult<void> upsert_imported_rate(sqlite::Connection& connection, std::string_view date,
                                                            std::string_view from, std::string_view to,
                                                            std::string_view rate);

// Stores currency `code` with its name, symbol, decimals and active flag (0 or 1), replacing a
// currency of that code. Storage with SQLite's message on failure.
[[nodiscard]] core::DomainResult<void> replace_imported_currency(sqlite::Connection& connection, std::string_view code,
                                                                 std::string_view name, std::string_view symbol,
                                                                 std::int64_t decimals, std::int64_t active);

}  // namespace currency
