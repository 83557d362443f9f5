/*
 * Counts a company's mailbox messages by arrival, status or received date, each with one COUNT
 * query that is run through the shared `count_rows`. The date filters compare `received_at` as
 * text, so they rely on it starting with year, month and day.
 */
#include "modules/mailbox/public/inbox_counts.hpp"

#include <utility>

#include "sql/repository_support.hpp"

namespace mailbox::inbox_counts {

using storage_sqlite::support::count_rows;

// Filters on `created_at`, not `received_at`, and strictly: a row created exactly at `after` is
// not counted.
core::DomainResult<std::int64_t> received_after(sqlite::Pool& pool, std::string_view company_id,
                                                std::string_view after) {
    return count_rows(pool, "SELECT COUNT(*) FROM mailbox_messages WHERE company_id = ?1 AND created_at > ?2",
                      company_id, after);
}

core::DomainResult<std::int64_t> in_status(sqlite::Pool& pool, std::string_view company_id, std::string_view status,
                                           bool client_uploads_only) {
    if (client_uploads_only) {
        return count_rows(pool,
                          "SELECT COUNT(*) FROM mailbox_messages WHERE company_id = ?1 AND status = ?2 AND "
                          "source = 'client_upload'",
                          company_id, status);
    }
    return count_rows(pool, "SELECT COUNT(*) FROM mailbox_messages WHERE company_id = ?1 AND status = ?2", company_id,
                      status);
}

core::DomainResult<std::int64_t> received_between(sqlite::Pool& pool, std::string_view company_id,
                                                  std::string_view from, std::string_view to) {
    // In SQL `||` binds tighter than `<=`, so the time is appended to `to` before the comparison:
    // 2024-03-31 becomes 2024-03-31T23:59:59. Both `from` and `to` are therefore plain dates.
    return count_rows(pool,
                      "SELECT COUNT(*) FROM mailbox_messages WHERE company_id = ?1 AND received_at >= ?2 AND "
                      "received_at <= ?3 || 'T23:59:59'",
                      company_id, from, to);
}

core::DomainResult<std::int64_t> pending_received_in_year(sqlite::Pool& pool, std::string_view company_id,
                                                          std::int32_t year) {
    // The year becomes a text prefix, 2024 giving the pattern `2024-%`.
    return count_rows(pool,
                      "SELECT COUNT(*) FROM mailbox_messages WHERE company_id = ?1 AND status = 'pending' AND "
                      "received_at LIKE ?2",
                      company_id, std::to_string(year) + "-%");
}

}  // namespace mailbox::inbox_counts
