/*
 * Replays migration scripts against a pool, one statement at a time, expecting that some were
 * applied before. Each script's text is split into statements, which run in order; failures are
 * logged rather than returned, so a failing statement does not hold back the ones after it.
 * ANALYZE takes a path of its own that measures only indexes still without statistics, whereas a
 * refresh measures again regardless. The trigger check stands apart: it reads the schema and logs
 * warnings, changing nothing.
 */
#include "sql/migrate.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>

#include "core/log.hpp"
#include "core/text.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace storage_sqlite {

namespace {

constexpr std::string_view target = "corvanta_storage_sqlite";
constexpr std::size_t statement_preview_chars = 200;

// Changes the bytes a to z only, whatever the locale, so multi-byte UTF-8 characters pass through
// intact.
std::string ascii_upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Expects a trimmed, upper-cased line. "CREATE TRIGGER T BEFORE INSERT ON X BEGIN" opens a block;
// "BEGIN;" does not, because of its semicolon.
bool opens_trigger_block(std::string_view upper) { return upper == "BEGIN" || upper.ends_with(" BEGIN"); }

// The indexes an ANALYZE statement of a script still has to measure. The scripts are replayed
// at every start, and statistics once taken stand (sampled, they choose the same plans), so only
// an index without a row in sqlite_stat1 is read: the ones just created, and empty ones, which
// cost a page. Measured again each time, the books' indexes were read before every listen.
// nullopt: the statement is not an ANALYZE, or nothing has been measured yet; run it as written.
std::optional<std::vector<std::string>> unmeasured_indexes(sqlite::Pool& pool, std::string_view statement) {
    std::string upper = ascii_upper(statement);
    while (!upper.empty() && (upper.back() == ';' || upper.back() == ' ' || upper.back() == '\n')) upper.pop_back();
    if (upper != "ANALYZE" && !upper.starts_with("ANALYZE ")) return std::nullopt;
    auto measured = pool.query_optional("SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = 'sqlite_stat1'");
    if (!measured || !*measured) return std::nullopt;
    // Cut from the statement as written, not from the upper-cased copy, since the lookup below
    // compares names by case. "ANALYZE idx_a;" leaves "idx_a"; a bare "ANALYZE;" leaves nothing
    // and selects the query over all indexes.
    std::string_view named = core::trim(statement.substr(std::string_view("ANALYZE").size()));
    while (named.ends_with(';')) named = core::trim(named.substr(0, named.size() - 1));
    // The IS NOT NULL filter matters: sqlite_stat1 has a NULL idx for a table without indexes, and
    // NOT IN over a list holding a NULL is never true, so one such row would hide every unmeasured
    // index.
    auto rows = named.empty() ? pool.query(
                                    "SELECT name FROM sqlite_schema WHERE type = 'index' AND name NOT IN "
                                    "(SELECT idx FROM sqlite_stat1 WHERE idx IS NOT NULL) ORDER BY name")
                              : pool.query(
                                    "SELECT name FROM sqlite_schema WHERE type = 'index' AND name = ?1 AND name NOT IN "
                                    "(SELECT idx FROM sqlite_stat1 WHERE idx IS NOT NULL)",
                                    std::string(named));
    if (!rows) return std::nullopt;
    std::vector<std::string> names;
    for (const sqlite::Row& row : *rows) {
        if (auto name = sql::read_value<std::string>(row)) names.push_back(std::move(*name));
    }
    return names;
}

void run_statement(sqlite::Pool& pool, std::string_view statement) {
    const std::string_view trimmed = core::trim(statement);
    if (trimmed.empty()) return;
    // An empty list is still a value: the ANALYZE has nothing left to measure and ends here
    // without running. Only nullopt falls through to running the text as written.
    if (auto indexes = unmeasured_indexes(pool, trimmed)) {
        for (const std::string& index : *indexes) {
            const std::string analyze = "ANALYZE " + storage_sqlite::support::quoted_identifier(index);
            if (auto measured = pool.execute_script(analyze); !measured) {
                core::log::error(target, "Migration statement FAILED: {}\n  statement: {}",
                                 measured.error().to_string(), analyze);
            }
        }
        return;
    }
    auto result = pool.execute_script(trimmed);
    if (result) return;
    const sqlite::Error& error = result.error();
    // Replaying makes some errors expected: adding a column a second time fails with "duplicate
    // column name", which is logged at debug level only.
    if (is_ignorable_migration_error(error)) {
        core::log::debug(target, "Migration statement skipped (already applied): {}", error.to_string());
        return;
    }
    core::log::error(
        target,
        "Migration statement FAILED (not an 'already applied' error \u2014 check the schema): {}\n  statement: {}",
        error.to_string(), core::first_chars(trimmed, statement_preview_chars));
}

}  // namespace

