#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sql/owned_table.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

// The one place whose statements take their table from a name held in a variable: the counts,
// deletes, copies and dumps of a company's rows in the tables the modules declare
// (api::ModuleRegistry::own_tables), and the scans of the whole database that its dump and its check
// for sealed values make over the live schema. A name reaches a statement text only when a
// module declared it (or, for the whole-database scans, the schema holds it) and always quoted;
// a name no module declared is refused before any SQL runs. Everything else writes its tables
// into its own statement texts, where the owner check of the boundaries test reads them.
namespace storage_sqlite::table_rows {

// Takes the declared tables as the module list installs them; the generated module list calls it
// once, before any request (not thread-safe against the readers below). A later call replaces
// the list.
void use_declared_tables(const std::vector<TableOwnership>& tables);

// Returns the declared tables whose rows belong to companies (TableRows::company and
// TableRows::company_loose), in declaration order; empty before use_declared_tables.
[[nodiscard]] std::vector<std::string> company_row_tables();

// Returns whether a module declared `table`.
[[nodiscard]] bool is_declared(std::string_view table);

// Returns the statement that counts every row of the declared `table`, for a database file the
// pool does not reach; Other error "no module declares the table '<table>'" otherwise. Pure but
// for the declarations.
[[nodiscard]] sqlite::Result<std::string> count_statement(std::string_view table);

// Returns the number of rows of the declared `table`; the refusal of count_statement, or the
// database's error.
[[nodiscard]] sqlite::Result<std::int64_t> count_rows(sqlite::Pool& pool, std::string_view table);

// Returns the number of rows of the declared `table` whose company_id is `company_id`.
[[nodiscard]] sqlite::Result<std::int64_t> count_company_rows(sqlite::Pool& pool, std::string_view table,
                                                              std::string_view company_id);

// Returns the number of rows of the declared `table` whose company_id is none of `company_ids`.
[[nodiscard]] sqlite::Result<std::int64_t> count_rows_outside(sqlite::Pool& pool, std::string_view table,
                                                              std::span<const std::string> company_ids);

// Deletes the rows of the declared `table` whose company_id is `company_id`, on the caller's
// connection (and transaction); returns the number deleted.
[[nodiscard]] sqlite::Result<std::size_t> delete_company_rows(sqlite::Connection& connection, std::string_view table,
                                                              std::string_view company_id);
// As above, on a connection of the pool.
[[nodiscard]] sqlite::Result<std::size_t> delete_company_rows(sqlite::Pool& pool, std::string_view table,
                                                              std::string_view company_id);

// The schema name under which a backup file is attached to copy rows out of it.
inline constexpr std::string_view backup_schema = "bak";

// Where copy_company_rows reads the rows it copies.
enum class CopySource {
    live,             // the same table of the live database
    attached_backup,  // the table of that name in the backup attached as backup_schema
};

// Returns the column names of `table` in the live database ("main") or the attached backup
// (backup_schema), in column order; empty when that schema has no such table.
[[nodiscard]] sqlite::Result<std::vector<std::string>> column_names(sqlite::Connection& connection,
                                                                    std::string_view table, CopySource schema);

// Copies the rows of `source_company` in the declared `table` (read from `source`) into the live
// table as rows of `target_company`, with one INSERT ... SELECT over `columns` (the caller's
// choice among both tables' columns; "company_id" among them takes `target_company`) on the
// caller's connection and transaction; returns the number of rows copied.
[[nodiscard]] sqlite::Result<std::size_t> copy_company_rows(sqlite::Connection& connection, std::string_view table,
                                                            std::span<const std::string> columns, CopySource source,
                                                            std::string_view source_company,
                                                            std::string_view target_company);

// Returns one row of two columns: the JSON array of one object per row of `company_id` in the
// declared `table` (members: `columns`, in that order; "[]" when none) and the number of those
// rows. Rows whose `key` column is one of `left_out_keys` are neither listed nor counted (an
// empty span leaves none out).
[[nodiscard]] sqlite::Result<std::optional<sqlite::Row>> company_rows_as_json(
    sqlite::Pool& pool, std::string_view table, std::span<const std::string> columns, std::string_view company_id,
    std::span<const std::string_view> left_out_keys);

// Every row of one table of the live schema, for a dump of the whole database.
struct DumpedRows {
    std::vector<sqlite::Row> rows;
    // "INSERT INTO \"<table>\" (\"<column>\", ...) VALUES (" over the rows' columns, names wrapped
    // in double quotes as they are; empty when there are no rows.
    std::string insert_head;
};

// Returns every row of `table`, which the live schema of `connection` holds as a table, in the
// order SQLite reads them; Other error "the schema holds no table '<table>'" otherwise.
[[nodiscard]] sqlite::Result<DumpedRows> rows_for_dump(sqlite::Connection& connection, std::string_view table);

// Returns whether any column of any table of the live database (but SQLite's own) holds a blob
// or a text whose first bytes are `prefix`; one statement per table, in catalogue order.
[[nodiscard]] sqlite::Result<bool> holds_blob_or_text_beginning_with(sqlite::Pool& pool, std::string_view prefix);

// Returns whether any column of any table of the live database (but SQLite's own) holds a text
// whose first bytes are `prefix`; blobs do not count. One statement per table.
[[nodiscard]] sqlite::Result<bool> holds_text_beginning_with(sqlite::Pool& pool, std::string_view prefix);

}  // namespace storage_sqlite::table_rows
