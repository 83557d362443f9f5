/*
 * Turns a caller's optional filters into one SQL text with its values and runs it. Conditions
 * collects texts and values side by side, and bind_statement sets them between a head and a tail,
 * keeping the values in the order of the markers. A wrong number of values raises nothing while
 * the statement is built: it travels as a flag, and query_rows turns it into an error before
 * SQLite sees the text. The pool overloads borrow a connection and hand over to the connection
 * overloads.
 */
#include "sql/conditions.hpp"

namespace storage_sqlite {

namespace {

sqlite::Error mismatched_markers() {
    return sqlite::Error::other("a condition's '?' markers and its values differ in number");
}

}  // namespace

Conditions& Conditions::add_when(bool present, std::string_view condition) {
    // The zero makes a text that does hold a marker count as a mismatch.
    if (present) append(condition, 0);
    return *this;
}

std::string Conditions::where() const {
    if (text_.empty()) return {};
    return " WHERE " + text_;
}

std::optional<std::size_t> Conditions::marker_count(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '?') continue;
        // "a = ? AND b = ?" gives 2, while "a = ?1" gives nullopt; a '?' at the very end is a bare
        // one.
        if (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9') return std::nullopt;
        ++count;
    }
    return count;
}

void Conditions::append(std::string_view condition, std::size_t value_count) {
    // An empty optional equals no number, so a numbered marker clears the flag even with zero
    // values. Nothing sets the flag back.
    if (marker_count(condition) != value_count) markers_match_ = false;
    // AND binds tighter than OR, so a condition with an OR at its top level must bring its own
    // parentheses.
    if (!text_.empty()) text_ += " AND ";
    text_ += condition;
}

BoundStatement bind_statement(std::string_view head, const Conditions& conditions, std::string_view tail,
                              std::vector<sqlite::Value> tail_values) {
    BoundStatement statement;
    statement.sql.reserve(head.size() + tail.size() + 64);
    statement.sql += head;
    statement.sql += conditions.where();
    // No space is put in here: a tail has to start with its own, as in " LIMIT ?".
    statement.sql += tail;
    statement.values.reserve(conditions.values().size() + tail_values.size());
    // Copied, so the same conditions can build a count and a page of rows.
    statement.values.assign(conditions.values().begin(), conditions.values().end());
    for (auto& value : tail_values) statement.values.push_back(std::move(value));
    statement.markers_match = conditions.markers_match() && Conditions::marker_count(tail) == tail_values.size();
    return statement;
}

sqlite::Result<std::vector<sqlite::Row>> query_rows(sqlite::Connection& connection, const BoundStatement& statement) {
    if (!statement.markers_match) return std::unexpected(mismatched_markers());
    return connection.query_values(statement.sql, statement.values);
}

sqlite::Result<std::vector<sqlite::Row>> query_rows(sqlite::Pool& pool, const BoundStatement& statement) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    return query_rows(**connection, statement);
}

sqlite::Result<std::int64_t> query_count(sqlite::Connection& connection, const BoundStatement& statement) {
    auto rows = query_rows(connection, statement);
    if (!rows) return std::unexpected(std::move(rows.error()));
    if (rows->empty()) return std::unexpected(sqlite::Error::other("count returned no row"));
    return rows->front().get_at<std::int64_t>(0);
}

sqlite::Result<std::int64_t> query_count(sqlite::Pool& pool, const BoundStatement& statement) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    return query_count(**connection, statement);
}

}  // namespace storage_sqlite