// Works by line, not by SQL token: outside a trigger a statement ends where a trimmed line ends in
// a semicolon. "CREATE TABLE a (" followed by "x);" gives one statement, and two statements
// sharing a line stay together in one entry.
std::vector<std::string> split_sql_statements(std::string_view script) {
    std::vector<std::string> statements;
    std::string current;
    bool in_trigger = false;

    std::size_t start = 0;
    while (start < script.size()) {
        const std::size_t newline = script.find('\n', start);
        const std::size_t end = newline == std::string_view::npos ? script.size() : newline;
        std::string_view line = script.substr(start, end - start);
        start = newline == std::string_view::npos ? script.size() : newline + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);

        const std::string_view trimmed = core::trim(line);
        // Whole-line comments are dropped before the tests below, so one that ends in a semicolon
        // cannot cut a statement in two.
        if (trimmed.starts_with("--")) continue;
        current.append(line);
        // Puts back the line break that the split removed; without it words of neighbouring lines
        // would join, and a trailing "--" comment would swallow the next line.
        current.push_back('\n');
        const std::string upper = ascii_upper(trimmed);

        if (in_trigger) {
            // Only the block's own END closes it; the body's statements end in ";" too.
            if (upper == "END;") {
                statements.push_back(std::move(current));
                // A moved-from string has an unspecified value, so it is cleared before the next
                // statement is gathered.
                current.clear();
                in_trigger = false;
            }
        } else if (opens_trigger_block(upper)) {
            // The lines gathered so far stay in the buffer, so the trigger's header and body come
            // out as one statement.
            in_trigger = true;
        } else if (trimmed.ends_with(';')) {
            statements.push_back(std::move(current));
            current.clear();
        }
    }
    // Keeps a last statement that lacks its semicolon; leftover blank lines are dropped.
    if (!core::trim(current).empty()) statements.push_back(std::move(current));
    return statements;
}

bool is_ignorable_migration_error(const sqlite::Error& error) {
    // The raw message only: the display prefix of a database error must not take part in the match.
    static constexpr std::array<std::string_view, 6> phrases = {
        "duplicate column name", "already exists", "duplicate", "no such column", "no such table", "no such index",
    };
    // The phrases are lower case and may stand anywhere in the message, so "duplicate column name:
    // vat" matches the first of them.
    const std::string lower = ascii_lower(error.message);
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](std::string_view phrase) { return lower.find(phrase) != std::string::npos; });
}

void migrate_scripts(sqlite::Pool& pool, std::span<const MigrationScript> scripts) {
    for (const MigrationScript& script : scripts) {
        for (const std::string& statement : split_sql_statements(script.text)) run_statement(pool, statement);
    }
}

void migrate(sqlite::Pool& pool) { migrate_scripts(pool, embedded_migrations()); }

// Goes straight to the pool, past the filter for unmeasured indexes, so existing statistics are
// taken anew.
sqlite::Result<void> refresh_statistics(sqlite::Pool& pool) { return pool.execute_script("ANALYZE"); }

void check_tenant_triggers(sqlite::Pool& pool, std::span<const std::string> tables) {
    std::set<std::string, std::less<>> names;
    // In LIKE an underscore matches any single character, so this may return a few names too many;
    // the exact lookup below decides.
    auto rows = pool.query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%_company_fk'");
    if (rows) {
        for (const sqlite::Row& row : *rows) {
            if (auto name = sql::read_value<std::string>(row)) names.insert(std::move(*name));
        }
    }
    for (const std::string& table : tables) {
        // The match is by name: table "invoices" needs a trigger called "trg_invoices_company_fk".
        const std::string trigger = "trg_" + table + "_company_fk";
        if (names.contains(trigger)) continue;
        core::log::warn(target,
                        "TENANT_TABLES integriteit: tabel '{}' heeft geen BEFORE INSERT-trigger. Voeg 'em toe in een "
                        "nieuwe migratie of haal 'm uit TENANT_TABLES.",
                        table);
    }
}

}  // namespace storage_sqlite
