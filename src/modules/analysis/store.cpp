/*
 * Reads and writes analysis dimensions, values, line tags and time entries in SQLite. Each
 * statement is bound to a company id, so a row of another company reads as missing. Small helpers
 * run a statement and turn a database failure into a DomainError, which the functions pass up to
 * the handlers. Deleting a dimension or value and setting tags do their checks and writes on one
 * connection inside an IMMEDIATE transaction; the other writes are single statements.
 * copy_line_tags works on a connection its caller supplies and leaves the transaction to that
 * caller.
 */
#include "modules/analysis/store.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/error.hpp"
#include "http/row_holders.hpp"
#include "modules/auth/public/users.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace analysis::store {

namespace {

using storage_sqlite::support::lift;
using storage_sqlite::support::storage_error;

// Two things can fail: the query itself, and the reading of its rows into T. Both come back as a
// DomainError, and no matching rows is an empty vector, not an error.
template <class T, class... P>
core::DomainResult<std::vector<T>> read_all(sqlite::Pool& pool, std::string_view sql, const P&... params) {
    auto rows = pool.query(sql, params...);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    return lift(sql::read_rows<T>(*rows));
}

// Answers the number of rows changed. Callers read a 0 as "no such row": the updates and
// remove_tag make it NotFound, while delete_entry answers false.
template <class... P>
core::DomainResult<std::size_t> run(sqlite::Pool& pool, std::string_view sql, const P&... params) {
    return lift(pool.execute(sql, params...));
}

// Meant for statements that yield one row with one number, such as a COUNT without GROUP BY, which
// gives a row even when nothing matches.
template <class... P>
core::DomainResult<std::int64_t> count(sqlite::Pool& pool, std::string_view sql, const P&... params) {
    auto row = pool.query_optional(sql, params...);
    if (!row) return std::unexpected(storage_error(row.error()));
    return lift(sql::read_value<std::int64_t>(*row));
}

// A three-state field as the presence flag and the value the update statements bind: absent
// keeps the column (flag 0), null clears it, a text sets it.
template <class T>
int given(const json::Tristate<T>& field) {
    return field.is_absent() ? 0 : 1;
}

// OR REPLACE overwrites a row that collides on a unique key of the table instead of failing.
// Tagging a line again in the same dimension thereby changes its value, so no separate update
// statement is needed.
constexpr std::string_view tag_statement =
    "INSERT OR REPLACE INTO transaction_line_analysis (company_id, transaction_id, line_nr, dimension_id, value_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5)";

}  // namespace

// Inactive dimensions are included, with `active` telling them apart. Dimensions with an equal
// sort_order follow by code.
core::DomainResult<std::vector<Dimension>> list_dimensions(sqlite::Pool& pool, std::string_view company_id) {
    return read_all<Dimension>(pool,
                               "SELECT id, code, name, description, icon, sort_order, active, created_at, updated_at "
                               "FROM analysis_dimensions WHERE company_id = ?1 ORDER BY sort_order, code",
                               company_id);
}

