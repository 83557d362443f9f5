// The one door to the books: a change that passes it with the bookings it touches taken out
// leaves the kept totals equal to the lines; a change made around it, or one that passes it but
// touches a booking it did not take out, leaves the totals out of use, so the reads go to the
// lines. Every kind of change of bookings and lines, each of the three ways.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/ledger/change_books.hpp"
#include "modules/ledger/public/totals.hpp"
#include "sample_books.hpp"
#include "support/api_fixture.hpp"

namespace {

// acme's books before each case: bookings 1..6 posted, one in each of periods 1..6 of 2024 with
// amounts of several scales, and booking 7 stored unposted.
void lay_out_books(sqlite::Pool& pool) {
    apitest::exec(pool, "DELETE FROM transactions WHERE company_id = 'acme'");
    for (int id = 1; id <= 7; ++id) {
        const std::string amount = std::to_string(id * 11) + (id % 2 == 0 ? ".5" : ".125");
        apitest::exec(pool,
                      "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                      "date, currency, is_posted) VALUES ('acme', ?1, 'MEM', 'b', ?2, 2024, ?3, 'EUR', ?4)",
                      id, id, "2024-0" + std::to_string(id) + "-15", id == 7 ? 0 : 1);
        apitest::exec(pool,
                      "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                      "description, amount, debit_credit) VALUES ('acme', ?1, 1, '4000', '2024-01-15', 'l', ?2, "
                      "'Debit'), ('acme', ?1, 2, '1100', '2024-01-15', 'l', ?2, 'Credit')",
                      id, amount);
    }
    auto rebuilt = ledger::rebuild_totals(pool);
    ASSERT_TRUE(rebuilt) << rebuilt.error().to_string();
}

// The statements of one kind of change, on the bookings named.
struct Kind {
    const char* name;
    std::vector<std::string> statements;
    std::vector<std::int64_t> touched;  // the bookings the statements change
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"insert",
         {"INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, "
          "currency, is_posted) VALUES ('acme', 8, 'MEM', 'n', 3, 2024, '2024-03-20', 'EUR', 1)",
          "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
          "description, amount, debit_credit) VALUES ('acme', 8, 1, '4000', '2024-03-20', 'l', '0.0625', 'Debit'), "
          "('acme', 8, 2, '1100', '2024-03-20', 'l', '0.0625', 'Credit')"},
         {8}},
        {"edit",
         {"UPDATE transaction_lines SET amount = '70.25' WHERE company_id = 'acme' AND transaction_id = 3"},
         {3}},
        {"move to another period",
         {"UPDATE transactions SET period_number = 11 WHERE company_id = 'acme' AND id = 2"},
         {2}},
        {"post", {"UPDATE transactions SET is_posted = 1 WHERE company_id = 'acme' AND id = 7"}, {7}},
        {"remove", {"DELETE FROM transactions WHERE company_id = 'acme' AND id = 4"}, {4}},
        {"close, its lines and head removed one after the other",
         {"DELETE FROM transaction_lines WHERE company_id = 'acme' AND transaction_id = 6",
          "DELETE FROM transactions WHERE company_id = 'acme' AND id = 6"},
         {6}},
        {"lines of two bookings apart moved to another account",
         {"UPDATE transaction_lines SET account_id = '4010' WHERE company_id = 'acme' AND transaction_id IN (1, 5) "
          "AND account_id = '4000'"},
         {5, 1}},
    };
    return all;
}

// How the change is made: through the door with what it touches taken out, through the door with
// one of those bookings left out, or with plain statements around the door.
enum class Way { door, door_missing_one, around };

void change(sqlite::Pool& pool, const Kind& kind, Way way) {
    auto connection = pool.acquire();
    ASSERT_TRUE(connection);
    auto tx = sqlite::Transaction::begin_immediate(**connection);
    ASSERT_TRUE(tx);
    const auto run = [&](sqlite::Connection& db) -> core::DomainResult<void> {
        for (const auto& statement : kind.statements) {
            if (auto done = db.execute(statement); !done) {
                return std::unexpected(core::DomainError::storage(done.error().message));
            }
        }
        return {};
    };
    if (way == Way::around) {
        ASSERT_TRUE(run(**connection));
    } else {
        std::vector<std::int64_t> taken = kind.touched;
        // A neighbour stands in for the booking left out, so the door has bookings to keep.
        if (way == Way::door_missing_one) taken.back() += 10;
        auto done = ledger::change_books(**connection, "acme", {.taken = ledger::TakenBookings::of(taken), .run = run});
        ASSERT_TRUE(done) << done.error().to_string();
    }
    ASSERT_TRUE(tx->commit());
}

