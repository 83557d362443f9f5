/*
 * Exercises the SQLite wrapper against real databases, in memory or in a temporary folder, and
 * pins down the errors, connection settings, row decoding and transaction endings that callers can
 * rely on. Calls give back a result holding either a value or an Error; value_of unwraps the
 * expected successes, and error() is inspected for the expected failures. A query hands over rows
 * whose columns are decoded later, by name or position, and that decoding can fail on its own,
 * hence the nested unwrapping. A Transaction works on the connection it was begun on, so
 * statements run directly on that connection belong to it too.
 */
#include "sql/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <unistd.h>
#include <filesystem>
#include <limits>
#include <string>

#include "support/memory_database.hpp"
#include "support/temp_dir.hpp"
#include "support/values.hpp"

namespace {

namespace fs = std::filesystem;
using sqlite::Blob;
using sqlite::Connection;
using sqlite::Error;
using sqlite::Transaction;

using test_support::open_memory;
using test_support::TempDir;

// Unwraps a result the test expects to have succeeded. It returns a copy, so a temporary can be
// passed in and calls can nest: the inner one yields the optional row, -> reaches into it, and the
// outer one yields the decoded column.
template <class T>
T value_of(const sqlite::Result<T>& result) {
    // EXPECT_TRUE, because ASSERT_TRUE returns without a value and would not compile in a function
    // that returns T. The streamed text is evaluated only on failure, so error() is not called on
    // a result that holds a value.
    EXPECT_TRUE(result.has_value()) << result.error().to_string();
    return *result;
}

using test_support::dec;

// ---------------------------------------------------------------------------------------------

TEST(SqliteError, DisplayFormKeepsDatabaseMessageApart) {
    // The message field keeps SQLite's bare text, so it can be compared as it is; the prefix and
    // the code are joined on in to_string() alone.
    const Error database = Error::database(1, "duplicate column name: x");
    EXPECT_EQ(database.kind, Error::Kind::Database);
    EXPECT_EQ(database.message, "duplicate column name: x");
    EXPECT_EQ(database.to_string(), "error returned from database: (code: 1) duplicate column name: x");

    const Error other = Error::other("pool timed out while waiting for an open connection");
    EXPECT_EQ(other.kind, Error::Kind::Other);
    EXPECT_EQ(other.to_string(), "pool timed out while waiting for an open connection");
}

TEST(SqliteError, ConstraintFailureCarriesExtendedCodeAndOwnMessage) {
    Connection db = open_memory();
    ASSERT_TRUE(db.execute_script("CREATE TABLE t (x INTEGER UNIQUE)"));
    ASSERT_TRUE(db.execute("INSERT INTO t (x) VALUES (?1)", 1));
    // The same value again breaks the UNIQUE column. The reported code is the extended one, which
    // tells a duplicate from other constraint failures: its low byte is the general
    // SQLITE_CONSTRAINT, shared by foreign key and NOT NULL errors.
    const auto duplicate = db.execute("INSERT INTO t (x) VALUES (?1)", 1);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().kind, Error::Kind::Database);
    EXPECT_EQ(duplicate.error().code, SQLITE_CONSTRAINT_UNIQUE);
    EXPECT_EQ(duplicate.error().message, "UNIQUE constraint failed: t.x");

    // Scripts report errors in the same form as single statements. Here SQLite gives only its
    // generic code 1, so the message is what identifies the cause.
    const auto syntax = db.execute_script("ALTER TABLE t ADD COLUMN x TEXT");
    ASSERT_FALSE(syntax);
    EXPECT_EQ(syntax.error().to_string(), "error returned from database: (code: 1) duplicate column name: x");
}

// ---------------------------------------------------------------------------------------------

