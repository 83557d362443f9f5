// The booking writer over a real database: the counter after refusals, the closed period found by
// a booking's date on every way in, the chart, the amount limit and the fiscal year on every way
// in, the audit rows committed with the booking, and the hooks.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modules/ledger/public/bookings.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/writer.hpp"
#include "shared/audit_chain.hpp"
#include "sql/pool.hpp"
#include "sql/write_lane.hpp"
#include "support/migrated_database.hpp"
#include "support/thread_lane.hpp"

namespace {

using core::DomainError;
using formats::DebitCredit;
using ledger::Transaction;
using ledger::TransactionLine;

// This is the whole text of the error, and it lacks the "Validation error: " prefix that the other
// refusals in these tests carry. Comparing the full string therefore tells a closed period apart
// from a misplaced one.
constexpr std::string_view closed_march = "Period 3 of year 2024 is closed - no mutations allowed";

Transaction booking_on(std::string_view date, std::uint8_t period, std::string_view description = "boeking") {
    Transaction t;
    t.company_id = "acme";
    t.journal_id = "MEMO";
    t.description = std::string(description);
    t.fiscal_year = 2024;
    t.period_number = period;
    t.date = *core::Date::parse(date);
    for (const auto& [nr, account, side] :
         {std::tuple{1, "4000", DebitCredit::Debit}, std::tuple{2, "1100", DebitCredit::Credit}}) {
        TransactionLine line;
        line.line_nr = nr;
        line.account_id = account;
        line.effective_date = t.date;
        line.description = "regel";
        line.amount = *core::Decimal::parse("50.00");
        line.debit_credit = side;
        t.lines.push_back(std::move(line));
    }
    return t;
}

// Only reverses_id ties this booking to the one it reverses. The lines are those of booking_on
// with their sides not swapped. The default date lies in June, outside the periods that the tests
// close.
Transaction reversal_of(std::int64_t id, std::string_view date = "2024-06-01", std::uint8_t period = 6) {
    Transaction t = booking_on(date, period, "storno");
    t.reverses_id = id;
    return t;
}

// The audit row of the booking request, as the booking route hands it to the writer.
ledger::AuditRow request_row() {
    return {.company_id = "acme",
            .user_id = "u1",
            .action = "POST",
            .entity_type = "journals",
            .entity_id = "book",
            .details = "POST /api/v1/journals/book?"};
}

// A hook registered for one test and removed after it, so no test sees another's hooks.
class ScopedHook {
public:
    // The name is copied into name_ before the body runs, so moving the parameter into the
    // registry afterwards leaves the destructor a usable name. That name is the only handle used
    // to take the hook out again.
    ScopedHook(ledger::BookingStage stage, std::string name, ledger::BookingHook hook) : name_(name) {
        ledger::register_booking_hook(stage, std::move(name), std::move(hook));
    }
    ~ScopedHook() { ledger::unregister_booking_hook(name_); }
    // A copy would unregister the hook by the same name when it died, while the first object still
    // counted on it. Declaring the copy operations also keeps the compiler from supplying moves.
    ScopedHook(const ScopedHook&) = delete;
    ScopedHook& operator=(const ScopedHook&) = delete;

private:
    std::string name_;
};

// Company "acme" with the twelve periods of 2024, the two accounts and the journal the bookings
// use, and an opening journal.
class WriterTest : public test_support::MigratedDatabaseTest {
protected:
    // The journal types matter as much as the codes: period 13 is accepted for the Memorial
    // journal only and period 0 for the Opening one only, while the Sales journal serves as the
    // counterexample to both.
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('acme', 'Acme');"
               "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
               "('acme', '4000', 'Kosten', 'ProfitLoss'), ('acme', '1100', 'Bank', 'Balance');"
               "INSERT INTO journals (company_id, id, description, journal_type) VALUES "
               "('acme', 'MEMO', 'Memoriaal', 'Memorial'), ('acme', 'BEGIN', 'Beginbalans', 'Opening'), "
               "('acme', 'VK', 'Verkoop', 'Sales');";
    }
    void SetUp() override {
        // A fatal failure in the base class only returns from that function. The wrapper stops
        // this one too, before pool_ is used. Periods are requested for 2024 alone, and the tests
        // on 2023 and 2025 count on those years having no period rows.
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        ASSERT_TRUE(ledger::PeriodRepository(pool_).ensure_fiscal_periods("acme", 2024));
    }

    // Reads the first column of the first row, with neither the query result nor the row checked.
    // The SQL must therefore yield a row: an aggregate does so even on an empty table, but a plain
    // SELECT by id needs that id to exist.
    std::int64_t count(const std::string& sql) {
        auto row = pool_->query_optional(sql);
        return (*row)->get_at<std::int64_t>(0).value();
    }
    // Before the first booking there is no sequence row, and COALESCE turns the missing maximum
    // into 0. A refused first booking must leave exactly that 0.
    std::int64_t counter() { return count("SELECT COALESCE(MAX(value), 0) FROM sequences WHERE company_id = 'acme'"); }
    void close_march() { ASSERT_TRUE(ledger::PeriodRepository(pool_).close_period("acme", 2024, 3)); }
    // A refusal is recorded as a non-fatal failure and gives 0, which no expected number equals
    // since numbering starts at 1. The error is read only when the check fails, because gtest
    // evaluates the streamed message on failure alone.
    std::int64_t book(const Transaction& t) {
        auto booked = ledger::book(*pool_, t);
        EXPECT_TRUE(booked) << booked.error().to_string();
        return booked ? booked->id : 0;
    }
};

