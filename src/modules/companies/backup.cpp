/*
 * Produces a backup either as an SQL script or as the bytes of an SQLite file. The script is built
 * from the schema in sqlite_master: tables first, then their rows as literals, then the remaining
 * schema entries. The file is written by SQLite into a private temporary folder, given the carried
 * key if there is one, read back and deleted. Both results are held whole in one string, so memory
 * use grows with the database.
 */
#include "modules/companies/backup.hpp"

#include <stdlib.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/text.hpp"
#include "shared/backup_protection.hpp"
#include "sql/repository_support.hpp"
#include "sql/table_rows.hpp"

namespace companies::backup {

namespace {

// One row of sqlite_master; the type decides in which pass of sql_dump its statement is written.
struct SchemaEntry {
    std::string type;
    std::string name;
    std::string sql;
};

std::string real_literal(double value) {
    // SQL has no literal for infinity or NaN, so both are written as NULL.
    if (!std::isfinite(value)) return "NULL";
    // Fixed notation at the shortest round-trip precision: all digits of large values, no exponent.
    char buffer[512];
    // A finite double needs at most about 330 characters in this notation, so the buffer has room
    // to spare. For example, 1e21 is written as 1 followed by 21 zeros.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (error != std::errc()) return "NULL";
    return std::string(buffer, end);
}

// A table whose rows cannot be read leaves a comment line with its name and the error, and the
// dump goes on with the next one. An empty table adds nothing.
void append_table_rows(std::string& out, sqlite::Connection& connection, const std::string& table) {
    auto dumped = storage_sqlite::table_rows::rows_for_dump(connection, table);
    if (!dumped) {
        out += "-- (skip) " + table + ": " + storage_sqlite::support::database_text(dumped.error()) + "\n";
        return;
    }
    if (dumped->rows.empty()) return;
    out += "-- Data: " + table + " (" + std::to_string(dumped->rows.size()) + " rijen)\n";
    for (const auto& row : dumped->rows) {
        // The head runs up to the first value, so the loop puts a comma only before the second and
        // later values.
        out += dumped->insert_head;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) out += ", ";
            out += sql_literal(row.at(i));
        }
        out += ");\n";
    }
    out += "\n";
}

}  // namespace

std::string sql_literal(const sqlite::Value& value) {
    if (std::holds_alternative<std::nullptr_t>(value)) return "NULL";
    if (const auto* integer = std::get_if<std::int64_t>(&value)) return std::to_string(*integer);
    if (const auto* real = std::get_if<double>(&value)) return real_literal(*real);
    if (const auto* text = std::get_if<std::string>(&value)) {
        // Bytes that are not valid UTF-8 would spoil the script as text, so such a value is
        // written as NULL.
        if (!core::is_valid_utf8(*text)) return "NULL";
        std::string out = "'";
        for (const char c : *text) {
            // Doubling is how SQL escapes a quote inside a string: auto's becomes 'auto''s'.
            // Backslashes and line breaks stand as they are.
            if (c == '\'') out.push_back('\'');
            out.push_back(c);
        }
        out.push_back('\'');
        return out;
    }
    // The blob is the one alternative left. A new alternative in sqlite::Value needs its own
    // branch above, or std::get throws here.
    const auto& blob = std::get<sqlite::Blob>(value);
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out = "X'";
    for (const std::uint8_t byte : blob) {
        // The high half goes first, so the bytes A7 and 05 become X'A705'; an empty blob becomes
        // X''.
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0F]);
    }
    out.push_back('\'');
    return out;
}

