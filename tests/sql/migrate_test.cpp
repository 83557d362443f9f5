/*
 * Runs migration scripts against throwaway database files and checks what ends up in the database
 * and in the log. The splitter and the test for ignorable errors are tried first on plain values,
 * since the runner depends on both. The later tests pass scripts through the runner, then read
 * back tables, statistics and captured log records. A failing statement is reported through the
 * log and not to the caller, so a CaptureSink has to be alive before the run it observes, and a
 * new one is made where an earlier run must not count.
 */
#include "sql/migrate.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using core::log::CaptureSink;
using core::log::Level;
using storage_sqlite::MigrationScript;
using storage_sqlite::split_sql_statements;

// Both prefixes are compared with the runner's log text byte for byte, so a change of its wording
// has to be made here as well.
const std::string skipped_marker = "Migration statement skipped (already applied): ";
const std::string failed_marker =
    "Migration statement FAILED (not an 'already applied' error \xE2\x80\x94 check the schema): ";

using test_support::TempDir;

// A failed open is recorded as a test failure and gives null, because a fatal gtest assertion
// cannot be used in a function that returns a value. Callers therefore assert the pointer before
// they use it.
std::shared_ptr<sqlite::Pool> open_pool(const std::string& path) {
    auto pool = sqlite::Pool::open(path);
    // The streamed text is evaluated only when the expectation fails, so error() is not asked of a
    // pool that opened.
    EXPECT_TRUE(pool.has_value()) << pool.error().to_string();
    return pool ? *pool : nullptr;
}

