// Selecting stored lines by a filter and moving them to another account.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "modules/ledger/public/line_edits.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"

namespace {

// Bookings of acme: 1 (KAS, 2024-03-01, lines on 1000/8000, relation R1 on line 2),
// 2 (MEMO, 2024-05-01, 1000/4000), 3 (KAS, 2025-01-10, 1000/8000); other company: 1 (KAS, 1000/8000).
// Period 5 of 2024 is closed.
class LineEditsTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('acme', 'Acme'), ('other', 'Other');"
               "INSERT INTO fiscal_periods (company_id, fiscal_year, period_number, description, start_date, "
               "end_date, status) VALUES ('acme', 2024, 5, 'Mei', '2024-05-01', '2024-05-31', 'Closed');"
               "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
               "VALUES ('acme', 1, 'KAS', 'Verkoop', 3, 2024, '2024-03-01'), "
               "('acme', 2, 'MEMO', 'Kosten', 5, 2024, '2024-05-01'), "
               "('acme', 3, 'KAS', 'Verkoop', 1, 2025, '2025-01-10'), "
               "('other', 1, 'KAS', 'Verkoop', 3, 2024, '2024-03-01');"
               "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
               "description, amount, debit_credit, relation_id) VALUES "
               "('acme', 1, 1, '1000', '2024-03-01', 'x', '10.00', 'Debit', NULL), "
               "('acme', 1, 2, '8000', '2024-03-01', 'x', '10.00', 'Credit', 'R1'), "
               "('acme', 2, 1, '4000', '2024-05-01', 'x', '5.00', 'Debit', NULL), "
               "('acme', 2, 2, '1000', '2024-05-01', 'x', '5.00', 'Credit', NULL), "
               "('acme', 3, 1, '1000', '2025-01-10', 'x', '7.00', 'Debit', NULL), "
               "('acme', 3, 2, '8000', '2025-01-10', 'x', '7.00', 'Credit', NULL), "
               "('other', 1, 1, '1000', '2024-03-01', 'x', '3.00', 'Debit', NULL), "
               "('other', 1, 2, '8000', '2024-03-01', 'x', '3.00', 'Credit', NULL);";
    }
    // The base class must have set up pool_ first; a fatal failure there ends this method before
    // pool_ is used. The connection taken here stays with the fixture for the whole test.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        connection_.emplace(std::move(*connection));
    }
    // The connection goes back before the base class tears down, so it does not outlive the pool
    // it came from.
    void TearDown() override {
        connection_.reset();
        MigratedDatabaseTest::TearDown();
    }
    // Unwraps the optional, then the pooled handle; valid only between SetUp and TearDown.
    sqlite::Connection& db() { return **connection_; }

    // "company:booking.line=account" of every line, in key order.
    std::vector<std::string> accounts() {
        // Runs through the pool while db() is still held, so it reads on a different connection
        // and sees committed data only.
        auto rows = pool_->query(
            "SELECT company_id, transaction_id, line_nr, account_id FROM transaction_lines "
            "ORDER BY company_id, transaction_id, line_nr");
        // An ASSERT cannot be used in a function that returns a value. After a failed query the
        // loop below runs over an empty list.
        EXPECT_TRUE(rows);
        std::vector<std::string> out;
        for (const auto& row : rows.value_or(std::vector<sqlite::Row>{})) {
            out.push_back(row.get_at<std::string>(0).value_or("") + ":" +
                          std::to_string(row.get_at<std::int64_t>(1).value_or(0)) + "." +
                          std::to_string(row.get_at<std::int64_t>(2).value_or(0)) + "=" +
                          row.get_at<std::string>(3).value_or(""));
        }
        return out;
    }

    std::optional<sqlite::PooledConnection> connection_;
};

