/*
 * Runs two fixed SELECT statements on the pool and lifts SQLite's result into the domain's; the
 * exporter decodes rows in this column order, so statement and reader change together.
 */
#include "modules/currency/public/export_rows.hpp"

#include "sql/repository_support.hpp"

namespace currency::export_rows {

core::DomainResult<std::vector<sqlite::Row>> rates(sqlite::Pool& pool) {
    return storage_sqlite::support::lift(pool.query(
        "SELECT date, from_currency, to_currency, rate FROM exchange_rates ORDER BY date DESC, from_currency ASC"));
}

core::DomainResult<std::vector<sqlite::Row>> currencies(sqlite::Pool& pool) {
    return storage_sqlite::support::lift(
        pool.query("SELECT code, name, symbol, decimals, active FROM currencies ORDER BY code"));
}

}  // namespace currency::export_rows
