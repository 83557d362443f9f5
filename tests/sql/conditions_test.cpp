/*
 * Checks how optional filters become one SQL statement with bound values. Conditions collects
 * condition texts with their values, bind_statement places the resulting WHERE between a head and
 * a tail and appends the tail's values, and query_rows or query_count runs the result. The tests
 * compare the exact text and value order, then run the statements on a small table, so a mistake
 * in either shows up. They also cover statements that must be refused and the index the planner
 * picks.
 */
#include "sql/conditions.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/memory_database.hpp"

namespace {

using storage_sqlite::bind_statement;
using storage_sqlite::BoundStatement;
using storage_sqlite::Conditions;
using storage_sqlite::query_count;
using storage_sqlite::query_rows;

// Three rows over two companies; b carries a text that would end a quoted literal.
sqlite::Connection books() {
    sqlite::Connection connection = test_support::open_memory();
    // EXPECT is used because the function returns a value. The doubled quotes store row 4's name
    // as x' OR '1'='1.
    EXPECT_TRUE(connection.execute_script(
        "CREATE TABLE items (company_id TEXT, id INTEGER, year INTEGER, name TEXT);"
        "CREATE INDEX idx_items_year ON items (company_id, year);"
        "INSERT INTO items VALUES ('a', 1, 2023, 'rent'), ('a', 2, 2024, 'rent'), ('a', 3, 2024, 'fee'),"
        "('b', 4, 2024, 'x'' OR ''1''=''1');"));
    return connection;
}

std::vector<std::int64_t> ids(sqlite::Connection& connection, const BoundStatement& statement) {
    auto rows = query_rows(connection, statement);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().to_string());
    std::vector<std::int64_t> out;
    if (!rows) return out;
    for (const auto& row : *rows) out.push_back(row.get_at<std::int64_t>(0).value());
    return out;
}

TEST(Conditions, OnlyThePresentFiltersEnterTheTextAndTheirValuesAreBoundInOrder) {
    // The where text includes its leading space, and values lists one entry per marker, in marker
    // order. expected holds the ids in ascending order, as the tail sorts them.
    struct Case {
        const char* name;
        std::optional<std::string> company;
        std::optional<std::int32_t> year;
        std::optional<std::string> name_filter;
        std::string where;
        std::vector<sqlite::Value> values;
        std::vector<std::int64_t> expected;
    };
    // The last case would return all four rows if the name were pasted into the SQL, since '1'='1'
    // is true for each. Bound as a value, it matches row 4 alone.
    const std::vector<Case> cases = {
        {"no filter", std::nullopt, std::nullopt, std::nullopt, "", {}, {1, 2, 3, 4}},
        {"one filter", "a", std::nullopt, std::nullopt, " WHERE company_id = ?", {std::string("a")}, {1, 2, 3}},
        {"all filters",
         "a",
         2024,
         "rent",
         " WHERE company_id = ? AND year = ? AND (name = ? OR ? = '')",
         {std::string("a"), std::int64_t{2024}, std::string("rent"), std::string("rent")},
         {2}},
        {"a value that reads as SQL stays a value",
         std::nullopt,
         std::nullopt,
         "x' OR '1'='1",
         " WHERE (name = ? OR ? = '')",
         {std::string("x' OR '1'='1"), std::string("x' OR '1'='1")},
         {4}},
    };
    sqlite::Connection connection = books();
    for (const auto& c : cases) {
        Conditions conditions;
        // An empty optional adds neither text nor value, so markers and values stay in step. The
        // year goes in as a 32-bit number and is expected back as a 64-bit one.
        conditions.add_if(c.company, "company_id = ?");
        conditions.add_if(c.year, "year = ?");
        conditions.add_if(c.name_filter, "(name = ? OR ? = '')");  // one value for both markers
        EXPECT_EQ(conditions.where(), c.where) << c.name;
        EXPECT_EQ(std::vector<sqlite::Value>(conditions.values().begin(), conditions.values().end()), c.values)
            << c.name;
        const BoundStatement statement = bind_statement("SELECT id FROM items", conditions, " ORDER BY id");
        EXPECT_EQ(statement.sql, "SELECT id FROM items" + c.where + " ORDER BY id") << c.name;
        EXPECT_EQ(ids(connection, statement), c.expected) << c.name;
    }
}