TEST_F(LineEditsTest, ReassignMovesOnlyTheSelectedLinesOfTheCompany) {
    struct Case {
        const char* name;
        ledger::LineSelection selection;
        std::size_t moved;
        std::vector<std::string> after;
    };
    const std::vector<Case> cases{
        {"one account in one year",
         {.fiscal_year = 2024, .account_id = "1000"},
         2,
         {"acme:1.1=1010", "acme:1.2=8000", "acme:2.1=4000", "acme:2.2=1010", "acme:3.1=1000", "acme:3.2=8000",
          "other:1.1=1000", "other:1.2=8000"}},
        {"every line of the bookings of a journal",
         {.journal_id = "KAS"},
         4,
         {"acme:1.1=1010", "acme:1.2=1010", "acme:2.1=4000", "acme:2.2=1000", "acme:3.1=1010", "acme:3.2=1010",
          "other:1.1=1000", "other:1.2=8000"}},
        {"the bookings naming a relation, by date",
         {.date_from = "2024-01-01", .date_to = "2024-12-31", .relation_id = "R1"},
         2,
         {"acme:1.1=1010", "acme:1.2=1010", "acme:2.1=4000", "acme:2.2=1000", "acme:3.1=1000", "acme:3.2=8000",
          "other:1.1=1000", "other:1.2=8000"}},
        {"nothing matches",
         {.journal_id = "BANK"},
         0,
         {"acme:1.1=1000", "acme:1.2=8000", "acme:2.1=4000", "acme:2.2=1000", "acme:3.1=1000", "acme:3.2=8000",
          "other:1.1=1000", "other:1.2=8000"}},
    };
    for (const auto& c : cases) {
        // The caller owns the transaction: reassign_lines works inside it and leaves the commit to
        // the test.
        auto transaction = sqlite::Transaction::begin_immediate(db());
        ASSERT_TRUE(transaction);
        auto moved = ledger::reassign_lines(db(), "acme", c.selection, "1010");
        ASSERT_TRUE(moved) << c.name << ": " << moved.error().to_string();
        EXPECT_EQ(*moved, c.moved) << c.name;
        auto seen_inside = accounts();  // another connection: the change is not visible before the commit
        EXPECT_EQ(seen_inside.front(), "acme:1.1=1000") << c.name;
        // The commit must come before the next read, which would otherwise still show the old
        // accounts, and before the restoring update, which writes on another connection and needs
        // the write lock released.
        ASSERT_TRUE(transaction->commit());
        EXPECT_EQ(accounts(), c.after) << c.name;
        // Put the books back for the next case.
        ASSERT_TRUE(pool_->execute(
            "UPDATE transaction_lines SET account_id = CASE WHEN line_nr = 1 AND transaction_id = 2 THEN '4000' "
            "WHEN line_nr = 2 AND transaction_id <> 2 THEN '8000' ELSE '1000' END"));
    }
}

TEST_F(LineEditsTest, SelectionCountsBookingsLinesAndClosedPeriodsAndSamplesTheNewest) {
    auto selected = ledger::select_lines(db(), "acme", {.account_id = "1000"}, 2);
    ASSERT_TRUE(selected) << selected.error().to_string();
    EXPECT_EQ(selected->transaction_count, 3);
    EXPECT_EQ(selected->line_count, 3);
    EXPECT_EQ(selected->closed_period_count, 1);
    ASSERT_EQ(selected->sample.size(), 2u);
    EXPECT_EQ(selected->sample[0].transaction_id, 3);
    EXPECT_EQ(selected->sample[1].transaction_id, 2);
    EXPECT_TRUE(selected->sample[1].period_closed);
    EXPECT_FALSE(selected->sample[0].period_closed);

    // A pointer to an empty account list selects nothing, unlike leaving the argument out, which
    // sets no limit on accounts.
    const std::vector<std::string> none;
    auto empty = ledger::select_lines(db(), "acme", {}, 10, &none);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->line_count, 0);
    const std::vector<std::string> two{"4000", "8000"};
    auto listed = ledger::select_lines(db(), "acme", {.fiscal_year = 2024}, 0, &two);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->line_count, 2);
    EXPECT_TRUE(listed->sample.empty());

    auto bookings = ledger::selected_bookings(db(), "acme", {.account_id = "8000"});
    ASSERT_TRUE(bookings);
    // Sorted so that the check does not depend on the order in which the ids are returned.
    std::sort(bookings->begin(), bookings->end());
    EXPECT_EQ(*bookings, (std::vector<std::int64_t>{1, 3}));
}

}  // namespace