// generated_at is placed in a comment line as it is, so it must not contain a line break.
sqlite::Result<std::string> sql_dump(sqlite::Connection& connection, std::string_view generated_at) {
    // One read transaction: every table is read from the same state of the database.
    auto snapshot = sqlite::Transaction::begin(connection);
    if (!snapshot) return std::unexpected(std::move(snapshot.error()));
    // Names starting with sqlite_ are reserved for SQLite's own objects, which a script cannot
    // create, and automatic indexes have no SQL text. Sorting by name within each type keeps the
    // order of statements stable between dumps.
    auto rows = connection.query(
        "SELECT type, name, sql FROM sqlite_master WHERE name NOT LIKE 'sqlite_%' AND sql IS NOT NULL "
        "ORDER BY CASE type WHEN 'table' THEN 1 WHEN 'index' THEN 2 WHEN 'trigger' THEN 3 ELSE 4 END, name");
    if (!rows) {
        auto error = std::move(rows.error());
        error.message = "schema dump: " + error.message;
        return std::unexpected(std::move(error));
    }
    std::vector<SchemaEntry> entries;
    for (const auto& row : *rows) {
        SchemaEntry entry;
        entry.type = row.get_at<std::string>(0).value_or("");
        entry.name = row.get_at<std::string>(1).value_or("");
        entry.sql = row.get_at<std::string>(2).value_or("");
        entries.push_back(std::move(entry));
    }

    std::string out;
    out += "-- Corvanta database SQL dump\n";
    out += "-- Gegenereerd: " + std::string(generated_at) + "\n";
    out += "-- Compatible: SQLite 3 (round-trip). Andere engines (Postgres/MySQL) na lichte schema-aanpassingen.\n\n";
    out += "BEGIN TRANSACTION;\n";
    // Rows refer to rows of tables later in the dump; the check waits for the commit.
    out += "PRAGMA defer_foreign_keys = ON;\n\n";

    std::vector<std::string> tables;
    for (const auto& entry : entries) {
        if (entry.type != "table") continue;
        out += entry.sql + ";\n";
        // The names are kept because rows are written only after every table exists.
        tables.push_back(entry.name);
    }
    out += "\n";

    // Every company-scoped table's insert trigger looks the company up, so companies go first.
    for (const auto& table : tables) {
        if (table == "companies") append_table_rows(out, connection, table);
    }
    for (const auto& table : tables) {
        if (table != "companies") append_table_rows(out, connection, table);
    }

    for (const auto& entry : entries) {
        // Indexes come before triggers, as the query sorted them. Created after the rows, triggers
        // do not fire on the inserts above, and each index is built over loaded data.
        if (entry.type != "table") out += entry.sql + ";\n";
    }
    out += "\nCOMMIT;\n";
    return out;
}

namespace {

// Writes the carried-key table into the database attached as "copy".
sqlite::Result<void> add_carried_key(sqlite::Connection& connection, std::span<const std::uint8_t> sealed) {
    std::string create(backup_protection::carried_key_create);
    const std::string table(backup_protection::carried_key_table);
    // The statements name the table bare; here they go to the attached copy.
    for (std::size_t at = create.find(table); at != std::string::npos; at = create.find(table, at + 5 + table.size())) {
        // The insertion moves the name five characters on, so the search resumes behind it. A name
        // found at 13 moves to 18; searching again from 14 would find it once more and never end.
        create.insert(at, "copy.");
    }
    if (auto made = connection.execute_script(create); !made) return std::unexpected(std::move(made.error()));
    std::string insert(backup_protection::carried_key_insert);
    // Only the first mention is prefixed. The statement must contain the table name, since
    // inserting at npos throws.
    insert.insert(insert.find(table), "copy.");
    auto inserted = connection.execute(insert, sqlite::Blob(sealed.begin(), sealed.end()));
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return {};
}

}  // namespace

// An empty carried_key means the copy is returned without a key table.
sqlite::Result<std::string> database_copy(sqlite::Pool& pool, std::span<const std::uint8_t> carried_key) {
    namespace fs = std::filesystem;
    // mkdtemp replaces the six X characters in place, so the string must be writable and
    // afterwards holds the real folder name.
    std::string pattern = (fs::temp_directory_path() / "corvanta-backup-XXXXXX").string();
    // mkdtemp creates the folder with mode 0700: only this process's user can read the copy.
    if (::mkdtemp(pattern.data()) == nullptr) {
        return std::unexpected(sqlite::Error::other("cannot create a temporary folder"));
    }
    const fs::path folder = pattern;
    const fs::path file = folder / "copy.db";
    // The lambda runs at once, so each early return inside it lands in `result` and the folder is
    // still removed below.
    auto result = [&]() -> sqlite::Result<std::string> {
        auto connection = pool.acquire();
        if (!connection) return std::unexpected(std::move(connection.error()));
        // VACUUM INTO refuses a target file that already has content; the new folder ensures there
        // is none.
        auto copied = (*connection)->execute("VACUUM INTO ?1", file.string());
        if (!copied) return std::unexpected(std::move(copied.error()));
        if (!carried_key.empty()) {
            // Into the copy only, as an encrypted backup carries it: the live database never holds it.
            auto attached = (*connection)->execute("ATTACH DATABASE ?1 AS copy", file.string());
            if (!attached) return std::unexpected(std::move(attached.error()));
            auto carried = add_carried_key(**connection, carried_key);
            // Detaching comes before either error is looked at. Otherwise a failed key write would
            // leave "copy" attached to a pooled connection, and a later ATTACH under that name
            // would fail there.
            auto detached = (*connection)->execute_script("DETACH DATABASE copy");
            if (!carried) return std::unexpected(std::move(carried.error()));
            if (!detached) return std::unexpected(std::move(detached.error()));
        }
        std::ifstream in(file, std::ios::binary);
        if (!in) return std::unexpected(sqlite::Error::other("cannot open the database copy"));
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return std::unexpected(sqlite::Error::other("cannot read the database copy"));
        return bytes;
    }();
    std::error_code ignored;
    // With an error code remove_all reports failure instead of throwing, so a failed cleanup does
    // not replace the result.
    fs::remove_all(folder, ignored);
    return result;
}

}  // namespace companies::backup