TEST(ChangeBooks, KeepsTheTotalsOnlyForTheBookingsItTookOut) {
    apitest::ApiFixture fixture;
    sqlite::Pool& pool = fixture.pool();
    apitest::exec(pool,
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '4000', "
                  "'Kosten', 'ProfitLoss'), ('acme', '4010', 'Huur', 'ProfitLoss'), ('acme', '1100', 'Bank', "
                  "'Balance')");
    apitest::exec(pool,
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEM', "
                  "'Memoriaal', 'Memorial')");
    for (const auto& kind : kinds()) {
        for (const auto& [way, kept] :
             {std::pair{Way::door, true}, std::pair{Way::door_missing_one, false}, std::pair{Way::around, false}}) {
            SCOPED_TRACE(std::string(kind.name) + ", way " + std::to_string(static_cast<int>(way)));
            ASSERT_NO_FATAL_FAILURE(lay_out_books(pool));
            ASSERT_NO_FATAL_FAILURE(change(pool, kind, way));
            auto check = ledger::check_totals(pool, "acme");
            ASSERT_TRUE(check) << check.error().to_string();
            EXPECT_EQ(check->kept, kept);
            for (const auto& d : check->differences) {
                ADD_FAILURE() << d.fiscal_year << "/" << d.period_number << " " << d.account_id << " " << d.side
                              << ": kept " << d.kept << ", lines " << d.counted;
            }
            // Once built again, the totals are those of the lines as the change left them.
            if (!kept) {
                ASSERT_TRUE(ledger::rebuild_totals(pool));
                auto rebuilt = ledger::check_totals(pool, "acme");
                ASSERT_TRUE(rebuilt);
                EXPECT_TRUE(rebuilt->kept && rebuilt->differences.empty());
            }
        }
    }
}

TEST(ChangeBooks, AFailedChangeLeavesNoBookingTakenOut) {
    // The door's note of what it took out goes with the change, however it ends: a later plain
    // statement on that booking still takes the totals out of use.
    apitest::ApiFixture fixture;
    sqlite::Pool& pool = fixture.pool();
    sample_books::lay_out_chart(pool);
    ASSERT_NO_FATAL_FAILURE(lay_out_books(pool));
    {
        auto connection = pool.acquire();
        ASSERT_TRUE(connection);
        auto tx = sqlite::Transaction::begin_immediate(**connection);
        ASSERT_TRUE(tx);
        auto failed = ledger::change_books(
            **connection, "acme",
            {.taken = ledger::TakenBookings::one(3), .run = [](sqlite::Connection&) {
                 return core::DomainResult<void>(std::unexpected(core::DomainError::validation("refused")));
             }});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().to_string(), core::DomainError::validation("refused").to_string());
        // Committed all the same: the totals the door took the booking out of are not kept.
        ASSERT_TRUE(tx->commit());
    }
    auto check = ledger::check_totals(pool, "acme");
    ASSERT_TRUE(check);
    EXPECT_FALSE(check->kept);
    ASSERT_TRUE(ledger::rebuild_totals(pool));
    apitest::exec(pool, "UPDATE transaction_lines SET amount = '1.5' WHERE company_id = 'acme' AND transaction_id = 3");
    auto after = ledger::check_totals(pool, "acme");
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->kept);
}

// An edit of booking 3's lines, counting whether it ran.
ledger::BooksChange edit_of_booking_3(int& runs) {
    return {.taken = ledger::TakenBookings::one(3), .run = [&runs](sqlite::Connection& db) {
                ++runs;
                auto done = db.execute(
                    "UPDATE transaction_lines SET amount = '70.25' WHERE company_id = 'acme' AND "
                    "transaction_id = 3");
                if (!done) {
                    return core::DomainResult<void>(std::unexpected(core::DomainError::storage(done.error().message)));
                }
                return core::DomainResult<void>();
            }};
}

