// The one place that builds statements from table names: it runs them only on declared tables
// (whole-database scans: on tables of the schema), with every name quoted, and copies, deletes,
// counts and dumps exactly one company's rows.

#include "sql/table_rows.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

namespace rows = storage_sqlite::table_rows;
using storage_sqlite::TableRows;

// A database with a few tables of its own, declared for the test and taken back afterwards.
class TableRowsTest : public ::testing::Test {
protected:
    // Each test starts from a new database file with the same rows. The table undeclared and the
    // view book_view exist in the schema but are kept off the declared list, so tests can tell the
    // two apart.
    void SetUp() override {
        auto opened = sqlite::Pool::open(folder_.file("rows.db"));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty pool_.
        ASSERT_TRUE(opened) << opened.error().to_string();
        pool_ = *opened;
        // The tests count on these rows: books has two for alpha and one each for beta and gamma.
        // Doubled quotes stand for one, so the second table is named odd "name and the third book
        // it's, which breaks any statement that pastes names or values unquoted.
        run("CREATE TABLE books (id INTEGER PRIMARY KEY, company_id TEXT, name TEXT, note BLOB);"
            "CREATE TABLE \"odd \"\"name\" (company_id TEXT, a);"
            "CREATE TABLE empty (a);"
            "CREATE TABLE settings (company_id TEXT, key TEXT, value TEXT);"
            "CREATE TABLE undeclared (company_id TEXT);"
            "CREATE VIEW book_view AS SELECT * FROM books;"
            "INSERT INTO books (company_id, name) VALUES ('alpha', 'one'), ('beta', 'two'), ('alpha', 'it''s'),"
            " ('gamma', 'three');"
            "INSERT INTO \"odd \"\"name\" VALUES ('alpha', 1), ('alpha', 2), ('beta', 3);"
            "INSERT INTO settings VALUES ('alpha', 'theme', 'dark'), ('alpha', 'smtp_password', 'secret'),"
            " ('beta', 'theme', 'light');"
            "INSERT INTO undeclared VALUES ('alpha');");
        // Names are given here as they are, with a single quote character in odd "name; quoting is
        // the job of the code that builds the statements. The order matters, since
        // company_row_tables() returns it.
        rows::use_declared_tables({{"test", "books", TableRows::company},
                                   {"test", "odd \"name", TableRows::company_loose},
                                   {"test", "empty", TableRows::shared},
                                   {"test", "settings", TableRows::company}});
    }
    // The declared list is not part of the fixture and would outlive it, so it is emptied for the
    // next test in the same process.
    void TearDown() override { rows::use_declared_tables({}); }

    void run(std::string_view script) {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection) << connection.error().to_string();
        auto done = (*connection)->execute_script(script);
        ASSERT_TRUE(done) << done.error().to_string();
    }

    // The result is checked for an error first and then for a row. A failure gives -1, which
    // COUNT(*) cannot return, so the caller's comparison fails as well.
    std::int64_t count(std::string_view sql) {
        auto row = pool_->query_optional(sql);
        EXPECT_TRUE(row && *row) << sql;
        return row && *row ? (*row)->get_at<std::int64_t>(0).value_or(-1) : -1;
    }

    // Members are destroyed in reverse order, so pool_ lets go of the database before the folder
    // object is destroyed. Keep folder_ above pool_.
    test_support::TempDir folder_{"table_rows"};
    std::shared_ptr<sqlite::Pool> pool_;
};