TEST(SqliteConnection, FileDatabaseIsCreatedWithWalForeignKeysAndBusyTimeout) {
    // Declared before the connection, so it is destroyed after it and the database is closed
    // before its folder object goes away.
    TempDir dir;
    const std::string path = dir.file("books.db");
    ASSERT_FALSE(fs::exists(path));
    auto db = Connection::open(path);
    ASSERT_TRUE(db) << db.error().to_string();
    EXPECT_TRUE(fs::exists(path));

    // WAL needs a database file; an in-memory database cannot switch to it. That is why these
    // settings are read back from a file and not from open_memory().
    EXPECT_EQ(value_of(value_of(db->query_optional("PRAGMA journal_mode"))->get<std::string>("journal_mode")), "wal");
    EXPECT_EQ(value_of(value_of(db->query_optional("PRAGMA foreign_keys"))->get<int>("foreign_keys")), 1);
    EXPECT_EQ(value_of(value_of(db->query_optional("PRAGMA busy_timeout"))->get<int>("timeout")), 10000);
    // While this is off, rows that a REPLACE conflict removes do not fire delete triggers, so
    // turning it on would change what existing triggers do.
    EXPECT_EQ(value_of(value_of(db->query_optional("PRAGMA recursive_triggers"))->get<int>("recursive_triggers")), 0);
    // ANALYZE samples each index instead of reading every row (start-up replays it).
    EXPECT_EQ(value_of(value_of(db->query_optional("PRAGMA analysis_limit"))->get_at<int>(0)), 1000);
}

TEST(SqliteConnection, OpeningInMissingFolderIsDatabaseError) {
    TempDir dir;
    // SQLite creates a missing database file but not a missing folder, so the open fails.
    const auto db = Connection::open(dir.file("missing/books.db"));
    ASSERT_FALSE(db);
    EXPECT_EQ(db.error().kind, Error::Kind::Database);
    // The low byte of an extended result code is the primary code. Masking with 0xff accepts
    // SQLITE_CANTOPEN whichever extended variant the platform reports.
    EXPECT_EQ(db.error().code & 0xff, SQLITE_CANTOPEN);
}

TEST(SqliteConnection, ForeignKeysAreEnforced) {
    Connection db = open_memory();
    ASSERT_TRUE(db.execute_script(
        "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER NOT NULL REFERENCES parent(id));"));
    // No parent row 42 exists. SQLite checks this only on connections where foreign keys are
    // switched on, so the refusal shows that the setting is in force here. Its message, unlike the
    // one for UNIQUE, names no table or column.
    const auto orphan = db.execute("INSERT INTO child (parent_id) VALUES (?1)", 42);
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error().code, SQLITE_CONSTRAINT_FOREIGNKEY);
    EXPECT_EQ(orphan.error().message, "FOREIGN KEY constraint failed");
}

TEST(SqliteConnection, ExecuteScriptRunsEveryStatementAndStopsAtFirstError) {
    Connection db = open_memory();
    ASSERT_TRUE(db.execute_script("CREATE TABLE a (x); -- note\n INSERT INTO a VALUES (1); INSERT INTO a VALUES (2);"));
    EXPECT_EQ(value_of(db.query("SELECT x FROM a")).size(), 2u);

    // A script is not atomic. The insert of 3 stays, the second statement fails and the insert of
    // 5 is not reached, so the table goes from two rows to three. A caller that needs all or
    // nothing has to run the script inside a transaction.
    const auto failed =
        db.execute_script("INSERT INTO a VALUES (3); INSERT INTO nowhere VALUES (4); INSERT INTO a VALUES (5);");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "no such table: nowhere");
    EXPECT_EQ(value_of(db.query("SELECT x FROM a")).size(), 3u);

    // Text without any statement is a success, so an empty or comment-only script needs no special
    // handling by the caller.
    EXPECT_TRUE(db.execute_script(""));
    EXPECT_TRUE(db.execute_script("  -- only a comment\n"));
}

TEST(SqliteConnection, ExecuteReportsChangesAndRowid) {
    Connection db = open_memory();
    ASSERT_TRUE(db.execute_script("CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)"));
    EXPECT_EQ(value_of(db.execute("INSERT INTO t (v) VALUES (?1)", 10)), 1u);
    // An INTEGER PRIMARY KEY column is an alias of the rowid, so this is the id the new row was
    // given.
    EXPECT_EQ(db.last_insert_rowid(), 1);
    EXPECT_EQ(value_of(db.execute("INSERT INTO t (v) VALUES (?1)", 20)), 1u);
    EXPECT_EQ(db.last_insert_rowid(), 2);
    // The count is of rows changed: without a WHERE clause, both of them.
    EXPECT_EQ(value_of(db.execute("UPDATE t SET v = v + 1")), 2u);
    // A statement that matches nothing succeeds with 0. Callers that need to know whether the row
    // existed must look at the count, not at the error.
    EXPECT_EQ(value_of(db.execute("DELETE FROM t WHERE id = ?1", 99)), 0u);
}