TEST_F(WriterTest, RefusedBookingsAndReversalsStepNoCounter) {
    const auto first = book(booking_on("2024-05-02", 5));
    ASSERT_EQ(first, 1);
    // A reversal is a booking of its own and draws from the same counter, so it gets 2 after the
    // first booking's 1. The second attempt below must be refused without using 3.
    auto reversed = ledger::reverse(*pool_, reversal_of(first));
    ASSERT_TRUE(reversed) << reversed.error().to_string();
    EXPECT_EQ(reversed->id, 2);

    auto again = ledger::reverse(*pool_, reversal_of(first));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().to_string(), "Validation error: error.already_reversed");
    EXPECT_EQ(counter(), 2);

    // A booking the database refuses (two lines numbered 1) leaves the counter as it was.
    Transaction broken = booking_on("2024-05-03", 5);
    broken.lines[1].line_nr = 1;
    auto refused = ledger::book(*pool_, broken);
    ASSERT_FALSE(refused);
    // The kind shows that this refusal comes from storage and not from the writer's own
    // validation, which makes it the case where an undone write has to give its number back.
    EXPECT_EQ(refused.error().kind(), DomainError::Kind::Storage);
    EXPECT_EQ(counter(), 2);

    // Number 3 follows directly on 2: neither the repeated reversal nor the broken booking left a
    // gap.
    EXPECT_EQ(book(booking_on("2024-05-04", 5)), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 3);
}

// Period 3 closed; every booking dated in March names period 4 and must still be refused as
// closed (the closed period goes before the period that does not hold the date).
TEST_F(WriterTest, ABookingDatedInAClosedPeriodIsRefusedWhateverPeriodItNames) {
    // Both bookings must be made before the period closes. This one is dated inside it and is the
    // target for the update and the removal. The one in May stays in an open period, so whatever
    // refuses its reversal or its move has to come from the new date.
    const auto open_march = book(booking_on("2024-03-20", 3, "voor de sluiting"));
    const auto in_may = book(booking_on("2024-05-10", 5, "mei"));
    close_march();
    // This booking has two faults at once: its date is in closed period 3, and it names period 4,
    // which does not hold that date. The cases expect the first fault to be the one reported.
    const Transaction dated_in_march = booking_on("2024-03-15", 4, "omweg");

    struct Case {
        std::string name;
        std::function<core::DomainResult<void>()> run;
    };
    // The ways in return different result types. Dropping the value and keeping the error gives
    // them one type, so that they fit the same std::function.
    const auto as_void = [](const auto& result) -> core::DomainResult<void> {
        if (!result) return std::unexpected(result.error());
        return {};
    };
    const std::vector<Case> cases = {
        {"create", [&] { return as_void(ledger::book(*pool_, dated_in_march)); }},
        {"create in the caller's transaction",
         [&] {
             auto connection = pool_->acquire();
             // The transaction is not committed, so it is rolled back when the lambda ends. It is
             // declared after the connection and thus destroyed first, while the connection is
             // still held.
             auto tx = sqlite::Transaction::begin_immediate(**connection);
             return as_void(ledger::book_in(tx->connection(), dated_in_march));
         }},
        {"batch, second of two",
         [&] {
             auto connection = pool_->acquire();
             auto tx = sqlite::Transaction::begin_immediate(**connection);
             // The first booking is fine by itself, so the refusal has to come from the second.
             // The rollback at the end of the lambda takes the first one away again, which keeps
             // the count below at two.
             const std::vector<Transaction> both{booking_on("2024-06-01", 6), dated_in_march};
             return as_void(ledger::book_all_in(tx->connection(), both));
         }},
        {"each on its own",
         [&] {
             const std::vector<Transaction> one{dated_in_march};
             auto results = ledger::book_each(*pool_, one);
             // There are two levels of failure: the outer result is that of the call as a whole,
             // the inner ones belong to the single bookings. The type is spelled out because both
             // returns of the lambda must deduce to the same one.
             if (!results) return core::DomainResult<void>(std::unexpected(results.error()));
             return as_void(results->front());
         }},
        {"reversal dated in the closed period",
         [&] {
             // The booking being reversed lies in open May, so only the reversal's own date counts
             // here. 31 March is the last day of the closed period, which also tests its upper
             // edge.
             Transaction storno = reversal_of(in_may, "2024-03-31", 6);
             return as_void(ledger::reverse(*pool_, storno));
         }},
        {"update moving a booking into the closed period",
         [&] {
             // Here the stored date is open and the new one is closed. The next case turns that
             // round, with a stored date in March and a new one in July, so an update has to look
             // at both dates.
             Transaction moved = dated_in_march;
             moved.id = in_may;
             return as_void(ledger::update(*pool_, moved));
         }},
        {"update of a booking dated in the closed period",
         [&] {
             Transaction moved = booking_on("2024-07-01", 7);
             moved.id = open_march;
             return as_void(ledger::update(*pool_, moved));
         }},
        {"removal of a booking dated in the closed period", [&] { return ledger::remove(*pool_, "acme", open_march); }},
    };
    for (const auto& c : cases) {
        auto result = c.run();
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().to_string(), closed_march) << c.name;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 2);
    // Neither the July date of the refused update nor the March date of the refused bookings may
    // appear in a stored row. The count of rows alone would not reveal an update that went
    // through.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE date = '2024-07-01' OR date = '2024-03-15'"), 0);
    EXPECT_EQ(counter(), 2);

    // A date outside every closed period books, even in a year without period rows.
    EXPECT_EQ(book(booking_on("2024-04-01", 4)), 3);
    // The same month and period number as the closed one, but a year later. It must book, so a
    // closed period has to be matched with its year and not by its number alone.
    Transaction later = booking_on("2025-03-15", 3);
    later.fiscal_year = 2025;
    EXPECT_EQ(book(later), 4);
}

