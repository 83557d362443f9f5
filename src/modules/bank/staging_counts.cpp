#include "modules/bank/public/staging_counts.hpp"

#include <utility>

#include "sql/repository_support.hpp"

namespace bank::staging_counts {

namespace {

template <class... P>
core::DomainResult<std::int64_t> count(sqlite::Pool& pool, std::string_view sql, const P&... params) {
    auto row = pool.query_optional(sql, params...);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return 0;
    return storage_sqlite::support::lift((*row)->template get_at<std::int64_t>(0));
}

}  // namespace

core::DomainResult<std::int64_t> imported_after(sqlite::Pool& pool, std::string_view company_id,
                                                std::string_view after) {
    return count(pool, "SELECT COUNT(*) FROM bank_staging_lines WHERE company_id = ?1 AND imported_at > ?2", company_id,
                 after);
}

core::DomainResult<std::int64_t> booked_after(sqlite::Pool& pool, std::string_view company_id, std::string_view after) {
    return count(pool,
                 "SELECT COUNT(*) FROM bank_staging_lines WHERE company_id = ?1 AND status = 'booked' AND "
                 "booked_at > ?2",
                 company_id, after);
}

core::DomainResult<std::int64_t> unbooked(sqlite::Pool& pool, std::string_view company_id) {
    return count(pool, "SELECT COUNT(*) FROM bank_staging_lines WHERE company_id = ?1 AND status = 'unbooked'",
                 company_id);
}

}  // namespace bank::staging_counts
