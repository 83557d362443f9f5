#pragma once
// The month totals of the margin scheme, for other modules that change margin goods in bulk.

#include <cstdint>
#include <string_view>

#include "sql/sqlite.hpp"

namespace routes::margin {

// Recomputes and stores one calendar month's totals on the caller's connection. A price query
// that fails fails the recompute with nothing written (never totals of zero); a write that
// fails is passed over, as the totals are a cache the next recompute mends. A month that does
// not exist is passed over.
[[nodiscard]] sqlite::Result<void> recompute_period_totals(sqlite::Connection& connection, std::string_view company_id,
                                                           std::int32_t year, unsigned month);

}  // namespace routes::margin