TEST_F(TableRowsTest, ANameNoModuleDeclaredReachesNoStatement) {
    // A name the schema holds but nobody declared, and a name that would be SQL if it were pasted.
    for (const std::string_view name : {"undeclared", "books; DROP TABLE books", "BOOKS", ""}) {
        const std::string refusal = "no module declares the table '" + std::string(name) + "'";
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        const std::vector<std::string> columns{"company_id"};
        // Takes any result type, since the functions below return different ones. The kind and the
        // exact message must both match: an error from SQLite, such as a missing table, does not
        // count, because it would mean the name had reached a statement.
        const auto refused = [&](const auto& result) {
            return !result && result.error().kind == sqlite::Error::Kind::Other && result.error().message == refusal;
        };
        EXPECT_TRUE(refused(rows::count_statement(name))) << name;
        EXPECT_TRUE(refused(rows::count_rows(*pool_, name))) << name;
        EXPECT_TRUE(refused(rows::count_company_rows(*pool_, name, "alpha"))) << name;
        EXPECT_TRUE(refused(rows::count_rows_outside(*pool_, name, columns))) << name;
        EXPECT_TRUE(refused(rows::delete_company_rows(**connection, name, "alpha"))) << name;
        EXPECT_TRUE(refused(rows::delete_company_rows(*pool_, name, "alpha"))) << name;
        EXPECT_TRUE(
            refused(rows::copy_company_rows(**connection, name, columns, rows::CopySource::live, "alpha", "delta")))
            << name;
        EXPECT_TRUE(refused(rows::company_rows_as_json(*pool_, name, columns, "alpha", {}))) << name;
        EXPECT_FALSE(rows::is_declared(name)) << name;
    }
    // The row in undeclared and the four books are still there, so none of the refused deletes or
    // pasted names took effect.
    EXPECT_EQ(count("SELECT COUNT(*) FROM undeclared"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 4);
}

TEST_F(TableRowsTest, TheCompanyTablesAreEveryDeclaredTableButTheSharedOnesInDeclarationOrder) {
    // The table empty is declared as shared and therefore missing from the list.
    EXPECT_EQ(rows::company_row_tables(), (std::vector<std::string>{"books", "odd \"name", "settings"}));
    EXPECT_TRUE(rows::is_declared("odd \"name"));
    // Quoting wraps the name in double quotes and doubles the one inside it, so odd "name becomes
    // "odd ""name".
    EXPECT_EQ(rows::count_statement("odd \"name").value_or(""), "SELECT COUNT(*) FROM \"odd \"\"name\"");
}

TEST_F(TableRowsTest, CountsReadOneCompanyOrTheCompaniesOutsideAList) {
    struct Case {
        std::string_view table;
        std::int64_t all, alpha, outside_alpha_and_beta;
    };
    // Of the four books, two are alpha's and one is gamma's, which is the only row outside alpha
    // and beta. The other two tables hold rows of just those two companies, so their last count is
    // 0.
    const Case cases[] = {{"books", 4, 2, 1}, {"odd \"name", 3, 2, 0}, {"settings", 3, 2, 0}};
    const std::vector<std::string> live{"alpha", "beta"};
    for (const Case& c : cases) {
        EXPECT_EQ(rows::count_rows(*pool_, c.table).value_or(-1), c.all) << c.table;
        EXPECT_EQ(rows::count_company_rows(*pool_, c.table, "alpha").value_or(-1), c.alpha) << c.table;
        EXPECT_EQ(rows::count_rows_outside(*pool_, c.table, live).value_or(-1), c.outside_alpha_and_beta) << c.table;
    }
    EXPECT_EQ(rows::count_rows(*pool_, "empty").value_or(-1), 0);
    // A company without rows counts as 0 and is not an error.
    EXPECT_EQ(rows::count_company_rows(*pool_, "books", "nobody").value_or(-1), 0);
    // A declared table the database lacks is the database's own error.
    rows::use_declared_tables({{"test", "missing", TableRows::company}});
    auto missing = rows::count_rows(*pool_, "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, sqlite::Error::Kind::Database);
}

TEST_F(TableRowsTest, DeletesTakeOnlyTheCompanysRows) {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    // The fallback is 99 because 0 is a valid answer two lines below, where it would hide an
    // error.
    EXPECT_EQ(rows::delete_company_rows(**connection, "books", "alpha").value_or(99), 2u);
    EXPECT_EQ(rows::delete_company_rows(*pool_, "odd \"name", "beta").value_or(99), 1u);
    EXPECT_EQ(rows::delete_company_rows(*pool_, "books", "nobody").value_or(99), 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE company_id = 'alpha'"), 0);
    // Four books less alpha's two leaves the rows of beta and gamma.
    EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 2);
    // Alpha was deleted from books only, so its two rows in the other table must remain.
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"odd \"\"name\" WHERE company_id = 'alpha'"), 2);
}

