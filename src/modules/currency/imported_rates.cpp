/*
 * Writes one imported row per call on the caller's connection and turns a failed statement into a
 * Storage error. Neither function begins or commits a transaction, so the caller decides what is
 * kept when a later row fails.
 */
#include "modules/currency/public/imported_rates.hpp"

#include "sql/repository_support.hpp"

namespace currency {

namespace {

// The write's failure as Storage with SQLite's message; the count of rows is not asked for.
core::DomainResult<void> written(const sqlite::Result<std::size_t>& result) {
    if (!result) return std::unexpected(storage_sqlite::support::storage_error(result.error()));
    return {};
}

}  // namespace

core::DomainResult<void> upsert_imported_rate(sqlite::Connection& connection, std::string_view date,
                                              std::string_view from, std::string_view to, std::string_view rate) {
    // The conflict target is the pair with its date, so importing a day twice overwrites the rate
    // text alone.
    return written(connection.execute(
        "INSERT INTO exchange_rates (date, from_currency, to_currency, rate) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(from_currency, to_currency, date) DO UPDATE SET rate = excluded.rate",
        date, from, to, rate));
}

core::DomainResult<void> replace_imported_currency(sqlite::Connection& connection, std::string_view code,
                                                   std::string_view name, std::string_view symbol,
                                                   std::int64_t decimals, std::int64_t active) {
    // REPLACE deletes the row holding the code and inserts a new one, so all five columns must be
    // given.
    return written(connection.execute(
        "INSERT OR REPLACE INTO currencies (code, name, symbol, decimals, active) VALUES (?1, ?2, ?3, ?4, ?5)", code,
        name, symbol, decimals, active));
}

}  // namespace currency