TEST(SqliteConnection, MisusedParametersAreOtherErrors) {
    Connection db = open_memory();
    ASSERT_TRUE(db.execute_script("CREATE TABLE t (a, b)"));
    struct Case {
        const char* name;
        sqlite::Result<std::size_t> result;
    };
    // The statements run while the array is being built, from top to bottom, and the loop
    // afterwards only inspects the outcomes. The last value, 2^64 - 1, does not fit SQLite's
    // signed 64-bit integer and is refused instead of wrapping to -1.
    Case cases[] = {
        {"too few", db.execute("INSERT INTO t VALUES (?1, ?2)", 1)},
        {"too many", db.execute("INSERT INTO t VALUES (?1, ?2)", 1, 2, 3)},
        {"two statements", db.execute("INSERT INTO t VALUES (?1, 0); DELETE FROM t", 1)},
        {"unsigned overflow", db.execute("INSERT INTO t VALUES (?1, 0)", std::numeric_limits<std::uint64_t>::max())},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.result) << c.name;
        EXPECT_EQ(c.result.error().kind, Error::Kind::Other) << c.name;
    }
    // Nothing was written, so the misuse is caught before the statement runs. In the two-statement
    // case even the valid first insert has no effect.
    EXPECT_TRUE(value_of(db.query("SELECT * FROM t")).empty());
    // A trailing comment is not a second statement.
    EXPECT_TRUE(db.execute("INSERT INTO t VALUES (?1, ?2); -- done", 1, 2));
}

TEST(SqliteConnection, CachedStatementIsReusableAfterFailureAndEviction) {
    Connection db = open_memory();
    ASSERT_TRUE(db.execute_script("CREATE TABLE t (x INTEGER UNIQUE)"));
    const std::string insert = "INSERT INTO t (x) VALUES (?1)";
    ASSERT_TRUE(db.execute(insert, 1));
    // The failed step must leave the cached statement reset; otherwise the next insert, which has
    // the same text, could not bind its new value.
    ASSERT_FALSE(db.execute(insert, 1));
    ASSERT_TRUE(db.execute(insert, 2));
    // More distinct texts than the cache holds; the first text is evicted and prepared again.
    for (int i = 0; i < 300; ++i) {
        // The number is pasted into the text on purpose: each i makes a different statement and so
        // takes its own cache entry. A bound parameter would reuse a single one.
        const auto row = db.query_optional("SELECT " + std::to_string(i) + " AS n");
        ASSERT_EQ(value_of(value_of(row)->get<int>("n")), i);
    }
    ASSERT_TRUE(db.execute(insert, 3));
    // The rows are 1, 2 and 3. The rejected duplicate added nothing, and the insert still worked
    // after its statement had been pushed out.
    EXPECT_EQ(value_of(value_of(db.query_optional("SELECT COUNT(*) AS n FROM t"))->get<int>("n")), 3);
}

// A request's statements, transaction control included, are prepared once per connection.
TEST(SqliteConnection, RepeatedStatementsComeFromTheCache) {
    Connection db = open_memory();
    ASSERT_TRUE(db.execute_script("CREATE TABLE t (x INTEGER)"));
    // One round runs six statements: begin immediate, insert, count, commit, plain begin and
    // rollback. x is bound and not pasted in, so the texts stay the same from round to round. An
    // ASSERT in here leaves only the lambda, which must therefore return void.
    auto one_request = [&](int x) {
        auto tx = Transaction::begin_immediate(db);
        ASSERT_TRUE(tx) << tx.error().to_string();
        ASSERT_TRUE(tx->connection().execute("INSERT INTO t (x) VALUES (?1)", x));
        ASSERT_TRUE(tx->connection().query_optional("SELECT COUNT(*) FROM t WHERE x = ?1", x));
        ASSERT_TRUE(tx->commit());
        auto rolled = Transaction::begin(db);
        ASSERT_TRUE(rolled);
        ASSERT_TRUE(rolled->rollback());
    };
    // The first round fills the cache; the counts taken after it are the baseline for the later
    // rounds.
    one_request(1);
    const sqlite::StatementCacheCounts first = db.statement_cache_counts();
    for (int x = 2; x <= 10; ++x) one_request(x);
    const sqlite::StatementCacheCounts later = db.statement_cache_counts();
    EXPECT_EQ(later.prepared, first.prepared);
    // Rounds 2 to 10 are nine rounds of six statements, so 54 hits, with no new preparation. A
    // statement added to the round changes the factor 6.
    EXPECT_EQ(later.hits - first.hits, 9U * 6U);
}