TEST_F(TableRowsTest, CopiesGiveTheRowsToTheTargetCompanyInTheirOrder) {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    auto columns = rows::column_names(**connection, "books", rows::CopySource::live);
    ASSERT_TRUE(columns) << columns.error().to_string();
    EXPECT_EQ(*columns, (std::vector<std::string>{"id", "company_id", "name", "note"}));
    // The id stays out, so the copies get new ones in the order the rows are read.
    const std::vector<std::string> copied_columns{"company_id", "name"};
    // company_id is among the copied columns, but its value is replaced: the new rows carry delta,
    // not the alpha they were read from. Both companies live in the same table, so the id has to
    // be left out or the copies would collide with the primary key.
    auto copied =
        rows::copy_company_rows(**connection, "books", copied_columns, rows::CopySource::live, "alpha", "delta");
    ASSERT_TRUE(copied) << copied.error().to_string();
    EXPECT_EQ(*copied, 2u);
    auto names = pool_->query("SELECT name FROM books WHERE company_id = 'delta' ORDER BY id");
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 2u);
    EXPECT_EQ((*names)[0].get_at<std::string>(0).value_or(""), "one");
    EXPECT_EQ((*names)[1].get_at<std::string>(0).value_or(""), "it's");
    // Copying leaves the source company's rows where they are.
    EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE company_id = 'alpha'"), 2);
}

TEST_F(TableRowsTest, CopiesOutOfAnAttachedBackupReadItsTable) {
    test_support::TempDir backup_folder{"table_rows_backup"};
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    sqlite::Connection& db = **connection;
    // An attached database is visible only on the connection that attached it, so every step up to
    // the detach uses db and not the pool. SQLite creates the backup file, as it does not exist
    // yet.
    ASSERT_TRUE(db.execute("ATTACH DATABASE ?1 AS bak", backup_folder.file("backup.db")));
    ASSERT_TRUE(db.execute_script(
        "CREATE TABLE bak.books (id INTEGER PRIMARY KEY, company_id TEXT, name TEXT, old TEXT);"
        "INSERT INTO bak.books (company_id, name, old) VALUES ('alpha', 'kept', 'x'), ('beta', 'other', 'y');"));
    auto backup_columns = rows::column_names(db, "books", rows::CopySource::attached_backup);
    ASSERT_TRUE(backup_columns);
    EXPECT_EQ(*backup_columns, (std::vector<std::string>{"id", "company_id", "name", "old"}));
    // A table the backup lacks gives an empty column list and not an error, so a caller can tell
    // it apart from a failed read.
    auto absent = rows::column_names(db, "odd \"name", rows::CopySource::attached_backup);
    ASSERT_TRUE(absent);
    EXPECT_TRUE(absent->empty());
    // Only columns that both versions of the table have can be copied: old exists just in the
    // backup and note just in the live table.
    const std::vector<std::string> shared{"company_id", "name"};
    auto copied = rows::copy_company_rows(db, "books", shared, rows::CopySource::attached_backup, "alpha", "scenario");
    ASSERT_TRUE(copied) << copied.error().to_string();
    EXPECT_EQ(*copied, 1u);
    // SQLite refuses to detach a database that a statement is still reading, so this also shows
    // that the copy has finished with its statements.
    ASSERT_TRUE(db.execute("DETACH DATABASE bak"));
    auto names = pool_->query("SELECT name FROM books WHERE company_id = 'scenario'");
    ASSERT_TRUE(names);
    ASSERT_EQ(names->size(), 1u);
    EXPECT_EQ(names->front().get_at<std::string>(0).value_or(""), "kept");
}

