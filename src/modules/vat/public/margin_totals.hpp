#pragma once
// The month totals of the margin scheme, for other modules that change margin goods in bulk, and
// the months and numbers of the goods such a change selects.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace routes::margin {

// How the VAT on the margin is stored: rounded to cents, as the margin routes keep it, or carried
// to the decimal's full precision, as a bulk recompute writes it.
enum class MarginVatPrecision { Cents, Exact };

// Recomputes and stores one calendar month's totals on the caller's connection by the company's
// method; by globalisation also the year's later months, whose carried margin it changes. A price query
// that fails fails the recompute with nothing written (never totals of zero); a stored price that
// does not read is logged naming the month, which keeps its last written row; a write that fails
// is passed over, as the totals are a cache the next recompute mends. A month that does not exist
// is passed over. Storage when the price query fails.
[[nodiscard]] core::DomainResult<void> recompute_period_totals(
    sqlite::Connection& connection, std::string_view company_id, std::int32_t year, unsigned month,
    MarginVatPrecision precision = MarginVatPrecision::Cents);

// The dates (YYYY-MM-DD, inclusive) and the year that select margin goods by their sale or
// purchase date; an absent one selects every good.
struct GoodsWindow {
    std::optional<std::string> date_from;
    std::optional<std::string> date_to;
    std::optional<std::int32_t> year;
};

// A month in which a margin good was sold or bought: the year and month texts as strftime gives
// them ("2025", "03"); nullopt where the stored date does not read as one.
struct GoodsMonth {
    std::optional<std::string> year;
    std::optional<std::string> month;
};

// Returns the distinct months of the company's goods sold (by sale date) or bought (by purchase
// date) within the window, in no particular order, on the caller's connection. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<GoodsMonth>> goods_months(sqlite::Connection& connection,
                                                                       std::string_view company_id,
                                                                       const GoodsWindow& window);

// Returns the number of the company's goods sold or bought within the window. Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> count_goods(sqlite::Pool& pool, std::string_view company_id,
                                                           const GoodsWindow& window);

}  // namespace routes::margin