TEST(SqliteConnection, CachedStatementsLetGoOfTheirBoundValues) {
    // A cached statement that kept its last values held a copy of a client's text (a login's
    // 2 MiB user name) per statement and pooled connection until it ran again.
    Connection db = open_memory();
    ASSERT_TRUE(db.execute_script("CREATE TABLE t (x TEXT)"));
    const std::string big(200'000, 'u');
    EXPECT_FALSE(value_of(db.query_optional("SELECT x FROM t WHERE x = ?1", big)).has_value());
    EXPECT_EQ(value_of(db.execute("INSERT INTO t VALUES (?1)", big)), 1u);
    int cached = 0;
    // Passing null gives the connection's first prepared statement, and passing a statement gives
    // the one after it. The walk thus visits the statements the cache still holds after both calls
    // have returned.
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(db.handle(), nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(db.handle(), stmt)) {
        ++cached;
        // The expanded text shows the values bound at this moment, with NULL for parameters that
        // have none. A value left behind would therefore show up as a run of u. The string belongs
        // to the caller and must be released with sqlite3_free.
        char* expanded = sqlite3_expanded_sql(stmt);
        ASSERT_NE(expanded, nullptr);
        EXPECT_EQ(std::string_view(expanded).find("uuuu"), std::string_view::npos) << sqlite3_sql(stmt);
        sqlite3_free(expanded);
    }
    // Without this check the loop would also pass on an empty cache. The SELECT and the INSERT
    // must both still be there.
    EXPECT_GE(cached, 2);
}

TEST(SqliteConnection, QueryOptionalGivesFirstRowOrNone) {
    Connection db = open_memory();
    ASSERT_TRUE(db.execute_script("CREATE TABLE t (x); INSERT INTO t VALUES (1), (2), (3);"));
    // No matching row is a success holding an empty optional, so callers test twice: first for an
    // error, then for a row.
    EXPECT_FALSE(value_of(db.query_optional("SELECT x FROM t WHERE x > ?1", 5)).has_value());
    const auto first = value_of(db.query_optional("SELECT x FROM t ORDER BY x DESC"));
    ASSERT_TRUE(first);
    EXPECT_EQ(value_of(first->get<std::int64_t>("x")), 3);
    // The statement left after one row must not keep the table locked for writers.
    EXPECT_TRUE(db.execute("DELETE FROM t"));
}

TEST(SqliteConnection, RuntimeValueListsBindInOrder) {
    Connection db = open_memory();
    ASSERT_TRUE(db.execute_script("CREATE TABLE t (a, b, c)"));
    // The list position decides the parameter: the first element goes to ?1, the second to ?2 and
    // the third to ?3. A nullptr is stored as NULL.
    const std::vector<sqlite::Value> params = {std::int64_t{7}, std::string("seven"), nullptr};
    EXPECT_EQ(value_of(db.execute_values("INSERT INTO t VALUES (?1, ?2, ?3)", params)), 1u);
    const auto rows =
        value_of(db.query_values("SELECT a, b, c FROM t WHERE a = ?1", std::vector<sqlite::Value>{std::int64_t{7}}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(value_of(rows[0].get<std::string>("b")), "seven");
    EXPECT_FALSE(value_of(rows[0].get<std::optional<int>>("c")));
    // SQLite itself would treat unbound parameters as NULL and insert the row. The wrapper
    // compares the number of values with the number of parameters and fails instead.
    EXPECT_FALSE(db.execute_values("INSERT INTO t VALUES (?1, ?2, ?3)", std::vector<sqlite::Value>{}));
}

// ---------------------------------------------------------------------------------------------
// Binding and decoding

TEST(SqliteRow, ParametersRoundTrip) {
    Connection db = open_memory();
    ASSERT_TRUE(db.execute_script("CREATE TABLE v (i INTEGER, r REAL, s TEXT, b BLOB, d TEXT, n TEXT, o INTEGER)"));
    // Zero bytes at the start and the end show that the length is carried along and not found by
    // looking for a terminator.
    const Blob bytes = {0x00, 0xff, 0x10, 0x00};
    // The explicit length keeps what follows the NUL: a, NUL, b and the two UTF-8 bytes of one
    // accented letter make 5 bytes.
    const std::string text_with_nul("a\0b\xc3\xa9", 5);
    const auto date = *core::Date::from_ymd(2024, 2, 29);
    ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           std::numeric_limits<std::int64_t>::min(), 0.1, text_with_nul, bytes, dec("121.00"), nullptr,
                           std::optional<int>{}));
    ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                           std::numeric_limits<std::int64_t>::max(), -2.5f, std::string_view("view"), Blob{}, date,
                           "literal", std::optional<int>{5}));
    ASSERT_TRUE(db.execute("INSERT INTO v VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)", true, 3, std::string(), Blob{1},
                           dec("-0.000001"), std::optional<std::string>{"x"}, false));

    // Rowid order is insertion order here, so rows[0] to rows[2] line up with the three inserts
    // above.
    const auto rows = value_of(db.query("SELECT * FROM v ORDER BY rowid"));
    ASSERT_EQ(rows.size(), 3u);

    EXPECT_EQ(value_of(rows[0].get<std::int64_t>("i")), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(value_of(rows[0].get<double>("r")), 0.1);
    EXPECT_EQ(value_of(rows[0].get<std::string>("s")), text_with_nul);
    EXPECT_EQ(value_of(rows[0].get<Blob>("b")), bytes);
    EXPECT_EQ(value_of(rows[0].get<std::string>("d")), "121.00");  // stored as its text, scale kept
    EXPECT_EQ(value_of(rows[0].get<core::Decimal>("d")).to_string(), "121.00");
    EXPECT_FALSE(value_of(rows[0].get<std::optional<std::string>>("n")).has_value());
    // Position 5 is column n, counting from 0. at() gives the stored value undecoded, where NULL
    // is the nullptr alternative.
    EXPECT_TRUE(std::holds_alternative<std::nullptr_t>(rows[0].at(5)));
    EXPECT_FALSE(value_of(rows[0].get<std::optional<int>>("o")).has_value());

    EXPECT_EQ(value_of(rows[1].get<std::int64_t>("i")), std::numeric_limits<std::int64_t>::max());
    // -2.5 has an exact binary form, so the float widens to the same double and plain equality
    // holds.
    EXPECT_EQ(value_of(rows[1].get<double>("r")), -2.5);
    EXPECT_EQ(value_of(rows[1].get<std::string>("s")), "view");
    // An empty blob stays a blob, not NULL.
    EXPECT_TRUE(std::holds_alternative<Blob>(rows[1].at(3)));
    EXPECT_EQ(value_of(rows[1].get<std::optional<Blob>>("b")), Blob{});
    EXPECT_EQ(value_of(rows[1].get<std::string>("d")), "2024-02-29");
    EXPECT_EQ(value_of(rows[1].get<core::Date>("d")), date);
    EXPECT_EQ(value_of(rows[1].get<std::string>("n")), "literal");
    EXPECT_EQ(value_of(rows[1].get<std::optional<int>>("o")), 5);

    // SQLite has no boolean type: true was stored as the integer 1, and the same cell reads back
    // either as a bool or as a number.
    EXPECT_EQ(value_of(rows[2].get<bool>("i")), true);
    EXPECT_EQ(value_of(rows[2].get<std::int64_t>("i")), 1);
    EXPECT_EQ(value_of(rows[2].get<double>("r")), 3.0);  // REAL affinity
    EXPECT_EQ(value_of(rows[2].get<std::string>("s")), "");
    EXPECT_EQ(value_of(rows[2].get<core::Decimal>("d")).to_string(), "-0.000001");
    EXPECT_EQ(value_of(rows[2].get<std::optional<std::string>>("n")), "x");
    EXPECT_EQ(value_of(rows[2].get<bool>("o")), false);
}