TEST_F(TableRowsTest, TheJsonDumpListsTheCompanysRowsAndLeavesTheNamedKeysOut) {
    struct Case {
        std::string_view table;
        std::vector<std::string> columns;
        std::vector<std::string_view> left_out;
        std::string json;
        std::int64_t count;
    };
    // Keys appear in the order of the requested columns, and integers stay unquoted. The left-out
    // names are compared with the key column; other matches no row and changes nothing.
    const std::vector<Case> cases = {
        {"books", {"name"}, {}, R"([{"name":"one"},{"name":"it's"}])", 2},
        {"settings",
         {"key", "value"},
         {},
         R"([{"key":"theme","value":"dark"},{"key":"smtp_password","value":"secret"}])",
         2},
        {"settings", {"key", "value"}, {"smtp_password", "other"}, R"([{"key":"theme","value":"dark"}])", 1},
        {"odd \"name", {"a"}, {}, R"([{"a":1},{"a":2}])", 2},
    };
    for (const Case& c : cases) {
        auto row = rows::company_rows_as_json(*pool_, c.table, c.columns, "alpha", c.left_out);
        ASSERT_TRUE(row && *row) << c.table;
        EXPECT_EQ((*row)->get_at<std::string>(0).value_or(""), c.json) << c.table;
        // The second column counts the rows that made it into the JSON: leaving smtp_password out
        // of the settings gives 1, not 2.
        EXPECT_EQ((*row)->get_at<std::int64_t>(1).value_or(-1), c.count) << c.table;
    }
    // A company without rows still yields one result row, holding an empty JSON array and not
    // NULL.
    auto none = rows::company_rows_as_json(*pool_, "books", std::vector<std::string>{"name"}, "nobody", {});
    ASSERT_TRUE(none && *none);
    EXPECT_EQ((*none)->get_at<std::string>(0).value_or(""), "[]");
}

TEST_F(TableRowsTest, TheDumpReadsTablesOfTheSchemaOnly) {
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    // Declared or not: the dump covers the whole database.
    auto undeclared = rows::rows_for_dump(**connection, "undeclared");
    ASSERT_TRUE(undeclared) << undeclared.error().to_string();
    EXPECT_EQ(undeclared->rows.size(), 1u);
    // The head stops after the opening parenthesis, so the values of each row can be put behind
    // it. The columns are named, which keeps the statement independent of column order.
    EXPECT_EQ(undeclared->insert_head, "INSERT INTO \"undeclared\" (\"company_id\") VALUES (");
    auto books = rows::rows_for_dump(**connection, "books");
    ASSERT_TRUE(books);
    EXPECT_EQ(books->rows.size(), 4u);
    EXPECT_EQ(books->insert_head, "INSERT INTO \"books\" (\"id\", \"company_id\", \"name\", \"note\") VALUES (");
    auto empty = rows::rows_for_dump(**connection, "empty");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->rows.empty());
    // A table without rows has no head either. Code that writes a dump must check rows before it
    // uses insert_head.
    EXPECT_EQ(empty->insert_head, "");
    // A view is in the schema but is no table, so it is refused like an unknown name. The last
    // name tries to close the quotes; it is looked up as a whole and not found.
    for (const std::string_view name : {"book_view", "missing", "books\"; DROP TABLE books; --"}) {
        auto refused = rows::rows_for_dump(**connection, name);
        ASSERT_FALSE(refused) << name;
        EXPECT_EQ(refused.error().message, "the schema holds no table '" + std::string(name) + "'");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 4);
}

TEST_F(TableRowsTest, TheSealScanFindsBlobsAndPrefixedTextsInAnyTable) {
    struct Case {
        std::string_view script;
        bool found;
    };
    // Each step adds to the database of the one before.
    const Case cases[] = {
        {"", false},
        {"INSERT INTO undeclared VALUES ('enc:v1 is not at the start');", false},
        {"INSERT INTO undeclared VALUES ('ENC:V1:upper case');", false},
        {"INSERT INTO \"odd \"\"name\" VALUES ('gamma', 'enc:v1:abc');", true},
    };
    for (const Case& c : cases) {
        if (!c.script.empty()) run(c.script);
        // The match is exact: the second step's text has a space where the prefix has its last
        // colon, and the third differs in case, which SQL's LIKE would ignore for ASCII letters.
        // Only the fourth step's text begins with the prefix.
        auto found = rows::holds_blob_or_text_beginning_with(*pool_, "enc:v1:");
        ASSERT_TRUE(found) << found.error().to_string();
        EXPECT_EQ(*found, c.found) << c.script;
    }
    // The matching text has to go first, or it would keep the answer true by itself. After that,
    // the single blob in books is the only thing left to find.
    run("DELETE FROM \"odd \"\"name\" WHERE company_id = 'gamma'; UPDATE books SET note = x'00' WHERE id = 1;");
    // Falls back to false, so an error cannot pass for a match.
    EXPECT_EQ(rows::holds_blob_or_text_beginning_with(*pool_, "enc:v1:").value_or(false), true);
}

}  // namespace
