#pragma once
// The writes of the settings routes (through the shared settings store, which alone has SQL on
// the `settings` table) and the status route's row counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace settings_store {

// Inserts or replaces the whole row of (company, key): a save without description leaves none.
// An unknown company is the trigger's error. Database error as is.
[[nodiscard]] sqlite::Result<void> save_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key,
                                                std::string_view value, const std::optional<std::string>& description);
// As above on `connection`, inside the transaction the caller holds on it.
[[nodiscard]] sqlite::Result<void> save_setting(sqlite::Connection& connection, std::string_view company_id,
                                                std::string_view key, std::string_view value,
                                                const std::optional<std::string>& description);

// Returns the row count of one of the status route's tables (a constant name, never client
// text); a failing count (the table missing) gives 0.
[[nodiscard]] std::int64_t count_rows(sqlite::Pool& pool, std::string_view table);

}  // namespace settings_store
