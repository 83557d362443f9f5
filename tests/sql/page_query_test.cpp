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

constexpr std::array<SortColumn, 2> sort_columns{{{"name", "name"}, {"id", "id"}}};

// Four items of company a, one of b.
sqlite::Connection items() {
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
    auto count = query_page(connection, "SELECT COUNT(*) FROM missing", "SELECT id FROM items", Conditions{}, params,
                            sort_columns, "id");
    EXPECT_FALSE(count);
    auto page = query_page(connection, "SELECT COUNT(*) FROM items", "SELECT id FROM missing", Conditions{}, params,
                           sort_columns, "id");
    EXPECT_FALSE(page);
}

TEST(CountRows, ReadsTheFirstIntegerAndZeroWithoutARow) {
    test_support::TempDir dir;
    auto pool = sqlite::Pool::open(dir.file("books.db"));
    ASSERT_TRUE(pool) << pool.error().to_string();
    auto& books = **pool;
    {
        auto connection = books.acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE((*connection)
                        ->execute_script("CREATE TABLE items (company_id TEXT, id INTEGER);"
                                         "INSERT INTO items VALUES ('a', 1), ('a', 2), ('b', 3);"));
    }
    using storage_sqlite::support::count_rows;
    EXPECT_EQ(count_rows(books, "SELECT COUNT(*) FROM items WHERE company_id = ?1", "a").value(), 2);
    EXPECT_EQ(count_rows(books, "SELECT COUNT(*) FROM items WHERE company_id = ?1 AND id > ?2", "a", 1).value(), 1);
    EXPECT_EQ(count_rows(books, "SELECT id FROM items WHERE 0").value(), 0);
    EXPECT_FALSE(count_rows(books, "SELECT COUNT(*) FROM missing"));
}

}  // namespace
