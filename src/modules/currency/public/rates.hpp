#pragma once
// The installation-wide exchange rates as other modules may read them: the one rule that picks
// the rate of a currency pair on a day. Rates belong to no company.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace currency {

// A rate the lookup found: units of the to-currency per unit of the from-currency, always
// positive; `derived` when it is the inverse of the opposite pair's rate (unrounded).
struct FoundRate {
    core::Decimal rate;
    bool derived = false;
};

// Returns the usable rate of `from` into `to` on `day`: the pair's latest rate dated on or before
// it, else 1 divided by the opposite pair's latest such rate. A stored rate that is not a
// positive decimal is never used (the direction counts as without a rate). nullopt when neither
// direction has a usable rate; Storage when a statement fails. Codes compare exactly.
[[nodiscard]] core::DomainResult<std::optional<FoundRate>> lookup_rate(sqlite::Pool& pool, std::string_view from,
                                                                       std::string_view to, const core::Date& day);
// As lookup_rate on the caller's connection (inside its transaction, if it has one open).
[[nodiscard]] core::DomainResult<std::optional<FoundRate>> lookup_rate(sqlite::Connection& connection,
                                                                       std::string_view from, std::string_view to,
                                                                       const core::Date& day);

// Returns the rate a foreign amount of `from` is valued at in `to` on `day`: lookup_rate's, a
// derived one rounded to 8 places. The one rate of both the revaluation of open foreign items and
// the payment in `to` of a foreign invoice, counted in `from` by dividing by it. nullopt without a
// usable rate; Storage as lookup_rate.
[[nodiscard]] core::DomainResult<std::optional<core::Decimal>> valuation_rate(sqlite::Connection& connection,
                                                                              std::string_view from,
                                                                              std::string_view to,
                                                                              const core::Date& day);

// Returns the decimals of currency `code` as the installation knows them, nullopt for a code it
// does not know; Storage when the read fails or the stored count is not 0 to 28.
[[nodiscard]] core::DomainResult<std::optional<std::uint32_t>> currency_decimals(sqlite::Connection& connection,
                                                                                 std::string_view code);

// Returns the rate text of the pair `from` into `to` latest dated on or before `day` (YYYY-MM-DD)
// as stored ("" when it is not text), nullopt when the pair has none. Storage on failure.
[[nodiscard]] core::DomainResult<std::optional<std::string>> latest_rate_text(sqlite::Pool& pool, std::string_view from,
                                                                              std::string_view to,
                                                                              const std::string& day);

// Returns the rate text as a positive decimal, or nullopt for text that does not read, zero or a
// negative value. Pure.
[[nodiscard]] std::optional<core::Decimal> positive_rate(std::string_view text);

}  // namespace currency
