/*
 * Checks the booking writer from its pure rules up to what it stores. The first tests need no
 * database: error texts, the JSON of warnings, and validate_transaction. The later ones share a
 * fixture with the company "acme" and its 2024 periods, and go through book, update, remove and
 * book_in. They look at the tables after a refusal as well as at the error, because a refused
 * booking may leave neither rows nor a used number behind.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/domain_error.hpp"
#include "json/decode.hpp"
#include "json/encode.hpp"
#include "json/output.hpp"
#include "modules/ledger/public/bookings.hpp"
#include "modules/ledger/public/periods.hpp"
#include "modules/ledger/public/writer.hpp"
#include "modules/ledger/wire/records_json.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"
#include "support/values.hpp"

namespace {

using core::DomainError;
using formats::DebitCredit;
using ledger::Transaction;
using ledger::TransactionLine;

// The booking's number, or the writer's refusal.
core::DomainResult<std::int64_t> number_of(core::DomainResult<ledger::Booked> booked) {
    if (!booked) return std::unexpected(std::move(booked.error()));
    return booked->id;
}

using test_support::dec;

// The effective date stays in April 2025 whatever period the booking is in; bookings in 2024 made
// from these lines are expected to succeed all the same.
TransactionLine line(std::int64_t nr, std::string account, std::string_view amount, DebitCredit side) {
    TransactionLine l;
    l.line_nr = nr;
    l.account_id = std::move(account);
    l.effective_date = *core::Date::parse("2025-04-10");
    l.description = "regel";
    l.amount = dec(amount);
    l.debit_credit = side;
    return l;
}

// The period doubles as the month of the date, so it has to lie between 0 and 12: period 4 of 2025
// gives 2025-04-10 and period 0 gives 2025-01-01. A period of 13 has no such date, and the result
// is dereferenced unchecked. The id and the currency are left at their defaults for the tests to
// set.
Transaction booking(std::vector<TransactionLine> lines, std::int32_t year = 2025, std::uint8_t period = 4) {
    Transaction t;
    t.company_id = "acme";
    t.journal_id = "MEMO";
    t.description = "boeking";
    t.fiscal_year = year;
    t.period_number = period;
    // Dated in the period it names (an opening on the year's first day), so that the date lies in
    // its fiscal year and its period holds it.
    t.date = *core::Date::from_ymd(year, period == 0 ? 1U : period, period == 0 ? 1U : 10U);
    t.lines = std::move(lines);
    return t;
}

// The plain valid booking: 100.00 from one seeded account to another. Tests that are about periods
// or numbers start from it, so the lines cannot be the cause of a refusal.
Transaction balanced(std::int32_t year = 2025, std::uint8_t period = 4) {
    return booking({line(1, "4000", "100.00", DebitCredit::Debit), line(2, "1100", "100.00", DebitCredit::Credit)},
                   year, period);
}

// ---- DomainError display texts ----

TEST(DomainErrorText, EachVariantDisplaysItsExactText) {
    // Clients and logs may rely on these texts word for word, so they are written out in full.
    // Amounts keep their own decimals, 100.00 beside 99.5, and an empty id still prints its
    // quotes. An internal error shows its outer message only; the causes are left to the alternate
    // form below.
    const std::vector<std::pair<DomainError, std::string>> cases = {
        {DomainError::not_found("Relation", "R1"), "Not found: Relation with id 'R1'"},
        {DomainError::not_found("Relation", ""), "Not found: Relation with id ''"},
        {DomainError::already_exists("LedgerAccount", "4000"), "Already exists: LedgerAccount with id '4000'"},
        {DomainError::validation("x"), "Validation error: x"},
        {DomainError::period_closed(2024, 3), "Period 3 of year 2024 is closed - no mutations allowed"},
        {DomainError::not_balanced(dec("100.00"), dec("99.5")),
         "Transaction not balanced: debit 100.00 != credit 99.5"},
        {DomainError::auth_failed("bad"), "Authentication failed: bad"},
        {DomainError::access_denied("no"), "Access denied: no"},
        {DomainError::rate_limited("slow down"), "Too many requests: slow down"},
        {DomainError::storage("error returned from database: (code: 1) no such table: x"),
         "Storage error: error returned from database: (code: 1) no such table: x"},
        {DomainError::import("bad file"), "Import error: bad file"},
        {DomainError::export_error("disk full"), "Export error: disk full"},
        {DomainError::internal("boom", {"inner"}), "boom"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.to_string(), text) << DomainError::kind_name(error.kind());
    }
    // The alternate form appends the causes from the outside in, joined by colons. A kind without
    // causes reads the same in both forms.
    EXPECT_EQ(DomainError::internal("boom", {"inner", "root"}).to_string_alternate(), "boom: inner: root");
    EXPECT_EQ(DomainError::validation("x").to_string_alternate(), "Validation error: x");
    // The debug form shows the variant and its members, with quotes and line breaks escaped so
    // that the text stays on one line.
    EXPECT_EQ(DomainError::period_closed(2024, 3).debug_string(), "PeriodClosed { year: 2024, period: 3 }");
    EXPECT_EQ(DomainError::validation("say \"hi\"\n").debug_string(), "Validation(\"say \\\"hi\\\"\\n\")");
    EXPECT_EQ(DomainError::period_closed(2024, 3).period(), 3);
    EXPECT_EQ(DomainError::not_found("Relation", "R1").entity(), "Relation");
}

// ---- the advisory warning ----

// The warning travels to clients as four keys in a fixed order, its severity in lower case and
// its params one object in the order the check gave them: texts as strings, numbers as numbers,
// lists as arrays.
TEST(WarningJson, IsWrittenAsFourKeysAndReadBack) {
    const std::vector<std::pair<ledger::Severity, std::string>> severities = {{ledger::Severity::Info, "info"},
                                                                              {ledger::Severity::Warning, "warning"},
                                                                              {ledger::Severity::Critical, "critical"}};
    for (const auto& [severity, name] : severities) {
        // The params are given with "z" before "a", so a writer that sorts its keys would fail.
        // The list ends in the largest 64-bit integer, which would lose digits if it passed
        // through a double. The second warning has no params and must still be written with an
        // empty object.
        const std::vector<ledger::Warning> warnings{
            {"duplicate_invoice",
             severity,
             "warnings.duplicate_invoice",
             {{"z", std::int64_t{-1}}, {"a", std::vector<std::int64_t>{3, 9223372036854775807}}, {"amount", "121.00"}}},
            {"private_account", severity, "check.private_account.explicit", {}}};
        const std::string expected =
            R"({"check_name":"duplicate_invoice","severity":")" + name +
            R"(","message_key":"warnings.duplicate_invoice","params":{"z":-1,"a":[3,9223372036854775807],"amount":"121.00"}})";
        const auto sent = ledger::wire::to_wire(warnings);
        ASSERT_EQ(sent.size(), 2U);
        // The JSON can be written directly or by way of a tree that is dumped afterwards. Both
        // have to give the same bytes, or the order of the keys would depend on the path taken.
        EXPECT_EQ(json::to_json_string(sent[0]), expected);
        EXPECT_EQ(json::dump(json::to_json(sent[0])), expected);
        EXPECT_EQ(json::to_json_string(sent[1]),
                  R"({"check_name":"private_account","severity":")" + name +
                      R"(","message_key":"check.private_account.explicit","params":{}})");
        EXPECT_EQ(ledger::to_string(severity), name);
        // Read back and written again, the text must not change; this catches a param that changes
        // its type or place on the way in.
        auto back = json::decode_body<ledger::wire::Warning>(expected);
        ASSERT_TRUE(back) << back.error().to_string();
        EXPECT_EQ(back->severity, severity);
        EXPECT_EQ(json::to_json_string(*back), expected);
    }
    // The severity is read by its lower-case name only.
    EXPECT_FALSE(json::decode_body<ledger::wire::Warning>(
        R"({"check_name":"c","severity":"Info","message_key":"k","params":{}})"));
}

// ---- booking validation ----

TEST(ValidateTransaction, RefusesWithTheFirstBrokenRule) {
    // Holds one booking and the text of the first rule it breaks. The texts include line numbers,
    // so the bookings use numbers such as 10 and 20 that differ from the position in the list.
    struct Case {
        const char* name;
        Transaction transaction;
        std::optional<std::string> error;  // nullopt: valid
    };
    // The rules run in a fixed order: at least one line, then each line in turn, and the balance
    // of the sums last. Within a line the amount is looked at before the account, so a line with
    // -2.5 and no account reports the amount. Sums are compared by value, which lets 100.00 match
    // 60 + 40.00, but are printed with the decimals they have: a side without lines reads 0. The
    // cent limit looks at value too, so 10.000 passes and 10.005 does not.
    const std::vector<Case> cases = {
        {"no lines", booking({}), "Validation error: Transaction must have at least one line"},
        {"negative amount names its own line number",
         booking({line(10, "4000", "5.00", DebitCredit::Debit), line(20, "1100", "-5.00", DebitCredit::Credit)}),
         "Validation error: Line 20 has negative amount -5.00"},
        {"blank account", booking({line(3, "   ", "1", DebitCredit::Debit)}),
         "Validation error: Line 3 has empty account_id"},
        {"tab and no-break space count as blank", booking({line(4, "\t\u00a0", "1", DebitCredit::Debit)}),
         "Validation error: Line 4 has empty account_id"},
        {"negative before a later blank account",
         booking({line(1, "4000", "-1", DebitCredit::Debit), line(2, "", "1", DebitCredit::Credit)}),
         "Validation error: Line 1 has negative amount -1"},
        {"negative and blank on one line reports the amount", booking({line(1, "", "-2.5", DebitCredit::Debit)}),
         "Validation error: Line 1 has negative amount -2.5"},
        {"unbalanced keeps the sums' scales",
         booking({line(1, "4000", "100.00", DebitCredit::Debit), line(2, "1100", "99.99", DebitCredit::Credit)}),
         "Transaction not balanced: debit 100.00 != credit 99.99"},
        {"one cent off", booking({line(1, "4000", "0.01", DebitCredit::Debit)}),
         "Transaction not balanced: debit 0.01 != credit 0"},
        {"balanced by value across scales",
         booking({line(1, "4000", "100.00", DebitCredit::Debit), line(2, "1100", "60", DebitCredit::Credit),
                  line(3, "1200", "40.00", DebitCredit::Credit)}),
         std::nullopt},
        {"single zero line", booking({line(1, "4000", "0", DebitCredit::Credit)}), std::nullopt},
        {"an amount above the largest bookable one names its line",
         booking({line(1, "4000", "1000000000000.00", DebitCredit::Debit),
                  line(2, "1100", "1000000000000.00", DebitCredit::Credit)}),
         "Validation error: Line 1 has amount 1000000000000.00 above the largest bookable amount 999999999999.99"},
        {"the largest bookable amount itself",
         booking({line(1, "4000", "999999999999.99", DebitCredit::Debit),
                  line(2, "1100", "999999999999.990", DebitCredit::Credit)}),
         std::nullopt},
        {"an amount finer than the cent names its line and member, before the sums are compared",
         booking({line(1, "4000", "10.00", DebitCredit::Debit), line(2, "1100", "10.005", DebitCredit::Credit)}),
         "Validation error: Line 2: amount 10.005 has more decimals than EUR has (2)"},
        {"zeros beyond the cent are no decimals of value",
         booking({line(1, "4000", "10.000", DebitCredit::Debit), line(2, "1100", "10", DebitCredit::Credit)}),
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto result = ledger::validate_transaction(c.transaction);
        if (c.error) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().to_string(), *c.error) << c.name;
        } else {
            EXPECT_TRUE(result) << c.name << ": " << (result ? "" : result.error().to_string());
        }
    }
    // Picks the case "unbalanced keeps the sums' scales" by its position, so a case added before
    // it shifts the index. The sums can be read from the error itself, without taking the text
    // apart.
    auto unbalanced = ledger::validate_transaction(cases[6].transaction);
    EXPECT_EQ(unbalanced.error().kind(), DomainError::Kind::NotBalanced);
    EXPECT_EQ(unbalanced.error().debit().to_string(), "100.00");
}

TEST(ValidateTransaction, ABaseAmountAboveTheLargestBookableOneIsRefused) {
    Transaction t =
        booking({line(1, "4000", "10.00", DebitCredit::Debit), line(2, "1100", "10.00", DebitCredit::Credit)});
    // The amounts themselves are small and balance, so the refusal can only come from the base
    // amount. It is held to the same limit as an amount, on a line where the other line has none.
    t.lines[1].base_amount = dec("79000000000000000000000000000");
    auto result = ledger::validate_transaction(t);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              "Validation error: Line 2 has base amount 79000000000000000000000000000 "
              "above the largest bookable amount 999999999999.99");
}

// A foreign amount is held to its own currency's decimals by the writer, which reads them; its
// base amount is in euros here already.
TEST(ValidateTransaction, ABaseAmountFinerThanTheCentIsRefusedAForeignAmountLeftToTheWriter) {
    Transaction t =
        booking({line(1, "4000", "10.005", DebitCredit::Debit), line(2, "1100", "10.005", DebitCredit::Credit)});
    // Stands for a currency with three decimals. The same 10.005 without a currency would be held
    // to the euro's two and refused.
    t.currency = "KWD";
    EXPECT_TRUE(ledger::validate_transaction(t));
    t.lines[0].base_amount = dec("30.50");
    // The base amounts differ as well, 30.50 against 30.505, but the decimals are what gets
    // reported.
    t.lines[1].base_amount = dec("30.505");
    auto result = ledger::validate_transaction(t);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().to_string(),
              "Validation error: Line 2: base_amount 30.505 has more decimals than EUR has (2)");
}

// Two debits of the largest decimal have a sum that cannot be represented. There is no credit line
// either, so the kind matters: Validation, and not NotBalanced, shows that no wrapped total was
// compared.
TEST(ValidateTransaction, TotalsBeyondTheDecimalRangeAreRefusedNotWrapped) {
    const auto max = core::Decimal::max_value().to_string();
    auto result = ledger::validate_transaction(
        booking({line(1, "4000", max, DebitCredit::Debit), line(2, "4000", max, DebitCredit::Debit)}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), DomainError::Kind::Validation);
}

// ---- the booking service over a real database ----

// Each test's own copy of a migrated database holding the company "acme" with the accounts the
// bookings use and periods for 2024.
class BookingServiceTest : public test_support::MigratedDatabaseTest {
protected:
    // Each test starts from these rows and no bookings, so the first number given out is 1. The
    // accounts are the ones that the lines in the tests name.
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('acme', 'Acme');"
               "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '4000', "
               "'Kosten', 'ProfitLoss'), ('acme', '1100', 'Bank', 'Balance'), ('acme', '1200', 'Kas', 'Balance');"
               "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEMO', "
               "'Memoriaal', 'Memorial');";
    }
    // The base class has to run first, since it provides the pool that both stores are built on. A
    // fatal failure in it only returns from its own SetUp; the wrapper ends this one too, before
    // an unusable pool is touched. Only 2024 gets period rows, which leaves 2025 for the test of a
    // period without one.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        periods_.emplace(pool_);
        bookings_.emplace(pool_);
        ASSERT_TRUE(periods_->ensure_fiscal_periods("acme", 2024));
    }
    // Undoes SetUp in reverse: the stores go first, so nothing built on the pool is left when the
    // base class takes the database down.
    void TearDown() override {
        bookings_.reset();
        periods_.reset();
        MigratedDatabaseTest::TearDown();
    }

    // For queries that return one row with an integer in its first column, as COUNT(*) does; the
    // result is used unchecked.
    std::int64_t count(const std::string& sql) {
        auto row = pool_->query_optional(sql);
        return (*row)->get_at<std::int64_t>(0).value();
    }

    // Optional because the pool does not exist yet when the fixture is constructed; SetUp fills
    // them in.
    std::optional<ledger::PeriodRepository> periods_;
    std::optional<ledger::TransactionStore> bookings_;
};

TEST_F(BookingServiceTest, CreateBooksIntoAPeriodWithoutRowUnderTheNextNumber) {
    Transaction t = balanced(2025, 4);  // no period rows for 2025
    // A number sent along is ignored on booking: the stored one comes from the counter and is 1.
    t.id = 77;
    auto id = number_of(ledger::book(*pool_, t));
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(*id, 1);
    auto stored = bookings_->get_transaction("acme", 1);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->lines.size(), 2U);
}

// The unbalanced booking in the closed period shows that the booking's own rules are checked
// before the period is. The last two cases use the open period 5, so their refusal owes nothing to
// the closed one.
TEST_F(BookingServiceTest, RefusalsWriteNothingAndDoNotStepTheCounter) {
    ASSERT_TRUE(periods_->close_period("acme", 2024, 4));
    struct Case {
        const char* name;
        Transaction transaction;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"closed period", balanced(2024, 4), "Period 4 of year 2024 is closed - no mutations allowed"},
        {"unbalanced in closed period reports the balance",
         booking({line(1, "4000", "10", DebitCredit::Debit)}, 2024, 4),
         "Transaction not balanced: debit 10 != credit 0"},
        {"empty", booking({}, 2024, 5), "Validation error: Transaction must have at least one line"},
        {"negative", booking({line(1, "4000", "-1.00", DebitCredit::Debit)}, 2024, 5),
         "Validation error: Line 1 has negative amount -1.00"},
    };
    for (const auto& c : cases) {
        auto result = number_of(ledger::book(*pool_, c.transaction));
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().to_string(), c.error) << c.name;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 0);
    // The counter has no row at all after four refusals, and the first booking that succeeds gets
    // number 1. A number taken before the checks would leave a gap here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sequences"), 0);
    EXPECT_EQ(number_of(ledger::book(*pool_, balanced(2024, 5))).value(), 1);
}

TEST_F(BookingServiceTest, UpdateIsRefusedWhenEitherTheStoredOrTheNewPeriodIsClosed) {
    // Both are booked while their periods are open; closing March any earlier would refuse the
    // first one here instead of in the update under test.
    const auto in_march = number_of(ledger::book(*pool_, balanced(2024, 3))).value();
    const auto in_june = number_of(ledger::book(*pool_, balanced(2024, 6))).value();
    ASSERT_TRUE(periods_->close_period("acme", 2024, 3));

    // Out of a closed period into an open one: the stored version's period guards it.
    Transaction move_out = balanced(2024, 5);
    // The id is what ties the change to the stored booking; its old period is looked up there, as
    // the change itself only names May.
    move_out.id = in_march;
    auto refused_out = ledger::update(*pool_, move_out);
    ASSERT_FALSE(refused_out);
    EXPECT_EQ(refused_out.error().to_string(), "Period 3 of year 2024 is closed - no mutations allowed");

    // Into a closed period.
    Transaction move_in = balanced(2024, 3);
    move_in.id = in_june;
    auto refused_in = ledger::update(*pool_, move_in);
    ASSERT_FALSE(refused_in);
    EXPECT_EQ(refused_in.error().to_string(), "Period 3 of year 2024 is closed - no mutations allowed");
    // Read again from the database: the refused update must not have moved the booking out of
    // June.
    EXPECT_EQ(bookings_->get_transaction("acme", in_june).value()->period_number, 6);

    // Open to open succeeds; an invalid change is refused before anything is read.
    Transaction fine = balanced(2024, 7);
    fine.id = in_june;
    fine.description = "verplaatst";
    ASSERT_TRUE(ledger::update(*pool_, fine));
    EXPECT_EQ(bookings_->get_transaction("acme", in_june).value()->description, "verplaatst");
    Transaction invalid = booking({}, 2024, 7);
    invalid.id = in_june;
    // Period 7 is open and the booking exists, so the missing lines are the only ground for a
    // refusal.
    EXPECT_EQ(ledger::update(*pool_, invalid).error().kind(), DomainError::Kind::Validation);
}

// Deleting takes just a company and a number, so the period has to come from the stored booking.
TEST_F(BookingServiceTest, DeleteChecksTheStoredPeriod) {
    const auto id = number_of(ledger::book(*pool_, balanced(2024, 2))).value();
    ASSERT_TRUE(periods_->close_period("acme", 2024, 2));
    auto refused = ledger::remove(*pool_, "acme", id);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Period 2 of year 2024 is closed - no mutations allowed");
    // Both lines of the booking are still there; a delete that removed the lines before checking
    // the period would be caught here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_lines"), 2);

    // An unknown number is an error and not a silent success, and it touches no other booking's
    // lines.
    const auto missing = ledger::remove(*pool_, "acme", 999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().to_string(), "Not found: Transaction with id '999'");
    EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_lines"), 2);
    const auto open_id = number_of(ledger::book(*pool_, balanced(2024, 8))).value();
    ASSERT_TRUE(ledger::remove(*pool_, "acme", open_id));
    // The outer result holds a value and the optional inside it is empty: the look-up worked and
    // found nothing.
    EXPECT_FALSE(bookings_->get_transaction("acme", open_id).value());
}

}  // namespace

// A caller that books inside its own transaction gets the booking, the number and its other
// writes together, or none of them.
TEST_F(BookingServiceTest, BookingInsideTheCallersTransactionLandsOrRollsBackWithIt) {
    ASSERT_TRUE(periods_->close_period("acme", 2024, 4));
    // One connection is held through both blocks, so the second transaction can only begin if the
    // first has really ended.
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    {
        auto tx = sqlite::Transaction::begin_immediate(**connection);
        ASSERT_TRUE(tx);
        // Succeeds inside the open transaction and steps the counter there, but nothing is final
        // until the caller commits.
        auto first = number_of(ledger::book_in(tx->connection(), balanced(2024, 5)));
        ASSERT_TRUE(first) << first.error().to_string();
        // The refusal is handed back to the caller, who decides what happens to the booking made
        // just before it.
        auto refused = number_of(ledger::book_in(tx->connection(), balanced(2024, 4)));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "Period 4 of year 2024 is closed - no mutations allowed");
        // Dropped without a commit: the caller gave up after the refusal.
    }
    // The booking that did succeed is gone too, and so is its step of the counter: both belonged
    // to the dropped transaction.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sequences"), 0);
    {
        auto tx = sqlite::Transaction::begin_immediate(**connection);
        ASSERT_TRUE(tx);
        // Number 1 is given out again because the earlier step was rolled back. The next call sees
        // the step made here, although it is not committed yet, and gets 2.
        EXPECT_EQ(number_of(ledger::book_in(tx->connection(), balanced(2024, 5))).value(), 1);
        EXPECT_EQ(number_of(ledger::book_in(tx->connection(), balanced(2024, 6))).value(), 2);
        ASSERT_TRUE(tx->commit());
    }
    // Two bookings of two lines each.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_lines"), 4);
    // Booking through the pool carries on from the committed counter. The connection is still held
    // here, but its transaction is over, so it no longer blocks another writer.
    EXPECT_EQ(number_of(ledger::book(*pool_, balanced(2024, 7))).value(), 3);
}