// Each fault is tried on every way into the writer; none may store a row or use a number.
TEST_F(WriterTest, BookingFaultsAreRefusedOnEveryWayIn) {
    // The reversal and update ways need an existing booking to act on. It takes number 1 and two
    // lines, which is why the totals after the loops are 1, 2 and 1.
    const auto stored = book(booking_on("2024-05-02", 5));
    Transaction unknown_account = booking_on("2024-05-03", 5);
    unknown_account.lines[1].account_id = "9999";
    Transaction too_large = booking_on("2024-05-03", 5);
    for (auto& line : too_large.lines) line.amount = *core::Decimal::parse("1000000000000.00");
    Transaction outside_year = booking_on("2024-10-05", 10);
    // 2023 has no period rows, so the bounds in the expected error, 2023-01-01 to 2023-12-31,
    // cannot come from stored periods.
    outside_year.fiscal_year = 2023;
    const auto in_journal = [](std::string journal, std::string_view date = "2024-05-03", std::uint8_t period = 5) {
        Transaction t = booking_on(date, period);
        t.journal_id = std::move(journal);
        return t;
    };
    struct Fault {
        std::string name;
        Transaction booking;
        std::string error;
    };
    // Each expected text also fixes which rule speaks first. In the last fault a sales booking in
    // period 0 is dated 2025-01-01 under fiscal year 2024, and the error is about the year, not
    // about the journal. With the same date and period, the opening journal books further down.
    // Period 14 gets the ordinary misplaced-period error, since only 0 and 13 have rules of their
    // own.
    const std::vector<Fault> faults = {
        {"unknown account", unknown_account, "Validation error: Line 2: account '9999' does not exist"},
        {"amount above the limit", too_large,
         "Validation error: Line 1 has amount 1000000000000.00 above the largest bookable amount 999999999999.99"},
        {"date outside the year without periods", outside_year,
         "Validation error: Date 2024-10-05 lies outside fiscal year 2023 (2023-01-01 to 2023-12-31)"},
        {"unknown journal", in_journal("XYZ"), "Validation error: Journal 'XYZ' does not exist"},
        {"empty journal", in_journal(""), "Validation error: Journal '' does not exist"},
        {"journal code differing in case", in_journal("memo"), "Validation error: Journal 'memo' does not exist"},
        {"period 13 outside the last period", booking_on("2024-02-14", 13),
         "Validation error: Period 13 holds year-end corrections only, in a Memorial journal and dated in the last "
         "period of fiscal year 2024 (2024-12-01 to 2024-12-31): 2024-02-14 lies in period 2 of fiscal year 2024"},
        {"period 13 in the period before the last", booking_on("2024-11-30", 13),
         "Validation error: Period 13 holds year-end corrections only, in a Memorial journal and dated in the last "
         "period of fiscal year 2024 (2024-12-01 to 2024-12-31): 2024-11-30 lies in period 11 of fiscal year 2024"},
        {"period 13 of a sales invoice dated in the last period", in_journal("VK", "2024-12-20", 13),
         "Validation error: Period 13 holds year-end corrections only, in a Memorial journal and dated in the last "
         "period of fiscal year 2024 (2024-12-01 to 2024-12-31): journal 'VK' is not one, and 2024-12-20 lies in "
         "period 12 of fiscal year 2024"},
        {"period 13 of the opening journal", in_journal("BEGIN", "2024-12-20", 13),
         "Validation error: Period 13 holds year-end corrections only, in a Memorial journal and dated in the last "
         "period of fiscal year 2024 (2024-12-01 to 2024-12-31): journal 'BEGIN' is not one, and 2024-12-20 lies in "
         "period 12 of fiscal year 2024"},
        {"period 14", booking_on("2024-12-28", 14),
         "Validation error: Period 14 does not hold date 2024-12-28: it lies in period 12 of fiscal year 2024"},
        {"period of another month", booking_on("2024-02-14", 5),
         "Validation error: Period 5 does not hold date 2024-02-14: it lies in period 2 of fiscal year 2024"},
        {"period 0 of a memorial booking", booking_on("2024-02-14", 0),
         "Validation error: Period 0 holds the bookings of an Opening journal only: journal 'MEMO' is not one, and "
         "2024-02-14 lies in period 2 of fiscal year 2024"},
        {"period 0 of a memorial booking in the first period", booking_on("2024-01-28", 0),
         "Validation error: Period 0 holds the bookings of an Opening journal only: journal 'MEMO' is not one, and "
         "2024-01-28 lies in period 1 of fiscal year 2024"},
        {"period 0 of a sales invoice of 20 January", in_journal("VK", "2024-01-20", 0),
         "Validation error: Period 0 holds the bookings of an Opening journal only: journal 'VK' is not one, and "
         "2024-01-20 lies in period 1 of fiscal year 2024"},
        {"period 0 outside the year of a journal that is no opening one", in_journal("VK", "2025-01-01", 0),
         "Validation error: Date 2025-01-01 lies outside fiscal year 2024 (2024-01-01 to 2024-12-31)"},
    };
    const auto as_void = [](const auto& result) -> core::DomainResult<void> {
        if (!result) return std::unexpected(result.error());
        return {};
    };
    using Way = std::function<core::DomainResult<void>(const Transaction&)>;
    const std::vector<std::pair<std::string, Way>> ways = {
        {"create", [&](const Transaction& t) { return as_void(ledger::book(*pool_, t)); }},
        {"create in the caller's transaction",
         [&](const Transaction& t) {
             auto connection = pool_->acquire();
             auto tx = sqlite::Transaction::begin_immediate(**connection);
             auto booked = as_void(ledger::book_in(tx->connection(), t));
             // Committing after the refusal is deliberate: the row counts at the end then show
             // that the refused call itself left nothing behind. The batch way below cannot do
             // this, because its valid first booking would be stored, so it lets the transaction
             // roll back.
             EXPECT_TRUE(tx->commit());
             return booked;
         }},
        {"batch, second of two",
         [&](const Transaction& t) {
             auto connection = pool_->acquire();
             auto tx = sqlite::Transaction::begin_immediate(**connection);
             auto first_fine = booking_on("2024-06-01", 6);
             const std::vector<Transaction> batch{first_fine, t};
             return as_void(ledger::book_all_in(tx->connection(), batch));
         }},
        {"each on its own",
         [&](const Transaction& t) {
             const std::vector<Transaction> one{t};
             auto results = ledger::book_each(*pool_, one);
             if (!results) return core::DomainResult<void>(std::unexpected(results.error()));
             return as_void(results->front());
         }},
        {"reversal",
         [&](const Transaction& t) {
             Transaction storno = t;
             // The same stored booking can be used for each fault, because none of the attempts
             // succeeds. Had one gone through, later ones could fail as already reversed instead
             // of with the expected text.
             storno.reverses_id = stored;
             return as_void(ledger::reverse(*pool_, storno));
         }},
        {"update", [&](const Transaction& t) {
             Transaction changed = t;
             changed.id = stored;
             return as_void(ledger::update(*pool_, changed));
         }}};
    // Sixteen faults on six ways make 96 attempts, and the error text must be the same on each
    // way. An attempt that is wrongly accepted ends the test, while a wrong text only records a
    // failure and goes on.
    for (const auto& fault : faults) {
        for (const auto& [way, run] : ways) {
            auto result = run(fault.booking);
            ASSERT_FALSE(result) << fault.name << " / " << way;
            EXPECT_EQ(result.error().to_string(), fault.error) << fault.name << " / " << way;
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_lines"), 2);
    EXPECT_EQ(counter(), 1);

    // The limit itself books; an opening booking (period 0) of an opening journal is dated by the
    // year it opens, a year-end correction (period 13) of a memorial journal lies in the year's
    // last period (its first and last day included), and any journal books the period of its date.
    Transaction largest = booking_on("2024-05-04", 5);
    // The limit is inclusive: 999999999999.99 books, while 1000000000000.00 was refused above, one
    // cent higher.
    for (auto& line : largest.lines) line.amount = *core::Decimal::parse("999999999999.99");
    EXPECT_EQ(book(largest), 2);
    // The fiscal year remains 2024 from booking_on, so this date lies one day past that year's
    // end. Period 0 in an Opening journal is what lets it through.
    Transaction opening = booking_on("2025-01-01", 0);
    opening.journal_id = "BEGIN";
    EXPECT_EQ(book(opening), 3);
    EXPECT_EQ(book(in_journal("BEGIN", "2024-01-01", 0)), 4);
    EXPECT_EQ(book(booking_on("2024-02-14", 2)), 5);
    EXPECT_EQ(book(in_journal("VK", "2024-01-20", 1)), 6);
    EXPECT_EQ(book(in_journal("VK", "2024-12-20", 12)), 7);
    EXPECT_EQ(book(booking_on("2024-12-01", 13)), 8);
    EXPECT_EQ(book(booking_on("2024-12-28", 13)), 9);
    EXPECT_EQ(book(booking_on("2024-12-31", 13)), 10);
}

// Two decimals for USD, none for JPY, an unknown code has the base currency's two.
core::DomainResult<std::optional<std::uint32_t>> test_places(sqlite::Connection&, std::string_view code) {
    if (code == "USD") return std::optional<std::uint32_t>(2);
    if (code == "JPY") return std::optional<std::uint32_t>(0);
    // An empty optional means that the code is not known. It must stay distinct from 0, which is a
    // real answer, as for JPY.
    return std::optional<std::uint32_t>();
}

// A line of a base-currency booking that says what it settles in a foreign currency keeps both
// halves through the writer and back; half a pair, one in a foreign booking, a negative amount or one with more
// decimals than its currency are refused.
TEST_F(WriterTest, ALinesForeignAmountIsStoredWholeOrRefused) {
    // Registering hands back the reader that was in place. It is kept so that the last line can
    // restore it, because the registration is not tied to this test's fixture.
    const auto before = ledger::register_currency_places_reader(&test_places);
    const auto with_foreign = [](std::optional<std::string> currency, std::string_view amount) {
        Transaction t = booking_on("2024-05-02", 5);
        t.lines[1].foreign_currency = std::move(currency);
        t.lines[1].foreign_amount = *core::Decimal::parse(amount);
        return t;
    };
    const auto id = book(with_foreign("USD", "55.00"));
    auto read = ledger::TransactionStore(pool_).get_transaction("acme", id);
    // Two checks in one: the read must succeed and must find a booking. The message tells the two
    // failures apart, and error() is asked only when the read itself failed.
    ASSERT_TRUE(read && *read) << (read ? "none" : read.error().to_string());
    EXPECT_EQ((*read)->lines[1].foreign_currency, std::optional<std::string>("USD"));
    EXPECT_EQ((*read)->lines[1].foreign_amount->to_string(), "55.00");
    EXPECT_FALSE((*read)->lines[0].foreign_currency || (*read)->lines[0].foreign_amount);

    Transaction in_usd = with_foreign("USD", "55.00");
    in_usd.currency = "USD";
    Transaction no_currency = with_foreign(std::nullopt, "55.00");
    Transaction no_amount = with_foreign("USD", "55.00");
    no_amount.lines[1].foreign_amount.reset();
    // Each booking breaks one rule. The pair in in_usd is complete and would be fine in a booking
    // in the base currency; the booking's own currency makes it wrong. The JPY amount 10.5 has one
    // decimal where that currency allows none.
    const std::vector<std::pair<Transaction, std::string>> faults{
        {no_currency, "Validation error: Line 2 has a foreign amount or currency without the other"},
        {no_amount, "Validation error: Line 2 has a foreign amount or currency without the other"},
        {with_foreign("", "55.00"), "Validation error: Line 2 has a foreign amount or currency without the other"},
        {in_usd, "Validation error: Line 2 of a booking in USD cannot carry a foreign amount"},
        {with_foreign("USD", "-1.00"),
         "Validation error: Line 2 has foreign amount -1.00 below zero or above the largest bookable amount"},
        {with_foreign("JPY", "10.5"),
         "Validation error: Line 2: foreign_amount 10.5 has more decimals than JPY has (0)"},
    };
    for (const auto& [booking, error] : faults) {
        auto refused = ledger::book(*pool_, booking);
        ASSERT_FALSE(refused) << error;
        EXPECT_EQ(refused.error().to_string(), error);
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 1);
    ledger::register_currency_places_reader(before);
}

// Period 12 closed: a year-end correction dated in its days is refused as closed, though no row
// of period 13 is ever closed.
TEST_F(WriterTest, AYearEndCorrectionIsClosedWithTheLastPeriod) {
    // The same booking is made before and after the closing, so the closing is the only
    // difference. The second error names period 12, the one that holds the date, although the
    // booking names 13.
    EXPECT_EQ(book(booking_on("2024-12-28", 13)), 1);
    ASSERT_TRUE(ledger::PeriodRepository(pool_).close_period("acme", 2024, 12));
    auto refused = ledger::book(*pool_, booking_on("2024-12-28", 13));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Period 12 of year 2024 is closed - no mutations allowed");
    EXPECT_EQ(counter(), 1);
}

// The year's days come from its periods, or from the start month where it has none.
TEST_F(WriterTest, AYearThatStartsInAprilHoldsTheFollowingMarch) {
    // The setting is inserted after SetUp has made the periods of 2024, so that year keeps its
    // January start while 2025, without rows, follows the new setting.
    ASSERT_TRUE(pool_->execute(
        "INSERT INTO settings (company_id, key, value) VALUES ('acme', 'fiscal_year_start_month', '4')"));
    // With an April start, fiscal year 2025 runs from 2025-04-01 to 2026-03-31. April is period 1,
    // so March 2026 is period 12 and this date is the year's last day. The refused one below,
    // 2025-03-31, is the day before the year begins.
    Transaction next_march = booking_on("2026-03-31", 12);
    next_march.fiscal_year = 2025;
    EXPECT_EQ(book(next_march), 1);
    Transaction this_march = booking_on("2025-03-31", 12);
    this_march.fiscal_year = 2025;
    auto refused = ledger::book(*pool_, this_march);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(),
              "Validation error: Date 2025-03-31 lies outside fiscal year 2025 (2025-04-01 to 2026-03-31)");

    // 2024's periods were made from January before the setting changed: they still decide.
    Transaction december = booking_on("2024-12-31", 12);
    EXPECT_EQ(book(december), 2);

    // 10 May 2025 lies in period 2 of the April year; its calendar month 5 is no period of it, nor
    // any other number.
    Transaction may = booking_on("2025-05-10", 2);
    may.fiscal_year = 2025;
    EXPECT_EQ(book(may), 3);
    for (const std::uint8_t period : {5, 7}) {
        Transaction wrong = booking_on("2025-05-10", period);
        wrong.fiscal_year = 2025;
        auto misplaced = ledger::book(*pool_, wrong);
        // The braces turn the period into an int, since a std::uint8_t would be streamed as a
        // character.
        ASSERT_FALSE(misplaced) << int{period};
        EXPECT_EQ(misplaced.error().to_string(), "Validation error: Period " + std::to_string(period) +
                                                     " does not hold date 2025-05-10: it lies in period 2 of "
                                                     "fiscal year 2025");
    }

    // The opening and year-end corrections follow the April year's first and last period, not
    // January and December.
    struct Correction {
        std::string date;
        std::uint8_t period;
        std::string refusal;  // empty: it books
    };
    // Counting from April, the last period is March 2026, so the first entry books. 10 April lies
    // in the first period, but a memorial journal still may not use period 0. December is period
    // 9, so a calendar year-end date is no year-end correction here.
    const std::vector<Correction> corrections = {
        {"2026-03-15", 13, ""},
        {"2025-04-10", 0,
         "Validation error: Period 0 holds the bookings of an Opening journal only: journal 'MEMO' is not one, and "
         "2025-04-10 lies in period 1 of fiscal year 2025"},
        {"2025-12-28", 13,
         "Validation error: Period 13 holds year-end corrections only, in a Memorial journal and dated in the last "
         "period of fiscal year 2025 (2026-03-01 to 2026-03-31): 2025-12-28 lies in period 9 of fiscal year 2025"},
    };
    for (const auto& c : corrections) {
        Transaction t = booking_on(c.date, c.period);
        t.fiscal_year = 2025;
        auto booked = ledger::book(*pool_, t);
        if (c.refusal.empty()) {
            EXPECT_TRUE(booked) << c.date << " " << booked.error().to_string();
        } else {
            ASSERT_FALSE(booked) << c.date;
            EXPECT_EQ(booked.error().to_string(), c.refusal);
        }
    }
}

// The audit log is expected to grow only with writes that last: one row for the booking, none for
// the refused or the rolled-back one, and a second for the removal.
TEST_F(WriterTest, TheAuditRowsCommitWithTheBookingAndGoWithARefusal) {
    ledger::BookingOptions options;
    options.audit_rows = {request_row()};
    auto booked = ledger::book(*pool_, booking_on("2024-05-02", 5), options);
    ASSERT_TRUE(booked) << booked.error().to_string();
    // Joining the columns into one string lets a single comparison cover the whole row, and a swap
    // of two columns would show.
    auto row = pool_->query_optional(
        "SELECT company_id || '|' || user_id || '|' || action || '|' || entity_type || '|' || entity_id || '|' || "
        "details FROM audit_log");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->get_at<std::string>(0).value(), "acme|u1|POST|journals|book|POST /api/v1/journals/book?");

    close_march();
    ASSERT_FALSE(ledger::book(*pool_, booking_on("2024-03-02", 3), options));
    {
        // The caller's rollback takes the booking and its audit row back together.
        auto connection = pool_->acquire();
        // The inner block matters: the transaction ends uncommitted at its closing brace, before
        // the counts below are taken. With options passed along, book_in has an audit row to
        // write, so the count of one shows that the row went with the rollback.
        auto tx = sqlite::Transaction::begin_immediate(**connection);
        ASSERT_TRUE(ledger::book_in(tx->connection(), booking_on("2024-05-03", 5), options));
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 1);

    ASSERT_TRUE(ledger::remove(*pool_, "acme", booked->id, options));
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 2);
    // The chain is checked after a refusal and a rollback have come between its two rows, so it
    // has to link the second row straight to the first.
    auto chain = audit_chain::verify_chain(*pool_);
    ASSERT_TRUE(chain);
    EXPECT_TRUE(chain->ok);
    EXPECT_EQ(chain->chained_rows, 2);
}

