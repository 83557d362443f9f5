/*
 * Checks that plain indexes can be dropped before a bulk write and rebuilt in the same transaction
 * without leaving a trace. Each test fills an in-memory database, begins an immediate transaction
 * and calls set_aside_indexes for one table. Except where rollback is tested, the list that comes
 * back then goes to rebuild_indexes before the commit, so it has to be kept until then. Between
 * them the tests compare definitions, planner figures, a query plan and connection settings, read
 * as strings before and after.
 */
#include "sql/bulk_indexes.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/memory_database.hpp"

namespace {

using sqlite::Connection;
using sqlite::Transaction;
using test_support::open_memory;

// ASSERT_TRUE returns only from this helper, so after a failing script the test is marked as
// failed but its caller carries on. The macro also needs the void return type.
void run(Connection& connection, std::string_view sql) {
    auto done = connection.execute_script(sql);
    ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
}

// Every line of a query's rows, columns joined by '|'.
std::vector<std::string> rows_of(Connection& connection, std::string_view sql) {
    std::vector<std::string> out;
    auto rows = connection.query(sql);
    // EXPECT rather than ASSERT, because the function returns a value. A failed query is recorded
    // and gives an empty list.
    EXPECT_TRUE(rows) << rows.error().to_string();
    if (!rows) return out;
    for (const auto& row : *rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            auto text = row.get_at<std::optional<std::string>>(i);
            // An SQL NULL and a column that cannot be read both print as NULL, so a table's row
            // without an index reads like lines|NULL|300.
            line += (i ? "|" : "") + (text && *text ? **text : std::string("NULL"));
        }
        out.push_back(std::move(line));
    }
    return out;
}

// A table with each kind of index: the primary key's, a plain one, a partial one, a unique one,
// and a second table's, with the planner's figures from ANALYZE.
void make_books(Connection& connection) {
    // The 300 rows give figures that can be worked out by hand. Accounts cycle through A0 to A6,
    // so A3 has 43 rows (3, 10, up to 297), and ref is set on every third row, 100 in all. The 200
    // NULL refs do not clash in the unique index, since SQLite treats NULLs as distinct. ANALYZE
    // has to come last because its figures describe the rows present when it runs.
    run(connection,
        "CREATE TABLE lines (company TEXT NOT NULL, nr INTEGER NOT NULL, account TEXT NOT NULL, ref TEXT, "
        "  PRIMARY KEY (company, nr));"
        "CREATE INDEX lines_account ON lines (company, account);"
        "CREATE INDEX lines_ref ON lines (company, ref) WHERE ref IS NOT NULL;"
        "CREATE UNIQUE INDEX lines_ref_unique ON lines (ref);"
        "CREATE TABLE other (a TEXT); CREATE INDEX other_a ON other (a);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
        "  INSERT INTO lines SELECT 'c', i, 'A' || (i % 7), CASE WHEN i % 3 = 0 THEN 'R' || i END FROM n;"
        "INSERT INTO other VALUES ('x'), ('y');"
        "ANALYZE;");
}

// Sorting by name makes the comparison independent of the order in which indexes are created
// again. The sql column holds the whole statement, so a partial index that lost its WHERE would
// show up.
constexpr std::string_view schema = "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY name";
constexpr std::string_view figures = "SELECT tbl, idx, stat FROM sqlite_stat1 ORDER BY tbl, idx";
// All 300 rows share company 'c', so the primary key narrows nothing here, while lines_account
// gets down to 43 rows.
constexpr std::string_view plan = "EXPLAIN QUERY PLAN SELECT nr FROM lines WHERE company = 'c' AND account = 'A3'";