core::DomainResult<void> insert_dimension(sqlite::Pool& pool, std::string_view company_id, std::string_view id,
                                          const DimensionPayload& payload) {
    // created_at and updated_at are not among the columns, so a new row gets whatever the table
    // gives them by default.
    auto done = run(pool,
                    "INSERT INTO analysis_dimensions (id, company_id, code, name, description, icon, sort_order, "
                    "active) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                    id, company_id, payload.code, payload.name, payload.description, payload.icon, payload.sort_order,
                    payload.active);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

core::DomainResult<void> update_dimension(sqlite::Pool& pool, std::string_view company_id,
                                          const UpdateDimensionPayload& change, std::string_view updated_at) {
    // Turns the flag into 0 or 1 but keeps "not given" as null. Setting it to false binds 0, and
    // COALESCE(0, active) is 0; leaving it out binds null, and the column keeps its value.
    std::optional<std::int64_t> active;
    if (change.active) active = *change.active ? 1 : 0;
    // Two ways of keeping a column are mixed here. COALESCE serves the fields that cannot be
    // cleared, as null means "keep". Description and icon can be cleared and need the flag: an
    // icon of null binds 1 and NULL and empties the column, while an absent icon binds 0 and
    // leaves it.
    auto done =
        run(pool,
            "UPDATE analysis_dimensions SET code = COALESCE(?1, code), name = COALESCE(?2, name), "
            "description = CASE WHEN ?3 = 1 THEN ?4 ELSE description END, "
            "icon = CASE WHEN ?5 = 1 THEN ?6 ELSE icon END, sort_order = COALESCE(?7, sort_order), "
            "active = COALESCE(?8, active), updated_at = ?9 WHERE company_id = ?10 AND id = ?11",
            change.code, change.name, given(change.description), change.description.as_optional(), given(change.icon),
            change.icon.as_optional(), change.sort_order, active, updated_at, company_id, change.id);
    if (!done) return std::unexpected(std::move(done.error()));
    // SQLite counts the rows the WHERE matched, even when the new values equal the old ones, so 0
    // means the company has no such dimension and not that nothing changed.
    if (*done == 0) return std::unexpected(core::DomainError::not_found("AnalysisDimension", change.id));
    return {};
}

namespace {

// Runs `remove` (the delete, answering whether a row went) inside an IMMEDIATE transaction of its
// own, so what it asks first is still so when it deletes.
template <class Remove>
core::DomainResult<bool> deleted_under_lock(sqlite::Pool& pool, Remove remove) {
    // Declared before the transaction and so destroyed after it: an unfinished transaction is
    // rolled back while its connection is still held.
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    // IMMEDIATE takes the write lock at the start. No other connection can then add a tag or
    // reference between the checks of `remove` and its delete.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    // `remove` has to do all its work on the connection it is handed. A write through a second one
    // from the pool would run into the lock held here.
    auto deleted = remove(transaction->connection());
    // Leaves without a commit, so whatever `remove` did before it failed is rolled back. An answer
    // of false is not a failure and is committed.
    if (!deleted) return deleted;
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    return deleted;
}

}  // namespace

// Checks first, then releases, then deletes. The dimension and each of its values must be unnamed
// before anything is released, and one refusal ends the whole delete with its error.
core::DomainResult<bool> delete_dimension(sqlite::Pool& pool, std::string_view company_id, std::string_view id) {
    return deleted_under_lock(pool, [&](sqlite::Connection& connection) -> core::DomainResult<bool> {
        if (auto unnamed = api::require_unnamed(connection, api::named_kind::dimension, company_id, id); !unnamed) {
            return std::unexpected(std::move(unnamed.error()));
        }
        // The values go with their dimension: none of them may be named elsewhere either.
        auto values = connection.query("SELECT id FROM analysis_values WHERE company_id = ?1 AND dimension_id = ?2",
                                       company_id, id);
        if (!values) return std::unexpected(storage_error(values.error()));
        std::vector<std::string> value_ids;
        for (const auto& value : *values) {
            auto value_id = lift(value.get_at<std::string>(0));
            if (!value_id) return std::unexpected(std::move(value_id.error()));
            auto unnamed = api::require_unnamed(connection, api::named_kind::dimension_value, company_id, *value_id);
            if (!unnamed) return std::unexpected(std::move(unnamed.error()));
            // The ids are collected so that the releases can start after the last value has passed
            // its check, when the loop over the query's rows is done.
            value_ids.push_back(std::move(*value_id));
        }
        for (const std::string& value_id : value_ids) {
            auto released = api::release_named(connection, api::named_kind::dimension_value, company_id, value_id);
            if (!released) return std::unexpected(std::move(released.error()));
        }
        if (auto released = api::release_named(connection, api::named_kind::dimension, company_id, id); !released) {
            return std::unexpected(std::move(released.error()));
        }
        // This statement names only the dimension's row. No statement here deletes from
        // analysis_values, so the removal of its values has to come from the schema.
        auto done = lift(
            connection.execute("DELETE FROM analysis_dimensions WHERE company_id = ?1 AND id = ?2", company_id, id));
        if (!done) return std::unexpected(std::move(done.error()));
        // False means the company had no dimension with this id; the handler makes that NotFound.
        return *done > 0;
    });
}

core::DomainResult<std::vector<Value>> list_values(sqlite::Pool& pool, std::string_view company_id,
                                                   std::string_view dimension_id, bool include_archived) {
    // One fixed statement serves all four combinations through flags. An empty dimension_id binds
    // ?2 = 0, which makes the first bracket true for every row; include_archived binds ?4 = 1 and
    // does the same for the status. With ?2 = 1 and ?4 = 0 only active values of the dimension in
    // ?3 remain.
    return read_all<Value>(pool,
                           "SELECT id, dimension_id, code, name, description, parent_id, status, start_date, "
                           "end_date, lead_user_id, budget_amount, created_at, updated_at FROM analysis_values "
                           "WHERE company_id = ?1 AND (?2 = 0 OR dimension_id = ?3) AND (?4 = 1 OR status = "
                           "'active') ORDER BY code",
                           company_id, dimension_id.empty() ? 0 : 1, dimension_id, include_archived ? 1 : 0);
}

core::DomainResult<void> insert_value(sqlite::Pool& pool, std::string_view company_id, std::string_view id,
                                      const ValuePayload& payload) {
    // The status is not set here, so a new value starts with the column's default. An optional
    // field without a value is bound as null.
    auto done =
        run(pool,
            "INSERT INTO analysis_values (id, company_id, dimension_id, code, name, description, parent_id, "
            "start_date, end_date, lead_user_id, budget_amount) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
            "?10, ?11)",
            id, company_id, payload.dimension_id, payload.code, payload.name, payload.description, payload.parent_id,
            payload.start_date, payload.end_date, payload.lead_user_id, payload.budget_amount);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

core::DomainResult<void> update_value(sqlite::Pool& pool, std::string_view company_id, const UpdateValuePayload& change,
                                      std::string_view updated_at) {
    // Code, name and status can be replaced but not cleared, as null keeps them. The other fields
    // bind a flag and a value each, so the order of the arguments must follow the numbers exactly:
    // ?5 and ?6 are the parent, ?12 and ?13 the lead. dimension_id is not in the list, so a value
    // stays in its dimension.
    auto done = run(pool,
                    "UPDATE analysis_values SET code = COALESCE(?1, code), name = COALESCE(?2, name), "
                    "description = CASE WHEN ?3 = 1 THEN ?4 ELSE description END, "
                    "parent_id = CASE WHEN ?5 = 1 THEN ?6 ELSE parent_id END, status = COALESCE(?7, status), "
                    "start_date = CASE WHEN ?8 = 1 THEN ?9 ELSE start_date END, "
                    "end_date = CASE WHEN ?10 = 1 THEN ?11 ELSE end_date END, "
                    "lead_user_id = CASE WHEN ?12 = 1 THEN ?13 ELSE lead_user_id END, "
                    "budget_amount = CASE WHEN ?14 = 1 THEN ?15 ELSE budget_amount END, updated_at = ?16 "
                    "WHERE company_id = ?17 AND id = ?18",
                    change.code, change.name, given(change.description), change.description.as_optional(),
                    given(change.parent_id), change.parent_id.as_optional(), change.status, given(change.start_date),
                    change.start_date.as_optional(), given(change.end_date), change.end_date.as_optional(),
                    given(change.lead_user_id), change.lead_user_id.as_optional(), given(change.budget_amount),
                    change.budget_amount.as_optional(), updated_at, company_id, change.id);
    if (!done) return std::unexpected(std::move(done.error()));
    // The WHERE matched nothing, so the company has no value with this id.
    if (*done == 0) return std::unexpected(core::DomainError::not_found("AnalysisValue", change.id));
    return {};
}

core::DomainResult<bool> delete_value(sqlite::Pool& pool, std::string_view company_id, std::string_view id) {
    return deleted_under_lock(pool, [&](sqlite::Connection& connection) -> core::DomainResult<bool> {
        // The foreign key of the tags would refuse the delete as well; asking first names the tag.
        auto tag = connection.query_optional(
            "SELECT CAST(transaction_id AS TEXT) || '/' || CAST(line_nr AS TEXT) || '/' || dimension_id "
            "FROM transaction_line_analysis WHERE company_id = ?1 AND value_id = ?2 "
            "ORDER BY transaction_id, line_nr, dimension_id LIMIT 1",
            company_id, id);
        if (!tag) return std::unexpected(storage_error(tag.error()));
        std::optional<api::RowHolder> holder;
        if (*tag) {
            auto tag_id = lift((*tag)->get_at<std::string>(0));
            if (!tag_id) return std::unexpected(std::move(tag_id.error()));
            holder = api::RowHolder{"LineTag", std::move(*tag_id)};
        } else {
            // Other holders are looked up only when no tag was found, so a tag is reported ahead
            // of them.
            auto named = api::first_row_holder(connection, api::named_kind::dimension_value, company_id, id);
            if (!named) return std::unexpected(std::move(named.error()));
            holder = std::move(*named);
        }
        // Either kind of holder ends the delete with the same error key, and the holder in it
        // tells the caller what to untie first.
        if (holder) return std::unexpected(api::still_named(*holder, "error.analysis.value.in_use"));
        if (auto released = api::release_named(connection, api::named_kind::dimension_value, company_id, id);
            !released) {
            return std::unexpected(std::move(released.error()));
        }
        // The row goes last, after the release, and both are kept or dropped together because
        // deleted_under_lock commits only when neither failed.
        auto done =
            lift(connection.execute("DELETE FROM analysis_values WHERE company_id = ?1 AND id = ?2", company_id, id));
        if (!done) return std::unexpected(std::move(done.error()));
        return *done > 0;
    });
}

core::DomainResult<ValueUsage> value_usage(sqlite::Pool& pool, std::string_view company_id, std::string_view value_id) {
    auto transactions = count(pool,
                              "SELECT COUNT(DISTINCT transaction_id) FROM transaction_line_analysis "
                              "WHERE company_id = ?1 AND value_id = ?2",
                              company_id, value_id);
    if (!transactions) return std::unexpected(std::move(transactions.error()));
    auto lines = count(pool, "SELECT COUNT(*) FROM transaction_line_analysis WHERE company_id = ?1 AND value_id = ?2",
                       company_id, value_id);
    if (!lines) return std::unexpected(std::move(lines.error()));
    return ValueUsage{*transactions, *lines};
}

core::DomainResult<std::vector<LineTag>> line_tags(sqlite::Pool& pool, std::string_view company_id,
                                                   std::int64_t transaction_id, std::int64_t line_nr) {
    // The joins match on the company as well as the id, so codes and names come from the tag's own
    // company. They are inner joins, so a tag whose dimension or value row is missing is left out.
    return read_all<LineTag>(
        pool,
        "SELECT tla.dimension_id, tla.value_id, d.code as dim_code, d.name as dim_name, v.code as val_code, v.name as "
        "val_name FROM transaction_line_analysis tla JOIN analysis_dimensions d ON d.company_id = tla.company_id AND "
        "d.id = tla.dimension_id JOIN analysis_values v ON v.company_id = tla.company_id AND v.id = tla.value_id "
        "WHERE tla.company_id = ?1 AND tla.transaction_id = ?2 AND tla.line_nr = ?3 ORDER BY d.sort_order, d.code",
        company_id, transaction_id, line_nr);
}

core::DomainResult<std::vector<TransactionTag>> transaction_tags(sqlite::Pool& pool, std::string_view company_id,
                                                                 std::int64_t transaction_id) {
    // The same joins as line_tags without the line condition, plus the line number and the icon.
    // Sorting by line_nr first keeps the tags of one line together.
    return read_all<TransactionTag>(
        pool,
        "SELECT tla.line_nr, tla.dimension_id, tla.value_id, d.code as dim_code, d.name as dim_name, d.icon as "
        "dim_icon, v.code as val_code, v.name as val_name FROM transaction_line_analysis tla JOIN analysis_dimensions "
        "d ON d.company_id = tla.company_id AND d.id = tla.dimension_id JOIN analysis_values v ON v.company_id = "
        "tla.company_id AND v.id = tla.value_id WHERE tla.company_id = ?1 AND tla.transaction_id = ?2 ORDER BY "
        "tla.line_nr, d.sort_order, d.code",
        company_id, transaction_id);
}

namespace {

// The LEFT JOIN keeps a value whose dimension row is missing, and coalesce then gives 0, so such a
// value is found but counts as belonging to an inactive dimension.
constexpr std::string_view value_facts_sql =
    "SELECT v.dimension_id, v.parent_id, v.status, coalesce(d.active, 0) FROM analysis_values v LEFT JOIN "
    "analysis_dimensions d ON d.company_id = v.company_id AND d.id = v.dimension_id WHERE v.company_id = ?1 AND "
    "v.id = ?2";

// Answers an error, an empty optional when the company has no such value, or the facts. It works
// on a given connection so that set_tags can read inside its own transaction.
core::DomainResult<std::optional<ValueFacts>> facts_on(sqlite::Connection& connection, std::string_view company_id,
                                                       std::string_view value_id) {
    auto row = lift(connection.query_optional(value_facts_sql, company_id, value_id));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<ValueFacts>{};
    // The positions follow the SELECT list of value_facts_sql, so a change of order there must be
    // repeated here. Only the parent is read as an optional, as a value without one is normal.
    auto dimension = lift((*row)->get_at<std::string>(0));
    auto parent = lift((*row)->get_at<std::optional<std::string>>(1));
    auto status = lift((*row)->get_at<std::string>(2));
    auto active = lift((*row)->get_at<std::int64_t>(3));
    if (!dimension) return std::unexpected(std::move(dimension.error()));
    if (!parent) return std::unexpected(std::move(parent.error()));
    if (!status) return std::unexpected(std::move(status.error()));
    if (!active) return std::unexpected(std::move(active.error()));
    return std::optional<ValueFacts>{
        ValueFacts{std::move(*dimension), std::move(*parent), std::move(*status), *active != 0}};
}

// A line is tagged only with a live value of the tag's own dimension: an archived value or an
// inactive dimension is no longer offered, and a value of another dimension would count the line
// under the wrong heading.
core::DomainResult<void> check_tag_value(sqlite::Connection& connection, std::string_view company_id,
                                         const std::string& member, const TagItem& tag) {
    // Read on the caller's connection, inside the transaction that will write the tag, so what is
    // checked here still holds at the insert.
    auto facts = facts_on(connection, company_id, tag.value_id);
    if (!facts) return std::unexpected(std::move(facts.error()));
    if (!*facts) return std::unexpected(api::unknown_reference(member, tag.value_id));
    // The refusals go from the basic to the specific: unknown value, wrong dimension, value not
    // active, dimension not active. Only the first that applies is reported.
    if ((*facts)->dimension_id != tag.dimension_id) {
        return std::unexpected(
            api::wrong_kind_of_reference(member, tag.value_id, "value of dimension " + tag.dimension_id));
    }
    if ((*facts)->status != "active") {
        return std::unexpected(api::wrong_kind_of_reference(member, tag.value_id, "active value"));
    }
    if (!(*facts)->dimension_active) {
        return std::unexpected(api::wrong_kind_of_reference(member, tag.value_id, "value of an active dimension"));
    }
    return {};
}

}  // namespace

core::DomainResult<std::optional<ValueFacts>> value_facts(sqlite::Pool& pool, std::string_view company_id,
                                                          std::string_view value_id) {
    // Takes a connection of its own for one lookup. Code that already holds a connection with an
    // open transaction should call facts_on with it instead, as set_tags does through
    // check_tag_value.
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    return facts_on(**connection, company_id, value_id);
}

core::DomainResult<void> set_tags(sqlite::Pool& pool, std::string_view company_id, std::string_view list_member,
                                  const std::vector<TagItem>& tags) {
    // An empty batch succeeds without taking a connection or the write lock.
    if (tags.empty()) return {};
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    // The lock is taken before the first check, so no other connection can archive a value or
    // switch off a dimension between its check and its insert.
    auto transaction = lift(sqlite::Transaction::begin_immediate(**connection));
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    for (std::size_t index = 0; index < tags.size(); ++index) {
        const TagItem& tag = tags[index];
        // Names the place in the request that a refusal refers to, counted from 0: the second item
        // of "tags" gives "tags/1/value_id", and a single tag gives just "value_id".
        const std::string member = list_member.empty()
                                       ? std::string("value_id")
                                       : std::string(list_member) + "/" + std::to_string(index) + "/value_id";
        if (auto fits = check_tag_value(**connection, company_id, member, tag); !fits) return fits;
        // A failing item ends the batch; the transaction rolls back when it goes out of scope,
        // so the items before it are not kept either.
        auto done = lift(
            (*connection)
                ->execute(tag_statement, company_id, tag.transaction_id, tag.line_nr, tag.dimension_id, tag.value_id));
        if (!done) return std::unexpected(std::move(done.error()));
    }
    // Nothing of the batch is kept until this succeeds; a failing commit is returned as the error
    // of the whole call.
    return lift(transaction->commit());
}

core::DomainResult<void> remove_tag(sqlite::Pool& pool, std::string_view company_id, std::int64_t transaction_id,
                                    std::int64_t line_nr, std::string_view dimension_id) {
    auto done = run(pool,
                    "DELETE FROM transaction_line_analysis WHERE company_id = ?1 AND transaction_id = ?2 AND "
                    "line_nr = ?3 AND dimension_id = ?4",
                    company_id, transaction_id, line_nr, dimension_id);
    if (!done) return std::unexpected(std::move(done.error()));
    // The missing tag is named by the same three parts the DELETE matched on: transaction, line
    // and dimension, joined by slashes.
    if (*done == 0) {
        return std::unexpected(core::DomainError::not_found(
            "LineTag",
            std::to_string(transaction_id) + "/" + std::to_string(line_nr) + "/" + std::string(dimension_id)));
    }
    return {};
}

core::DomainResult<std::vector<TimeEntryRow>> list_entries(sqlite::Pool& pool, std::string_view company_id,
                                                           const EntryFilter& filter, std::int64_t limit) {
    // Plain `?` marks are filled by position, so each clause added must push its parameter at the
    // same moment. With `from` and `action` set, the text has three marks and params holds the
    // company, the day and the action in that order.
    std::string sql =
        "SELECT t.id, t.company_id, t.user_id, t.action, t.minutes, t.note, t.entry_date, t.created_at FROM "
        "time_entries t WHERE t.company_id = ?";
    std::vector<sqlite::Value> params{sqlite::Value(std::string(company_id))};
    // Both bounds are inclusive: equal `from` and `to` select the entries of that single day.
    if (filter.from) {
        sql += " AND t.entry_date >= ?";
        params.emplace_back(*filter.from);
    }
    if (filter.to) {
        sql += " AND t.entry_date <= ?";
        params.emplace_back(*filter.to);
    }
    if (filter.action) {
        sql += " AND t.action = ?";
        params.emplace_back(*filter.action);
    }
    // The limit is written into the text as a number rather than bound; being an integer, it can
    // only add digits and a sign. The id breaks ties, so among entries of one day the one with the
    // highest id comes first.
    sql += " ORDER BY t.entry_date DESC, t.id DESC LIMIT " + std::to_string(limit);
    core::DomainResult<std::vector<TimeEntryRow>> entries;
    {
        auto connection = lift(pool.acquire());
        if (!connection) return std::unexpected(std::move(connection.error()));
        auto rows = (*connection)->query_values(sql, params);
        if (!rows) return std::unexpected(storage_error(rows.error()));
        entries = lift(sql::read_rows<TimeEntryRow>(*rows));
    }
    // The connection is back in the pool before the names take one.
    if (!entries) return entries;
    // The statement reads only the user ids. This call is given the member that holds the id and
    // the two members to fill, so the query needs no join with the users.
    auto named = routes::auth::attach_user_names(pool, *entries, &TimeEntryRow::user_id, &TimeEntryRow::user_username,
                                                 &TimeEntryRow::user_display_name);
    if (!named) return std::unexpected(std::move(named.error()));
    return entries;
}

core::DomainResult<std::vector<ActionTotalRow>> action_totals(sqlite::Pool& pool, std::string_view company_id,
                                                              const EntryFilter& filter) {
    // Built like the statement of list_entries, but filter.action is not read here: every action
    // within the bounds gets its group. There is no limit either.
    std::string sql =
        "SELECT action, SUM(minutes) AS total_minutes, COUNT(*) AS entry_count FROM time_entries WHERE company_id = ?";
    std::vector<sqlite::Value> params{sqlite::Value(std::string(company_id))};
    if (filter.from) {
        sql += " AND entry_date >= ?";
        params.emplace_back(*filter.from);
    }
    if (filter.to) {
        sql += " AND entry_date <= ?";
        params.emplace_back(*filter.to);
    }
    // The alias is the sum from the SELECT, so the action with the most minutes comes first.
    sql += " GROUP BY action ORDER BY total_minutes DESC";
    auto connection = lift(pool.acquire());
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto rows = (*connection)->query_values(sql, params);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    return lift(sql::read_rows<ActionTotalRow>(*rows));
}

core::DomainResult<std::int64_t> insert_entry(sqlite::Pool& pool, std::string_view company_id, const NewEntry& entry) {
    // RETURNING hands back the new id from the INSERT itself, so no second query is needed to find
    // it. A user_id without a value is stored as null, which marks an entry that belongs to no
    // user.
    auto row = pool.query_optional(
        "INSERT INTO time_entries (company_id, user_id, action, minutes, note, entry_date) VALUES (?1, ?2, ?3, ?4, "
        "?5, ?6) RETURNING id",
        company_id, entry.user_id, entry.action, entry.minutes, entry.note, entry.entry_date);
    if (!row) return std::unexpected(storage_error(row.error()));
    return lift(sql::read_value<std::int64_t>(*row));
}

core::DomainResult<std::optional<std::optional<std::string>>> entry_owner(sqlite::Pool& pool,
                                                                          std::string_view company_id,
                                                                          std::int64_t id) {
    auto row =
        pool.query_optional("SELECT user_id FROM time_entries WHERE id = ?1 AND company_id = ?2", id, company_id);
    if (!row) return std::unexpected(storage_error(row.error()));
    // No row gives an empty outer optional. A row whose user_id is null gives a filled outer one
    // around an empty inner one, so the caller can tell "no such entry" from "nobody's entry".
    if (!*row) return std::optional<std::optional<std::string>>{};
    auto user = lift(sql::read_value<std::optional<std::string>>(**row));
    if (!user) return std::unexpected(std::move(user.error()));
    return std::optional<std::optional<std::string>>{std::move(*user)};
}

core::DomainResult<bool> delete_entry(sqlite::Pool& pool, std::string_view company_id, std::int64_t id) {
    // Does not look at who owns the entry; the caller has to settle that first, as the handler
    // does through entry_owner.
    auto done = run(pool, "DELETE FROM time_entries WHERE id = ?1 AND company_id = ?2", id, company_id);
    if (!done) return std::unexpected(std::move(done.error()));
    return *done > 0;
}

core::DomainResult<void> copy_line_tags(sqlite::Connection& connection, std::string_view company_id, std::int64_t from,
                                        std::int64_t to, std::span<const std::int64_t> lines) {
    for (const std::int64_t line : lines) {
        // Tags are copied as they stand, without check_tag_value, so a value archived since then
        // is carried over too. A tag that collides with one already on the target line replaces
        // it.
        auto copied = lift(connection.execute(
            "INSERT OR REPLACE INTO transaction_line_analysis (company_id, transaction_id, line_nr, dimension_id, "
            "value_id) SELECT company_id, ?3, line_nr, dimension_id, value_id FROM transaction_line_analysis WHERE "
            "company_id = ?1 AND transaction_id = ?2 AND line_nr = ?4",
            company_id, from, to, line));
        // No transaction is opened here, so lines copied before a failure are undone only if the
        // caller holds a transaction on this connection and rolls it back.
        if (!copied) return std::unexpected(std::move(copied.error()));
    }
    return {};
}

}  // namespace analysis::store
