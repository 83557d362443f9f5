#pragma once
// Shared helpers for the golden schema tests: build a database from the embedded migration
// scripts and read back its tables, columns, indexes, foreign keys and triggers as plain data.

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "core/log.hpp"
#include "sql/migrate.hpp"
#include "sql/migrations.hpp"
#include "sql/pool.hpp"

namespace schema_test {

// One column as PRAGMA table_xinfo reports it; `default_value` is the declared default text
// exactly as written in the script (for example "'NL'" or "(datetime('now'))").
struct Column {
    std::string name;
    std::string type;
    bool not_null = false;
    std::optional<std::string> default_value;
    int pk = 0;  // position in the primary key, 0 when not part of it
    friend bool operator==(const Column&, const Column&) = default;
};

// An index of a table. `origin` is "c" for CREATE INDEX, "u" for a UNIQUE constraint and
// "pk" for a primary key; `where` is the partial-index condition ("" for none).
struct Index {
    std::string name;
    std::string table;
    std::vector<std::string> columns;
    bool unique = false;
    std::string where;
    std::string origin;
    friend bool operator==(const Index&, const Index&) = default;
};

// One foreign key of a table (all its column pairs together).
struct ForeignKey {
    std::string table;
    std::vector<std::string> from;
    std::string to_table;
    std::vector<std::string> to;
    std::string on_delete;
    friend bool operator==(const ForeignKey&, const ForeignKey&) = default;
};

struct Trigger {
    std::string name;
    std::string table;
    std::string sql;
    friend bool operator==(const Trigger&, const Trigger&) = default;
};

// Everything the schema consists of, for before/after comparisons.
struct Snapshot {
    std::map<std::string, std::vector<Column>> tables;
    std::vector<Index> indexes;
    std::vector<ForeignKey> foreign_keys;
    std::vector<Trigger> triggers;
    friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Column& c) {
    return os << "{" << c.name << " " << c.type << (c.not_null ? " NOT NULL" : "")
              << " DEFAULT=" << c.default_value.value_or("<none>") << " pk=" << c.pk << "}";
}

inline std::ostream& operator<<(std::ostream& os, const Index& i) {
    os << "{" << i.name << " ON " << i.table << " (";
    for (std::size_t k = 0; k < i.columns.size(); ++k) os << (k ? ", " : "") << i.columns[k];
    return os << ")" << (i.unique ? " UNIQUE" : "") << (i.where.empty() ? "" : " WHERE " + i.where)
              << " origin=" << i.origin << "}";
}

inline std::ostream& operator<<(std::ostream& os, const ForeignKey& f) {
    os << "{" << f.table << " (";
    for (std::size_t k = 0; k < f.from.size(); ++k) os << (k ? ", " : "") << f.from[k];
    os << ") -> " << f.to_table << " (";
    for (std::size_t k = 0; k < f.to.size(); ++k) os << (k ? ", " : "") << f.to[k];
    return os << ") ON DELETE " << f.on_delete << "}";
}

inline std::ostream& operator<<(std::ostream& os, const Trigger& t) {
    return os << "{" << t.name << " ON " << t.table << "}";
}

namespace detail {

inline std::string_view trim_ascii(std::string_view s) {
    auto is_space = [](unsigned char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!s.empty() && is_space(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

inline std::string ascii_upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

inline std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

inline std::string column_text(sqlite3_stmt* st, int i) {
    const auto* p = sqlite3_column_text(st, i);
    return p ? std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, i)))
             : std::string();
}

// Text after the top-level WHERE of a CREATE INDEX statement, trimmed; "" when there is none.
inline std::string partial_where(std::string_view create_sql) {
    const std::string upper = ascii_upper(create_sql);
    int depth = 0;
    for (std::size_t i = 0; i + 5 <= upper.size(); ++i) {
        const char c = upper[i];
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (depth == 0 && upper.compare(i, 5, "WHERE") == 0 && i > 0 &&
            std::isspace(static_cast<unsigned char>(upper[i - 1])) &&
            (i + 5 == upper.size() || std::isspace(static_cast<unsigned char>(upper[i + 5])))) {
            std::string_view rest = trim_ascii(create_sql.substr(i + 5));
            while (!rest.empty() && rest.back() == ';') rest = trim_ascii(rest.substr(0, rest.size() - 1));
            return std::string(rest);
        }
    }
    return {};
}

}  // namespace detail

// Splits a script into statements with the same line rules the migration runner uses:
// comment lines dropped, a line ending in ";" ends a statement, a BEGIN ... END; block is one.
inline std::vector<std::string> split_statements(std::string_view script) {
    std::vector<std::string> out;
    std::string current;
    bool in_trigger = false;
    std::size_t pos = 0;
    while (pos < script.size()) {
        std::size_t end = script.find('\n', pos);
        std::string_view line = script.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? script.size() : end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::string_view trimmed = detail::trim_ascii(line);
        if (trimmed.starts_with("--")) continue;
        current.append(line);
        current.push_back('\n');
        const std::string upper = detail::ascii_upper(trimmed);
        if (in_trigger) {
            if (upper == "END;") {
                out.push_back(std::move(current));
                current.clear();
                in_trigger = false;
            }
        } else if (upper == "BEGIN" || upper.ends_with(" BEGIN")) {
            in_trigger = true;
        } else if (trimmed.ends_with(";")) {
            out.push_back(std::move(current));
            current.clear();
        }
    }
    if (!detail::trim_ascii(current).empty()) out.push_back(std::move(current));
    return out;
}

// True for the errors the runner treats as "applied before".
inline bool is_already_applied(std::string_view message) {
    const std::string lower = detail::ascii_lower(message);
    for (const char* phrase :
         {"duplicate column name", "already exists", "duplicate", "no such column", "no such table", "no such index"})
        if (lower.find(phrase) != std::string::npos) return true;
    return false;
}

// A statement that failed with an error the runner would log at error level.
struct Failure {
    std::string script;
    std::string statement;
    std::string message;
};

inline std::ostream& operator<<(std::ostream& os, const Failure& f) {
    return os << f.script << ": " << f.message << "\n  statement: " << f.statement;
}

// An SQLite database (in memory unless a path is given) with foreign keys on, owned by this
// object; not thread-safe. Methods throw std::runtime_error on SQLite failures, which a test
// reports as a failure of its own.
class Database {
public:
    explicit Database(const std::string& path = ":memory:") {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) {
            const std::string msg = db_ ? sqlite3_errmsg(db_) : "out of memory";
            sqlite3_close(db_);
            db_ = nullptr;
            throw std::runtime_error("cannot open database: " + msg);
        }
        exec_or_throw("PRAGMA foreign_keys = ON");
    }
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
    Database& operator=(Database&& other) noexcept {
        if (this != &other) {
            sqlite3_close(db_);
            db_ = std::exchange(other.db_, nullptr);
        }
        return *this;
    }
    ~Database() { sqlite3_close(db_); }

