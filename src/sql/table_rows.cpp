/*
 * Builds SQL texts around a table name held in a variable and runs them on a pool or on the
 * caller's connection. Counts, deletes, copies and the JSON export first pass the name through
 * declared_name, which checks it against the list set by use_declared_tables and returns it
 * quoted, so that list must be filled before them. Company ids, prefixes and key lists travel as
 * bound parameters. The whole-database dump and the prefix scans do not consult the list; they
 * take their tables from sqlite_master instead. Errors come back as values, and a function stops
 * at the first one.
 */
#include "sql/table_rows.hpp"

#include <algorithm>

#include "sql/id_list.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace storage_sqlite::table_rows {

namespace {

using storage_sqlite::support::quoted_identifier;

// Filled once at install, before any request; read-only after that.
std::vector<TableOwnership>& declared() {
    // One list for the whole process, built empty on first use. The returned reference is mutable,
    // and use_declared_tables assigns through it; no lock guards it.
    static std::vector<TableOwnership> tables;
    return tables;
}

// The declared table's name quoted for a statement text, or the refusal of a name no module
// declared: a caller's text never reaches a statement.
sqlite::Result<std::string> declared_name(std::string_view table) {
    if (!is_declared(table)) {
        return std::unexpected(sqlite::Error::other("no module declares the table '" + std::string(table) + "'"));
    }
    return quoted_identifier(table);
}

// Templated so that anything with a matching query_optional will do. COUNT(*) without GROUP BY
// yields one row even over an empty table, so zero matches come back as 0 and not as a missing
// row.
template <class Database>
sqlite::Result<std::int64_t> count_of(Database& database, const std::string& sql, const auto&... params) {
    auto row = database.query_optional(sql, params...);
    if (!row) return std::unexpected(std::move(row.error()));
    return sql::read_value<std::int64_t>(*row);
}

// Shared body of both delete_company_rows overloads. On a Connection the DELETE joins whatever
// transaction the caller has open there.
template <class Database>
sqlite::Result<std::size_t> delete_rows(Database& database, std::string_view table, std::string_view company_id) {
    auto name = declared_name(table);
    if (!name) return std::unexpected(std::move(name.error()));
    return database.execute("DELETE FROM " + *name + " WHERE company_id = ?1", company_id);
}

std::string_view schema_of(CopySource source) {
    return source == CopySource::live ? std::string_view("main") : backup_schema;
}

}  // namespace

void use_declared_tables(const std::vector<TableOwnership>& tables) { declared() = tables; }

std::vector<std::string> company_row_tables() {
    std::vector<std::string> names;
    for (const TableOwnership& table : declared()) {
        // Tests for not shared, so any other kind of ownership counts as belonging to companies,
        // including one added to the enum later.
        if (table.rows != TableRows::shared) names.push_back(table.table);
    }
    return names;
}

// The comparison is exact, letter case included, although SQLite itself ignores case in table
// names: with "invoices" declared, "Invoices" is refused. Before the list is installed every name
// is refused.
bool is_declared(std::string_view table) {
    return std::ranges::any_of(declared(), [&](const TableOwnership& owned) { return owned.table == table; });
}

sqlite::Result<std::string> count_statement(std::string_view table) {
    auto name = declared_name(table);
    if (!name) return std::unexpected(std::move(name.error()));
    return "SELECT COUNT(*) FROM " + *name;
}

sqlite::Result<std::int64_t> count_rows(sqlite::Pool& pool, std::string_view table) {
    auto sql = count_statement(table);
    if (!sql) return std::unexpected(std::move(sql.error()));
    return count_of(pool, *sql);
}

sqlite::Result<std::int64_t> count_company_rows(sqlite::Pool& pool, std::string_view table,
                                                std::string_view company_id) {
    auto name = declared_name(table);
    if (!name) return std::unexpected(std::move(name.error()));
    return count_of(pool, "SELECT COUNT(*) FROM " + *name + " WHERE company_id = ?1", company_id);
}

