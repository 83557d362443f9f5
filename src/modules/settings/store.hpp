#pragma once
// Every statement of the settings routes on the `settings` table.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/settings/records.hpp"
#include "sql/pool.hpp"

namespace settings_store {

// Returns the settings a company sees, ordered by key (byte order): company "default"'s own rows
// for "default"; for any other company the union of its keys and "default"'s, its own value and
// description winning (a null description falls back to "default"'s). Values as stored (the
// caller masks). Database error as is.
[[nodiscard]] sqlite::Result<std::vector<routes::settings::SettingItem>> list_settings(sqlite::Pool& pool,
                                                                                       std::string_view company_id);

// Inserts or replaces the whole row of (company, key): a save without description leaves none.
// An unknown company is the trigger's error. Database error as is.
[[nodiscard]] sqlite::Result<void> save_setting(sqlite::Pool& pool, std::string_view company_id, std::string_view key,
                                                std::string_view value, const std::optional<std::string>& description);

// Returns the row count of one of the status route's tables (a constant name, never client
// text); a failing count (the table missing) gives 0.
[[nodiscard]] std::int64_t count_rows(sqlite::Pool& pool, std::string_view table);

}  // namespace settings_store