    sqlite3* handle() const { return db_; }

    // Runs one SQL text; returns SQLite's error message, or nullopt on success.
    std::optional<std::string> try_exec(const std::string& sql) {
        char* err = nullptr;
        const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err);
        if (rc == SQLITE_OK) return std::nullopt;
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        return msg;
    }

    void exec_or_throw(const std::string& sql) {
        if (auto err = try_exec(sql)) throw std::runtime_error(*err + " in: " + sql);
    }

    // Runs every statement of the given scripts as the migration runner does (trimmed, one at a
    // time, auto-commit); returns the failures the runner would report at error level.
    std::vector<Failure> run_scripts(std::span<const storage_sqlite::MigrationScript> scripts) {
        std::vector<Failure> failures;
        for (const auto& script : scripts) {
            for (const auto& statement : split_statements(script.text)) {
                const std::string text(detail::trim_ascii(statement));
                if (text.empty()) continue;
                if (auto err = try_exec(text); err && !is_already_applied(*err))
                    failures.push_back({std::string(script.name), text, *err});
            }
        }
        return failures;
    }

    // Rows of a query as text cells (NULL becomes nullopt).
    std::vector<std::vector<std::optional<std::string>>> query(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK)
            throw std::runtime_error(std::string(sqlite3_errmsg(db_)) + " in: " + sql);
        std::vector<std::vector<std::optional<std::string>>> rows;
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            std::vector<std::optional<std::string>> row;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                if (sqlite3_column_type(st, i) == SQLITE_NULL)
                    row.emplace_back(std::nullopt);
                else
                    row.emplace_back(detail::column_text(st, i));
            }
            rows.push_back(std::move(row));
        }
        const std::string msg = sqlite3_errmsg(db_);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) throw std::runtime_error(msg + " in: " + sql);
        return rows;
    }

    // The first cell of the first row, as text ("" for NULL or no row).
    std::string scalar(const std::string& sql) {
        const auto rows = query(sql);
        if (rows.empty() || rows.front().empty() || !rows.front().front()) return {};
        return *rows.front().front();
    }

    std::int64_t count(const std::string& sql) { return std::stoll(scalar(sql)); }

    // Names of the ordinary tables, sorted (SQLite's own sqlite_* tables left out).
    std::vector<std::string> tables() {
        std::vector<std::string> out;
        for (auto& row :
             query("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name"))
            out.push_back(*row[0]);
        return out;
    }

    // Columns of a table in their stored order.
    std::vector<Column> columns(const std::string& table) {
        std::vector<Column> out;
        for (auto& row :
             query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_xinfo(" + quote(table) + ")"))
            out.push_back({*row[0], row[1].value_or(""), row[2] == "1", row[3], std::stoi(row[4].value_or("0"))});
        return out;
    }

    // Indexes of one table, or of every table when `table` is empty; sorted by table, then name.
    std::vector<Index> indexes(const std::string& table = {}) {
        std::vector<Index> out;
        const std::vector<std::string> names = table.empty() ? tables() : std::vector<std::string>{table};
        for (const auto& t : names) {
            for (auto& row : query("SELECT name, \"unique\", origin FROM pragma_index_list(" + quote(t) + ")")) {
                Index idx;
                idx.name = *row[0];
                idx.table = t;
                idx.unique = row[1] == "1";
                idx.origin = row[2].value_or("");
                for (auto& col : query("SELECT name FROM pragma_index_info(" + quote(idx.name) + ") ORDER BY seqno"))
                    idx.columns.push_back(col[0].value_or("<expr>"));
                idx.where = detail::partial_where(
                    scalar("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = " + quote(idx.name)));
                out.push_back(std::move(idx));
            }
        }
        std::sort(out.begin(), out.end(),
                  [](const Index& a, const Index& b) { return std::tie(a.table, a.name) < std::tie(b.table, b.name); });
        return out;
    }

    // Foreign keys of one table, or of every table when `table` is empty.
    std::vector<ForeignKey> foreign_keys(const std::string& table = {}) {
        std::vector<ForeignKey> out;
        const std::vector<std::string> names = table.empty() ? tables() : std::vector<std::string>{table};
        for (const auto& t : names) {
            std::map<int, ForeignKey> by_id;
            for (auto& row : query("SELECT id, \"table\", \"from\", \"to\", on_delete FROM pragma_foreign_key_list(" +
                                   quote(t) + ") ORDER BY id, seq")) {
                auto& fk = by_id[std::stoi(*row[0])];
                fk.table = t;
                fk.to_table = row[1].value_or("");
                fk.from.push_back(row[2].value_or(""));
                fk.to.push_back(row[3].value_or(""));
                fk.on_delete = row[4].value_or("");
            }
            for (auto& [id, fk] : by_id) out.push_back(std::move(fk));
        }
        return out;
    }

    // Triggers, sorted by name.
    std::vector<Trigger> triggers() {
        std::vector<Trigger> out;
        for (auto& row : query("SELECT name, tbl_name, sql FROM sqlite_master WHERE type = 'trigger' ORDER BY name"))
            out.push_back({*row[0], *row[1], row[2].value_or("")});
        return out;
    }

    Snapshot snapshot() {
        Snapshot s;
        for (const auto& t : tables()) s.tables[t] = columns(t);
        s.indexes = indexes();
        s.foreign_keys = foreign_keys();
        s.triggers = triggers();
        return s;
    }

    // SQL text literal for a value (single quotes doubled).
    static std::string quote(std::string_view value) {
        std::string out = "'";
        for (char c : value) {
            if (c == '\'') out.push_back('\'');
            out.push_back(c);
        }
        out.push_back('\'');
        return out;
    }

private:
    sqlite3* db_ = nullptr;
};