// A booking and a reversal made on a thread with a write lane run whole on the lane, hooks and
// audit rows included; a lane that takes no more writes refuses the booking and stores nothing.
TEST_F(WriterTest, BookingsGoWholeToTheThreadsWriteLane) {
    // Empty means that the hook has not run. It is declared before the hook that refers to it and
    // so outlives it.
    std::optional<std::thread::id> hook_thread;
    const ScopedHook hook(ledger::BookingStage::Audit, "lane-probe", [&](ledger::BookingEvent&) {
        hook_thread = std::this_thread::get_id();
        return core::DomainResult<void>{};
    });
    ledger::BookingOptions options;
    options.audit_rows = {request_row()};

    test_support::ThreadLane refusing(true);
    {
        // The scope ends with this block, which frees the thread for the lane that accepts writes
        // further on.
        const sqlite::WriteLaneScope lane(refusing);
        auto refused = ledger::book(*pool_, booking_on("2024-05-02", 5), options);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().to_string().find("stopping"), std::string::npos) << refused.error().to_string();
    }
    // The refusal has to come before any work: the hook did not run, and no row, audit row or
    // number was left.
    EXPECT_FALSE(hook_thread);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0);
    EXPECT_EQ(counter(), 0);

    test_support::ThreadLane taking(false);
    const sqlite::WriteLaneScope lane(taking);
    auto booked = ledger::book(*pool_, booking_on("2024-05-02", 5), options);
    ASSERT_TRUE(booked) << booked.error().to_string();
    ASSERT_TRUE(hook_thread);
    // A thread id other than the test's own shows that the hook ran on the lane and not on the
    // thread that called book.
    EXPECT_NE(*hook_thread, std::this_thread::get_id());
    // Cleared so that the check after the reversal cannot pass on the value left by the first
    // booking.
    hook_thread.reset();
    ASSERT_TRUE(ledger::reverse(*pool_, reversal_of(booked->id), options));
    ASSERT_TRUE(hook_thread);
    EXPECT_NE(*hook_thread, std::this_thread::get_id());
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 2);
    EXPECT_EQ(counter(), 2);
}