TEST(SqliteRow, DecimalFromNumericValues) {
    Connection db = open_memory();
    // Covers the three storage classes a decimal can be read from: an integer, a real and text.
    // Only text keeps the written scale, so 0.10 does not shrink to 0.1.
    const auto row = value_of(db.query_optional("SELECT 42 AS i, 12.5 AS r, ?1 AS t", dec("0.10")));
    ASSERT_TRUE(row);
    EXPECT_EQ(value_of(row->get<core::Decimal>("i")), core::Decimal::from_integer(42));
    EXPECT_EQ(value_of(row->get<core::Decimal>("r")), dec("12.5"));
    EXPECT_EQ(value_of(row->get<core::Decimal>("t")).to_string(), "0.10");
}

TEST(SqliteRow, DecodeFailuresAreOtherErrorsNeverDefaults) {
    Connection db = open_memory();
    // Decoding happens at each get and not in the query, so a single row can carry all the bad
    // values, and a failed get leaves the row usable for the next.
    const auto row = value_of(db.query_optional(
        "SELECT 'abc' AS amount, '' AS empty_amount, NULL AS null_value, 3000000000 AS big, 'x' AS word, "
        "'2024-13-01' AS bad_date, 1.5 AS half, X'00' AS bytes"));
    ASSERT_TRUE(row);
    struct Case {
        const char* name;
        sqlite::Result<void> outcome;
    };
    // Throws the decoded value away and keeps only success or the error, so results of different
    // types fit into one array.
    const auto drop = [](auto result) -> sqlite::Result<void> {
        if (!result) return std::unexpected(result.error());
        return {};
    };
    // An optional target makes NULL acceptable, not bad text: 'abc' read as an optional decimal is
    // still an error. The integer 3000000000 fits 64 bits but exceeds the int limit of 2147483647,
    // so it is refused and not truncated.
    const Case cases[] = {
        {"text that is no decimal", drop(row->get<core::Decimal>("amount"))},
        {"empty text as decimal", drop(row->get<core::Decimal>("empty_amount"))},
        {"optional decimal of bad text", drop(row->get<std::optional<core::Decimal>>("amount"))},
        {"NULL as decimal", drop(row->get<core::Decimal>("null_value"))},
        {"NULL as text", drop(row->get<std::string>("null_value"))},
        {"NULL as integer", drop(row->get<std::int64_t>("null_value"))},
        {"too big for int", drop(row->get<int>("big"))},
        {"text as integer", drop(row->get<std::int64_t>("word"))},
        {"fraction as integer", drop(row->get<std::int64_t>("half"))},
        {"text as real", drop(row->get<double>("word"))},
        {"impossible date", drop(row->get<core::Date>("bad_date"))},
        {"blob as text", drop(row->get<std::string>("bytes"))},
        {"missing column", drop(row->get<std::string>("absent"))},
        {"column names are case-sensitive", drop(row->get<std::string>("Word"))},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.outcome) << c.name;
        EXPECT_EQ(c.outcome.error().kind, Error::Kind::Other) << c.name;
    }
    // Finding the text at position 0 means the message starts with it; what follows the column
    // name is left open.
    EXPECT_EQ(
        row->get<core::Decimal>("amount").error().to_string().find("error occurred while decoding column \"amount\""),
        0u);
    EXPECT_EQ(row->get<std::string>("absent").error().to_string(), "no column found for name: absent");
}

