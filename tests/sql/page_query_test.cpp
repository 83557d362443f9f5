/*
 * Checks how lists are read a page at a time, and how rows are counted. The tests of query_page
 * compare its pages with ids written out by hand; those of query_keyed_page then use query_page as
 * the reference and demand the same ids and total for the same request. Both take a count
 * statement, a row statement and shared conditions, so the tests also make each statement fail by
 * itself. The keyed tests need a pool on a real file, as commits between the reads are part of
 * what they check.
 */
#include "sql/page_query.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "sql/repository_support.hpp"
#include "support/memory_database.hpp"
#include "support/temp_dir.hpp"

namespace {

using storage_sqlite::Conditions;
using storage_sqlite::PaginationParams;
using storage_sqlite::query_page;
using storage_sqlite::SortColumn;

// The names a request may sort by; with any other, the page is sorted by the default column passed
// to query_page.
constexpr std::array<SortColumn, 2> sort_columns{{{"name", "name"}, {"id", "id"}}};

// Four items of company a, one of b.
sqlite::Connection items() {
    // Names run against ids, so sorting by the wrong column shows at once: by name the ids of
    // company a come as 4, 3, 2, 1. The row of company b would make the total 5 if the condition
    // were lost.
    sqlite::Connection connection = test_support::open_memory();
    EXPECT_TRUE(connection.execute_script(
        "CREATE TABLE items (company_id TEXT, id INTEGER, name TEXT);"
        "INSERT INTO items VALUES ('a', 1, 'd'), ('a', 2, 'c'), ('a', 3, 'b'), ('a', 4, 'a'), ('b', 5, 'e');"));
    return connection;
}

TEST(PageQuery, CountsEveryMatchAndReadsTheAskedPageInTheAskedOrder) {
    struct Case {
        const char* name;
        PaginationParams params;
        std::vector<std::int64_t> ids;
    };
    // Page 2 of size 3 skips (2 - 1) * 3 = 3 rows and leaves id 4. Only the lower-case word "desc"
    // turns the order; "DESC" leaves it ascending. For the largest page and size the number of
    // rows to skip is just under 2^64, too big for SQLite's signed 64-bit integers, and still the
    // page has to be empty.
    const std::vector<Case> cases = {
        {"default column, ascending", {std::nullopt, std::nullopt, 1, 3}, {1, 2, 3}},
        {"second page", {std::nullopt, std::nullopt, 2, 3}, {4}},
        {"an accepted column", {"name", std::nullopt, 1, 2}, {4, 3}},
        {"desc turns the order", {"name", "desc", 1, 2}, {1, 2}},
        {"any other direction word keeps it ascending", {"id", "DESC", 1, 2}, {1, 2}},
        {"an unknown column is the default one", {"id; DROP TABLE items", "desc", 1, 2}, {4, 3}},
        {"a page past the end is empty", {std::nullopt, std::nullopt, 3, 3}, {}},
        {"page 0 is empty", {std::nullopt, std::nullopt, 0, 3}, {}},
        {"the largest page and size do not wrap",
         {std::nullopt, std::nullopt, std::numeric_limits<std::uint32_t>::max(),
          std::numeric_limits<std::uint32_t>::max()},
         {}},
    };
    sqlite::Connection connection = items();
    Conditions conditions;
    conditions.add("company_id = ?", "a");
    for (const auto& c : cases) {
        auto page = query_page(connection, "SELECT COUNT(*) FROM items", "SELECT id FROM items", conditions, c.params,
                               sort_columns, "id");
        ASSERT_TRUE(page) << c.name << ": " << page.error().to_string();
        // The total counts every match, so it is 4 on the empty pages too.
        EXPECT_EQ(page->total, 4) << c.name;
        EXPECT_EQ(page->page, c.params.page) << c.name;
        EXPECT_EQ(page->per_page, c.params.per_page) << c.name;
        std::vector<std::int64_t> ids;
        for (const auto& row : page->items) ids.push_back(row.get_at<std::int64_t>(0).value());
        EXPECT_EQ(ids, c.ids) << c.name;
    }
}

TEST(PageQuery, AFailingStatementIsTheError) {
    sqlite::Connection connection = items();
    const PaginationParams params;
    // Only the count names a missing table here, and only the row statement in the second call, so
    // neither failure can hide behind the other.
    auto count = query_page(connection, "SELECT COUNT(*) FROM missing", "SELECT id FROM items", Conditions{}, params,
                            sort_columns, "id");
    EXPECT_FALSE(count);
    auto page = query_page(connection, "SELECT COUNT(*) FROM items", "SELECT id FROM missing", Conditions{}, params,
                           sort_columns, "id");
    EXPECT_FALSE(page);
}

// The ids of a page's rows, and its total.
std::pair<std::vector<std::int64_t>, std::int64_t> ids_of(
    const sqlite::Result<storage_sqlite::PaginatedResult<sqlite::Row>>& page) {
    EXPECT_TRUE(page) << page.error().to_string();
    // Two failed reads would compare as equal empty pages; it is the expectation above that fails
    // the test then.
    if (!page) return {};
    std::vector<std::int64_t> ids;
    for (const auto& row : page->items) ids.push_back(row.get<std::int64_t>("id").value());
    return {ids, page->total};
}

// Every page of a list read through the kept trail is the page the plain count and skip give,
// in whatever order the pages are asked and across commits that move rows between pages.
TEST(KeyedPage, EveryPageAndItsTotalAreThoseOfTheCountAndTheSkip) {
    test_support::TempDir dir;
    auto opened = sqlite::Pool::open(dir.file("books.db"));
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto& pool = **opened;
    // Many rows share a kind and a name: only the id tells them apart.
    ASSERT_TRUE(
        pool.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, company_id TEXT, kind TEXT NOT NULL, "
                     "name TEXT NOT NULL)"));
    ASSERT_TRUE(
        pool.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 95) "
                     "INSERT INTO items SELECT i, CASE WHEN i % 7 = 0 THEN 'b' ELSE 'a' END, "
                     "CASE i % 3 WHEN 0 THEN 'x' WHEN 1 THEN 'y' ELSE 'z' END, printf('n%d', i % 4) FROM n"));
    Conditions conditions;
    conditions.add("company_id = ?", "a");
    // The key ends in the primary key, which makes the order total. Kind and name alone give
    // twelve combinations for the 82 rows of company a.
    constexpr std::string_view key[] = {"kind", "name", "id"};
    // The reference: it counts and skips afresh at each call, and its connection goes back to the
    // pool on return.
    const auto plain = [&](std::uint32_t page, std::uint32_t per_page, std::optional<std::string> dir = {}) {
        auto connection = pool.acquire();
        EXPECT_TRUE(connection);
        return ids_of(query_page(**connection, "SELECT COUNT(*) FROM items", "SELECT id, kind, name FROM items",
                                 conditions, {std::nullopt, dir, page, per_page}, {}, "kind, name, id"));
    };
    const auto keyed = [&](std::uint32_t page, std::uint32_t per_page, std::optional<std::string> dir = {}) {
        return ids_of(storage_sqlite::query_keyed_page(pool, "SELECT COUNT(*) FROM items",
                                                       "SELECT id, kind, name FROM items", conditions,
                                                       {std::nullopt, dir, page, per_page}, key));
    };
    const auto every_page_alike = [&](const char* when) {
        for (const std::uint32_t per_page : {1U, 7U, 50U}) {
            // In turn, again (from what is kept), backwards, and past the end.
            for (int round = 0; round < 2; ++round) {
                // The bound lies past the last page for each size: with 82 rows of size 7 the list
                // ends at page 12, and the loop runs to 90 / 7 + 2 = 14.
                for (std::uint32_t page = 1; page <= 90 / per_page + 2; ++page) {
                    EXPECT_EQ(keyed(page, per_page), plain(page, per_page))
                        << when << " page " << page << "/" << per_page;
                }
            }
            // Going backwards asks for late pages before early ones. The unsigned counter stops at
            // 0 and does not wrap.
            for (std::uint32_t page = 90 / per_page + 2; page >= 1; --page) {
                EXPECT_EQ(keyed(page, per_page), plain(page, per_page)) << when << " back " << page << "/" << per_page;
            }
            EXPECT_EQ(keyed(0, per_page), plain(0, per_page)) << when;
            EXPECT_EQ(keyed(2, per_page, "desc"), plain(2, per_page, "desc")) << when;
        }
    };
    every_page_alike("as made");
    // Kept to show that the insert below really changes this page; otherwise the comparison after
    // it would prove little.
    const auto before = keyed(3, 7);
    // A row that sorts first moves every later page by one; one deleted from the middle, back.
    ASSERT_TRUE(pool.execute("INSERT INTO items VALUES (200, 'a', 'x', 'n0')"));
    // Row 200 comes seventh, behind the six rows of company a with kind x and name n0 (12, 24, 36,
    // 48, 60, 72). Page 3 therefore starts one row earlier than before, and the total goes from 82
    // to 83; an answer kept from before the commit would still equal the old one.
    EXPECT_NE(keyed(3, 7), before);
    every_page_alike("after an insert");
    ASSERT_TRUE(pool.execute("DELETE FROM items WHERE id IN (200, 40, 41)"));
    // All three deleted rows belong to company a, so 80 remain, and positions kept from the longer
    // list must not show through.
    every_page_alike("after a delete");
}