TEST_F(WriterTest, HooksRunInStageOrderAndAHoldKeepsTheBookingUnposted) {
    std::vector<std::string> ran;
    const auto note = [&](std::string what) {
        // The list is captured by reference because the test reads it afterwards. The label is
        // copied, since it is a parameter that is gone once note returns.
        return [&ran, what](ledger::BookingEvent& event) -> core::DomainResult<void> {
            ran.push_back(what + "#" + std::to_string(event.booking.id));
            return {};
        };
    };
    // Registered against the stage order: the order of the stages still decides.
    ScopedHook audit(ledger::BookingStage::Audit, "test.audit", note("audit"));
    ScopedHook check(ledger::BookingStage::Checks, "test.checks", [&](ledger::BookingEvent& event) {
        ran.push_back("checks#" + std::to_string(event.booking.id));
        event.warnings.push_back({"test", ledger::Severity::Info, "check.test", {}});
        return core::DomainResult<void>{};
    });
    ScopedHook hold(ledger::BookingStage::Hold, "test.hold", [&](ledger::BookingEvent& event) {
        ran.push_back("hold#" + std::to_string(event.booking.id));
        // The flag is assigned in both cases, so the description alone decides: "vasthouden" is
        // held, the default "boeking" is not.
        event.held = event.booking.description == "vasthouden";
        return core::DomainResult<void>{};
    });

    auto posted = ledger::book(*pool_, booking_on("2024-05-02", 5), {.audit_rows = {}, .warnings = true});
    ASSERT_TRUE(posted) << posted.error().to_string();
    // The hooks were registered as audit, checks, hold and ran as hold, checks, audit. The "#1"
    // shows that the booking already has its number when the first stage runs.
    EXPECT_EQ(ran, (std::vector<std::string>{"hold#1", "checks#1", "audit#1"}));
    EXPECT_FALSE(posted->held);
    ASSERT_EQ(posted->warnings.size(), 1U);
    EXPECT_EQ(posted->warnings.front().check_name, "test");

    ran.clear();
    // Called with default options, so the check hook is skipped and no warnings come back. Being
    // held is no refusal: the booking is stored as number 2 with is_posted at 0.
    auto held = ledger::book(*pool_, booking_on("2024-05-03", 5, "vasthouden"));
    ASSERT_TRUE(held);
    EXPECT_TRUE(held->held);
    EXPECT_TRUE(held->warnings.empty());
    EXPECT_EQ(ran, (std::vector<std::string>{"hold#2", "audit#2"})) << "checks run only when warnings are asked";
    EXPECT_EQ(count("SELECT is_posted FROM transactions WHERE id = 2"), 0);
    EXPECT_EQ(count("SELECT is_posted FROM transactions WHERE id = 1"), 1);

    // A hook that refuses undoes the booking, its number included.
    ScopedHook refuse(ledger::BookingStage::Hold, "test.refuse", [](ledger::BookingEvent&) {
        return core::DomainResult<void>(std::unexpected(DomainError::validation("held.refused")));
    });
    const std::vector<Transaction> batch{booking_on("2024-05-04", 5), booking_on("2024-05-05", 5)};
    // Both bookings are refused by the hook, each with its own result, while the call as a whole
    // succeeds. Rows and counter stay at 2.
    auto results = ledger::book_each(*pool_, batch);
    ASSERT_TRUE(results);
    for (const auto& result : *results) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), "Validation error: held.refused");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 2);
    EXPECT_EQ(counter(), 2);
}

