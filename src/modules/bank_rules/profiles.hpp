#pragma once
// The installation-wide bank profiles (table `bank_profiles`) as the CSV upload reads them.

#include <optional>
#include <string_view>

#include "formats/bank/csv_statement.hpp"
#include "modules/bank_rules/public/profiles.hpp"
#include "sql/pool.hpp"

namespace bank_rules::profiles {

// Returns the stored profile `id`, or nullopt when there is none. Database error as is; a row
// whose columns do not read as their types is a database error too.
[[nodiscard]] sqlite::Result<std::optional<import_export::bank::csv_bank::BankProfile>> find_profile(
    sqlite::Pool& pool, std::string_view id);

}  // namespace bank_rules::profiles
