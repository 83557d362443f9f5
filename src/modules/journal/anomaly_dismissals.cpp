/*
 * Stores which anomaly findings of a company's transactions were dismissed, one row per company,
 * transaction and anomaly type named in the call. One call writes a row, one drops the rows of a
 * whole transaction, and one lists them for a company. Database errors come back translated
 * through `storage_error`.
 */
#include "modules/journal/public/anomaly_dismissals.hpp"

#include <utility>

#include "sql/repository_support.hpp"

namespace journal::anomaly_dismissals {

using storage_sqlite::support::storage_error;

core::DomainResult<void> dismiss(sqlite::Pool& pool, std::string_view company_id, std::int64_t transaction_id,
                                 std::string_view anomaly_type, const std::optional<std::string>& user,
                                 std::string_view at) {
    // A row that collides on a unique key is replaced, so the later user and time win.
    // Placeholders ?5 and ?4 are crossed because the time column precedes the user column, while
    // `user` is passed before `at`.
    auto stored = pool.execute(
        "INSERT OR REPLACE INTO anomaly_dismissals (company_id, transaction_id, anomaly_type, dismissed_at, "
        "dismissed_by) VALUES (?1, ?2, ?3, ?5, ?4)",
        company_id, transaction_id, anomaly_type, user, at);
    if (!stored) return std::unexpected(storage_error(stored.error()));
    return {};
}

core::DomainResult<void> forget(sqlite::Pool& pool, std::string_view company_id, std::int64_t transaction_id) {
    // Clears every anomaly type of the transaction; matching no row is still success.
    auto cleared = pool.execute("DELETE FROM anomaly_dismissals WHERE company_id = ?1 AND transaction_id = ?2",
                                company_id, transaction_id);
    if (!cleared) return std::unexpected(storage_error(cleared.error()));
    return {};
}

core::DomainResult<std::vector<Dismissal>> dismissed(sqlite::Pool& pool, std::string_view company_id) {
    auto rows =
        pool.query("SELECT transaction_id, anomaly_type FROM anomaly_dismissals WHERE company_id = ?1", company_id);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    std::vector<Dismissal> dismissals;
    dismissals.reserve(rows->size());
    for (const auto& row : *rows) {
        auto id = row.get<std::int64_t>("transaction_id");
        auto kind = row.get<std::string>("anomaly_type");
        // One unreadable row fails the whole list instead of returning a partial one.
        if (!id || !kind) return std::unexpected(storage_error(!id ? id.error() : kind.error()));
        dismissals.push_back({*id, std::move(*kind)});
    }
    return dismissals;
}

}  // namespace journal::anomaly_dismissals