TEST(SqliteRow, ColumnsByNameFirstMatchAndByPosition) {
    Connection db = open_memory();
    const auto row = value_of(db.query_optional("SELECT 1 AS a, 2 AS a, 'x' AS B"));
    ASSERT_TRUE(row);
    ASSERT_EQ(row->size(), 3u);
    EXPECT_EQ(row->column_name(0), "a");
    EXPECT_EQ(row->column_name(2), "B");
    // With two columns named a, the name reaches the first, and the second can be read only by
    // position.
    EXPECT_EQ(value_of(row->get<int>("a")), 1);
    EXPECT_EQ(value_of(row->get_at<int>(1)), 2);
    EXPECT_EQ(value_of(row->get_at<std::string>(2)), "x");
    // Three columns have positions 0 to 2, so 3 is past the end and comes back as an error.
    EXPECT_FALSE(row->get_at<int>(3));
    EXPECT_EQ(std::get<std::string>(row->at(2)), "x");
}

// ---------------------------------------------------------------------------------------------
// Transactions

TEST(SqliteTransaction, RollsBackOnScopeExitAndKeepsCommitted) {
    Connection db = open_memory();
    ASSERT_TRUE(db.execute_script("CREATE TABLE t (x)"));
    {
        // Leaves the scope without a commit, so the destructor has to roll back. An early return
        // in real code takes the same path.
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(tx->connection().execute("INSERT INTO t VALUES (?1)", 1));
        EXPECT_TRUE(db.in_transaction());
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_TRUE(value_of(db.query("SELECT x FROM t")).empty());

    {
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx);
        // Written through db and not through the transaction, yet part of it, because both use the
        // same connection.
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1)", 2));
        ASSERT_TRUE(tx->commit());
        EXPECT_FALSE(tx->commit());  // already finished
        EXPECT_FALSE(tx->rollback());
    }
    {
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx);
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (?1)", 3));
        ASSERT_TRUE(tx->rollback());
    }
    const auto rows = value_of(db.query("SELECT x FROM t"));
    // Row 1 went with the scope exit and row 3 with the explicit rollback, so only the committed 2
    // is left.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(value_of(rows[0].get<int>("x")), 2);
}

