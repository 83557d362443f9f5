// The number of bookings kept per company and fiscal year, which the transaction list answers
// with when it is filtered by at most a year: after every way the books change it equals a count
// of the bookings themselves, and so does every such list's total.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "formats/audit_file/content.hpp"
#include "modules/companies/store.hpp"
#include "modules/imports/audit_import.hpp"
#include "modules/ledger/public/bookings.hpp"
#include "modules/ledger/public/maintenance.hpp"
#include "modules/ledger/public/writer.hpp"
#include "sample_books.hpp"
#include "sql/migrate.hpp"
#include "support/api_fixture.hpp"
#include "support/temp_dir.hpp"

namespace {

using ledger::Transaction;

// A booking of 12.50 on 4000 and 1100 in period 3 of the year.
Transaction booking(std::string company, std::int32_t year, std::string description = "boeking") {
    return sample_books::booking(std::move(company), year, 3, "12.50", "4000", "1100", std::move(description));
}

// A year of `count` four-line bookings: enough rows for the import to set the triggers aside.
xaf::AuditFileContent year_of(int count) { return sample_books::year_of(count, 4); }

using Counts = std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>;

Counts rows_of(sqlite::Pool& pool, std::string_view sql) {
    Counts out;
    auto rows = pool.query(sql);
    EXPECT_TRUE(rows) << rows.error().to_string();
    if (!rows) return out;
    for (const auto& row : *rows) {
        out.emplace_back(*row.get_at<std::string>(0), *row.get_at<std::int64_t>(1), *row.get_at<std::int64_t>(2));
    }
    return out;
}

// The kept counts (a year whose bookings all went may stay as a row of 0) beside the bookings.
Counts kept(sqlite::Pool& pool) {
    return rows_of(pool,
                   "SELECT company_id, fiscal_year, bookings FROM booking_counts WHERE bookings <> 0 "
                   "ORDER BY company_id, fiscal_year");
}
Counts counted(sqlite::Pool& pool) {
    return rows_of(pool,
                   "SELECT t.company_id, t.fiscal_year, COUNT(*) FROM transactions t JOIN companies c ON c.id = "
                   "t.company_id GROUP BY t.company_id, t.fiscal_year ORDER BY t.company_id, t.fiscal_year");
}

// Every list total the counts answer (each company without a filter and for each of its years,
// and for a year it has no booking in) is the number of bookings it matches.
void expect_list_totals(sqlite::Pool& pool, const std::shared_ptr<sqlite::Pool>& shared) {
    const ledger::TransactionStore store(shared);
    std::map<std::string, std::int64_t> per_company;
    std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> checks;
    for (const auto& [company, year, bookings] : counted(pool)) {
        per_company[company] += bookings;
        checks.emplace_back(company, year, bookings);
    }
    for (const auto& [company, year, bookings] : checks) {
        ledger::TransactionFilter filter;
        filter.fiscal_year = static_cast<std::int32_t>(year);
        auto page = store.list_transactions(company, filter, {std::nullopt, std::nullopt, 1, 50});
        ASSERT_TRUE(page) << page.error().to_string();
        EXPECT_EQ(page->total, bookings) << company << " " << year;
    }
    for (const auto& [company, bookings] : per_company) {
        auto page = store.list_transactions(company, {}, {std::nullopt, std::nullopt, 1, 50});
        ASSERT_TRUE(page) << page.error().to_string();
        EXPECT_EQ(page->total, bookings) << company;
        ledger::TransactionFilter none;
        none.fiscal_year = 1999;
        auto empty = store.list_transactions(company, none, {std::nullopt, std::nullopt, 1, 50});
        ASSERT_TRUE(empty) << empty.error().to_string();
        EXPECT_EQ(empty->total, 0) << company;
    }
}

std::int64_t first_id(sqlite::Pool& pool, std::string_view company, std::int32_t year) {
    auto row = pool.query_optional("SELECT MIN(id) FROM transactions WHERE company_id = ?1 AND fiscal_year = ?2",
                                   company, year);
    EXPECT_TRUE(row && *row);
    return row && *row ? (*row)->get_at<std::int64_t>(0).value_or(0) : 0;
}

TEST(BookingCounts, StayTheNumberOfBookingsWhateverChangesTheBooks) {
    apitest::ApiFixture fixture;
    sqlite::Pool& pool = fixture.pool();
    ASSERT_TRUE(pool.execute(
        "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '4000', 'Kosten', "
        "'ProfitLoss'), ('acme', '1100', 'Bank', 'Balance'), ('beta', '4000', 'Kosten', 'ProfitLoss'), ('beta', "
        "'1100', 'Bank', 'Balance')"));
    ASSERT_TRUE(pool.execute(
        "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEM', 'Memoriaal', "
        "'Memorial'), ('beta', 'MEM', 'Memoriaal', 'Memorial')"));
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    const std::vector<Step> steps = {
        {"bookings through the writer, one at a time and many at once",
         [&] {
             for (const std::int32_t year : {2023, 2024, 2024, 2024})
                 ASSERT_TRUE(ledger::book(pool, booking("acme", year)));
             ASSERT_TRUE(ledger::book(pool, booking("beta", 2024)));
             const std::vector<Transaction> many(5, booking("beta", 2025));
             auto connection = pool.acquire();
             ASSERT_TRUE(connection);
             auto stored = ledger::book_all_in(**connection, many);
             ASSERT_TRUE(stored) << stored.error().to_string();
         }},
        {"a booking removed", [&] { ASSERT_TRUE(ledger::remove(pool, "acme", first_id(pool, "acme", 2024))); }},
        {"a booking moved to another year",
         [&] {
             Transaction moved = booking("acme", 2025, "verplaatst");
             moved.id = first_id(pool, "acme", 2024);
             ASSERT_TRUE(ledger::update(pool, moved));
         }},
        {"a booking moved to another company and one to no company",
         [&] {
             // A booking and its lines move together; the lines' key is checked at the commit.
             for (const auto& [company, number] : {std::pair{"acme", 900000}, std::pair{"gone", 900001}}) {
                 const std::string from = std::to_string(first_id(pool, "beta", 2025));
                 const std::string to = std::to_string(number);
                 const std::string into = std::string("company_id = '") + company + "', ";
                 ASSERT_TRUE(pool.execute_script("BEGIN; PRAGMA defer_foreign_keys = ON; UPDATE transactions SET " +
                                                 into + "id = " + to + " WHERE company_id = 'beta' AND id = " + from +
                                                 "; UPDATE transaction_lines SET " + into + "transaction_id = " + to +
                                                 " WHERE company_id = 'beta' AND transaction_id = " + from +
                                                 "; COMMIT;"));
             }
         }},
        {"a company copied into a scenario", [&] { ASSERT_NO_FATAL_FAILURE(sample_books::copy_into_scenario(pool)); }},
        {"a large import, its triggers set aside",
         [&] {
             auto imported = imports::import_audit_file(pool, "acme", year_of(1300), "keep_existing");
             ASSERT_TRUE(imported) << imported.error().to_string();
         }},
        {"a large import that fails at its last booking",
         [&] {
             xaf::AuditFileContent spoiled = year_of(1300);
             spoiled.transactions.back().lines.front().amount = *core::Decimal::parse("999.99");
             ASSERT_FALSE(imports::import_audit_file(pool, "beta", spoiled, "keep_existing"));
         }},
        {"a restored database whose counts were off",
         [&] {
             apitest::exec(pool, "UPDATE booking_counts SET bookings = bookings + 7 WHERE company_id = 'acme'");
             apitest::exec(pool, "DELETE FROM booking_counts WHERE company_id = 'beta'");
             ASSERT_TRUE(ledger::recount_bookings(pool));
         }},
        {"the first start after the upgrade that adds the counts",
         [&] {
             apitest::exec(pool, "DELETE FROM booking_counts");
             storage_sqlite::migrate(pool);
         }},
        {"a company removed", [&] { ASSERT_TRUE(companies::store::purge_company(pool, "beta", {})); }},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        ASSERT_NO_FATAL_FAILURE(step.act());
        EXPECT_EQ(kept(pool), counted(pool));
        expect_list_totals(pool, fixture.state().pool);
    }
    // The steps reached what they were meant to: the scenario has the years of acme as they
    // stood when it was copied, the import's year holds its bookings besides the two moved
    // there, and the removed company left no count behind.
    const Counts scenario = {{"acme-plan", 2023, 1}, {"acme-plan", 2024, 1}, {"acme-plan", 2025, 2}};
    EXPECT_EQ(rows_of(pool,
                      "SELECT company_id, fiscal_year, bookings FROM booking_counts WHERE company_id = "
                      "'acme-plan' ORDER BY fiscal_year"),
              scenario);
    EXPECT_EQ(rows_of(pool,
                      "SELECT company_id, fiscal_year, bookings FROM booking_counts WHERE company_id = 'acme' "
                      "AND fiscal_year = 2025"),
              (Counts{{"acme", 2025, 1302}}));
    EXPECT_EQ(rows_of(pool, "SELECT company_id, fiscal_year, bookings FROM booking_counts WHERE company_id = 'beta'"),
              Counts{});
}

TEST(BulkLoads, TheIndexesGoAsideOnlyWhenTheWriteOutnumbersWhatATableHolds) {
    test_support::TempDir folder("bulk_aside");
    auto pool = sqlite::Pool::open(folder.file("books.db"), 1);
    ASSERT_TRUE(pool) << pool.error().to_string();
    storage_sqlite::migrate(**pool);
    apitest::exec(**pool, "INSERT INTO companies (id, name) VALUES ('acme', 'Acme')");
    // Three bookings and no lines.
    apitest::exec(**pool,
                  "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                  "date) VALUES ('acme', 1, 'MEM', 'a', 1, 2025, '2025-01-01'), ('acme', 2, 'MEM', 'b', 1, 2025, "
                  "'2025-01-01'), ('acme', 3, 'MEM', 'c', 1, 2025, '2025-01-01')");
    struct Case {
        std::int64_t bookings, lines, threshold;
        std::set<std::string> aside;  // the tables whose indexes go
    };
    const std::vector<Case> cases = {
        {4, 0, 1, {"transactions"}},
        {3, 0, 1, {}},
        {2, 0, 1, {}},
        {4, 0, 5, {}},
        {0, 1, 1, {"transaction_lines"}},
        {4, 2, 2, {"transactions", "transaction_lines"}},
        {0, 0, 0, {}},
    };
    auto connection = (*pool)->acquire();
    ASSERT_TRUE(connection);
    for (const Case& c : cases) {
        // Each case rolls back, which brings the indexes back for the next.
        auto transaction = sqlite::Transaction::begin_immediate(**connection);
        ASSERT_TRUE(transaction);
        auto set_aside = ledger::set_aside_booking_indexes(**connection, c.bookings, c.lines, c.threshold);
        ASSERT_TRUE(set_aside) << set_aside.error().text();
        std::set<std::string> tables;
        for (const auto& index : *set_aside) tables.insert(index.table);
        EXPECT_EQ(tables, c.aside) << c.bookings << " " << c.lines << " " << c.threshold;
    }
}

// Pages a fresh one-connection pool reads to replay every migration on books of `bookings`
// bookings, as a later start does: the start-up path, which must not grow with the books.
int replay_page_reads(std::int64_t bookings) {
    test_support::TempDir folder("replay");
    const std::string path = folder.file("books.db");
    {
        auto pool = sqlite::Pool::open(path, 1);
        EXPECT_TRUE(pool) << pool.error().to_string();
        if (!pool) return -1;
        storage_sqlite::migrate(**pool);
        apitest::exec(**pool, "INSERT INTO companies (id, name) VALUES ('acme', 'Acme')");
        apitest::exec(**pool,
                      "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                      "date) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                          std::to_string(bookings) +
                          ") SELECT 'acme', i, 'MEM', 'Factuur ' || i || ' levering artikelen volgens order', 1 + i % "
                          "12, 2015 + i % 10, printf('%04d-%02d-01', 2015 + i % 10, 1 + i % 12) FROM n");
        // The first start after the books grew takes the statistics of their indexes, once.
        storage_sqlite::migrate(**pool);
        apitest::exec(**pool, "PRAGMA wal_checkpoint(TRUNCATE)");
    }
    auto pool = sqlite::Pool::open(path, 1);
    EXPECT_TRUE(pool) << pool.error().to_string();
    if (!pool) return -1;
    storage_sqlite::migrate(**pool);
    auto connection = (*pool)->acquire();
    EXPECT_TRUE(connection) << connection.error().to_string();
    if (!connection) return -1;
    int misses = 0;
    int highest = 0;
    sqlite3_db_status((*connection)->handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0);
    return misses;
}

TEST(BookingCounts, ReplayingTheMigrationsReadsNoBooks) {
    const int small = replay_page_reads(100);
    const int large = replay_page_reads(20'000);
    ASSERT_GT(small, 0);
    // The large books span some hundreds of pages more; the replay reads the same schema pages
    // for both (a page or two of slack for where the tables' roots fall).
    EXPECT_LE(large, small + 2) << "small books " << small << ", large books " << large;
}

}  // namespace