TEST(BulkIndexes, OnlyPlainIndexesAreSetAsideAndComeBackAsTheyWere) {
    Connection connection = open_memory();
    make_books(connection);
    const auto schema_before = rows_of(connection, schema);
    const auto figures_before = rows_of(connection, figures);
    const auto plan_before = rows_of(connection, plan);
    // The later plan comparison means something only if the query used lines_account to begin
    // with.
    ASSERT_NE(plan_before.front().find("lines_account"), std::string::npos) << plan_before.front();

    auto tx = Transaction::begin_immediate(connection);
    ASSERT_TRUE(tx) << tx.error().to_string();
    auto aside = sqlite::set_aside_indexes(connection, "lines");
    ASSERT_TRUE(aside) << aside.error().to_string();
    std::vector<std::string> names;
    // The figures read as entries, then average rows per leading column or columns: 300 entries,
    // 300 per company, and 300 / 7 rounded up to 43 per company and account. The partial index
    // counts just its 100 rows with a ref.
    for (const auto& index : *aside) names.push_back(index.name + "|" + index.stat.value_or("-"));
    // The primary key's index and the unique one stay: leaving them off would let duplicates in.
    EXPECT_EQ(names, (std::vector<std::string>{"lines_account|300 300 43", "lines_ref|100 100 1"}));
    // The indexes are really gone from the schema at this point, so the insert below does not
    // maintain them.
    EXPECT_EQ(rows_of(connection, "SELECT name FROM sqlite_schema WHERE type = 'index' ORDER BY name"),
              (std::vector<std::string>{"lines_ref_unique", "other_a", "sqlite_autoindex_lines_1"}));

    // Rows written meanwhile are in the rebuilt indexes.
    run(connection, "INSERT INTO lines VALUES ('c', 301, 'A3', 'R301'), ('d', 1, 'A3', NULL)");
    // Rebuilding before the commit makes the drop and the new indexes take effect together.
    auto rebuilt = sqlite::rebuild_indexes(connection, *aside);
    ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
    ASSERT_TRUE(tx->commit());

    EXPECT_EQ(rows_of(connection, schema), schema_before);
    // The saved figures are put back, not measured again: the table now has 302 rows, yet
    // lines_account still has to say 300 300 43.
    EXPECT_EQ(rows_of(connection, figures), figures_before);
    EXPECT_EQ(rows_of(connection, plan), plan_before);
    EXPECT_EQ(rows_of(connection, "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
    // INDEXED BY makes SQLite use this index or fail, so the count comes from the rebuilt entries:
    // 43 rows plus number 301. The new row of company 'd' is not counted.
    EXPECT_EQ(rows_of(connection,
                      "SELECT COUNT(*) FROM lines INDEXED BY lines_account WHERE company = 'c' AND "
                      "account = 'A3'"),
              (std::vector<std::string>{"44"}));
}

TEST(BulkIndexes, ARollbackBringsTheIndexesBack) {
    Connection connection = open_memory();
    make_books(connection);
    const auto schema_before = rows_of(connection, schema);
    const auto figures_before = rows_of(connection, figures);
    {
        // Nothing is rebuilt in this block. tx goes out of scope without a commit, and that alone
        // has to bring back the indexes and their figures, which SQLite stores in the database and
        // so rolls back like other data.
        auto tx = Transaction::begin_immediate(connection);
        ASSERT_TRUE(tx) << tx.error().to_string();
        auto aside = sqlite::set_aside_indexes(connection, "lines");
        ASSERT_TRUE(aside) << aside.error().to_string();
        // These are lines_account and lines_ref. Without this check the test would also pass if
        // nothing had been dropped.
        ASSERT_EQ(aside->size(), 2u);
        run(connection, "INSERT INTO lines VALUES ('c', 301, 'A3', NULL)");
    }
    EXPECT_EQ(rows_of(connection, schema), schema_before);
    EXPECT_EQ(rows_of(connection, figures), figures_before);
    EXPECT_EQ(rows_of(connection, "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
}

TEST(BulkIndexes, ADatabaseWithoutPlannerFiguresGetsNone) {
    Connection connection = open_memory();
    // ANALYZE has not run, so there is no sqlite_stat1 table to take figures from.
    run(connection, "CREATE TABLE t (a TEXT, b TEXT); CREATE INDEX t_a ON t (a); INSERT INTO t VALUES ('1', '2');");
    auto tx = Transaction::begin_immediate(connection);
    ASSERT_TRUE(tx) << tx.error().to_string();
    auto aside = sqlite::set_aside_indexes(connection, "t");
    ASSERT_TRUE(aside) << aside.error().to_string();
    ASSERT_EQ(aside->size(), 1u);
    EXPECT_FALSE(aside->front().stat);
    ASSERT_TRUE(sqlite::rebuild_indexes(connection, *aside));
    ASSERT_TRUE(tx->commit());
    // A rebuild that wrote figures regardless would have added sqlite_stat1 to this list.
    EXPECT_EQ(rows_of(connection, "SELECT name FROM sqlite_schema WHERE type = 'table' ORDER BY name"),
              (std::vector<std::string>{"t"}));
    EXPECT_EQ(rows_of(connection, "SELECT name FROM sqlite_schema WHERE type = 'index'"),
              (std::vector<std::string>{"t_a"}));
}

// The settings the builds change for their sort, as the connection reads them.
std::vector<std::string> sort_settings(Connection& connection) {
    std::vector<std::string> out;
    for (const char* name : {"temp_store", "cache_spill", "cache_size", "threads"}) {
        const auto value = rows_of(connection, std::string("PRAGMA ") + name);
        out.push_back(std::string(name) + "=" + (value.empty() ? "?" : value.front()));
    }
    return out;
}

TEST(BulkIndexes, TheBuildsLeaveTheConnectionsSettingsAsTheyFoundThem) {
    // SQLite's own settings, an import's (large cache, temporary storage in memory), a threshold
    // of its own above the cache, spilling turned off, and threads already asked for.
    const char* cases[] = {
        "",
        "PRAGMA cache_size = -262144; PRAGMA temp_store = MEMORY;",
        "PRAGMA cache_size = 100; PRAGMA cache_spill = 5000; PRAGMA temp_store = FILE;",
        "PRAGMA cache_spill = 0; PRAGMA threads = 2;",
    };
    // Each case gets its own connection, so settings from one cannot carry over into the next. A
    // negative cache_size is in KiB: -262144 stands for 256 MiB.
    for (const char* setup : cases) {
        Connection connection = open_memory();
        make_books(connection);
        run(connection, setup);
        const auto before = sort_settings(connection);
        auto tx = Transaction::begin_immediate(connection);
        ASSERT_TRUE(tx) << tx.error().to_string();
        auto aside = sqlite::set_aside_indexes(connection, "lines");
        ASSERT_TRUE(aside) << aside.error().to_string();
        auto rebuilt = sqlite::rebuild_indexes(connection, *aside);
        ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
        // Checked before the commit as well as after it, so settings that came back only when the
        // transaction ended would fail here.
        EXPECT_EQ(sort_settings(connection), before) << setup;
        ASSERT_TRUE(tx->commit());
        EXPECT_EQ(sort_settings(connection), before) << setup;
        EXPECT_EQ(rows_of(connection, "PRAGMA integrity_check"), (std::vector<std::string>{"ok"})) << setup;
    }
}

TEST(BulkIndexes, ATemporaryDatabaseInUseLeavesTheSortAsItIs) {
    // Temporary storage cannot change while the transaction uses the temporary database: the
    // indexes are built all the same, with the settings the connection has.
    Connection connection = open_memory();
    make_books(connection);
    run(connection, "PRAGMA temp_store = MEMORY");
    const auto before = sort_settings(connection);
    auto tx = Transaction::begin_immediate(connection);
    ASSERT_TRUE(tx) << tx.error().to_string();
    // The temporary table has to be created after the transaction begins and before the rebuild,
    // or the temporary database would not be in use when the indexes are sorted.
    run(connection, "CREATE TEMP TABLE scratch (a); INSERT INTO scratch VALUES (1);");
    auto aside = sqlite::set_aside_indexes(connection, "lines");
    ASSERT_TRUE(aside) << aside.error().to_string();
    auto rebuilt = sqlite::rebuild_indexes(connection, *aside);
    ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
    EXPECT_EQ(sort_settings(connection), before);
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(rows_of(connection, "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
    EXPECT_EQ(rows_of(connection, "SELECT COUNT(*) FROM lines INDEXED BY lines_account WHERE company = 'c'"),
              (std::vector<std::string>{"300"}));
}

TEST(BulkIndexes, AnIndexLargerThanOneSortRunIsWholeAndInOrder) {
    // Enough keys for the sort to go in several runs merged by the worker threads.
    Connection connection = open_memory();
    // 7919 and 200003 have no common factor, so the 200000 keys are all different, and they arrive
    // out of order: row 25 gets account-00197975 and row 26 wraps round to account-00005891. The
    // sort therefore has real work to do.
    run(connection,
        "CREATE TABLE big (company TEXT NOT NULL, account TEXT NOT NULL);"
        "CREATE INDEX big_account ON big (company, account);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000) "
        "  INSERT INTO big SELECT 'company', printf('account-%08d', (i * 7919) % 200003) FROM n;");
    auto tx = Transaction::begin_immediate(connection);
    ASSERT_TRUE(tx) << tx.error().to_string();
    auto aside = sqlite::set_aside_indexes(connection, "big");
    ASSERT_TRUE(aside) << aside.error().to_string();
    ASSERT_EQ(aside->size(), 1u);
    auto rebuilt = sqlite::rebuild_indexes(connection, *aside);
    ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
    ASSERT_TRUE(tx->commit());
    EXPECT_EQ(rows_of(connection, "PRAGMA integrity_check"), (std::vector<std::string>{"ok"}));
    // The check above compares the index with the table entry by entry and its keys in order.
    EXPECT_EQ(rows_of(connection, "SELECT COUNT(*) FROM big INDEXED BY big_account WHERE company = 'company'"),
              (std::vector<std::string>{"200000"}));
}

}  // namespace
