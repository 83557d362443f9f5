/*
 * Picks the exchange rate of a currency pair on a day from the rate texts in the database. One
 * template serves the pool and the connection overloads: it reads the pair's latest text, has
 * positive_rate judge it, and turns to the opposite pair only when the direct one gives nothing
 * usable. valuation_rate adds rounding to that same lookup, so both agree on which row counts.
 */
#include "modules/currency/public/rates.hpp"

#include <string>

#include "core/text.hpp"
#include "sql/repository_support.hpp"

namespace currency {

namespace {

using storage_sqlite::support::lift;

}  // namespace

namespace {

// The reads below on a pool or on a caller's connection alike: both answer query_optional.
template <class Database>
core::DomainResult<std::optional<std::string>> latest_rate_text_in(Database& db, std::string_view from,
                                                                   std::string_view to, const std::string& day) {
    // Dates written YYYY-MM-DD sort as text in day order, so the comparison and the descending
    // order give the latest rate not after the day.
    auto row = lift(db.query_optional(
        "SELECT rate FROM exchange_rates WHERE from_currency = ?1 AND to_currency = ?2 AND date <= ?3 "
        "ORDER BY date DESC LIMIT 1",
        from, to, day));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::string>{};
    // A row whose rate is not text gives "", which keeps it apart from a pair without a row.
    return std::optional<std::string>((*row)->template get_at<std::string>(0).value_or(""));
}

template <class Database>
core::DomainResult<std::optional<FoundRate>> lookup_rate_in(Database& db, std::string_view from, std::string_view to,
                                                            const core::Date& day) {
    const std::string day_text = day.to_string();
    auto direct = latest_rate_text_in(db, from, to, day_text);
    if (!direct) return std::unexpected(std::move(direct.error()));
    if (*direct) {
        // Only the latest direct row is tried: when its text is unusable, no older row of that
        // direction is read and the opposite pair decides.
        if (auto rate = positive_rate(**direct)) return std::optional<FoundRate>(FoundRate{*rate, false});
    }
    auto opposite = latest_rate_text_in(db, to, from, day_text);
    if (!opposite) return std::unexpected(std::move(opposite.error()));
    if (!*opposite) return std::optional<FoundRate>{};
    auto rate = positive_rate(**opposite);
    if (!rate) return std::optional<FoundRate>{};
    // An opposite rate of 1.25 gives 1 / 1.25 = 0.8. A division that fails or comes out as zero
    // counts as no rate, because a found rate is promised to be positive.
    auto inverse = core::Decimal::from_integer(1).checked_div(*rate);
    if (!inverse || inverse->is_zero()) return std::optional<FoundRate>{};
    return std::optional<FoundRate>(FoundRate{*inverse, true});
}

}  // namespace

core::DomainResult<std::optional<std::string>> latest_rate_text(sqlite::Pool& pool, std::string_view from,
                                                                std::string_view to, const std::string& day) {
    return latest_rate_text_in(pool, from, to, day);
}

std::optional<core::Decimal> positive_rate(std::string_view text) {
    auto rate = core::Decimal::parse(core::trim(text));
    if (!rate || rate->is_zero() || rate->is_negative()) return std::nullopt;
    return *rate;
}

core::DomainResult<std::optional<FoundRate>> lookup_rate(sqlite::Pool& pool, std::string_view from, std::string_view to,
                                                         const core::Date& day) {
    return lookup_rate_in(pool, from, to, day);
}

core::DomainResult<std::optional<FoundRate>> lookup_rate(sqlite::Connection& connection, std::string_view from,
                                                         std::string_view to, const core::Date& day) {
    return lookup_rate_in(connection, from, to, day);
}

core::DomainResult<std::optional<core::Decimal>> valuation_rate(sqlite::Connection& connection, std::string_view from,
                                                                std::string_view to, const core::Date& day) {
    auto found = lookup_rate_in(connection, from, to, day);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::optional<core::Decimal>{};
    // A stored rate passes as it is; only an inverse is rounded, so an opposite rate of 3 is
    // valued as 0.33333333.
    return std::optional<core::Decimal>((*found)->derived ? (*found)->rate.round_dp(8) : (*found)->rate);
}

// A count outside 0 to 28 reads as a broken row rather than a rule.
core::DomainResult<std::optional<std::uint32_t>> currency_decimals(sqlite::Connection& connection,
                                                                   std::string_view code) {
    auto row = lift(connection.query_optional("SELECT decimals FROM currencies WHERE code = ?1", code));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::uint32_t>();
    auto places = (*row)->get_at<std::int64_t>(0);
    // The range is tested before the cast below, which would turn -1 into 4294967295.
    if (!places || *places < 0 || *places > 28) {
        return std::unexpected(
            core::DomainError::storage("currency " + std::string(code) + " has unreadable decimals"));
    }
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*places));
}

}  // namespace currency