TEST(SqliteTransaction, MovedTransactionRollsBackOnce) {
    Connection db = open_memory();
    ASSERT_TRUE(db.execute_script("CREATE TABLE t (x)"));
    {
        auto tx = Transaction::begin(db);
        ASSERT_TRUE(tx);
        // Both objects end at the closing brace, moved first. It now owns the open transaction and
        // rolls it back; the moved-from one must then do nothing.
        Transaction moved = std::move(*tx);
        ASSERT_TRUE(db.execute("INSERT INTO t VALUES (1)"));
    }
    EXPECT_FALSE(db.in_transaction());
    EXPECT_TRUE(value_of(db.query("SELECT x FROM t")).empty());
}

TEST(SqliteTransaction, FailedCommitLeavesNoOpenTransaction) {
    Connection db = open_memory();
    ASSERT_TRUE(db.execute_script(
        "CREATE TABLE parent (id INTEGER PRIMARY KEY);"
        "CREATE TABLE child (parent_id INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);"));
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    // The foreign key is deferred, so the missing parent 9 goes unnoticed here and is checked only
    // at commit.
    ASSERT_TRUE(db.execute("INSERT INTO child VALUES (?1)", 9));
    const auto committed = tx->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().code, SQLITE_CONSTRAINT_FOREIGNKEY);
    // SQLite keeps the transaction open when a deferred foreign key makes COMMIT fail, so commit()
    // must roll back itself. tx is still in scope, so its destructor cannot have done it.
    // Otherwise the next begin on this connection would fail.
    EXPECT_FALSE(db.in_transaction());
    EXPECT_TRUE(value_of(db.query("SELECT * FROM child")).empty());
}

TEST(SqliteTransaction, ImmediateTakesTheWriteLockAtOnce) {
    TempDir dir;
    const std::string path = dir.file("locks.db");
    auto first = Connection::open(path);
    auto second = Connection::open(path);
    ASSERT_TRUE(first && second);
    ASSERT_TRUE(first->execute_script("CREATE TABLE t (x)"));
    sqlite3_busy_timeout(second->handle(), 0);  // fail at once instead of waiting 10 s

    {
        auto deferred = Transaction::begin(*first);
        ASSERT_TRUE(deferred);
        // A deferred transaction holds no lock until it writes.
        auto other = Transaction::begin_immediate(*second);
        ASSERT_TRUE(other) << other.error().to_string();
        ASSERT_TRUE(other->rollback());
    }
    auto immediate = Transaction::begin_immediate(*first);
    ASSERT_TRUE(immediate);
    // WAL allows one writer at a time, and first took that place at its begin, before writing
    // anything. The conflict therefore shows up here and not halfway through the second
    // connection's work.
    const auto blocked = Transaction::begin_immediate(*second);
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code & 0xff, SQLITE_BUSY);
    EXPECT_EQ(blocked.error().message, "database is locked");
    // Readers still see the last committed state under WAL.
    EXPECT_TRUE(second->query("SELECT x FROM t"));
    ASSERT_TRUE(immediate->commit());
    // The commit has freed the write lock. The transaction begun here is a temporary, so it is
    // rolled back at the end of this statement.
    EXPECT_TRUE(Transaction::begin_immediate(*second));
}

}  // namespace