TEST_F(WriterTest, BatchesAndSingleBookingsShareNumbersAndTheFirstRefusalStopsABatch) {
    close_march();
    // The third booking is the bad one: it is dated in closed March though it names period 4. A
    // valid one follows it, which shows whether a call stops there or carries on.
    const std::vector<Transaction> batch{booking_on("2024-05-01", 5), booking_on("2024-05-02", 5),
                                         booking_on("2024-03-02", 4), booking_on("2024-05-03", 5)};
    {
        auto connection = pool_->acquire();
        auto tx = sqlite::Transaction::begin_immediate(**connection);
        auto stopped = ledger::book_all_in(tx->connection(), batch);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().to_string(), closed_march);
        // The two before the refused one are written; the caller decides (here: rollback).
        auto written = tx->connection().query_optional("SELECT COUNT(*) FROM transactions");
        EXPECT_EQ((*written)->get_at<std::int64_t>(0).value(), 2);
    }
    // The rollback also undid the two numbers used in the transaction, so the next call starts at
    // 1 again.
    EXPECT_EQ(counter(), 0);

    auto each = ledger::book_each(*pool_, batch);
    ASSERT_TRUE(each);
    std::vector<std::string> outcome;
    for (const auto& result : *each) outcome.push_back(result ? std::to_string(result->id) : "refused");
    // Here the refusal costs only its own booking: the fourth one is still tried and gets 3, with
    // no number lost to the third.
    EXPECT_EQ(outcome, (std::vector<std::string>{"1", "2", "refused", "3"}));
    EXPECT_EQ(book(booking_on("2024-05-09", 5)), 4);
    // Four stored bookings, three from book_each and one from book, with two lines each make
    // eight.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_lines"), 8);
}

}  // namespace