// Keeps the order in which the sink lists its records, so a test that has asserted the size may
// index the result.
std::vector<CaptureSink::Record> at_level(const CaptureSink& sink, Level level) {
    std::vector<CaptureSink::Record> out;
    for (auto& record : sink.records()) {
        if (record.level == level) out.push_back(record);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Splitter

TEST(SplitSqlStatements, Cases) {
    // The cases describe a splitter that works by whole lines. A statement ends at a line whose
    // last visible character is a semicolon; a line that ends in the word BEGIN opens a block,
    // which only a line reading END; closes. So the semicolon after RAISE(...) stays inside its
    // trigger, "BEGIN;" is a statement of its own, and "VALUES (1); -- first" runs on into the
    // next line because its semicolon is not last.
    const struct {
        const char* name;
        std::string script;
        // In script order, each statement with its line end, which is added where the script's
        // last line has none.
        std::vector<std::string> statements;
    } cases[] = {
        {"empty script", "", {}},
        {"only blanks and comments", "\n  \n-- one\n\t-- two\n", {}},
        {"last statement without semicolon or line end",
         "CREATE TABLE a (x INTEGER)",
         {"CREATE TABLE a (x INTEGER)\n"}},
        {"comment lines dropped, trailing blank rest dropped",
         "-- 001: first\nCREATE TABLE a (x);\n\n-- trailing\n",
         {"CREATE TABLE a (x);\n"}},
        {"indented comment dropped, inline note kept",
         "CREATE TABLE a (\n  x INTEGER, -- the amount\n    -- dropped note\n  y TEXT\n);\n",
         {"CREATE TABLE a (\n  x INTEGER, -- the amount\n  y TEXT\n);\n"}},
        {"blank lines inside a statement remain",
         "CREATE TABLE a (\n\n  x\n);\nCREATE TABLE b (y);\n",
         {"CREATE TABLE a (\n\n  x\n);\n", "CREATE TABLE b (y);\n"}},
        {"statements after one another on separate lines",
         "INSERT INTO a VALUES (1);\nINSERT INTO a VALUES (2);",
         {"INSERT INTO a VALUES (1);\n", "INSERT INTO a VALUES (2);\n"}},
        {"trigger of five lines is one statement",
         "CREATE TRIGGER IF NOT EXISTS trg_t_company_fk BEFORE INSERT ON t\n"
         "WHEN NOT EXISTS (SELECT 1 FROM companies WHERE id = NEW.company_id)\n"
         "BEGIN\n"
         "    SELECT RAISE(ABORT, 'unknown company');\n"
         "END;\n"
         "CREATE INDEX i ON t (x);\n",
         {"CREATE TRIGGER IF NOT EXISTS trg_t_company_fk BEFORE INSERT ON t\n"
          "WHEN NOT EXISTS (SELECT 1 FROM companies WHERE id = NEW.company_id)\n"
          "BEGIN\n"
          "    SELECT RAISE(ABORT, 'unknown company');\n"
          "END;\n",
          "CREATE INDEX i ON t (x);\n"}},
        {"lower-case begin at line end and lower-case end",
         "create trigger t1 after update on a for each row begin\n  update b set y = 1;\n  update b set y = "
         "2;\nend;\nselect 1;\n",
         {"create trigger t1 after update on a for each row begin\n  update b set y = 1;\n  update b set y = "
          "2;\nend;\n",
          "select 1;\n"}},
        {"comment line inside a block dropped, second BEGIN is plain text",
         "CREATE TRIGGER t2 AFTER INSERT ON a BEGIN\n-- note\n  BEGIN\n  DELETE FROM b;\n  End;\n",
         {"CREATE TRIGGER t2 AFTER INSERT ON a BEGIN\n  BEGIN\n  DELETE FROM b;\n  End;\n"}},
        {"END without semicolon does not close; unclosed block is the rest",
         "CREATE TRIGGER t3 AFTER INSERT ON a\nBEGIN\n  DELETE FROM b;\nEND\nSELECT 1;\n",
         {"CREATE TRIGGER t3 AFTER INSERT ON a\nBEGIN\n  DELETE FROM b;\nEND\nSELECT 1;\n"}},
        {"BEGIN; opens no block", "BEGIN;\nSELECT 1;\n", {"BEGIN;\n", "SELECT 1;\n"}},
        {"BEGIN glued to a word opens no block",
         "SELECT 1 AS xBEGIN;\nSELECT 2;\n",
         {"SELECT 1 AS xBEGIN;\n", "SELECT 2;\n"}},
        {"note after semicolon keeps the statement open",
         "INSERT INTO a VALUES (1); -- first\nINSERT INTO a VALUES (2);\n",
         {"INSERT INTO a VALUES (1); -- first\nINSERT INTO a VALUES (2);\n"}},
        {"carriage returns before line ends removed",
         "-- crlf\r\nCREATE TABLE a (\r\n  x\r\n);\r\nSELECT 1;\r\n",
         {"CREATE TABLE a (\n  x\n);\n", "SELECT 1;\n"}},
        {"Unicode white space trimmed before the comment test",
         "\xE2\x80\x83-- em-space indented comment\nSELECT 1;\xC2\xA0\n",
         {"SELECT 1;\xC2\xA0\n"}},
        {"untrimmed lines keep their indentation", "  SELECT 1;  \n", {"  SELECT 1;  \n"}},
    };
    // A failing case does not stop the others, and its name in the message tells which one it was.
    for (const auto& c : cases) EXPECT_EQ(split_sql_statements(c.script), c.statements) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Ignorable errors

TEST(IgnorableMigrationError, Phrases) {
    // The phrase decides, not the code: 2067 with "Duplicate entry" may be ignored, while 2067
    // with "UNIQUE constraint failed" may not, as that one speaks of the data and not of a schema
    // change made earlier. The phrase may stand anywhere in the message and in any ASCII case. A
    // lock, a syntax error or a pool time-out has to stay visible, because the statement then had
    // no effect.
    const struct {
        sqlite::Error error;
        bool ignorable;
    } cases[] = {
        {sqlite::Error::database(1, "duplicate column name: locale"), true},
        {sqlite::Error::database(1, "DUPLICATE COLUMN NAME: LOCALE"), true},
        {sqlite::Error::database(1, "table users already exists"), true},
        {sqlite::Error::database(1, "index idx_a Already Exists"), true},
        {sqlite::Error::database(1, "no such column: approver_role"), true},
        {sqlite::Error::database(1, "no such table: main.ghost"), true},
        {sqlite::Error::database(1, "no such index: idx_ghost"), true},
        {sqlite::Error::database(2067, "Duplicate entry"), true},
        {sqlite::Error::other("object already exists"), true},
        {sqlite::Error::database(2067, "UNIQUE constraint failed: settings.company_id, settings.key"), false},
        {sqlite::Error::database(5, "database is locked"), false},
        {sqlite::Error::database(1, "near \"CREAT\": syntax error"), false},
        {sqlite::Error::other("pool timed out while waiting for an open connection"), false},
        // Only ASCII letters are folded: a dotted capital I is not "i".
        {sqlite::Error::database(1, "no such \xC4\xB0ndex: x"), false},
        {sqlite::Error::database(1, ""), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(storage_sqlite::is_ignorable_migration_error(c.error), c.ignorable) << c.error.message;
    }
}

// ---------------------------------------------------------------------------------------------
// Running scripts

TEST(MigrateScripts, ReplayedAddColumnIsSkippedAtDebugWithDisplayText) {
    TempDir dir;
    auto pool = open_pool(dir.file("books.db"));
    ASSERT_TRUE(pool);
    // On a replay the first script succeeds silently thanks to IF NOT EXISTS. SQLite has no such
    // clause for ADD COLUMN, so the second script fails with a duplicate column, which makes
    // exactly one record. The blank lines at its end must not be run as a statement.
    const MigrationScript scripts[] = {
        {"001_a.sql", "-- 001\nCREATE TABLE IF NOT EXISTS a (x INTEGER);\n"},
        {"002_b.sql", "-- 002\nALTER TABLE a ADD COLUMN y TEXT;\n\n  \n"},
    };
    {
        // The inner scope ends this sink before the replay, so the count below covers the second
        // run alone.
        CaptureSink sink;
        storage_sqlite::migrate_scripts(*pool, scripts);
        EXPECT_TRUE(sink.records().empty()) << sink.lines().front();
    }
    CaptureSink sink;
    storage_sqlite::migrate_scripts(*pool, scripts);
    const auto records = sink.records();
    // Fatal, since the lines below index the first record.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Debug);
    EXPECT_EQ(records[0].target, "corvanta_storage_sqlite");
    EXPECT_EQ(records[0].message, skipped_marker + "error returned from database: (code: 1) duplicate column name: y");
}

TEST(MigrateScripts, FailureIsLoggedAtErrorAndTheRunGoesOn) {
    TempDir dir;
    auto pool = open_pool(dir.file("books.db"));
    ASSERT_TRUE(pool);
    // The misspelt statement stands between two good ones: table b shows that the rest of the same
    // script still ran, and the row in a that the next script ran too.
    const MigrationScript scripts[] = {
        {"001_bad.sql", "CREATE TABLE a (x);\nCREAT TABLE broken (y);\nCREATE TABLE b (z);\n"},
        {"002_next.sql", "INSERT INTO a VALUES (1);\n"},
    };
    CaptureSink sink;
    storage_sqlite::migrate_scripts(*pool, scripts);
    const auto errors = at_level(sink, Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].target, "corvanta_storage_sqlite");
    EXPECT_EQ(errors[0].message, failed_marker +
                                     "error returned from database: (code: 1) near \"CREAT\": syntax error" +
                                     "\n  statement: CREAT TABLE broken (y);");
    const auto rows = pool->query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    ASSERT_TRUE(rows);
    // Two tables, a and b, and no "broken"; sorted by name, b is at index 1.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[1].get<std::string>("name").value_or(""), "b");
    EXPECT_EQ(pool->query("SELECT x FROM a")->size(), 1u);
}

TEST(MigrateScripts, ErrorLineShowsFirstTwoHundredCharacters) {
    TempDir dir;
    auto pool = open_pool(dir.file("books.db"));
    ASSERT_TRUE(pool);
    // Two-byte characters tell a cut by characters from a cut by bytes: 200 bytes would leave 193
    // after the opening seven, which is 96 accents and half of another.
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";  // é, two bytes each
    const std::string statement = "SELEC '" + accents + "';";
    // The blank line and the spaces around the statement must not take up any of the 200
    // characters shown.
    const std::string script = "\n   " + statement + "   \n";
    const MigrationScript scripts[] = {{"001_long.sql", script}};

    CaptureSink sink;
    storage_sqlite::migrate_scripts(*pool, scripts);
    const auto errors = at_level(sink, Level::Error);
    ASSERT_EQ(errors.size(), 1u);
    // Seven characters for "SELEC '" and 193 accents make 200, or 393 bytes.
    std::string first200 = "SELEC '";
    for (int i = 0; i < 193; ++i) first200 += "\xC3\xA9";
    const std::string marker = "\n  statement: ";
    // Only the text after the marker is compared; the part before it holds SQLite's own error
    // message.
    const auto at = errors[0].message.find(marker);
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(errors[0].message.substr(at + marker.size()), first200);
}

// Statistics are taken once per index: a replayed ANALYZE, plain or of one index, measures only
// what has no statistics yet, so a start reads no table; refreshing takes them all afresh.
TEST(MigrateScripts, ReplayedAnalyzeMeasuresOnlyIndexesWithoutStatistics) {
    TempDir dir;
    auto pool = open_pool(dir.file("books.db"));
    ASSERT_TRUE(pool);
    // Gives the empty string for an index without statistics. SQLite creates sqlite_stat1 at the
    // first ANALYZE, so a call before that fails the test on a missing table.
    auto stat_of = [&](std::string_view index) {
        auto row = pool->query_optional("SELECT stat FROM sqlite_stat1 WHERE idx = ?1", std::string(index));
        EXPECT_TRUE(row) << row.error().to_string();
        return row && *row ? (*row)->get_at<std::string>(0).value_or("") : std::string();
    };
    ASSERT_TRUE(
        pool->execute_script("CREATE TABLE a (x INTEGER, y INTEGER); CREATE INDEX a_x ON a (x); "
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
                             "INSERT INTO a SELECT i % 5, i FROM n"));
    const MigrationScript first[] = {{"001_a.sql", "ANALYZE;\n"}};
    storage_sqlite::migrate_scripts(*pool, first);
    // The first figure is the number of rows, the second the average number of rows that share a
    // value: i % 5 gives five values over 50 rows, so ten each.
    EXPECT_EQ(stat_of("a_x"), "50 10");
    // A mark in place of the figures shows whether a replay measured the index again.
    ASSERT_TRUE(pool->execute_script("UPDATE sqlite_stat1 SET stat = '7 7' WHERE idx = 'a_x'"));
    // The first script repeats the plain ANALYZE with nothing new to measure. The second adds an
    // index, so its plain ANALYZE has only a_y to do. The third names its indexes: a_xy has no
    // figures yet and is measured, a_x has some and is left alone.
    const MigrationScript later[] = {
        {"001_a.sql", "ANALYZE;\n"},
        {"002_b.sql", "CREATE INDEX IF NOT EXISTS a_y ON a (y);\nANALYZE;\n"},
        {"003_c.sql", "CREATE INDEX IF NOT EXISTS a_xy ON a (x, y);\nANALYZE a_xy;\nANALYZE a_x;\n"},
    };
    CaptureSink sink;
    storage_sqlite::migrate_scripts(*pool, later);
    EXPECT_TRUE(at_level(sink, Level::Error).empty());
    // The mark survived three replayed ANALYZE statements that cover a_x: two plain and one by
    // name.
    EXPECT_EQ(stat_of("a_x"), "7 7");
    // Column y holds 1 to 50 without repeats, hence one row per value; in a_xy below, x alone
    // matches ten rows, x and y together one.
    EXPECT_EQ(stat_of("a_y"), "50 1");
    EXPECT_EQ(stat_of("a_xy"), "50 10 1");
    // Unlike a replay, this has to overwrite the mark with measured figures.
    ASSERT_TRUE(storage_sqlite::refresh_statistics(*pool));
    EXPECT_EQ(stat_of("a_x"), "50 10");
}

TEST(MigrateScripts, TriggerBlockRunsAsOneStatement) {
    TempDir dir;
    auto pool = open_pool(dir.file("books.db"));
    ASSERT_TRUE(pool);
    // Cut at the semicolon after RAISE(...), the trigger would reach SQLite as incomplete pieces
    // and log errors, so an empty log shows that the block went in whole.
    const MigrationScript scripts[] = {{"001_trigger.sql",
                                        "CREATE TABLE companies (id TEXT PRIMARY KEY);\n"
                                        "CREATE TABLE t (company_id TEXT);\n"
                                        "CREATE TRIGGER IF NOT EXISTS trg_t_company_fk BEFORE INSERT ON t\n"
                                        "WHEN NOT EXISTS (SELECT 1 FROM companies WHERE id = NEW.company_id)\n"
                                        "BEGIN\n"
                                        "    SELECT RAISE(ABORT, 'unknown company');\n"
                                        "END;\n"}};
    CaptureSink sink;
    storage_sqlite::migrate_scripts(*pool, scripts);
    EXPECT_TRUE(sink.records().empty());
    // The companies table is empty, so any id is unknown; getting the text of RAISE back shows
    // that the trigger's condition and body both work.
    const auto refused = pool->execute("INSERT INTO t VALUES (?1)", "ghost");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "unknown company");
}

TEST(MigrateScripts, UnusableDatabaseLogsEveryStatementAndReturns) {
    TempDir dir;
    const std::string path = dir.file("books.db");
    auto pool = open_pool(path);
    ASSERT_TRUE(pool);
    // Another connection holds the write lock; the pool's only connection gives up after 1 ms
    // instead of the 10 s busy time-out.
    auto other = sqlite::Connection::open(path);
    ASSERT_TRUE(other);
    // An exclusive transaction keeps the pool's connection from writing until the ROLLBACK at the
    // end of the test.
    ASSERT_TRUE(other->execute_script("BEGIN EXCLUSIVE"));
    {
        // The scope hands the connection back before the run asks the pool for one. The time-out
        // is set on the SQLite handle itself, so it still holds when the run gets that connection.
        auto c = pool->acquire();
        ASSERT_TRUE(c);
        sqlite3_busy_timeout((*c)->handle(), 1);
    }
    const MigrationScript scripts[] = {{"001.sql", "CREATE TABLE a (x);\nCREATE TABLE b (x);\n"}};
    CaptureSink sink;
    storage_sqlite::migrate_scripts(*pool, scripts);
    const auto errors = at_level(sink, Level::Error);
    // One error per statement: the runner tries the second CREATE TABLE although the first met the
    // lock.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_NE(errors[0].message.find("database is locked"), std::string::npos) << errors[0].message;
    ASSERT_TRUE(other->execute_script("ROLLBACK"));
}

// ---------------------------------------------------------------------------------------------
// The embedded list

struct Schema {
    std::vector<std::string> objects;  // type, name, table and SQL of every schema object
    std::vector<std::string> columns;  // table.column:type in column order
    // Order counts in both lists, so read_schema has to sort what it reads.
    bool operator==(const Schema&) const = default;
};

// Leaves out objects whose names start with sqlite_, such as the statistics tables and automatic
// indexes, which SQLite makes itself. A failed query fails the test and leaves the schema
// incomplete.
Schema read_schema(sqlite::Pool& pool) {
    Schema schema;
    const auto objects = pool.query(
        "SELECT type, name, tbl_name, COALESCE(sql, '') AS sql FROM sqlite_master "
        "WHERE name NOT LIKE 'sqlite_%' ORDER BY type, name");
    EXPECT_TRUE(objects);
    if (!objects) return schema;
    for (const auto& row : *objects) {
        const std::string type = row.get<std::string>("type").value_or("?");
        const std::string name = row.get<std::string>("name").value_or("?");
        schema.objects.push_back(type + " " + name + " " + row.get<std::string>("tbl_name").value_or("?") + "\n" +
                                 row.get<std::string>("sql").value_or("?"));
        // Indexes, triggers and views are compared by their SQL alone; only tables add column
        // entries.
        if (type != "table") continue;
        const auto columns = pool.query("SELECT name, type FROM pragma_table_info(?1) ORDER BY cid", name);
        EXPECT_TRUE(columns);
        if (!columns) continue;
        for (const auto& column : *columns) {
            // A column x of type INTEGER in table a becomes "a.x:INTEGER".
            schema.columns.push_back(name + "." + column.get<std::string>("name").value_or("?") + ":" +
                                     column.get<std::string>("type").value_or("?"));
        }
    }
    return schema;
}

// Reduces the records to their text, so that a failed comparison with an empty list prints the
// unexpected lines.
std::vector<std::string> lines_at(const CaptureSink& sink, Level level) {
    std::vector<std::string> out;
    for (const auto& record : at_level(sink, level)) out.push_back(record.message);
    return out;
}

TEST(Migrate, FreshThenSecondStartLogsNoErrorAndKeepsSchema) {
    TempDir dir;
    auto pool = open_pool(dir.file("books.db"));
    ASSERT_TRUE(pool);
    {
        CaptureSink sink;
        storage_sqlite::migrate(*pool);
        EXPECT_EQ(lines_at(sink, Level::Error), std::vector<std::string>{});
        EXPECT_EQ(lines_at(sink, Level::Warn), std::vector<std::string>{});
    }
    const Schema first = read_schema(*pool);
    // Without this, two runs that created nothing would compare as equal schemas.
    EXPECT_FALSE(first.objects.empty());
    {
        CaptureSink sink;
        storage_sqlite::migrate(*pool);
        EXPECT_EQ(lines_at(sink, Level::Error), std::vector<std::string>{});
        EXPECT_EQ(lines_at(sink, Level::Warn), std::vector<std::string>{});
        // rfind with position 0 matches only at the start of the line, so this is a prefix test:
        // at Debug level a second start may log skipped statements and nothing else.
        for (const auto& line : lines_at(sink, Level::Debug)) EXPECT_EQ(line.rfind(skipped_marker, 0), 0u) << line;
    }
    EXPECT_EQ(read_schema(*pool), first);
}

TEST(Migrate, UpgradeFromFirstFortyMatchesFreshSchema) {
    const auto all = storage_sqlite::embedded_migrations();
    // The span's first(40) needs at least forty scripts, and with exactly forty there would be
    // nothing left to upgrade to.
    if (all.size() <= 40) GTEST_SKIP() << "fewer than 41 scripts embedded";
    TempDir dir;
    auto fresh = open_pool(dir.file("fresh.db"));
    auto upgraded = open_pool(dir.file("upgraded.db"));
    ASSERT_TRUE(fresh && upgraded);
    storage_sqlite::migrate_scripts(*fresh, all);
    storage_sqlite::migrate_scripts(*upgraded, all.first(40));
    // Made after both preparing runs, so that only the upgrade's own errors count.
    CaptureSink sink;
    storage_sqlite::migrate(*upgraded);
    EXPECT_EQ(lines_at(sink, Level::Error), std::vector<std::string>{});
    const Schema expected = read_schema(*fresh);
    const Schema actual = read_schema(*upgraded);
    // Compared list by list instead of as whole schemas, so a failure shows whether the objects or
    // the columns differ.
    EXPECT_EQ(actual.objects, expected.objects);
    EXPECT_EQ(actual.columns, expected.columns);
}

TEST(Migrate, MissingCompanyTriggerIsWarnedPerTable) {
    TempDir dir;
    auto pool = open_pool(dir.file("books.db"));
    ASSERT_TRUE(pool);
    const std::vector<std::string> tables = {"transactions", "budgets", "payout_bank_lines"};
    // Every trigger but the one of "budgets".
    for (std::string_view table : tables) {
        // "budgets" gets neither a table nor a trigger, so the warning is expected for a table
        // that is not there at all. The other two have a trigger that does nothing, which is
        // enough for the check to accept them.
        if (table == "budgets") continue;
        ASSERT_TRUE(pool->execute_script("CREATE TABLE \"" + std::string(table) +
                                         "\" (company_id TEXT);"
                                         "CREATE TRIGGER \"trg_" +
                                         std::string(table) + "_company_fk\" BEFORE INSERT ON \"" + std::string(table) +
                                         "\" BEGIN SELECT 1; END;"));
    }
    CaptureSink sink;
    storage_sqlite::check_tenant_triggers(*pool, tables);
    // The comparison covers the whole list, so a warning about either of the other tables would
    // fail the test as well.
    EXPECT_EQ(
        lines_at(sink, Level::Warn),
        std::vector<std::string>{"TENANT_TABLES integriteit: tabel 'budgets' heeft geen BEFORE INSERT-trigger. Voeg "
                                 "'em toe in een nieuwe migratie of haal 'm uit TENANT_TABLES."});
}

}  // namespace