TEST(ChangeBooks, RefusesToRunOutsideATransaction) {
    // Each statement would commit on its own: a failure half way would leave the totals without
    // the booking taken out, marked kept. The door refuses before anything runs, whether the
    // company's totals are kept or not.
    apitest::ApiFixture fixture;
    sqlite::Pool& pool = fixture.pool();
    sample_books::lay_out_chart(pool);
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "totals kept" : "totals not kept");
        ASSERT_NO_FATAL_FAILURE(lay_out_books(pool));
        if (!kept) ASSERT_TRUE(ledger::forget_totals(pool, "acme"));
        auto connection = pool.acquire();
        ASSERT_TRUE(connection);
        int runs = 0;
        auto refused = ledger::change_books(**connection, "acme", edit_of_booking_3(runs));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Internal) << refused.error().to_string();
        EXPECT_EQ(runs, 0);
        auto lines = (*connection)
                         ->query(
                             "SELECT amount FROM transaction_lines WHERE company_id = 'acme' AND "
                             "transaction_id = 3 AND amount = '70.25'");
        ASSERT_TRUE(lines);
        EXPECT_TRUE(lines->empty());
        auto check = ledger::check_totals(pool, "acme");
        ASSERT_TRUE(check);
        EXPECT_EQ(check->kept, kept);
        EXPECT_TRUE(check->differences.empty());
    }
}

TEST(ChangeBooks, ACleanUpThatFailsLeavesTheCompanyOutOfTheKeptTotals) {
    // The door's note of the bookings it took out cannot be removed: should the caller commit all
    // the same, the note would let a later plain change of booking 3 pass for the door's, so the
    // company leaves the kept totals. When that fails as well, the door's failure says so.
    struct Case {
        const char* name;
        std::vector<std::string> blocks;  // the temporary triggers that make the clean-up fail
        bool taken_out;                   // whether the company has left the kept totals
        std::vector<std::string> named;   // what the failure names
    };
    const std::vector<Case> cases = {
        {"the note stays",
         {"CREATE TEMP TRIGGER block_notes BEFORE DELETE ON main.ledger_books_open BEGIN SELECT RAISE(ABORT, "
          "'the note stays'); END"},
         true,
         {"the note stays"}},
        {"the note and the mark of kept totals stay",
         {"CREATE TEMP TRIGGER block_notes BEFORE DELETE ON main.ledger_books_open BEGIN SELECT RAISE(ABORT, "
          "'the note stays'); END",
          "CREATE TEMP TRIGGER block_kept BEFORE DELETE ON main.ledger_totals_kept BEGIN SELECT RAISE(ABORT, "
          "'the mark stays'); END"},
         false,
         {"the note stays", "the mark stays"}},
    };
    apitest::ApiFixture fixture;
    sqlite::Pool& pool = fixture.pool();
    sample_books::lay_out_chart(pool);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(lay_out_books(pool));
        {
            auto connection = pool.acquire();
            ASSERT_TRUE(connection);
            auto tx = sqlite::Transaction::begin_immediate(**connection);
            ASSERT_TRUE(tx);
            for (const auto& block : c.blocks) ASSERT_TRUE((*connection)->execute(block));
            int runs = 0;
            auto failed = ledger::change_books(**connection, "acme", edit_of_booking_3(runs));
            for (const char* name : {"block_notes", "block_kept"}) {
                ASSERT_TRUE((*connection)->execute("DROP TRIGGER IF EXISTS temp." + std::string(name)));
            }
            ASSERT_FALSE(failed);
            EXPECT_EQ(runs, 1);
            EXPECT_EQ(failed.error().kind(), core::DomainError::Kind::Storage);
            for (const auto& text : c.named) {
                EXPECT_NE(failed.error().text().find(text), std::string::npos) << failed.error().to_string();
            }
            // Committed all the same where the company did leave the kept totals; rolled back
            // where the failure says it could not.
            if (c.taken_out) ASSERT_TRUE(tx->commit());
        }
        auto check = ledger::check_totals(pool, "acme");
        ASSERT_TRUE(check);
        EXPECT_EQ(check->kept, !c.taken_out);
        apitest::exec(pool, "DELETE FROM ledger_books_open");
    }
}

}  // namespace
