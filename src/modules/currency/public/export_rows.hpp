#pragma once
// The installation's exchange rates and currencies as the export files read them: rows of named
// columns in a fixed order, decoded by the exporter. One pooled connection per call; thread-safe.

#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace currency::export_rows {

// Returns every exchange rate, newest date first, then by from-currency, with the columns date,
// from_currency, to_currency, rate. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> rates(sqlite::Pool& pool);

// Returns every currency by code with the columns code, name, symbol, decimals, active. Storage on
// failure.
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> currencies(sqlite::Pool& pool);

}  // namespace currency::export_rows
