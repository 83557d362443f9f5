/*
 * Runs the ledger's journals and bookings against a real migrated SQLite database, from single
 * decoded rows up to the plans of the paged list. Bookings are written through the free functions
 * ledger::book and ledger::update, while the store and the journal repository read, list and
 * delete, so most tests write by one path and check by the other or by raw SQL. The fixture
 * installs a relation reader that lives outside the database and must be put back after each test.
 * Broken stored values are forged by SQL behind the writer's back, or in the SELECT itself where a
 * constraint would refuse them. The list tests rest on six bookings whose ids follow from the
 * order in which they are added.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "http/row_holders.hpp"
#include "modules/ledger/booking_rows.hpp"
#include "modules/ledger/public/bookings.hpp"
#include "modules/ledger/public/journals.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/records.hpp"
#include "modules/ledger/public/writer.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"
#include "support/values.hpp"

namespace {

using formats::DebitCredit;
using formats::JournalType;
using ledger::Journal;
using ledger::JournalRepository;
using ledger::Transaction;
using ledger::TransactionFilter;
using ledger::TransactionLine;
using ledger::TransactionStore;
using storage_sqlite::PaginationParams;

using test_support::dec;
// The parse result is dereferenced unchecked, so the text must be a valid date; the callers pass
// literals in year-month-day form.
core::Date day(std::string_view text) { return *core::Date::parse(text); }

// The effective date is fixed, whatever date the booking around the line gets. Relation, invoice,
// document and base amount stay unset; a test that needs them sets them on the returned line.
TransactionLine line(std::int64_t nr, std::string account, std::string_view amount, DebitCredit side) {
    TransactionLine l;
    l.line_nr = nr;
    l.account_id = std::move(account);
    l.effective_date = day("2024-03-15");
    l.description = "regel";
    l.amount = dec(amount);
    l.debit_credit = side;
    return l;
}

// Gives a booking that balances, 121.00 debit on 4000 against 121.00 credit on 1100, both accounts
// of the seeded chart. The currency is left absent. The fiscal year stays 2024 even for a date in
// another year, so a caller who wants another year sets it afterwards.
Transaction journal_booking(std::string company, std::string journal, std::string description,
                            std::string_view date = "2024-03-15") {
    Transaction t;
    t.company_id = std::move(company);
    t.journal_id = std::move(journal);
    t.description = std::move(description);
    t.fiscal_year = 2024;
    t.date = day(date);
    // The period follows the month of the date: 2024-03-15 gives 3. A month is at most 12, so the
    // cast to eight bits loses nothing.
    t.period_number = static_cast<std::uint8_t>(t.date.month());
    t.lines = {line(1, "4000", "121.00", DebitCredit::Debit), line(2, "1100", "121.00", DebitCredit::Credit)};
    return t;
}

// The relations module's reader of relations, which the writer asks of every line naming one:
// the test database holds the relations table as the server's does.
core::DomainResult<bool> relation_in_table(sqlite::Connection& connection, std::string_view company_id,
                                           std::string_view relation_id) {
    // The lookup is bound to the company as well as the id, which is what makes R1 of "acme"
    // unknown to "other".
    auto row = connection.query_optional("SELECT COUNT(*) FROM relations WHERE company_id = ?1 AND id = ?2", company_id,
                                         relation_id);
    // A failed query is an error and not a "no": answering false here would make an unreadable
    // table look like a relation that does not exist.
    if (!row || !*row) return std::unexpected(core::DomainError::storage("relations unreadable"));
    return (*row)->get_at<std::int64_t>(0).value_or(0) > 0;
}

// Each test's own copy of a migrated database holding the companies "acme" and "other" with the
// accounts, the journal MEMO and the relation R1 the bookings use, and both repositories.
class JournalStoreTest : public test_support::MigratedDatabaseTest {
protected:
    // The accounts come from a cross join: seven ids for each of two companies, fourteen rows.
    // Relation R1 is given to "acme" alone, and the tests on references across companies depend on
    // that. No bookings are seeded, so the first one a test makes in a company gets number 1.
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('acme', 'Acme'), ('other', 'Other');"
               "INSERT INTO ledger_accounts (company_id, id, description, account_type) SELECT c.id, a.id, a.id, "
               "'Balance' FROM companies c, (SELECT '1000' AS id UNION ALL SELECT '1100' UNION ALL SELECT '4000' "
               "UNION ALL SELECT '4100' UNION ALL SELECT 'A' UNION ALL SELECT 'B' UNION ALL SELECT 'C') a "
               "WHERE c.id IN ('acme', 'other');"
               "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEMO', "
               "'Memoriaal', 'Memorial'), ('other', 'MEMO', 'Memoriaal', 'Memorial');"
               "INSERT INTO relations (company_id, id, name) VALUES ('acme', 'R1', 'Relatie');";
    }
    void SetUp() override {
        // The base set-up makes the pool that everything below uses, so a fatal failure in it must
        // end this set-up too.
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        // No module of this test names the rows it deletes.
        api::use_row_holders({});
        journals_.emplace(pool_);
        store_.emplace(pool_);
        // Registering hands back the reader that was installed before. It is kept because the
        // registration is not tied to this fixture's pool and would outlast the test.
        earlier_reader_ = ledger::register_relation_reader(&relation_in_table);
    }
    // Undoes the set-up in reverse: the reader goes back first, then both repositories are dropped
    // while the pool they were built on still exists, and the base takes down the database last.
    void TearDown() override {
        ledger::register_relation_reader(earlier_reader_);
        journals_.reset();
        store_.reset();
        MigratedDatabaseTest::TearDown();
    }

    // Books and returns the drawn number. A refusal is recorded as a failed expectation but does
    // not stop the test; the caller then gets -1, which no booking has, since numbers start at 1.
    std::int64_t create(const Transaction& t) {
        auto booked = ledger::book(*pool_, t);
        EXPECT_TRUE(booked) << (booked ? "" : booked.error().to_string());
        return booked ? booked->id : -1;
    }

    // Nothing is checked here: the statement must succeed and give a row with a whole number in
    // its first column. COUNT(*) gives one even over an empty table; a plain column, such as a
    // sequence's value, needs the row to be there.
    std::int64_t count(const std::string& sql) {
        auto row = pool_->query_optional(sql);
        return (*row)->get_at<std::int64_t>(0).value();
    }

    // Both are optional because they need the pool, which does not exist yet when the fixture is
    // constructed; they are filled in SetUp.
    std::optional<JournalRepository> journals_;
    std::optional<TransactionStore> store_;
    ledger::RelationReader earlier_reader_ = nullptr;
};

TEST(LedgerEnums, NamesRoundTripExactlyAndCaseSensitively) {
    for (auto t : {JournalType::Opening, JournalType::Purchase, JournalType::Sales, JournalType::Bank,
                   JournalType::Cash, JournalType::Memorial}) {
        EXPECT_EQ(formats::parse_journal_type(formats::to_string(t)), t);
    }
    EXPECT_EQ(formats::to_string(formats::AccountType::ProfitLoss), "ProfitLoss");
    EXPECT_EQ(formats::parse<DebitCredit>("Credit"), DebitCredit::Credit);
    // Each text goes to both parsers. "memorial" and "debit" differ from a real name by case
    // alone, "Memorial " by a trailing space, so the parsers neither fold case nor trim.
    for (std::string_view bad : {"memorial", "Memorial ", "", "D", "debit"}) {
        EXPECT_FALSE(formats::parse_journal_type(bad)) << bad;
        EXPECT_FALSE(formats::parse_debit_credit(bad)) << bad;
    }
    EXPECT_FALSE(formats::parse_period_status("closed"));
    EXPECT_EQ(formats::parse_period_status("Closed"), formats::PeriodStatus::Closed);
}

TEST_F(JournalStoreTest, JournalCrudAndOrderedList) {
    ASSERT_TRUE(journals_->create_journal({"acme", "VERK", "Verkoop", JournalType::Sales}));
    ASSERT_TRUE(journals_->create_journal({"acme", "BANK", "Bank", JournalType::Bank}));
    ASSERT_TRUE(journals_->create_journal({"other", "INK", "Inkoop", JournalType::Purchase}));

    // The same company and id again: the key in the database refuses it, so the error is of the
    // Storage kind and not a validation message.
    auto dup = journals_->create_journal({"acme", "BANK", "Again", JournalType::Bank});
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().kind(), core::DomainError::Kind::Storage);

    // Company and id pick the row; description and type are both replaced.
    ASSERT_TRUE(journals_->update_journal({"acme", "BANK", "ING Bank", JournalType::Cash}));
    auto got = journals_->get_journal("acme", "BANK");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->description, "ING Bank");
    EXPECT_EQ((*got)->journal_type, JournalType::Cash);

    auto list = journals_->list_journals("acme");
    ASSERT_TRUE(list);
    // Three, because the seeded MEMO stands beside BANK and VERK while INK belongs to "other".
    // They come by id and not in the order of creation, which was VERK before BANK.
    ASSERT_EQ(list->size(), 3U);
    EXPECT_EQ((*list)[0].id, "BANK");
    EXPECT_EQ((*list)[1].id, "MEMO");
    EXPECT_EQ((*list)[2].id, "VERK");

    // Reading an unknown journal succeeds and holds no value, whereas updating one is an error.
    // Callers must test both the result and the optional inside it.
    auto missing = journals_->get_journal("acme", "NOPE");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    const auto unknown = journals_->update_journal({"acme", "NOPE", "x", JournalType::Cash});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Not found: Journal with id 'NOPE'");
    // The refused update has not inserted the journal either.
    EXPECT_FALSE(*journals_->get_journal("acme", "NOPE"));
}

TEST_F(JournalStoreTest, UnknownCompanyIsRefusedByTrigger) {
    auto result = journals_->create_journal({"ghost", "MEMO", "Memoriaal", JournalType::Memorial});
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().to_string().find("company_id does not reference an existing company"), std::string::npos)
        << result.error().to_string();
    // A booking for the same company fails as well, and no sequence row may be left for a company
    // that does not exist.
    auto created = ledger::book(*pool_, journal_booking("ghost", "MEMO", "x"));
    ASSERT_FALSE(created);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sequences WHERE company_id = 'ghost'"), 0);
}

TEST_F(JournalStoreTest, DeleteJournalIsRefusedWhileTransactionsUseIt) {
    ASSERT_TRUE(journals_->create_journal({"acme", "MEM", "Memoriaal", JournalType::Memorial}));
    // The number of bookings made here comes back in the text of the refusal below.
    for (int i = 0; i < 3; ++i) create(journal_booking("acme", "MEM", "b"));

    auto refused = journals_->delete_journal("acme", "MEM");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Validation error: Cannot delete journal 'MEM': 3 transactions exist");
    EXPECT_TRUE(*journals_->get_journal("acme", "MEM"));

    // Another company's transactions in a journal of the same code do not count.
    ASSERT_TRUE(journals_->create_journal({"other", "MEM", "Memoriaal", JournalType::Memorial}));
    // "acme" still has its three bookings in its own MEM. A count that left out the company would
    // find those three and refuse this delete.
    EXPECT_TRUE(journals_->delete_journal("other", "MEM"));
    EXPECT_FALSE(*journals_->get_journal("other", "MEM"));
    const auto unknown = journals_->delete_journal("other", "NEVER");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().to_string(), "Not found: Journal with id 'NEVER'");
}

TEST_F(JournalStoreTest, CreateNumbersPerCompanyIgnoringGivenIdAndStoresColumns) {
    Transaction t = journal_booking("acme", "MEMO", "Huur maart");
    // The given id is ignored: the same object is booked twice and gets 1 and then 2. The first
    // booking of "other" gets 1 again, because each company counts for itself.
    t.id = 999;
    EXPECT_EQ(create(t), 1);
    EXPECT_EQ(create(t), 2);
    EXPECT_EQ(create(journal_booking("other", "MEMO", "x")), 1);

    // Read by plain SQL because the store's reader would hide what is being checked: it turns a
    // stored "EUR" into an absent currency. The booking named no currency, so the writer must have
    // filled it in.
    auto row = pool_->query_optional(
        "SELECT currency, exchange_rate, amount, debit_credit, base_amount, doc_ref, is_posted, review_status "
        "FROM transactions t JOIN transaction_lines l ON l.company_id = t.company_id AND l.transaction_id = t.id "
        "WHERE t.company_id = 'acme' AND t.id = 1 AND l.line_nr = 2");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->get<std::string>("currency").value(), "EUR");
    EXPECT_EQ((*row)->get<std::optional<std::string>>("exchange_rate").value(), std::nullopt);
    EXPECT_EQ((*row)->get<std::string>("amount").value(), "121.00");
    EXPECT_EQ((*row)->get<std::string>("debit_credit").value(), "Credit");
    EXPECT_EQ((*row)->get<std::optional<std::string>>("base_amount").value(), std::nullopt);
    EXPECT_EQ((*row)->get<std::optional<std::string>>("doc_ref").value(), std::nullopt);
    // The booking said nothing of its status; it is stored as posted and with its review still
    // open.
    EXPECT_EQ((*row)->get<std::int64_t>("is_posted").value(), 1);
    EXPECT_EQ((*row)->get<std::string>("review_status").value(), "open");
}

TEST_F(JournalStoreTest, ForeignCurrencyRoundTripsAndEurReadsAsAbsent) {
    // The booking to be reversed is made first, since the writer refuses a reverses_id that names
    // no booking of the company.
    const auto reversed = create(journal_booking("acme", "MEMO", "reversed"));
    Transaction t = journal_booking("acme", "MEMO", "USD");
    t.currency = "USD";
    t.exchange_rate = dec("0.9150");
    t.reverses_id = reversed;
    t.lines[0].base_amount = dec("110.72");
    t.lines[0].doc_ref = "DOC1";
    t.lines[1].relation_id = "R1";
    t.lines[1].invoice_ref = "F-1";
    const auto id = create(t);
    auto got = store_->get_transaction("acme", id);
    ASSERT_TRUE(got && *got);
    const Transaction& back = **got;
    EXPECT_EQ(back.currency, "USD");
    // Compared as text, so the scale counts too: 0.9150 must keep its last zero, which a
    // comparison by value might let go.
    EXPECT_EQ(back.exchange_rate->to_string(), "0.9150");
    EXPECT_EQ(back.reverses_id, reversed);
    EXPECT_EQ(back.period_number, 3);
    EXPECT_EQ(back.fiscal_year, 2024);
    EXPECT_EQ(back.date, day("2024-03-15"));
    ASSERT_EQ(back.lines.size(), 2U);
    EXPECT_EQ(back.lines[0].base_amount->to_string(), "110.72");
    EXPECT_EQ(back.lines[0].doc_ref, "DOC1");
    EXPECT_EQ(back.lines[1].relation_id, "R1");
    EXPECT_EQ(back.lines[1].invoice_ref, "F-1");
    EXPECT_EQ(back.lines[1].amount.to_string(), "121.00");

    // "EUR" and the empty text read as absent; other spellings are kept as they are.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"EUR", std::nullopt}, {"", std::nullopt}, {"eur", "eur"}, {"EUR ", "EUR "}};
    // Each round overwrites the currency of the same booking by SQL, past the writer, so the
    // decoder meets spellings the writer need not produce. Only the exact text "EUR" or the empty
    // one reads as absent; "eur" and "EUR " come back unchanged.
    for (const auto& [stored, expected] : cases) {
        ASSERT_TRUE(
            pool_->execute("UPDATE transactions SET currency = ?1 WHERE company_id = 'acme' AND id = ?2", stored, id));
        auto read = store_->get_transaction("acme", id);
        ASSERT_TRUE(read && *read);
        EXPECT_EQ((*read)->currency, expected) << "stored '" << stored << "'";
    }
    // An exchange rate that is no decimal is dropped, not a failure.
    ASSERT_TRUE(
        pool_->execute("UPDATE transactions SET exchange_rate = 'abc' WHERE company_id = 'acme' AND id = ?1", id));
    // The booking must still be readable. This is milder than a broken amount or date, which fails
    // the read.
    auto read = store_->get_transaction("acme", id);
    ASSERT_TRUE(read && *read);
    EXPECT_FALSE((*read)->exchange_rate);
}

TEST_F(JournalStoreTest, GetTransactionOrdersLinesAndAnswersNoneWhenMissing) {
    Transaction t = journal_booking("acme", "MEMO", "three");
    // The lines are handed over as 3, 1, 2 and must be read as 1, 2, 3. They balance: 1 and 1
    // debit against 2 credit.
    t.lines = {line(3, "A", "1", DebitCredit::Debit), line(1, "B", "1", DebitCredit::Debit),
               line(2, "C", "2", DebitCredit::Credit)};
    const auto id = create(t);
    auto got = store_->get_transaction("acme", id);
    ASSERT_TRUE(got && *got);
    ASSERT_EQ((*got)->lines.size(), 3U);
    EXPECT_EQ((*got)->lines[0].line_nr, 1);
    EXPECT_EQ((*got)->lines[1].line_nr, 2);
    EXPECT_EQ((*got)->lines[2].line_nr, 3);

    // An unknown number, and a number that exists in another company, both give a successful
    // result without a value.
    auto none = store_->get_transaction("acme", 4242);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    auto elsewhere = store_->get_transaction("other", id);
    ASSERT_TRUE(elsewhere);
    EXPECT_FALSE(*elsewhere);
}

// Broken stored values surface as Storage errors with the decoder's text; an amount that does
// not parse must never be read as zero.
TEST_F(JournalStoreTest, BrokenStoredValuesAreStorageErrors) {
    struct Case {
        const char* sql;
        // A prefix is compared because the decoder may add detail after it, such as the offending
        // text.
        const char* expected_prefix;
    };
    const std::vector<Case> cases = {
        {"UPDATE transaction_lines SET amount = '12,50' WHERE transaction_id = ?1 AND line_nr = 1",
         "Storage error: Invalid amount in DB: Invalid decimal"},
        {"UPDATE transaction_lines SET amount = '' WHERE transaction_id = ?1 AND line_nr = 1",
         "Storage error: Invalid amount in DB: Invalid decimal: empty"},
        // A later line's bad amount fails the whole read, though the lines before it decode.
        {"UPDATE transaction_lines SET amount = '1.0.0' WHERE transaction_id = ?1 AND line_nr = 2",
         "Storage error: Invalid amount in DB: Invalid decimal: two decimal points"},
        {"UPDATE transactions SET date = '15-03-2024' WHERE company_id = 'acme' AND id = ?1",
         "Storage error: Invalid date in DB: "},
        {"UPDATE transaction_lines SET effective_date = '2024-03-15x' WHERE transaction_id = ?1 AND line_nr = 2",
         "Storage error: Invalid date in DB: "},
    };
    // Each case breaks a booking of its own and deletes it at the end. Left in place, it would
    // make the list fail in the next round for the previous round's reason.
    for (const auto& c : cases) {
        const auto id = create(journal_booking("acme", "MEMO", "broken"));
        ASSERT_TRUE(pool_->execute(c.sql, id));
        auto got = store_->get_transaction("acme", id);
        ASSERT_FALSE(got) << c.sql;
        EXPECT_EQ(got.error().kind(), core::DomainError::Kind::Storage);
        EXPECT_TRUE(got.error().to_string().starts_with(c.expected_prefix)) << got.error().to_string();

        // The list fails as a whole: no partial page.
        auto page = store_->list_transactions("acme", {}, PaginationParams{std::nullopt, std::nullopt, 1, 50});
        ASSERT_FALSE(page);
        // Deleting works although the booking can no longer be decoded, so a broken booking can
        // still be removed.
        ASSERT_TRUE(store_->delete_transaction("acme", id));
    }
}

TEST_F(JournalStoreTest, ListDecodingChecksAmountBeforeSide) {
    // The first row is wrong in two places, amount '1,0' and side 'D', and the error must name the
    // amount. The second query keeps the stored amount, so the same side is now reached and
    // reported.
    const auto id = create(journal_booking("acme", "MEMO", "x"));
    // The CHECK constraint guards debit_credit, so the unreadable side is forged in a query.
    auto rows = pool_->query(
        "SELECT line_nr, account_id, doc_ref, effective_date, description, '1,0' AS amount, 'D' AS debit_credit, "
        "relation_id, invoice_ref FROM transaction_lines WHERE transaction_id = ?1",
        id);
    ASSERT_TRUE(rows);
    auto decoded = ledger::ledger_rows::row_to_line(rows->front());
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().to_string().starts_with("Storage error: Invalid amount in DB: "));

    auto forged = pool_->query(
        "SELECT line_nr, account_id, doc_ref, effective_date, description, amount, 'D' AS debit_credit, "
        "relation_id, invoice_ref FROM transaction_lines WHERE transaction_id = ?1",
        id);
    ASSERT_TRUE(forged);
    decoded = ledger::ledger_rows::row_to_line(forged->front());
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().to_string(), "Storage error: Invalid debit_credit: D");
    // Without base_amount in the row the line still decodes (tolerant column).
    auto plain = pool_->query(
        "SELECT line_nr, account_id, doc_ref, effective_date, description, amount, debit_credit, relation_id, "
        "invoice_ref FROM transaction_lines WHERE transaction_id = ?1",
        id);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(ledger::ledger_rows::row_to_line(plain->front()));

    // The row is made up entirely in the SELECT, without a table. The lower-case 'memorial' is
    // refused because journal types are matched by exact case, in the decoder as in the parser.
    auto journal_row =
        pool_->query("SELECT 'acme' AS company_id, 'M' AS id, 'd' AS description, 'memorial' AS journal_type");
    ASSERT_TRUE(journal_row);
    auto journal = ledger::journals::row_to_journal(journal_row->front());
    ASSERT_FALSE(journal);
    EXPECT_EQ(journal.error().to_string(), "Storage error: Unknown journal type in DB: memorial");
}

// Rows from older schemas or narrower queries: the three later columns are read tolerantly,
// and the period number keeps only its low 8 bits, as the column has always been read.
TEST_F(JournalStoreTest, TransactionDecoderReadsLaterColumnsTolerantly) {
    struct Case {
        const char* name;
        const char* sql;
        std::optional<std::string> currency;
        std::optional<std::string> exchange_rate;
        std::optional<std::int64_t> reverses_id;
        // The period after the cut to eight bits: 259 is 256 + 3 and so reads as 3, while 12 stays
        // 12.
        std::uint8_t period;
    };
    const std::vector<Case> cases = {
        {"later columns missing",
         "SELECT 'acme' AS company_id, 4 AS id, 'MEMO' AS journal_id, 'd' AS description, 3 AS period_number, "
         "2024 AS fiscal_year, '2024-03-15' AS date",
         std::nullopt, std::nullopt, std::nullopt, 3},
        {"later columns of another kind",
         "SELECT 'acme' AS company_id, 4 AS id, 'MEMO' AS journal_id, 'd' AS description, 259 AS period_number, "
         "2024 AS fiscal_year, '2024-03-15' AS date, 5 AS currency, 1.5 AS exchange_rate, '7' AS reverses_id",
         std::nullopt, std::nullopt, std::nullopt, 3},
        {"later columns NULL",
         "SELECT 'acme' AS company_id, 4 AS id, 'MEMO' AS journal_id, 'd' AS description, 12 AS period_number, "
         "2024 AS fiscal_year, '2024-03-15' AS date, NULL AS currency, NULL AS exchange_rate, NULL AS reverses_id",
         std::nullopt, std::nullopt, std::nullopt, 12},
        {"later columns present",
         "SELECT 'acme' AS company_id, 4 AS id, 'MEMO' AS journal_id, 'd' AS description, 1 AS period_number, "
         "2024 AS fiscal_year, '2024-03-15' AS date, 'USD' AS currency, '1.0850' AS exchange_rate, 2 AS reverses_id",
         "USD", "1.0850", 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = pool_->query(c.sql);
        ASSERT_TRUE(rows) << rows.error().to_string();
        // The later columns may be missing, NULL or of another kind: the whole number 5 as
        // currency, the real 1.5 as rate and the text '7' as reverses_id all read as absent, and
        // the row still decodes.
        auto decoded = ledger::ledger_rows::row_to_transaction(rows->front());
        ASSERT_TRUE(decoded) << decoded.error().to_string();
        EXPECT_EQ(decoded->id, 4);
        EXPECT_EQ(decoded->period_number, c.period);
        EXPECT_EQ(decoded->currency, c.currency);
        // The rate is compared as text so that its scale is checked along with its value:
        // "1.0850", not 1.085.
        EXPECT_EQ(
            decoded->exchange_rate ? std::optional<std::string>(decoded->exchange_rate->to_string()) : std::nullopt,
            c.exchange_rate);
        EXPECT_EQ(decoded->reverses_id, c.reverses_id);
        // The decoder sees one row of the transaction alone; filling in the lines is left to its
        // caller.
        EXPECT_TRUE(decoded->lines.empty());
    }
    // The date is read first: with a broken date and a missing description the date is reported.
    auto broken = pool_->query(
        "SELECT 'acme' AS company_id, 4 AS id, 'MEMO' AS journal_id, 3 AS period_number, 2024 AS fiscal_year, "
        "'15-03-2024' AS date");
    ASSERT_TRUE(broken);
    auto refused = ledger::ledger_rows::row_to_transaction(broken->front());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("Storage error: Invalid date in DB: "))
        << refused.error().to_string();
}

// The number is drawn inside the failed write, so it goes back with it: no hole in the numbers.
TEST_F(JournalStoreTest, DuplicateLineNumberRollsBackWithItsNumber) {
    Transaction t = journal_booking("acme", "MEMO", "dup");
    // Both lines now carry number 1, so the second insert breaks the key after the booking has
    // begun to be written.
    t.lines[1].line_nr = 1;
    auto failed = ledger::book(*pool_, t);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_lines"), 0);
    // Number 1 is still free, which shows that the sequence was rolled back along with the rows.
    EXPECT_EQ(create(journal_booking("acme", "MEMO", "next")), 1);

    // A booking without lines is turned away by validation, and it too uses up no number: the next
    // booking gets 2, right after the 1 above.
    Transaction empty = journal_booking("acme", "MEMO", "no lines");
    empty.lines.clear();
    auto refused = ledger::book(*pool_, empty);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Validation);
    EXPECT_EQ(create(journal_booking("acme", "MEMO", "after")), 2);
}

// A booking names only relations and bookings of its own company: R1 and the booking are acme's,
// so "other" may name neither, and nothing of the refused booking is stored.
TEST_F(JournalStoreTest, ABookingNamingAnotherCompanysRelationOrBookingIsRefusedNamingTheMember) {
    const auto acme_booking = create(journal_booking("acme", "MEMO", "acme"));
    Transaction relation = journal_booking("other", "MEMO", "relation");
    relation.lines[1].relation_id = "R1";
    Transaction reversal = journal_booking("other", "MEMO", "reversal");
    reversal.reverses_id = acme_booking;
    // The pointers let the loop tell the two bookings apart by address. In the refusal the line is
    // counted from zero: lines/1 is the second line, the one given R1, whatever its line_nr is.
    const std::pair<const Transaction*, std::string> cases[] = {
        {&relation, "error.unknown_reference|member=lines/1/relation_id&value=R1"},
        {&reversal, "error.unknown_reference|member=reverses_id&value=" + std::to_string(acme_booking)},
    };
    for (const auto& [booking, refusal] : cases) {
        auto refused = ledger::book(*pool_, *booking);
        ASSERT_FALSE(refused) << refusal;
        EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Validation);
        EXPECT_EQ(refused.error().text(), refusal);
        Transaction updated = *booking;
        updated.id = acme_booking;
        updated.company_id = "acme";
        // Only the relation is tried in its own company. The other copy would have acme's booking
        // name itself, as both its id and its reverses_id are that booking's number.
        if (booking == &relation) {
            // In its own company the relation is bookable, on a booking and on its update.
            EXPECT_TRUE(ledger::update(*pool_, updated));
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'other'"), 0);
    // The one line is that of acme's booking, written by the update in the loop; the refused
    // booking of "other" left none.
    EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_lines WHERE relation_id = 'R1'"), 1);

    // Without the relations' reader a line naming one is refused rather than stored unasked.
    const auto installed = ledger::register_relation_reader(nullptr);
    auto unjudged = ledger::book(*pool_, relation);
    ledger::register_relation_reader(installed);
    ASSERT_FALSE(unjudged);
    EXPECT_EQ(unjudged.error().kind(), core::DomainError::Kind::Internal);
}

TEST_F(JournalStoreTest, UpdateReplacesLinesAndKeepsReversesId) {
    const auto reversed = create(journal_booking("acme", "MEMO", "reversed"));
    Transaction t = journal_booking("acme", "MEMO", "orig");
    t.reverses_id = reversed;
    // A third line with amount 0 keeps the booking balanced and gives the update more lines to
    // remove than it writes.
    t.lines.push_back(line(3, "4100", "0", DebitCredit::Debit));
    t.currency = "USD";
    const auto id = create(t);

    ASSERT_TRUE(journals_->create_journal({"acme", "BANK", "Bank", JournalType::Bank}));
    Transaction changed = journal_booking("acme", "BANK", "changed", "2024-04-02");
    changed.id = id;
    changed.period_number = 4;
    // No booking has number 99, yet the update goes through: it does not take reverses_id from its
    // input, and the link stored when the booking was made stays.
    changed.reverses_id = 99;
    // The new numbers 7 and 8 share none with the stored 1, 2 and 3, so finding exactly these two
    // afterwards shows that the lines were replaced and not merged.
    changed.lines = {line(7, "1000", "50", DebitCredit::Debit), line(8, "1100", "50", DebitCredit::Credit)};
    ASSERT_TRUE(ledger::update(*pool_, changed));

    auto got = store_->get_transaction("acme", id);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->journal_id, "BANK");
    EXPECT_EQ((*got)->description, "changed");
    EXPECT_EQ((*got)->period_number, 4);
    EXPECT_EQ((*got)->reverses_id, reversed);
    EXPECT_FALSE((*got)->currency);  // absent currency is written back as "EUR"
    ASSERT_EQ((*got)->lines.size(), 2U);
    EXPECT_EQ((*got)->lines[0].line_nr, 7);
    EXPECT_EQ((*got)->lines[1].line_nr, 8);

    // A failing line leaves the stored version untouched.
    Transaction broken = changed;
    broken.description = "must not stick";
    // Both lines are now number 7. The new description must vanish with the failed line, so the
    // booking and its lines have to be written in one transaction.
    broken.lines[1].line_nr = 7;
    ASSERT_FALSE(ledger::update(*pool_, broken));
    got = store_->get_transaction("acme", id);
    EXPECT_EQ((*got)->description, "changed");
    EXPECT_EQ((*got)->lines.size(), 2U);

    // Updating a transaction that does not exist fails on the lines' foreign key.
    Transaction ghost = changed;
    ghost.id = 777;
    auto missing = ledger::update(*pool_, ghost);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), core::DomainError::Kind::Storage);
}

TEST_F(JournalStoreTest, DeleteRemovesLinesAndAMissingBookingIsNotFound) {
    const auto id = create(journal_booking("acme", "MEMO", "gone"));
    ASSERT_TRUE(store_->delete_transaction("acme", id));
    EXPECT_EQ(count("SELECT COUNT(*) FROM transaction_lines"), 0);
    // A number that was never given out and one deleted a moment ago are answered alike, so a
    // repeated delete reports NotFound and not success.
    const auto missing = store_->delete_transaction("acme", 12345);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), core::DomainError::Kind::NotFound);
    const auto again = store_->delete_transaction("acme", id);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), core::DomainError::Kind::NotFound);
}

// Eight writers booking into one company at once get exactly the numbers 1..N.
TEST_F(JournalStoreTest, ConcurrentCreatesGetDistinctGaplessNumbers) {
    constexpr int thread_count = 8;
    constexpr int per_thread = 25;
    // One slot for each thread, made before any thread starts. Each thread writes to its own index
    // and the vectors are not resized meanwhile, so no lock is needed.
    std::vector<std::vector<std::int64_t>> ids(thread_count);
    std::vector<std::string> errors(thread_count);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, i] {
            for (int k = 0; k < per_thread; ++k) {
                auto booked = ledger::book(*pool_, journal_booking("acme", "MEMO", "t" + std::to_string(i)));
                if (!booked) {
                    // The text is kept for the main thread to check after the join. The thread
                    // stops at its first failure, so its list of ids stays short.
                    errors[i] = booked.error().to_string();
                    return;
                }
                ids[i].push_back(booked->id);
            }
        });
    }
    // The slots may be read only once every thread has ended.
    for (auto& t : threads) t.join();
    std::vector<std::int64_t> all;
    for (int i = 0; i < thread_count; ++i) {
        EXPECT_EQ(errors[i], "") << "thread " << i;
        all.insert(all.end(), ids[i].begin(), ids[i].end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(thread_count * per_thread));
    // With 200 sorted numbers (8 times 25), finding k + 1 at each place k proves at once that none
    // is missing and none was given out twice.
    for (std::size_t k = 0; k < all.size(); ++k) EXPECT_EQ(all[k], static_cast<std::int64_t>(k + 1));
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"), thread_count * per_thread);
    // The sequence keeps the last number drawn, so it too must stand at 200; a higher value would
    // mean a number drawn and lost.
    EXPECT_EQ(count("SELECT value FROM sequences WHERE company_id = 'acme' AND name = 'transaction_id'"),
              thread_count * per_thread);
}

TEST_F(JournalStoreTest, NumbersStartAtOnePerCompanyAndAnUnknownCompanyGetsNone) {
    EXPECT_EQ(create(journal_booking("acme", "MEMO", "a")), 1);
    EXPECT_EQ(create(journal_booking("acme", "MEMO", "b")), 2);
    EXPECT_EQ(create(journal_booking("other", "MEMO", "c")), 1);
    // A company that does not exist has no chart either: the chart refuses its lines first.
    auto ghost = ledger::book(*pool_, journal_booking("ghost", "MEMO", "d"));
    ASSERT_FALSE(ghost);
    EXPECT_EQ(ghost.error().to_string(), "Validation error: Line 1: account '4000' does not exist");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sequences WHERE company_id = 'ghost'"), 0);
}

// ---- the paged transaction list ----

class TransactionListTest : public JournalStoreTest {
protected:
    void SetUp() override {
        JournalStoreTest::SetUp();
        ASSERT_TRUE(pool_->execute_script(
            "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'BANK', 'Bank', 'Bank'), "
            "('acme', 'VERK', 'Verkoop', 'Sales')"));
        // ids 1..6 with varied journals, dates, descriptions and periods.
        add("MEMO", "Huur maart", "2024-03-01", 3);
        add("BANK", "Betaling huur", "2024-03-31", 3);
        add("BANK", "Rente", "2024-04-01", 4);
        add("MEMO", "Afschrijving", "2024-02-29", 2);
        add("VERK", "Factuur 100%", "2024-03-15", 3);
        add("VERK", "Factuur 1000", "2023-12-31", 12, 2023);
        // Booking 3, "Rente", becomes the one unposted booking. The bare id is enough here because
        // "acme" alone has bookings.
        ASSERT_TRUE(pool_->execute_script("UPDATE transactions SET is_posted = 0 WHERE id = 3"));
    }
    // Period and year are set outright, replacing what journal_booking derived. The id is not
    // returned: it is the place of the call in the set-up, and the expected lists below are
    // written in those ids.
    void add(std::string journal, std::string description, std::string_view date, std::uint8_t period,
             std::int32_t year = 2024) {
        Transaction t = journal_booking("acme", std::move(journal), std::move(description), date);
        t.period_number = period;
        t.fiscal_year = year;
        create(t);
    }
    // Keeps the order of the page, so callers check sorting as well as membership. The default
    // page of 50 holds all six bookings, so a filter's result is not cut off. A failed read is
    // recorded and gives an empty list.
    std::vector<std::int64_t> ids(const TransactionFilter& filter,
                                  PaginationParams params = {std::nullopt, std::nullopt, 1, 50}) {
        auto page = store_->list_transactions("acme", filter, params);
        EXPECT_TRUE(page) << (page ? "" : page.error().to_string());
        std::vector<std::int64_t> out;
        if (!page) return out;
        for (const auto& t : page->items) out.push_back(t.id);
        return out;
    }
    // The total comes with the page but covers all matches, not just those on the page.
    std::int64_t total(const TransactionFilter& filter) {
        return store_->list_transactions("acme", filter, {std::nullopt, std::nullopt, 1, 50}).value().total;
    }
};

TEST_F(TransactionListTest, DefaultIsHighestIdFirstWithLines) {
    auto page = store_->list_transactions("acme", {}, {std::nullopt, std::nullopt, 1, 50});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 6);
    ASSERT_EQ(page->items.size(), 6U);
    EXPECT_EQ(page->items.front().id, 6);
    EXPECT_EQ(page->items.back().id, 1);
    for (const auto& t : page->items) EXPECT_EQ(t.lines.size(), 2U);
    // "other" has no bookings, so its total is 0 although "acme" has six.
    EXPECT_EQ(store_->list_transactions("other", {}, {std::nullopt, std::nullopt, 1, 50}).value().total, 0);
}

TEST_F(TransactionListTest, FiltersCombineAndCountTheSameRows) {
    struct Case {
        const char* name;
        TransactionFilter filter;
        std::vector<std::int64_t> expected;
    };
    // The bounds are the very dates of bookings 1 (March 1) and 2 (March 31), so both drop out if
    // either comparison becomes strict.
    TransactionFilter march;
    march.date_from = day("2024-03-01");
    march.date_to = day("2024-03-31");
    TransactionFilter search_huur;
    // The search matches anywhere in the description: "Huur maart" by case folding and "Betaling
    // huur" at its end.
    search_huur.search = "huur";
    TransactionFilter wildcard;
    // Read as a wildcard it finds "Factuur 1000" (6) beside "Factuur 100%" (5); taken literally it
    // would find 5 alone.
    wildcard.search = "100%";  // the % inside stays a wildcard
    TransactionFilter bank;
    bank.journal_id = "BANK";
    TransactionFilter empty_journal;
    // Empty is not the same as unset: an unset journal leaves the list unfiltered, while this one
    // asks for a journal whose code is the empty text.
    empty_journal.journal_id = "";
    TransactionFilter year_period;
    year_period.fiscal_year = 2024;
    year_period.period_number = 3;
    TransactionFilter posted;
    // BANK holds bookings 2 and 3, and 3 is unposted, so the two conditions together leave 2.
    posted.posted_only = true;
    posted.journal_id = "BANK";
    const std::vector<Case> cases = {
        {"both date bounds inclusive", march, {5, 2, 1}},
        {"search is ASCII case-blind", search_huur, {2, 1}},
        {"percent inside search is a wildcard", wildcard, {6, 5}},
        {"journal", bank, {3, 2}},
        {"given but empty journal matches nothing", empty_journal, {}},
        {"year and period", year_period, {5, 2, 1}},
        {"posted only leaves out unposted", posted, {2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids(c.filter), c.expected) << c.name;
        // Rows and total must agree for each filter; a condition applied to one and not to the
        // other shows up here.
        EXPECT_EQ(total(c.filter), static_cast<std::int64_t>(c.expected.size())) << c.name;
    }
}

TEST_F(TransactionListTest, SortAndDirectionComeFromFixedLists) {
    struct Case {
        std::optional<std::string> sort_by;
        std::optional<std::string> sort_dir;
        std::vector<std::int64_t> expected;
    };
    // Names are matched exactly. An unknown column, "Date" or the SQL text, falls back to the id,
    // and a direction other than "asc", even "ASC", means descending. By date the order starts
    // with 6 (end of 2023), then 4 (February 29). By description "Factuur 100%" comes before
    // "Factuur 1000", since '%' sorts before '0'.
    const std::vector<Case> cases = {
        {std::nullopt, "asc", {1, 2, 3, 4, 5, 6}},  {std::nullopt, "ASC", {6, 5, 4, 3, 2, 1}},
        {"date", "asc", {6, 4, 1, 5, 2, 3}},        {"date", std::nullopt, {3, 2, 5, 1, 4, 6}},
        {"Date", "asc", {1, 2, 3, 4, 5, 6}},        {"id; DROP TABLE transactions", "asc", {1, 2, 3, 4, 5, 6}},
        {"description", "asc", {4, 2, 5, 6, 1, 3}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ids({}, {c.sort_by, c.sort_dir, 1, 50}), c.expected)
            << c.sort_by.value_or("<none>") << " " << c.sort_dir.value_or("<none>");
    }
}

TEST_F(TransactionListTest, PagesSliceTheSortedMatches) {
    struct Case {
        std::uint32_t page;
        std::uint32_t per_page;
        std::vector<std::int64_t> expected;
    };
    // Pages count from 1: page 2 of 4 skips four rows and gives 5 and 6. A page or a size of 0
    // gives no rows and no error. With the largest values the number of rows to skip, 4294967294
    // times 4294967295, exceeds even a signed 64-bit integer, so the offset must not be computed
    // there unguarded.
    const std::vector<Case> cases = {
        {1, 4, {1, 2, 3, 4}},           {2, 4, {5, 6}}, {3, 4, {}}, {2, 2, {3, 4}}, {1, 0, {}}, {0, 4, {}},
        {4294967295U, 4294967295U, {}},
    };
    for (const auto& c : cases) {
        auto page = store_->list_transactions("acme", {}, {std::nullopt, "asc", c.page, c.per_page});
        ASSERT_TRUE(page) << page.error().to_string();
        std::vector<std::int64_t> got;
        for (const auto& t : page->items) got.push_back(t.id);
        EXPECT_EQ(got, c.expected) << "page " << c.page << " per_page " << c.per_page;
        // The total does not depend on the page, even one past the end, and the page and size are
        // echoed as asked, not clamped.
        EXPECT_EQ(page->total, 6);
        EXPECT_EQ(page->page, c.page);
        EXPECT_EQ(page->per_page, c.per_page);
    }
}

// The list's statements as SQLite plans them: the count of a filtered list searches an index on
// the filtered columns instead of reading every booking of the company, the count of a year or
// of all years reads the kept counts, and no statement scans the table.
TEST_F(TransactionListTest, FilteredListsAreCountedFromTheIndexOfTheirFilters) {
    // Gives the detail text of each step of SQLite's plan. The statement is copied whole, so its
    // bound values go along with the changed text. A failure gives an empty list, which the size
    // check on the count's plan then catches.
    const auto plan = [&](const storage_sqlite::BoundStatement& statement) {
        storage_sqlite::BoundStatement explained = statement;
        explained.sql = "EXPLAIN QUERY PLAN " + statement.sql;
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection);
        std::vector<std::string> details;
        if (!connection) return details;
        auto rows = storage_sqlite::query_rows(**connection, explained);
        EXPECT_TRUE(rows) << (rows ? "" : rows.error().to_string());
        if (!rows) return details;
        for (const auto& row : *rows) details.push_back(row.get<std::string>("detail").value_or("?"));
        return details;
    };
    struct Case {
        const char* name;
        TransactionFilter filter;
        // For the kept counts this is the whole step; for the others just the constraint in
        // brackets, which leaves the name of the index open. SQLite writes inclusive bounds as
        // date>? and date<? too.
        std::string count_search;  // the index constraint the count's plan must show
        bool kept = false;         // counted from booking_counts rather than from an index of the bookings
    };
    TransactionFilter year;
    year.fiscal_year = 2024;
    TransactionFilter year_period = year;
    year_period.period_number = 3;
    TransactionFilter journal;
    journal.journal_id = "BANK";
    TransactionFilter dates;
    dates.date_from = day("2024-03-01");
    dates.date_to = day("2024-03-31");
    const std::vector<Case> cases = {
        {"no filter", {}, "SEARCH booking_counts USING PRIMARY KEY (company_id=?)", true},
        {"fiscal year", year, "SEARCH booking_counts USING PRIMARY KEY (company_id=? AND fiscal_year=?)", true},
        {"fiscal year and period", year_period, "(company_id=? AND fiscal_year=? AND period_number=?)"},
        {"journal", journal, "(company_id=? AND journal_id=?)"},
        {"date range", dates, "(company_id=? AND date>? AND date<?)"},
    };
    for (const auto& c : cases) {
        // Each filter is tried with the default order and with the date order, since a change of
        // order could lead the planner to another way into the table.
        for (const auto& sort : {std::optional<std::string>(), std::optional<std::string>("date")}) {
            const auto statements = ledger::rows::list_statements("acme", c.filter, {sort, std::nullopt, 1, 50});
            const auto count_plan = plan(statements.count);
            // A single step means that the count reads one source and joins or sorts nothing.
            ASSERT_EQ(count_plan.size(), 1U) << c.name;
            if (!c.kept) {
                // Covering means that the count is answered from the index alone, without fetching
                // the bookings' rows. The kept counts are exempt: they search their table by its
                // primary key.
                EXPECT_NE(count_plan[0].find("USING COVERING INDEX"), std::string::npos)
                    << c.name << ": " << count_plan[0];
            }
            EXPECT_NE(count_plan[0].find(c.count_search), std::string::npos) << c.name << ": " << count_plan[0];
            for (const auto& detail : plan(statements.page)) {
                // Searching backwards from position 0 can match at the start alone, so this
                // rejects a step that begins with a scan of t and lets through a text that merely
                // contains those words.
                EXPECT_EQ(detail.rfind("SCAN t", 0), std::string::npos) << c.name << ": " << detail;
            }
        }
    }
}

}  // namespace