// A database built by running every embedded migration script once; `failures` receives what
// the runner would have reported at error level (expected to stay empty).
inline Database fresh_database(std::vector<Failure>* failures = nullptr, const std::string& path = ":memory:") {
    Database db(path);
    auto f = db.run_scripts(storage_sqlite::embedded_migrations());
    if (failures) *failures = std::move(f);
    return db;
}

// The number a script's file name opens with ("074_..." is 74); 0 for a name without three
// digits and an underscore.
inline int script_number(std::string_view name) {
    if (name.size() < 4 || name[3] != '_') return 0;
    int number = 0;
    for (const char c : name.substr(0, 3)) {
        if (c < '0' || c > '9') return 0;
        number = number * 10 + (c - '0');
    }
    return number;
}

// The embedded scripts whose file names start with a number in [first, last].
inline std::vector<storage_sqlite::MigrationScript> scripts_numbered(int first, int last) {
    std::vector<storage_sqlite::MigrationScript> out;
    for (const auto& s : storage_sqlite::embedded_migrations()) {
        if (s.name.size() < 3) continue;
        const int n = std::stoi(std::string(s.name.substr(0, 3)));
        if (n >= first && n <= last) out.push_back(s);
    }
    return out;
}

// A database file in the temporary directory, removed (with its -wal and -shm files) on destruction.
class TempDatabaseFile {
public:
    TempDatabaseFile() {
        static std::atomic<int> counter{0};
        path_ = (std::filesystem::temp_directory_path() /
                 ("corvanta_schema_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".db"))
                    .string();
        remove();
    }
    TempDatabaseFile(const TempDatabaseFile&) = delete;
    TempDatabaseFile& operator=(const TempDatabaseFile&) = delete;
    ~TempDatabaseFile() { remove(); }
    const std::string& path() const { return path_; }

private:
    void remove() {
        std::error_code ec;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path_ + suffix, ec);
    }
    std::string path_;
};

// What the runner logged: error lines, and the statements it skipped as applied before.
struct RunnerLog {
    std::vector<std::string> errors;
    std::vector<std::string> skipped;
};

// Runs `scripts` through the storage layer's own migration runner on the file at `path`
// (through a connection pool, as at start-up) and returns what it logged.
inline RunnerLog run_with_runner(const std::string& path, std::span<const storage_sqlite::MigrationScript> scripts) {
    auto pool = sqlite::Pool::open(path);
    if (!pool) throw std::runtime_error("cannot open pool: " + pool.error().to_string());
    RunnerLog log;
    {
        core::log::CaptureSink capture("trace");
        storage_sqlite::migrate_scripts(**pool, scripts);
        for (const auto& record : capture.records()) {
            if (record.level == core::log::Level::Error)
                log.errors.push_back(record.message);
            else if (record.message.starts_with("Migration statement skipped"))
                log.skipped.push_back(record.message);
        }
    }
    return log;
}

}  // namespace schema_test