// The ids are passed as one parameter that json_each unfolds into rows, so the statement text
// stays the same for any number of ids. By SQL's rules a NULL company_id compared with a non-empty
// list gives NULL, so such a row is not counted.
sqlite::Result<std::int64_t> count_rows_outside(sqlite::Pool& pool, std::string_view table,
                                                std::span<const std::string> company_ids) {
    auto name = declared_name(table);
    if (!name) return std::unexpected(std::move(name.error()));
    return count_of(pool,
                    "SELECT COUNT(*) FROM " + *name + " WHERE company_id NOT IN (SELECT value FROM json_each(?1))",
                    storage_sqlite::id_list(company_ids));
}

sqlite::Result<std::size_t> delete_company_rows(sqlite::Connection& connection, std::string_view table,
                                                std::string_view company_id) {
    return delete_rows(connection, table, company_id);
}

sqlite::Result<std::size_t> delete_company_rows(sqlite::Pool& pool, std::string_view table,
                                                std::string_view company_id) {
    return delete_rows(pool, table, company_id);
}

// The table is not checked against the declarations, because neither name becomes part of the
// statement text.
sqlite::Result<std::vector<std::string>> column_names(sqlite::Connection& connection, std::string_view table,
                                                      CopySource schema) {
    // Both names are bound: the table-valued pragma takes them as values.
    auto rows = connection.query("SELECT name FROM pragma_table_info(?1, ?2)", table, schema_of(schema));
    if (!rows) return std::unexpected(std::move(rows.error()));
    return sql::read_values<std::string>(*rows);
}

sqlite::Result<std::size_t> copy_company_rows(sqlite::Connection& connection, std::string_view table,
                                              std::span<const std::string> columns, CopySource source,
                                              std::string_view source_company, std::string_view target_company) {
    auto name = declared_name(table);
    if (!name) return std::unexpected(std::move(name.error()));
    // The two lists grow in step, one entry each per column, so testing one for emptiness places
    // the commas in both. An empty `columns` leaves both empty, and SQLite then rejects the
    // statement as a syntax error.
    std::string column_list;
    std::string select_list;
    for (const auto& column : columns) {
        if (!column_list.empty()) {
            column_list += ", ";
            select_list += ", ";
        }
        column_list += quoted_identifier(column);
        // The company column is replaced by the bound target. For columns company_id and name,
        // quoting aside, the text reads INSERT INTO t (company_id, name) SELECT ?1, name FROM t
        // WHERE company_id = ?2.
        select_list += column == "company_id" ? std::string("?1") : quoted_identifier(column);
    }
    // With a backup attached, both schemas can hold a table of this name, so each side is
    // qualified: rows go from bak.t into main.t.
    const std::string into = source == CopySource::live ? *name : "main." + *name;
    const std::string from = source == CopySource::live ? *name : std::string(backup_schema) + "." + *name;
    // The target is bound first and the source second, the reverse of this function's own
    // parameter order. Swapping them would copy the target's rows to the source.
    return connection.execute("INSERT INTO " + into + " (" + column_list + ") SELECT " + select_list + " FROM " + from +
                                  " WHERE company_id = ?2",
                              target_company, source_company);
}

sqlite::Result<std::optional<sqlite::Row>> company_rows_as_json(sqlite::Pool& pool, std::string_view table,
                                                                std::span<const std::string> columns,
                                                                std::string_view company_id,
                                                                std::span<const std::string_view> left_out_keys) {
    auto name = declared_name(table);
    if (!name) return std::unexpected(std::move(name.error()));
    // Member names are SQL text literals, quotes doubled.
    const auto literal = [](std::string_view text) {
        std::string out = "'";
        for (const char c : text) {
            if (c == '\'') out += '\'';
            out += c;
        }
        return out + "'";
    };
    // Alternates member name and column value as json_object expects: columns id and name give
    // 'id', "id", 'name', "name".
    std::string pairs;
    for (const auto& column : columns) {
        if (!pairs.empty()) pairs += ", ";
        pairs += literal(column) + ", " + quoted_identifier(column);
    }
    std::string sql = "SELECT COALESCE(json_group_array(json_object(" + pairs +
                      ")), '[]') AS dump, COUNT(*) AS n FROM " + *name + " WHERE company_id = ?1";
    // Without keys to leave out, the text never mentions the `key` column, so tables that lack one
    // can be exported too. It also holds no ?2, hence the single parameter.
    if (left_out_keys.empty()) return pool.query_optional(sql, company_id);
    sql += " AND key NOT IN (SELECT value FROM json_each(?2))";
    const std::vector<std::string> keys(left_out_keys.begin(), left_out_keys.end());
    return pool.query_optional(sql, company_id, storage_sqlite::id_list(keys));
}

