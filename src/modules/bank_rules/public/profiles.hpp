#pragma once
// The CSV layouts of the installation-wide bank profiles, as the statement upload reads them.

#include <string_view>

#include "formats/bank/csv_statement.hpp"
#include "sql/pool.hpp"

namespace bank_rules::profiles {

// Returns the CSV layout of profile `id`: the stored row converted, or the built-in default
// layout when no row has that id or it cannot be read. Never fails.
[[nodiscard]] import_export::bank::csv_bank::CsvLayout layout_for(sqlite::Pool& pool, std::string_view id);

}  // namespace bank_rules::profiles
