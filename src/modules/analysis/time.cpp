/*
 * Sums a company's recorded minutes for one month in a single query.
 */
#include "modules/analysis/time.hpp"

#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace analysis::time {

core::DomainResult<std::int64_t> minutes_in_month(sqlite::Pool& pool, std::string_view company_id,
                                                  std::string_view month) {
    // The first seven characters of entry_date are compared as text, so 2024-03-31 counts towards
    // "2024-03"; COALESCE turns the NULL sum of no rows into 0.
    auto row = pool.query_optional(
        "SELECT COALESCE(SUM(minutes), 0) FROM time_entries WHERE company_id = ?1 AND substr(entry_date, 1, 7) = ?2",
        company_id, month);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    return storage_sqlite::support::lift(sql::read_value<std::int64_t>(*row));
}

}  // namespace analysis::time