TEST(Conditions, TailValuesFollowTheConditionsAndCountsReadTheFirstColumn) {
    sqlite::Connection connection = books();
    Conditions conditions;
    // The condition added with false leaves no trace. Company 'a' from 2024 on has ids 2 and 3; in
    // descending order, skipping one and taking one gives 2.
    conditions.add("company_id = ?", "a").add_when(false, "year = 1900").add_when(true, "year >= 2024");
    const BoundStatement page = bind_statement("SELECT id FROM items", conditions, " ORDER BY id DESC LIMIT ? OFFSET ?",
                                               {std::int64_t{1}, std::int64_t{1}});
    EXPECT_EQ(page.sql, "SELECT id FROM items WHERE company_id = ? AND year >= 2024 ORDER BY id DESC LIMIT ? OFFSET ?");
    EXPECT_EQ(ids(connection, page), std::vector<std::int64_t>{2});
    // The same conditions are bound a second time, without the page's tail, and count both
    // matching rows.
    EXPECT_EQ(query_count(connection, bind_statement("SELECT COUNT(*) FROM items", conditions)).value(), 2);
    // A query without any row is an error for query_count, not a count of 0. The empty Conditions
    // adds no WHERE, so the one in the head stands alone.
    auto no_row = query_count(connection, bind_statement("SELECT id FROM items WHERE 0", Conditions{}));
    ASSERT_FALSE(no_row);
    EXPECT_EQ(no_row.error().kind, sqlite::Error::Kind::Other);
}

TEST(Conditions, MarkersAndValuesThatDifferRefuseToRun) {
    sqlite::Connection connection = books();
    struct Case {
        const char* name;
        BoundStatement statement;
    };
    // SQLite reads an unbound parameter as NULL, so a statement with too few values would run and
    // quietly match nothing. The numbered markers are refused although one marker meets one value:
    // ?1 means the first parameter of the whole statement, wherever the condition ends up.
    const std::vector<Case> cases = {
        {"too few values",
         bind_statement("SELECT id FROM items", Conditions().add("company_id = ? AND year = ?", "a"))},
        {"too many values", bind_statement("SELECT id FROM items", Conditions().add("company_id = ?", "a", 2024))},
        {"numbered marker", bind_statement("SELECT id FROM items", Conditions().add("company_id = ?1", "a"))},
        {"numbered marker in an optional filter",
         bind_statement("SELECT id FROM items",
                        Conditions().add_if(std::optional<std::string>("a"), "company_id = ?1"))},
        {"tail without its values", bind_statement("SELECT id FROM items", Conditions(), " LIMIT ?")},
    };
    for (const auto& c : cases) {
        // bind_statement still returns a statement on a mismatch and only records it in
        // markers_match; the refusal comes from query_rows.
        EXPECT_FALSE(c.statement.markers_match) << c.name;
        auto rows = query_rows(connection, c.statement);
        ASSERT_FALSE(rows) << c.name;
        EXPECT_EQ(rows.error().kind, sqlite::Error::Kind::Other) << c.name;
    }
}

TEST(Conditions, EachShapeIsPlannedWithTheIndexOfItsFilters) {
    sqlite::Connection connection = books();
    Conditions conditions;
    conditions.add("company_id = ?", "a").add_if(std::optional<std::int32_t>(2024), "year = ?");
    // EXPLAIN QUERY PLAN goes in the head, so the conditions are built and bound just as for the
    // real count.
    const BoundStatement count = bind_statement("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM items", conditions);
    auto plan = query_rows(connection, count);
    ASSERT_TRUE(plan) << plan.error().to_string();
    // One table gives one plan step. The index covers the query because counting needs only
    // company_id and year, and both have to appear as search terms.
    ASSERT_EQ(plan->size(), 1U);
    EXPECT_EQ(plan->front().get<std::string>("detail").value(),
              "SEARCH items USING COVERING INDEX idx_items_year (company_id=? AND year=?)");
}

}  // namespace