// The chart rows the writer lends its Checks hooks are those reads::account_names answers for the
// booking's own lines, on every way in that books one booking; a call of several bookings lends
// none, since the rows it read are those of all of them.
TEST_F(WriterTest, TheChecksSeeTheChartRowsOfTheirOwnBookingOrNone) {
    ASSERT_TRUE(
        pool_->execute("INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
                       "('acme', '0100', 'Privé', 'Balance'), ('acme', '8000', 'Omzet', 'ProfitLoss')"));
    struct Seen {
        std::int64_t id;
        // Empty means that the writer lent no rows, which differs from lending an empty list. The
        // batch at the end expects the former.
        std::optional<std::vector<std::pair<std::string, std::string>>> accounts;
        std::vector<std::pair<std::string, std::string>> read;  // what account_names answers
    };
    std::vector<Seen> seen;
    ScopedHook check(ledger::BookingStage::Checks, "test.accounts", [&](ledger::BookingEvent& event) {
        Seen one{event.booking.id, std::nullopt, {}};
        if (event.accounts) {
            one.accounts.emplace();
            for (const auto& account : *event.accounts) one.accounts->emplace_back(account.id, account.description);
        }
        std::vector<std::string> ids;
        // The ids go in line order and with repeats: for the mixed booking 8000, 1100, 0100, 8000.
        // The answer must hold three accounts, so the repeat has to be dropped on the reading
        // side.
        for (const auto& line : event.booking.lines) ids.push_back(line.account_id);
        auto read = ledger::reads::account_names(event.connection, event.booking.company_id, ids);
        EXPECT_TRUE(read);
        for (const auto& account : *read) one.read.emplace_back(account.id, account.description);
        seen.push_back(std::move(one));
        return core::DomainResult<void>{};
    });
    // Lines out of the store's order, one account twice, a private one.
    Transaction mixed = booking_on("2024-05-02", 5);
    mixed.lines[0].account_id = "8000";
    for (const auto& [account, side] : {std::pair{"0100", DebitCredit::Debit}, std::pair{"8000", DebitCredit::Debit}}) {
        // The line is copied by value, because the push_back below may move the vector's storage.
        // Line numbers follow from the size: 3 for the first new line and 4 for the second.
        TransactionLine line = mixed.lines[1];
        line.line_nr = static_cast<std::int64_t>(mixed.lines.size() + 1);
        line.account_id = account;
        line.debit_credit = side;
        mixed.lines.push_back(line);
    }
    // Three debit lines of 50.00 make 150.00, so the one credit line is raised to match. This has
    // to come after the loop, which copies that line and would otherwise hand 150.00 to the new
    // debit lines.
    mixed.lines[1].amount = *core::Decimal::parse("150.00");
    const ledger::BookingOptions warned{.warnings = true};

    auto single = ledger::book(*pool_, mixed, warned);
    ASSERT_TRUE(single) << single.error().to_string();
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    // Unlike in the earlier tests, no transaction is opened around book_in here; it gets a bare
    // connection.
    ASSERT_TRUE(ledger::book_in(**connection, mixed, warned));
    const std::vector<Transaction> one{mixed};
    ASSERT_TRUE(ledger::book_each(*pool_, one, warned));
    Transaction changed = mixed;
    changed.id = single->id;
    ASSERT_TRUE(ledger::update(*pool_, changed, warned));
    // Four calls of one booking each: book, book_in, book_each with a single element, and update.
    // Each ran the check once.
    ASSERT_EQ(seen.size(), 4U);
    for (const auto& one_seen : seen) {
        ASSERT_TRUE(one_seen.accounts) << one_seen.id;
        // Comparing the vectors covers the order as well as the content, so the lent rows must be
        // sorted as account_names sorts them.
        EXPECT_EQ(*one_seen.accounts, one_seen.read) << one_seen.id;
        EXPECT_EQ(one_seen.read.size(), 3U);
    }

    // Emptied so that the count of two covers the batch alone. The hook still runs once per
    // booking there, but without chart rows.
    seen.clear();
    const std::vector<Transaction> two{mixed, booking_on("2024-05-03", 5)};
    ASSERT_TRUE(ledger::book_all_in(**connection, two, warned));
    ASSERT_EQ(seen.size(), 2U);
    for (const auto& one_seen : seen) EXPECT_FALSE(one_seen.accounts) << one_seen.id;
}
