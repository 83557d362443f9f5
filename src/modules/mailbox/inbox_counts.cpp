#include "modules/mailbox/public/inbox_counts.hpp"

#include <utility>

#include "sql/repository_support.hpp"

namespace mailbox::inbox_counts {

namespace {

template <class... P>
core::DomainResult<std::int64_t> count(sqlite::Pool& pool, std::string_view sql, const P&... params) {
    auto row = pool.query_optional(sql, params...);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    if (!*row) return 0;
    return storage_sqlite::support::lift((*row)->template get_at<std::int64_t>(0));
}

}  // namespace

core::DomainResult<std::int64_t> received_after(sqlite::Pool& pool, std::string_view company_id,
                                                std::string_view after) {
    return count(pool, "SELECT COUNT(*) FROM mailbox_messages WHERE company_id = ?1 AND created_at > ?2", company_id,
                 after);
}

core::DomainResult<std::int64_t> in_status(sqlite::Pool& pool, std::string_view company_id, std::string_view status,
                                           bool client_uploads_only) {
    if (client_uploads_only) {
        return count(pool,
                     "SELECT COUNT(*) FROM mailbox_messages WHERE company_id = ?1 AND status = ?2 AND "
                     "source = 'client_upload'",
                     company_id, status);
    }
    return count(pool, "SELECT COUNT(*) FROM mailbox_messages WHERE company_id = ?1 AND status = ?2", company_id,
                 status);
}

}  // namespace mailbox::inbox_counts
