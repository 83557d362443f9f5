/*
 * Counts and lists audit_log rows directly in SQL and keeps nothing between calls. count_after and
 * latest_after build their condition through one helper, so equal arguments select rows by the
 * same rule in both. The helper returns the SQL text and fills the bound values beside it, and the
 * two must reach the query together. In both functions a failed connection or query comes back as
 * a storage error, never as a zero or an empty list.
 */
#include "modules/audit/public/changes.hpp"

#include <utility>

#include "sql/id_list.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace audit::changes {

namespace {

using storage_sqlite::support::storage_error;

// The rows of `company_id` (?1) stamped after `after` (?2) whose entity type is none of
// `left_out` (?3...), with `params` holding every bound value.
std::string changes_where(std::string_view company_id, std::string_view after,
                          std::span<const std::string_view> left_out, std::vector<sqlite::Value>& params) {
    params.emplace_back(std::string(company_id));
    params.emplace_back(std::string(after));
    // Stamps compare as text, so the outcome follows time only while `after` is written in the
    // same format as the stored ones.
    std::string where = "company_id = ?1 AND timestamp > ?2";
    if (left_out.empty()) return where;
    where += " AND entity_type NOT IN (";
    // Numbering starts at ?3 because ?1 and ?2 are taken: two left-out types give "NOT IN (?3,
    // ?4)" and four bound values. The types are bound and never joined into the SQL text.
    for (std::size_t i = 0; i < left_out.size(); ++i) {
        where += (i == 0 ? "?" : ", ?") + std::to_string(i + 3);
        params.emplace_back(std::string(left_out[i]));
    }
    return where + ")";
}

}  // namespace

core::DomainResult<std::int64_t> count_after(sqlite::Pool& pool, std::string_view company_id, std::string_view after,
                                             std::span<const std::string_view> left_out) {
    std::vector<sqlite::Value> params;
    const std::string where = changes_where(company_id, after, left_out, params);
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto rows = (*connection)->query_values("SELECT COUNT(*) FROM audit_log WHERE " + where, params);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    if (rows->empty()) return std::int64_t{0};
    return storage_sqlite::support::lift(sql::read_value<std::int64_t>(rows->front()));
}

core::DomainResult<std::vector<Change>> latest_after(sqlite::Pool& pool, std::string_view company_id,
                                                     std::string_view after, std::span<const std::string_view> left_out,
                                                     std::size_t limit) {
    std::vector<sqlite::Value> params;
    const std::string where = changes_where(company_id, after, left_out, params);
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    // The limit is a number, so it can be written into the text without shifting the placeholders.
    // Because the sort puts the latest first, the limit cuts off the oldest matches.
    auto rows = (*connection)
                    ->query_values("SELECT action, entity_type, entity_id, timestamp FROM audit_log WHERE " + where +
                                       " ORDER BY timestamp DESC LIMIT " + std::to_string(limit),
                                   params);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    std::vector<Change> changes;
    changes.reserve(rows->size());
    for (const auto& row : *rows) {
        changes.push_back(
            {row.get<std::string>("action").value_or(""), row.get<std::string>("entity_type").value_or(""),
             row.get<std::string>("entity_id").value_or(""), row.get<std::string>("timestamp").value_or("")});
    }
    return changes;
}

// With an empty list NOT IN holds for every row, even one with a NULL company, so the IS NOT NULL
// test is what keeps those rows out of the count.
core::DomainResult<std::int64_t> count_outside(sqlite::Pool& pool, std::span<const std::string> company_ids) {
    // The ids travel as one bound JSON array, however many there are.
    return storage_sqlite::support::count_rows(
        pool,
        "SELECT COUNT(*) FROM audit_log WHERE company_id IS NOT NULL AND company_id NOT IN (SELECT value FROM "
        "json_each(?1))",
        storage_sqlite::id_list(company_ids));
}

}  // namespace audit::changes