TEST(KeyedPage, AFailingStatementIsTheError) {
    test_support::TempDir dir;
    auto opened = sqlite::Pool::open(dir.file("books.db"));
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto& pool = **opened;
    ASSERT_TRUE(pool.execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name TEXT NOT NULL)"));
    constexpr std::string_view key[] = {"name", "id"};
    // The table is empty, so page 2 lies past the end; a failing statement must still come back as
    // an error and not as an empty page.
    for (const std::uint32_t page : {1U, 2U}) {
        EXPECT_FALSE(storage_sqlite::query_keyed_page(pool, "SELECT COUNT(*) FROM missing",
                                                      "SELECT id, name FROM items", Conditions{},
                                                      {std::nullopt, std::nullopt, page, 10}, key));
        EXPECT_FALSE(storage_sqlite::query_keyed_page(pool, "SELECT COUNT(*) FROM items",
                                                      "SELECT id, name FROM missing", Conditions{},
                                                      {std::nullopt, std::nullopt, page, 10}, key));
    }
}

TEST(CountRows, ReadsTheFirstIntegerAndZeroWithoutARow) {
    test_support::TempDir dir;
    auto pool = sqlite::Pool::open(dir.file("books.db"));
    ASSERT_TRUE(pool) << pool.error().to_string();
    auto& books = **pool;
    {
        // The scope returns the connection before count_rows asks the pool for one.
        auto connection = books.acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)
                        ->execute_script("CREATE TABLE items (company_id TEXT, id INTEGER);"
                                         "INSERT INTO items VALUES ('a', 1), ('a', 2), ('b', 3);"));
    }
    using storage_sqlite::support::count_rows;
    EXPECT_EQ(count_rows(books, "SELECT COUNT(*) FROM items WHERE company_id = ?1", "a").value(), 2);
    // The values are bound in order, "a" to ?1 and 1 to ?2, which leaves the row with id 2.
    EXPECT_EQ(count_rows(books, "SELECT COUNT(*) FROM items WHERE company_id = ?1 AND id > ?2", "a", 1).value(), 1);
    // A query without a row counts as 0, whereas the missing table below stays an error.
    EXPECT_EQ(count_rows(books, "SELECT id FROM items WHERE 0").value(), 0);
    EXPECT_FALSE(count_rows(books, "SELECT COUNT(*) FROM missing"));
}

}  // namespace