sqlite::Result<DumpedRows> rows_for_dump(sqlite::Connection& connection, std::string_view table) {
    // The name is bound here and enters the next statement only once the schema is known to hold
    // it. A view is refused, as its type is not 'table'.
    auto held = connection.query_optional("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
    if (!held) return std::unexpected(std::move(held.error()));
    if (!*held) return std::unexpected(sqlite::Error::other("the schema holds no table '" + std::string(table) + "'"));
    auto rows = connection.query("SELECT * FROM " + quoted_identifier(table));
    if (!rows) return std::unexpected(std::move(rows.error()));
    DumpedRows dumped;
    dumped.rows = std::move(*rows);
    // Column names are read from the first row, so an empty table leaves insert_head empty.
    if (dumped.rows.empty()) return dumped;
    // The dump has always wrapped its names in double quotes as they are.
    const auto wrapped = [](std::string_view text) { return "\"" + std::string(text) + "\""; };
    const sqlite::Row& first = dumped.rows.front();
    std::string columns;
    for (std::size_t i = 0; i < first.size(); ++i) {
        if (i) columns += ", ";
        columns += wrapped(first.column_name(i));
    }
    // The text ends at the open parenthesis; whoever writes the dump adds each row's values and
    // closes it.
    dumped.insert_head = "INSERT INTO " + wrapped(table) + " (" + columns + ") VALUES (";
    return dumped;
}

namespace {

// One scan of every table for a text beginning with `prefix`, or (`blobs`) any blob.
sqlite::Result<bool> holds_value_like(sqlite::Pool& pool, std::string_view prefix, bool blobs) {
    auto tables = pool.query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
    if (!tables) return std::unexpected(std::move(tables.error()));
    const std::string length = std::to_string(prefix.size());
    for (const auto& table_row : *tables) {
        const std::string table = table_row.get_at<std::string>(0).value_or("");
        auto columns = pool.query("SELECT name FROM pragma_table_info(?1)", table);
        if (!columns) return std::unexpected(std::move(columns.error()));
        // One pass over each table, whatever its number of columns.
        std::string condition;
        for (const auto& column_row : *columns) {
            const std::string column = quoted_identifier(column_row.get_at<std::string>(0).value_or(""));
            if (!condition.empty()) condition += " OR ";
            // With `blobs` set, a blob in the column matches whatever its content. The text test
            // is still appended, so ?1 appears in the statement in both modes.
            if (blobs) condition += "typeof(" + column + ") = 'blob' OR ";
            // The typeof test keeps numbers out: substr turns its argument into text, so the
            // integer 123 would otherwise match the prefix "12".
            condition += "(typeof(" + column + ") = 'text' AND substr(" + column + ", 1, " + length + ") = ?1)";
        }
        // No columns means no condition, and an empty WHERE would be a syntax error, so the table
        // is passed over.
        if (condition.empty()) continue;
        // LIMIT 1 ends the scan of a table at its first match, and a match ends the whole search;
        // a false answer means each table was read through.
        auto found = pool.query_optional(
            "SELECT 1 FROM " + quoted_identifier(table) + " WHERE " + condition + " LIMIT 1", prefix);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) return true;
    }
    return false;
}

}  // namespace

sqlite::Result<bool> holds_blob_or_text_beginning_with(sqlite::Pool& pool, std::string_view prefix) {
    return holds_value_like(pool, prefix, true);
}

sqlite::Result<bool> holds_text_beginning_with(sqlite::Pool& pool, std::string_view prefix) {
    return holds_value_like(pool, prefix, false);
}

}  // namespace storage_sqlite::table_rows
