/*
 * Exercises the closing and reopening of a fiscal year against a migrated SQLite database, and the
 * calculation rules behind them on plain values. The fixture seeds a chart and the periods of
 * 2024, its helpers write bookings as raw rows, and each database test then calls close_year or
 * reopen_year and reads the tables back. A close turns the profit and loss balance into a result
 * booking, closes the periods, prepares the next year and, unless told to skip it, writes an
 * opening booking there. Settings rows record which bookings a close generated, which is how a
 * rerun finds them again. The rule tests at the end need no fixture and work on hand-made rows and
 * balances.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modules/ledger/public/periods.hpp"
#include "modules/yearend/close.hpp"
#include "modules/yearend/rules.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"
#include "support/values.hpp"

namespace {

using core::Decimal;
using formats::DebitCredit;

using test_support::dec;

// A company with a small chart and the year 2024 generated; bookings are written as rows.
class YearEndCloseTest : public test_support::MigratedDatabaseTest {
protected:
    // The tests book for acme alone. The accounts 99998 (result) and 99997 (equity) are the ones
    // the close uses when the request names none. MEMO takes the result booking and KAS the
    // ordinary ones, while the BEGIN journal is left out so that a close has to create it.
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('default', 'Mijn Administratie'), ('acme', 'Acme');"
               "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
               "('acme', '1000', 'Kas', 'Balance'), ('acme', '1300', 'Debiteuren', 'Balance'), "
               "('acme', '200', 'Inventaris', 'Balance'), ('acme', '8000', 'Omzet', 'ProfitLoss'), "
               "('acme', '4000', 'Kosten', 'ProfitLoss'), ('acme', '99998', 'Resultaat', 'ProfitLoss'), "
               "('acme', '99997', 'Eigen vermogen', 'Balance');"
               "INSERT INTO journals (company_id, id, description, journal_type) VALUES "
               "('acme', 'MEMO', 'Memoriaal', 'Memorial'), ('acme', 'KAS', 'Kas', 'Cash');";
    }
    // The base class must run first because it provides pool_, from which the repository is built.
    // An ASSERT that fails inside a called function returns from that function alone, so
    // ASSERT_NO_FATAL_FAILURE is what stops this SetUp as well.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        storage_.emplace(pool_);
        ASSERT_TRUE(storage_->ensure_fiscal_periods("acme", 2024));
    }
    // Undoes SetUp in reverse: the repository was built from pool_, so it goes before the base
    // class tears down.
    void TearDown() override {
        storage_.reset();
        MigratedDatabaseTest::TearDown();
    }

    // Writes one posted two-line booking of 2024 in journal KAS.
    void book(std::int64_t id, std::string_view debit, std::string_view credit, std::string_view amount,
              std::string journal = "KAS", std::string description = "Boeking") {
        // Period 5 and 2024-05-01 are fixed here; a test that needs another period or year calls
        // book_in_year itself.
        book_in_year(id, 2024, 5, "2024-05-01", debit, credit, amount, std::move(journal), std::move(description));
    }
    // Writes one posted two-line booking of the given year, period and date.
    void book_in_year(std::int64_t id, std::int32_t year, std::int32_t period, std::string_view date,
                      std::string_view debit, std::string_view credit, std::string_view amount,
                      std::string journal = "KAS", std::string description = "Boeking") {
        // The placeholders follow the column list, so the period is bound before the year although
        // the parameters come the other way round. A failing ASSERT leaves this helper but not the
        // test that called it.
        ASSERT_TRUE(pool_->execute(
            "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
            "VALUES ('acme', ?1, ?2, ?3, ?4, ?5, ?6)",
            id, journal, description, period, year, std::string(date)));
        // One statement writes both lines from the same amount (?4) and date (?5), so a booking
        // made here balances by construction. A test that wants an unbalanced booking has to add a
        // line of its own.
        ASSERT_TRUE(pool_->execute(
            "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
            "description, amount, debit_credit) VALUES ('acme', ?1, 1, ?2, ?5, 'x', ?4, 'Debit'), "
            "('acme', ?1, 2, ?3, ?5, 'x', ?4, 'Credit')",
            id, debit, credit, amount, std::string(date)));
    }
    // "date|period_number|fiscal_year" of the booking.
    std::string place_of(std::int64_t id) {
        // Joining the three columns in SQL lets a test check date, period and year with one string
        // comparison, such as "2025-03-31|12|2024".
        auto row = pool_->query_optional(
            "SELECT date || '|' || period_number || '|' || fiscal_year FROM transactions WHERE company_id = 'acme' "
            "AND id = ?1",
            id);
        // The outer value tells whether the query ran, the inner one whether it found a row.
        // EXPECT is used because a gtest ASSERT cannot stand in a function that returns a value.
        EXPECT_TRUE(row && *row);
        return row && *row ? *(*row)->get_at<std::string>(0) : std::string();
    }

    // Renders each line of a booking as "line_nr|account|description|side|amount" in line order,
    // so one vector comparison covers the number of lines, their order and their content. Amounts
    // are compared as stored text, which makes the number of decimals count too.
    std::vector<std::string> lines_of(std::int64_t id) {
        std::vector<std::string> out;
        auto rows = pool_->query(
            "SELECT line_nr, account_id, description, debit_credit, amount FROM transaction_lines WHERE company_id = "
            "'acme' AND transaction_id = ?1 ORDER BY line_nr",
            id);
        EXPECT_TRUE(rows);
        // A failed query falls back to an empty list, so the caller sees a mismatch after the
        // failure already recorded. The loop itself keeps the returned vector alive.
        for (const auto& row : rows.value_or(std::vector<sqlite::Row>{})) {
            std::string text;
            for (std::size_t i = 0; i < 5; ++i) {
                // line_nr is read as an integer; the other four columns, the amount among them,
                // are read as text.
                if (i == 0) {
                    text += std::to_string(*row.get_at<std::int64_t>(i));
                } else {
                    text += "|" + *row.get_at<std::string>(i);
                }
            }
            out.push_back(text);
        }
        return out;
    }

    // The statement must yield a row with an integer in its first column, as a COUNT(*) without
    // grouping does even when nothing matches. The value is read without a fallback.
    std::int64_t count(std::string_view sql) {
        auto row = pool_->query_optional(sql);
        EXPECT_TRUE(row && *row);
        return *(*row)->get_at<std::int64_t>(0);
    }

    // Sets just the company, the year and the skip flag. The other fields keep their defaults, so
    // a test that wants a different result account changes the returned copy.
    yearend::CloseRequest request(bool skip_opening = false) {
        yearend::CloseRequest r;
        r.company_id = "acme";
        r.year = 2024;
        r.skip_opening_balance = skip_opening;
        return r;
    }

    // Optional because it can be built only once the base SetUp has provided pool_, which is after
    // the fixture's constructor has run.
    std::optional<ledger::PeriodRepository> storage_;
};

// Revenue is 1000 + 100 and costs are 250, so the net result is 850. Cash ends at 1000 - 250 - 50
// = 700, debtors at 100 and inventory at 50, which together equal the 850 credited to equity, so
// the opening booking balances.
TEST_F(YearEndCloseTest, ProfitGoesToEquityAndBalancesCarryForwardInAccountOrder) {
    book(901, "1000", "8000", "1000.00");
    book(902, "4000", "1000", "250.00");
    book(903, "1300", "8000", "100.00");
    book(904, "200", "1000", "50.00");
    auto closed = yearend::close_year(*pool_, request());
    ASSERT_TRUE(closed) << closed.error().to_string();
    EXPECT_EQ(closed->status, "closed");
    EXPECT_EQ(closed->net_result.to_string(), "850.00");
    EXPECT_FALSE(closed->reused_memo);
    EXPECT_TRUE(closed->opening_balance_generated);
    EXPECT_EQ(closed->next_year, 2025);
    // Profit and loss holds 850 more credit than debit, so a profit debits the result account and
    // credits equity. The loss test below expects the opposite sides.
    EXPECT_EQ(
        lines_of(closed->result_booking_id),
        (std::vector<std::string>{"1|99998|Result 2024|Debit|850.00", "2|99997|Result 2024 to equity|Credit|850.00"}));

    // Every period of the year is closed and the next year exists.
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_periods WHERE company_id = 'acme' AND fiscal_year = 2024 AND "
                    "status = 'Closed'"),
              12);
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_periods WHERE company_id = 'acme' AND fiscal_year = 2025"), 12);

    // No test booking lies in 2025, so the year alone identifies the opening booking.
    auto opening = pool_->query_optional(
        "SELECT id, journal_id, period_number, date, description FROM transactions WHERE company_id = 'acme' AND "
        "fiscal_year = 2025");
    ASSERT_TRUE(opening && *opening);
    EXPECT_EQ(*(*opening)->get_at<std::string>(1), "BEGIN");
    // The opening sits in period 0, ahead of the twelve numbered periods, though it is dated on
    // the first day of the year.
    EXPECT_EQ(*(*opening)->get_at<std::int64_t>(2), 0);
    EXPECT_EQ(*(*opening)->get_at<std::string>(3), "2025-01-01");
    EXPECT_EQ(*(*opening)->get_at<std::string>(4), "Opening balance 2025");
    // Text order of the ids ("1000" < "1300" < "200" < "99997"); the result reached equity
    // through the result booking.
    EXPECT_EQ(lines_of(*(*opening)->get_at<std::int64_t>(0)),
              (std::vector<std::string>{"1|1000|Opening balance|Debit|700.00", "2|1300|Opening balance|Debit|100.00",
                                        "3|200|Opening balance|Debit|50.00", "4|99997|Opening balance|Credit|850.00"}));
    // The seed has no BEGIN journal, so finding exactly one of type Opening shows that the close
    // created it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM journals WHERE company_id = 'acme' AND id = 'BEGIN' AND journal_type = "
                    "'Opening'"),
              1);
}

// A second close of the same year must be harmless: it succeeds with another status, reports both
// bookings as reused and hands back the same result booking id.
TEST_F(YearEndCloseTest, RerunReusesBothBookingsAndWritesNothingNew) {
    book(901, "1000", "8000", "100.00");
    auto first = yearend::close_year(*pool_, request());
    ASSERT_TRUE(first) << first.error().to_string();
    // Three bookings at this point: 901, the result booking and the opening booking. The rerun has
    // to leave that number as it is.
    const auto bookings = count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'");
    auto again = yearend::close_year(*pool_, request());
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->status, "already_closed");
    EXPECT_TRUE(again->reused_memo);
    EXPECT_TRUE(again->reused_opening);
    EXPECT_FALSE(again->opening_balance_generated);
    EXPECT_EQ(again->result_booking_id, first->result_booking_id);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"), bookings);
}

// With 250 of costs and no revenue the net result is -250. The booking turns round, debiting
// equity and crediting the result account, while its amount stays positive and the debit line
// still comes first.
TEST_F(YearEndCloseTest, LossIsBookedFromCapitalToResult) {
    book(901, "4000", "1000", "250.00");
    auto closed = yearend::close_year(*pool_, request(true));
    ASSERT_TRUE(closed) << closed.error().to_string();
    EXPECT_EQ(closed->net_result.to_string(), "-250.00");
    EXPECT_FALSE(closed->opening_balance_generated);
    EXPECT_EQ(
        lines_of(closed->result_booking_id),
        (std::vector<std::string>{"1|99997|Loss 2024|Debit|250.00", "2|99998|Loss 2024 to equity|Credit|250.00"}));
    // Skipping the opening balance still prepares the next year.
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_periods WHERE company_id = 'acme' AND fiscal_year = 2025"), 12);
    // The periods of 2025 exist but hold no booking: skipping concerns the opening booking, not
    // the preparation of the year.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND fiscal_year = 2025"), 0);
}

// The result booking belongs in period 12, so closing that period by hand beforehand blocks the
// whole close. It is refused with PeriodClosed and the booking is not moved to an open period.
TEST_F(YearEndCloseTest, ResultBookingKeepsTheBookingRules) {
    book(901, "1000", "8000", "100.00");
    ASSERT_TRUE(storage_->close_period("acme", 2024, 12));
    auto closed = yearend::close_year(*pool_, request());
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().kind(), core::DomainError::Kind::PeriodClosed);
    // Nothing was written and the other periods stay open.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"), 1);
    // The one closed period is number 12, which the test closed itself; the refused close added
    // none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_periods WHERE company_id = 'acme' AND status = 'Closed'"), 1);

    // An empty result account given in the query is refused by the same rules.
    ASSERT_TRUE(pool_->execute("UPDATE fiscal_periods SET status = 'Open' WHERE company_id = 'acme'"));
    auto blank = request();
    blank.result_account_id = "";
    auto refused = yearend::close_year(*pool_, blank);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Validation);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"), 1);
}

// The extra line debits 1300 for 5.00, so booking 901 holds 105 debit against 100 credit. Carried
// forward, cash 100 and debtors 5 would face 100 of equity and leave the opening 5 out of balance.
TEST_F(YearEndCloseTest, ACarryForwardThatWouldNotBalanceStopsTheCloseBeforeItWrites) {
    // A stored booking that does not balance (written past the booking rules) cannot be carried
    // forward in balance, whichever side of the chart the result account is on.
    book(901, "1000", "8000", "100.00");
    ASSERT_TRUE(pool_->execute(
        "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, "
        "amount, debit_credit) VALUES ('acme', 901, 3, '1300', '2024-05-01', 'x', '5.00', 'Debit')"));
    // As a Balance account the result account belongs to the accounts carried forward itself; as
    // ProfitLoss it does not. Both settings must end in the same refusal.
    for (const std::string_view type : {"ProfitLoss", "Balance"}) {
        SCOPED_TRACE(type);
        ASSERT_TRUE(
            pool_->execute("UPDATE ledger_accounts SET account_type = ?1 WHERE company_id = 'acme' AND id = '99998'",
                           std::string(type)));
        auto closed = yearend::close_year(*pool_, request());
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().kind(), core::DomainError::Kind::NotBalanced);
        // The count of 1 shows that the result booking is missing too, although the result of 100
        // could be worked out. The check on the opening must therefore take effect before anything
        // is kept.
        EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_periods WHERE company_id = 'acme' AND status = 'Closed'"), 0);
    }
    // Without the carry-forward the same close goes through.
    auto skipped = yearend::close_year(*pool_, request(true));
    // The unbalanced line is still there: without an opening booking the close has nothing to
    // carry forward and does not stop on it.
    ASSERT_TRUE(skipped) << skipped.error().to_string();
    EXPECT_EQ(skipped->status, "closed");
}

// An amount that does not read is no zero: the close refuses, naming the line, and writes
// nothing, whether the line decides the result, the carried balances, or holds a base amount. A
// padded amount, as older writers stored them, still reads.
TEST_F(YearEndCloseTest, AnUnreadableAmountStopsTheCloseNamingItsLine) {
    // Each case spoils one stored value, expects one exact message and then mends the value, so
    // the next case starts from sound books.
    struct Case {
        std::string_view name;
        std::string_view spoil;
        std::string_view mend;
        std::string_view error;
    };
    // Account 8000 feeds the result, 1300 is only carried forward, and the third case leaves the
    // amount readable but spoils base_amount. A NULL base_amount is accepted: that is what the
    // last mend writes, and the close after the loop succeeds with it.
    const Case cases[] = {
        {"result line", "UPDATE transaction_lines SET amount = 'abc' WHERE transaction_id = 901 AND line_nr = 2",
         "UPDATE transaction_lines SET amount = '100.00' WHERE transaction_id = 901 AND line_nr = 2",
         "Line 2 of booking 901 on account 8000 holds an amount that is not a decimal (Invalid amount in DB: Invalid "
         "decimal: unknown character)"},
        {"carried line", "UPDATE transaction_lines SET amount = '1.2.3' WHERE transaction_id = 902 AND line_nr = 1",
         "UPDATE transaction_lines SET amount = '20.00' WHERE transaction_id = 902 AND line_nr = 1",
         "Line 1 of booking 902 on account 1300 holds an amount that is not a decimal (Invalid amount in DB: Invalid "
         "decimal: two decimal points)"},
        {"base amount", "UPDATE transaction_lines SET base_amount = '' WHERE transaction_id = 901 AND line_nr = 1",
         "UPDATE transaction_lines SET base_amount = NULL WHERE transaction_id = 901 AND line_nr = 1",
         "Line 1 of booking 901 on account 1000 holds an amount that is not a decimal (Invalid amount in DB: Invalid "
         "decimal: empty)"},
    };
    book(901, "1000", "8000", "100.00");
    book(902, "1300", "8000", "20.00");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pool_->execute(std::string(c.spoil)));
        auto closed = yearend::close_year(*pool_, request());
        ASSERT_FALSE(closed);
        EXPECT_EQ(closed.error().kind(), core::DomainError::Kind::Validation);
        // The full text is compared because it has to lead the user to the row: line number,
        // booking, account and the reason the parser gave.
        EXPECT_EQ(closed.error().text(), c.error);
        EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"), 2);
        EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_periods WHERE company_id = 'acme' AND status = 'Closed'"), 0);
        // Without the mend the next case would have two unreadable lines, and the message could
        // name the wrong one.
        ASSERT_TRUE(pool_->execute(std::string(c.mend)));
    }
    // No line_nr in the condition, so both lines of 901 get the padded amount. The result is then
    // 100 + 20 = 120, which shows the padding is ignored and not read as zero.
    ASSERT_TRUE(pool_->execute("UPDATE transaction_lines SET amount = ' 100.00 ' WHERE transaction_id = 901"));
    auto closed = yearend::close_year(*pool_, request());
    ASSERT_TRUE(closed) << closed.error().to_string();
    EXPECT_EQ(closed->net_result.to_string(), "120.00");
}

// A close whose record of a generated booking cannot be written keeps nothing of that booking
// either (nor of the result booking before it), so a rerun books each of them exactly once. The
// stale case is a record left pointing at a booking that is gone: its rewrite fails the same way.
TEST_F(YearEndCloseTest, AGeneratedBookingCommitsOnlyWithItsRecord) {
    // refused_key is the settings key whose write the triggers block. stale_id, when given, is
    // stored under that key beforehand, so the close meets an existing record instead of none.
    struct Case {
        std::string_view name;
        std::string_view refused_key;
        std::optional<std::string_view> stale_id;
    };
    const Case cases[] = {
        {"result record refused", "year_close_result_booking:2024", std::nullopt},
        {"opening record refused", "year_close_opening_booking:2024", std::nullopt},
        {"stale result record not rewritten", "year_close_result_booking:2024", "77"},
    };
    book(901, "1000", "8000", "100.00");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Back to the books before any close.
        ASSERT_TRUE(pool_->execute("UPDATE fiscal_periods SET status = 'Open' WHERE company_id = 'acme'"));
        // The lines go before the bookings they belong to. Removing everything but 901 clears what
        // the previous case's rerun generated.
        ASSERT_TRUE(
            pool_->execute("DELETE FROM transaction_lines WHERE company_id = 'acme' AND transaction_id <> 901"));
        ASSERT_TRUE(pool_->execute("DELETE FROM transactions WHERE company_id = 'acme' AND id <> 901"));
        // The records have to go as well, since they are what ties the year to its generated
        // bookings.
        ASSERT_TRUE(pool_->execute("DELETE FROM settings WHERE company_id = 'acme' AND key LIKE 'year_close_%'"));
        // No booking 77 exists after the reset, so this record points at nothing and the close has
        // to book again and rewrite it.
        if (c.stale_id) {
            ASSERT_TRUE(pool_->execute("INSERT INTO settings (company_id, key, value) VALUES ('acme', ?1, ?2)",
                                       std::string(c.refused_key), std::string(*c.stale_id)));
        }
        // SQLite does not allow bound parameters inside a trigger, so the key is written into the
        // statement text. The condition limits the refusal to that one key, and other settings can
        // still be written.
        const std::string when = "WHEN NEW.key = '" + std::string(c.refused_key) + "'";
        // Both insert and update are blocked, so the refusal holds whichever way the record is
        // written. RAISE(ABORT) undoes just the failing statement and leaves an open transaction
        // open, so removing the earlier booking is up to the close.
        ASSERT_TRUE(pool_->execute_script("CREATE TRIGGER refuse_insert BEFORE INSERT ON settings " + when +
                                          " BEGIN SELECT RAISE(ABORT, 'record refused'); END;"
                                          "CREATE TRIGGER refuse_update BEFORE UPDATE ON settings " +
                                          when + " BEGIN SELECT RAISE(ABORT, 'record refused'); END;"));

        auto refused = yearend::close_year(*pool_, request());
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Storage);
        EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"), 1);
        // Two lines, both from booking 901: no generated line stays behind without its booking.
        EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_lines WHERE company_id = 'acme'"), 2);
        EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_periods WHERE company_id = 'acme' AND status = 'Closed'"), 0);
        // The stale record survives because its rewrite was undone. In the other cases nothing may
        // remain, and when the opening record is refused that includes the result record, whose
        // own write the trigger let through.
        EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE company_id = 'acme' AND key LIKE 'year_close_%'"),
                  c.stale_id ? 1 : 0);

        // The triggers must go before the rerun, which writes the same keys, and before the next
        // case, which creates them again under the same names.
        ASSERT_TRUE(pool_->execute_script("DROP TRIGGER refuse_insert; DROP TRIGGER refuse_update;"));
        auto rerun = yearend::close_year(*pool_, request());
        ASSERT_TRUE(rerun) << rerun.error().to_string();
        EXPECT_EQ(rerun->status, "closed");
        // Also holds for the stale case, where a record existed before the first attempt: a record
        // counts as reusable only when its booking is there.
        EXPECT_FALSE(rerun->reused_memo);
        EXPECT_TRUE(rerun->opening_balance_generated);
        EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND journal_id = 'MEMO'"), 1);
        EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND journal_id = 'BEGIN'"), 1);
        // Each record names the booking it stands for.
        EXPECT_EQ(count("SELECT COUNT(*) FROM settings s JOIN transactions t ON t.company_id = s.company_id AND "
                        "CAST(t.id AS TEXT) = s.value WHERE s.company_id = 'acme' AND ((s.key = "
                        "'year_close_result_booking:2024' AND t.journal_id = 'MEMO') OR (s.key = "
                        "'year_close_opening_booking:2024' AND t.journal_id = 'BEGIN'))"),
                  2);

        auto again = yearend::close_year(*pool_, request());
        ASSERT_TRUE(again) << again.error().to_string();
        EXPECT_EQ(again->status, "already_closed");
        // Booking 901 plus one result and one opening booking; the third run adds nothing.
        EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"), 3);
    }
}

// Six threads close the same year at once. Exactly one may do the work, and the other five must
// come back as successful reruns: losing the race is not an error.
TEST_F(YearEndCloseTest, ConcurrentClosesOfOneYearBookOnce) {
    book(901, "1000", "8000", "100.00");
    constexpr int runs = 6;
    std::vector<std::thread> threads;
    std::atomic<int> closed{0};
    std::atomic<int> rerun{0};
    std::atomic<int> failed{0};
    // Holds the threads in a spin until all have been created, which makes their calls overlap far
    // more than starting them one by one would.
    std::atomic<bool> go{false};
    for (int i = 0; i < runs; ++i) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            auto outcome = yearend::close_year(*pool_, request());
            if (!outcome) {
                ++failed;
            } else if (outcome->status == "closed") {
                ++closed;
            } else {
                // Any successful status other than "closed" counts as a rerun.
                ++rerun;
            }
        });
    }
    // Must come before the joins, because the threads spin until the flag is set. The joins in
    // turn must come before the counters are read and before the locals captured by reference go
    // away.
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(closed.load(), 1);
    EXPECT_EQ(rerun.load(), runs - 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND journal_id = 'MEMO'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND journal_id = 'BEGIN'"), 1);
}

// Reopening must recognise the generated bookings by more than their journal and description,
// since booking 902 shares MEMO and the opening words of the text with one of them.
TEST_F(YearEndCloseTest, ReopenRemovesOnlyTheClosesOwnBookings) {
    book(901, "1000", "8000", "100.00");
    // A hand-made memorial booking whose text starts like the generated one.
    book(902, "4000", "1000", "10.00", "MEMO", "Year-end closing 2024 correction");
    auto closed = yearend::close_year(*pool_, request());
    ASSERT_TRUE(closed) << closed.error().to_string();

    auto reopened = yearend::reopen_year(*pool_, "acme", 2024, false);
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    EXPECT_EQ(reopened->kind, yearend::ReopenOutcome::Kind::Reopened);
    EXPECT_EQ(reopened->periods_reopened, 12);
    // The result and the opening booking. What remains is 901 and 902 with two lines each, hence
    // the four lines below.
    EXPECT_EQ(reopened->bookings_removed, 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND id = 902"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_lines WHERE company_id = 'acme'"), 4);

    // Nothing is closed any more, and a new close books afresh.
    auto again = yearend::reopen_year(*pool_, "acme", 2024, false);
    ASSERT_TRUE(again);
    // Reopening a year that is already open succeeds and reports it through the kind; it is not an
    // error.
    EXPECT_EQ(again->kind, yearend::ReopenOutcome::Kind::AlreadyOpen);
    auto reclosed = yearend::close_year(*pool_, request());
    ASSERT_TRUE(reclosed) << reclosed.error().to_string();
    // The status is "closed" and not "already_closed", so nothing left from the first close makes
    // the year look done.
    EXPECT_EQ(reclosed->status, "closed");
}

// A year from April to March: the result falls on 31 March, the opening on 1 April, and the
// next year closes after it the same way.
TEST_F(YearEndCloseTest, AYearStartingInAprilClosesTwiceInARowAndReopens) {
    // SetUp has already generated calendar periods for 2024. They are dropped first, so that the
    // call after this one builds the periods anew with April as the first month.
    ASSERT_TRUE(pool_->execute_script(
        "DELETE FROM fiscal_periods WHERE company_id = 'acme';"
        "INSERT INTO settings (company_id, key, value) VALUES ('acme', 'fiscal_year_start_month', '4');"));
    ASSERT_TRUE(storage_->ensure_fiscal_periods("acme", 2024));
    book(901, "1000", "8000", "100.00");
    // Counted from April, February is period 11, so a date in 2025 still belongs to fiscal year
    // 2024.
    book_in_year(902, 2024, 11, "2025-02-10", "4000", "1000", "30.00");

    auto first = yearend::close_year(*pool_, request());
    ASSERT_TRUE(first) << first.error().to_string();
    // 100 of revenue less the 30 of costs booked in February 2025. Selecting by calendar year
    // would miss those costs.
    EXPECT_EQ(first->net_result.to_string(), "70.00");
    EXPECT_TRUE(first->opening_balance_generated);
    EXPECT_EQ(place_of(first->result_booking_id), "2025-03-31|12|2024");
    auto opening = pool_->query_optional(
        "SELECT id FROM transactions WHERE company_id = 'acme' AND journal_id = 'BEGIN' AND fiscal_year = 2025");
    ASSERT_TRUE(opening && *opening);
    EXPECT_EQ(place_of(*(*opening)->get_at<std::int64_t>(0)), "2025-04-01|0|2025");

    // The next year's bookings and close: 2026's first quarter belongs to 2025.
    book_in_year(903, 2025, 10, "2026-01-15", "1000", "8000", "40.00");
    auto next = request();
    next.year = 2025;
    auto second = yearend::close_year(*pool_, next);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(second->status, "closed");
    // Only the 40 of fiscal year 2025 counts. The 70 of the year before is already in equity
    // through the first close.
    EXPECT_EQ(second->net_result.to_string(), "40.00");
    EXPECT_EQ(place_of(second->result_booking_id), "2026-03-31|12|2025");
    auto second_opening = pool_->query_optional(
        "SELECT id FROM transactions WHERE company_id = 'acme' AND journal_id = 'BEGIN' AND fiscal_year = 2026");
    ASSERT_TRUE(second_opening && *second_opening);
    const std::int64_t second_opening_id = *(*second_opening)->get_at<std::int64_t>(0);
    EXPECT_EQ(place_of(second_opening_id), "2026-04-01|0|2026");
    // Cash 100 - 30 + 40, equity 70 + 40.
    EXPECT_EQ(lines_of(second_opening_id), (std::vector<std::string>{"1|1000|Opening balance|Debit|110.00",
                                                                     "2|99997|Opening balance|Credit|110.00"}));
    // The second close has also generated 2026, and its first period starts on 1 April like the
    // years before it.
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_periods WHERE company_id = 'acme' AND fiscal_year = 2026 AND "
                    "start_date = '2026-04-01' AND period_number = 1"),
              1);

    // The reopen takes both of 2025's bookings away again.
    auto reopened = yearend::reopen_year(*pool_, "acme", 2025, false);
    ASSERT_TRUE(reopened) << reopened.error().to_string();
    EXPECT_EQ(reopened->kind, yearend::ReopenOutcome::Kind::Reopened);
    EXPECT_EQ(reopened->bookings_removed, 2);
    // The condition leaves out 903, booked by hand, and the BEGIN booking of 2025, which came from
    // the close of 2024 and so is not part of this reopen. The two removed are 2025's result
    // booking and the opening of 2026, checked next.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND fiscal_year >= 2025 AND id <> "
                    "903 AND journal_id <> 'BEGIN'"),
              0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND fiscal_year = 2026"), 0);
}

// The trigger has no condition, so the first period the reopen tries to update makes it fail.
// Whatever it had removed by then has to come back.
TEST_F(YearEndCloseTest, ReopenIsAllOrNothing) {
    book(901, "1000", "8000", "100.00");
    auto closed = yearend::close_year(*pool_, request());
    ASSERT_TRUE(closed) << closed.error().to_string();
    // A failing statement in the middle of the reopen (the period update) leaves the year closed
    // and both generated bookings in place.
    ASSERT_TRUE(pool_->execute_script(
        "CREATE TRIGGER block_reopen BEFORE UPDATE ON fiscal_periods BEGIN SELECT RAISE(ABORT, 'blocked'); END"));
    auto reopened = yearend::reopen_year(*pool_, "acme", 2024, false);
    ASSERT_FALSE(reopened);
    // Booking 901 and both generated bookings, so the removal and the status change stand or fall
    // together.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM fiscal_periods WHERE company_id = 'acme' AND fiscal_year = 2024 AND "
                    "status = 'Closed'"),
              12);
}

// The limit itself is kept: -0.001 gives a line, while 0.0004 and -0.0009 do not. The sign chooses
// the side and the amount is stored positive. Lines are numbered after the small ones are dropped,
// so the numbers have no gaps, and 1100 precedes 200 because the map orders ids as text.
TEST(YearEndRules, OpeningLinesLeaveOutBalancesBelowATenthOfACent) {
    const std::map<std::string, Decimal> balances = {{"1000", dec("0.0004")},
                                                     {"1100", dec("-0.001")},
                                                     {"1200", dec("0")},
                                                     {"1300", dec("-0.0009")},
                                                     {"200", dec("12.5")}};
    const auto date = *core::Date::from_ymd(2025, 1, 1);
    const auto lines = yearend::opening_lines(balances, date);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].account_id, "1100");
    EXPECT_EQ(lines[0].debit_credit, DebitCredit::Credit);
    EXPECT_EQ(lines[0].amount.to_string(), "0.001");
    EXPECT_EQ(lines[0].line_nr, 1);
    EXPECT_EQ(lines[1].account_id, "200");
    EXPECT_EQ(lines[1].debit_credit, DebitCredit::Debit);
    EXPECT_EQ(lines[1].line_nr, 2);
}

TEST(YearEndRules, RelationAccountsOpenPerRelation) {
    // 13000: C1 100.00 owed, C2 paid 100.00 in advance, so the account nets to zero; 16000 holds
    // 50.00 without a relation and S1's 30.00; 1000 keeps one line whatever relations it names.
    const std::vector<yearend::LineRow> rows = {
        {"13000", "Debit", dec("100.00"), "C1"}, {"13000", "Credit", dec("100.00"), "C2"},
        {"16000", "Credit", dec("50.00")},       {"16000", "Credit", dec("30.00"), "S1"},
        {"1000", "Debit", dec("80.00"), "C1"},   {"1000", "Credit", dec("0.0004"), "S9"}};
    auto folded = yearend::balances(rows);
    ASSERT_TRUE(folded);
    // Only the accounts named here are split by relation. Account 13000 nets to zero in the folded
    // balances, so without this split the amounts of C1 and C2 would both disappear from the
    // opening.
    auto by_relation = yearend::relation_balances(rows, {"13000", "16000"});
    ASSERT_TRUE(by_relation);
    // This overload can fail and returns a result to check, unlike the two-argument one, which
    // hands back the lines directly.
    auto lines = yearend::opening_lines(*folded, *by_relation, *core::Date::from_ymd(2025, 1, 1));
    ASSERT_TRUE(lines);
    std::vector<std::string> seen;
    for (const auto& line : *lines) {
        seen.push_back(std::to_string(line.line_nr) + " " + line.account_id + " " + line.relation_id.value_or("-") +
                       " " + (line.debit_credit == DebitCredit::Debit ? "D " : "C ") + line.amount.to_string());
    }
    // Within an account the part without a relation comes first, then the relations by id. Account
    // 1000 is not split, so 80.00 less the 0.0004 of S9 gives one line of 79.9996 without a
    // relation.
    EXPECT_EQ(seen, (std::vector<std::string>{"1 1000 - D 79.9996", "2 13000 C1 D 100.00", "3 13000 C2 C 100.00",
                                              "4 16000 - C 50.00", "5 16000 S1 C 30.00"}));
}

// The hold is debit less credit over the profit and loss rows: 400 - 1000 + 0 = -600.
TEST(YearEndRules, TheProfitAndLossHoldIsAddedToTheResultAccount) {
    // A result account that took 600 debit nets to zero with the 600 credit the revenue and costs
    // hold; one the year never touched takes the hold as it is. The other balances stay.
    const std::vector<yearend::LineRow> profit_loss = {
        {"8000", "Credit", dec("1000.00")}, {"4000", "Debit", dec("400.00")}, {"8000", "Debit", dec("0")}};
    auto closed = yearend::with_result_hold({{"1000", dec("600.00")}, {"99998", dec("600.00")}}, "99998", profit_loss);
    ASSERT_TRUE(closed);
    // Neither 8000 nor 4000 becomes an entry of its own, and the result account stays in the map
    // even when it ends at zero.
    EXPECT_EQ(closed->size(), 2u);
    EXPECT_EQ(closed->at("1000").to_string(), "600.00");
    EXPECT_TRUE(closed->at("99998").is_zero());
    auto fresh = yearend::with_result_hold({{"1000", dec("600.00")}}, "99998", profit_loss);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->at("99998").to_string(), "-600.00");
}

// Credit counts as positive here: 100.50 - 40 = 60.50. The match on the side is exact, so the
// lower-case "debit" row of 1000 and the row without a side change nothing, and no rows at all
// give a plain "0".
TEST(YearEndRules, NetResultCountsOnlyDebitAndCredit) {
    const std::vector<yearend::LineRow> rows = {{"8000", "Credit", dec("100.50")},
                                                {"4000", "Debit", dec("40")},
                                                {"4000", "debit", dec("1000")},
                                                {"4000", std::nullopt, dec("5")}};
    auto net = yearend::net_result(rows);
    ASSERT_TRUE(net);
    EXPECT_EQ(net->to_string(), "60.50");
    auto none = yearend::net_result({});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->to_string(), "0");
}

// Works the other way round from net_result: debit is positive, and a side that is anything but
// "Debit", even a missing one, is subtracted. Account 1000 gives 10.00 - 2.50 - 1 = 6.50 and
// account 2000 gives -3.
TEST(YearEndRules, BalancesSubtractEveryOtherSide) {
    const std::vector<yearend::LineRow> rows = {{"1000", "Debit", dec("10.00")},
                                                {"1000", "Credit", dec("2.50")},
                                                {"1000", "Other", dec("1")},
                                                {"2000", std::nullopt, dec("3")}};
    auto folded = yearend::balances(rows);
    ASSERT_TRUE(folded);
    EXPECT_EQ(folded->at("1000").to_string(), "6.50");
    EXPECT_EQ(folded->at("2000").to_string(), "-3");
}

// The last day of the year is judged before its first: year 0 from January is refused on 31
// December, not 1 January. From July that year ends on 30 June of year 1, which is valid, so the
// first day is the one named. With the next year included, its first day is judged as well but not
// its last, which is why 9998 from March is accepted.
TEST(YearEndRules, AYearIsRefusedByTheFirstDayItFormsOutsideOneToNineThousandNineHundredNinetyNine) {
    struct Case {
        std::int32_t year;
        unsigned start_month;
        bool with_next_year;
        std::string refusal;  // empty: taken
    };
    const std::vector<Case> cases = {
        {1, 1, true, ""},
        {9998, 1, true, ""},
        {9999, 1, false, ""},
        {9999, 1, true, "error.invalid_date|year=10000&month=1&day=1"},
        {10000, 1, false, "error.invalid_date|year=10000&month=12&day=31"},
        {0, 1, true, "error.invalid_date|year=0&month=12&day=31"},
        // A year from March ends on the last day of February: 10000 is a leap year.
        {9999, 3, false, "error.invalid_date|year=10000&month=2&day=29"},
        {9998, 3, false, ""},
        {9998, 3, true, ""},
        {0, 7, false, "error.invalid_date|year=0&month=7&day=1"},
        // The ends of the 32-bit range are named as they are.
        {2147483647, 1, true, "error.invalid_date|year=2147483647&month=12&day=31"},
        {-2147483647 - 1, 7, false, "error.invalid_date|year=-2147483647&month=6&day=30"},
    };
    for (const auto& c : cases) {
        auto judged = yearend::refuse_days_out_of_range(c.year, c.start_month, c.with_next_year);
        SCOPED_TRACE(std::to_string(c.year) + " from month " + std::to_string(c.start_month));
        if (c.refusal.empty()) {
            EXPECT_TRUE(judged);
        } else {
            ASSERT_FALSE(judged);
            // The text carries a message key and the parts of the refused day, so the comparison
            // also pins down which day was found first.
            EXPECT_EQ(judged.error().text(), c.refusal);
        }
    }
}

}  // namespace
