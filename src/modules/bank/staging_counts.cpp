/*
 * Counts one company's rows in bank_staging_lines by status, moment or year, each with a single
 * read-only query whose company id is bound as ?1.
 */
#include "modules/bank/public/staging_counts.hpp"

#include <utility>

#include "sql/repository_support.hpp"

namespace bank::staging_counts {

using storage_sqlite::support::count_rows;

// Lines of every status count, dismissed ones too; the bound is exclusive, so a line imported
// exactly at `after` is left out.
core::DomainResult<std::int64_t> imported_after(sqlite::Pool& pool, std::string_view company_id,
                                                std::string_view after) {
    return count_rows(pool, "SELECT COUNT(*) FROM bank_staging_lines WHERE company_id = ?1 AND imported_at > ?2",
                      company_id, after);
}

core::DomainResult<std::int64_t> booked_after(sqlite::Pool& pool, std::string_view company_id, std::string_view after) {
    // A row without a booked_at is not counted, since NULL > ?2 is never true in SQL.
    return count_rows(pool,
                      "SELECT COUNT(*) FROM bank_staging_lines WHERE company_id = ?1 AND status = 'booked' AND "
                      "booked_at > ?2",
                      company_id, after);
}

core::DomainResult<std::int64_t> unbooked(sqlite::Pool& pool, std::string_view company_id) {
    return count_rows(pool, "SELECT COUNT(*) FROM bank_staging_lines WHERE company_id = ?1 AND status = 'unbooked'",
                      company_id);
}

core::DomainResult<std::int64_t> unbooked_in_year(sqlite::Pool& pool, std::string_view company_id, std::int32_t year) {
    // The year is matched as a text prefix: 2024 binds "2024-%", which takes "2024-03-15" and
    // leaves "2023-12-31".
    return count_rows(pool,
                      "SELECT COUNT(*) FROM bank_staging_lines WHERE company_id = ?1 AND status = 'unbooked' AND "
                      "statement_date LIKE ?2",
                      company_id, std::to_string(year) + "-%");
}

}  // namespace bank::staging_counts
