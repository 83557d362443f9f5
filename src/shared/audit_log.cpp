/*
 * Reads audit_log in two ways, with the callers' texts bound as parameters and not written into
 * the SQL. The reads after a time stamp share changes_where, which builds the condition and its
 * bound values together, and run on a connection acquired for the call. The filtered listing, its
 * count and the company export build their conditions with Conditions and bind_statement;
 * read_entries then turns the listed rows into StoredEntry. Functions returning DomainResult
 * translate database errors into storage errors, while those returning sqlite::Result hand them on
 * unchanged.
 */
#include "shared/audit_log.hpp"

#include <utility>

#include "sql/conditions.hpp"
#include "sql/id_list.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace audit_log {

// Column names here must stay in step with the select list in entry_columns. Only the two tolerant
// columns may fail to read without failing the whole result.
constexpr auto describe_columns(sql::ColumnsTag<StoredEntry>) {
    using R = StoredEntry;
    return sql::columns<R>(sql::column("id", &R::id), sql::column("timestamp", &R::timestamp),
                           sql::column("user_id", &R::user_id).tolerant(), sql::column("action", &R::action),
                           sql::column("entity_type", &R::entity_type), sql::column("entity_id", &R::entity_id),
                           sql::column("details", &R::details).tolerant());
}

namespace {

using storage_sqlite::support::storage_error;

// The alias `a` is part of the contract: the conditions and the ORDER BY texts name their columns
// through it, so count_entries declares the same alias in its own FROM.
constexpr std::string_view entry_columns =
    "SELECT a.id, a.timestamp, a.user_id, a.action, a.entity_type, a.entity_id, a.details FROM audit_log a";

// The rows of `company_id` (?1) stamped after `after` (?2) whose entity type is none of
// `left_out` (?3...), with `params` holding every bound value.
std::string changes_where(std::string_view company_id, std::string_view after,
                          std::span<const std::string_view> left_out, std::vector<sqlite::Value>& params) {
    // `params` must arrive empty, since the placeholders are numbered by position: the company
    // becomes ?1 and the time stamp ?2.
    params.emplace_back(std::string(company_id));
    params.emplace_back(std::string(after));
    std::string where = "company_id = ?1 AND timestamp > ?2";
    if (left_out.empty()) return where;
    where += " AND entity_type NOT IN (";
    // Numbering goes on at 3, after the two values above. Two left-out types give "NOT IN (?3,
    // ?4)", and their texts land at indexes 2 and 3 of `params`, so placeholder and value are
    // added in the same step.
    for (std::size_t i = 0; i < left_out.size(); ++i) {
        where += (i == 0 ? "?" : ", ?") + std::to_string(i + 3);
        params.emplace_back(std::string(left_out[i]));
    }
    return where + ")";
}

// Only the filters given enter the statements, so each shape is planned with its own index.
storage_sqlite::Conditions filter_conditions(const EntryFilter& filter) {
    storage_sqlite::Conditions conditions;
    // The company condition is added unconditionally, so no filter can reach another company's
    // rows.
    conditions.add("a.company_id = ?", filter.company_id);
    conditions.add_if(filter.entity_type, "a.entity_type = ?");
    conditions.add_if(filter.entity_id, "a.entity_id = ?");
    return conditions;
}

// A failed query and a row that does not convert come back through the same error type, so callers
// handle both alike.
sqlite::Result<std::vector<StoredEntry>> read_entries(sqlite::Pool& pool,
                                                      const storage_sqlite::BoundStatement& statement) {
    auto rows = storage_sqlite::query_rows(pool, statement);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return sql::read_rows<StoredEntry>(*rows);
}

}  // namespace

// Uses the same condition as latest_after, so this count can exceed the length of that list when
// the limit cuts it: 40 changes with a limit of 10 give 40 here and 10 rows there.
core::DomainResult<std::int64_t> count_after(sqlite::Pool& pool, std::string_view company_id, std::string_view after,
                                             std::span<const std::string_view> left_out) {
    std::vector<sqlite::Value> params;
    const std::string where = changes_where(company_id, after, left_out, params);
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto rows = (*connection)->query_values("SELECT COUNT(*) FROM audit_log WHERE " + where, params);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    // COUNT(*) yields one row even when nothing matches; this check keeps front() from being
    // called on an empty result.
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
    // The limit is an unsigned number written as digits, so it can carry no foreign text into the
    // statement and leaves the placeholder numbering as it is.
    auto rows = (*connection)
                    ->query_values("SELECT action, entity_type, entity_id, timestamp FROM audit_log WHERE " + where +
                                       " ORDER BY timestamp DESC LIMIT " + std::to_string(limit),
                                   params);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    std::vector<Change> changes;
    changes.reserve(rows->size());
    for (const auto& row : *rows) {
        // Each column falls back on its own, so one unreadable value does not cost the caller the
        // whole list, unlike the stricter StoredEntry reads.
        changes.push_back(
            {row.get<std::string>("action").value_or(""), row.get<std::string>("entity_type").value_or(""),
             row.get<std::string>("entity_id").value_or(""), row.get<std::string>("timestamp").value_or("")});
    }
    return changes;
}

// An empty `company_ids` counts every row that has a company. The NOT NULL test matters in that
// case, because SQLite treats NULL NOT IN an empty set as true.
core::DomainResult<std::int64_t> count_outside(sqlite::Pool& pool, std::span<const std::string> company_ids) {
    // The ids travel as one bound JSON array, however many there are.
    return storage_sqlite::support::count_rows(
        pool,
        "SELECT COUNT(*) FROM audit_log WHERE company_id IS NOT NULL AND company_id NOT IN (SELECT value FROM "
        "json_each(?1))",
        storage_sqlite::id_list(company_ids));
}

// Shares filter_conditions with entries_page, so the total and the pages describe the same rows.
// They are separate reads, so a row appended in between may show in only one of them.
sqlite::Result<std::int64_t> count_entries(sqlite::Pool& pool, const EntryFilter& filter) {
    return storage_sqlite::query_count(
        pool, storage_sqlite::bind_statement("SELECT COUNT(*) FROM audit_log a", filter_conditions(filter)));
}

sqlite::Result<std::vector<StoredEntry>> entries_page(sqlite::Pool& pool, const EntryFilter& filter, std::int64_t limit,
                                                      std::int64_t offset) {
    // Limit and offset are bound after the filter's values, matching their place at the end of the
    // statement. A limit of 50 with an offset of 100 gives the third page of 50.
    return read_entries(pool,
                        storage_sqlite::bind_statement(entry_columns, filter_conditions(filter),
                                                       " ORDER BY a.timestamp DESC LIMIT ? OFFSET ?", {limit, offset}));
}

// Has no limit: the company's whole history is held in memory before it is returned.
sqlite::Result<std::vector<StoredEntry>> company_entries(sqlite::Pool& pool, std::string_view company_id) {
    storage_sqlite::Conditions conditions;
    conditions.add("a.company_id = ?", company_id);
    return read_entries(pool, storage_sqlite::bind_statement(entry_columns, conditions, " ORDER BY a.timestamp DESC"));
}

}  // namespace audit_log
