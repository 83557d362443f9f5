#pragma once
// The month totals of the margin scheme, for other modules that change margin goods in bulk.

#include <cstdint>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/sqlite.hpp"

namespace routes::margin {

// How the VAT on the margin is stored: rounded to cents, as the margin routes keep it, or carried
// to the decimal's full precision, as a bulk recompute writes it.
enum class MarginVatPrecision { Cents, Exact };

// Recomputes and stores one calendar month's totals on the caller's connection. A price query
// that fails fails the recompute with nothing written (never totals of zero); a stored price that
// does not read is logged naming the month, which keeps its last written row; a write that fails
// is passed over, as the totals are a cache the next recompute mends. A month that does not exist
// is passed over. Storage when the price query fails.
[[nodiscard]] core::DomainResult<void> recompute_period_totals(
    sqlite::Connection& connection, std::string_view company_id, std::int32_t year, unsigned month,
    MarginVatPrecision precision = MarginVatPrecision::Cents);

}  // namespace routes::margin
