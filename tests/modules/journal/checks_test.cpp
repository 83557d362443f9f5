/*
 * Runs the journal's booking checks at three depths: the flag parser and the outlier rule as plain
 * functions, the check classes against a seeded database, and the whole set inside the ledger's
 * writer. Bookings are built in memory, written as rows where a test needs history, and then
 * judged together with their own id, so that a stored booking is not compared with itself. A
 * booking must therefore be stored before its id means anything to a check. The relation reader
 * and the booking hook are registered outside the fixture, so they are taken back when their use
 * ends.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "modules/journal/checks.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "support/migrated_database.hpp"
#include "support/values.hpp"

namespace {

using formats::DebitCredit;
using ledger::Transaction;
using ledger::TransactionLine;
namespace checks = journal::checks;

using test_support::dec;

using Params = std::vector<ledger::WarningParam>;
using Numbers = std::vector<std::int64_t>;

// For the words that are recognised the fallback is the opposite of the expected value, so a pass
// cannot come from the fallback: " OFF " gives false although the fallback is true. "maybe", the
// empty text and "1 0" are not recognised and return the fallback itself.
TEST(CheckSettings, FlagsReadTrimmedAndCaseless) {
    struct Case {
        std::string_view text;
        bool fallback;
        bool expected;
    };
    const Case cases[] = {{" OFF ", true, false}, {"No", true, false},   {"0", true, false}, {"yes", false, true},
                          {"On", false, true},    {"maybe", true, true}, {"", false, false}, {"1 0", true, true}};
    for (const auto& c : cases) EXPECT_EQ(checks::parse_flag(c.text, c.fallback), c.expected) << c.text;
}

// Default settings give four checks. Switching one off closes the gap and keeps the order, so the
// VAT check moves up to index 1; the master switch empties the list whatever the single flags say.
TEST(CheckSettings, MasterSwitchLeavesNoCheck) {
    checks::ChecksSettings settings;
    EXPECT_EQ(checks::enabled_checks(settings).size(), 4U);
    settings.private_account = false;
    const auto three = checks::enabled_checks(settings);
    ASSERT_EQ(three.size(), 3U);
    EXPECT_EQ(three[1]->name(), "vat_rate_consistency");
    settings.enabled = false;
    EXPECT_TRUE(checks::enabled_checks(settings).empty());
}

// The rule works from the median of the non-zero samples and includes its limits: ten times the
// median is already too high, a tenth of it already too low.
TEST(OutlierRule, NeedsFiveNonZeroSamplesAndTenfold) {
    // Five samples, but the zero does not count and leaves four. The amount tried is a hundred
    // times the others, so only the sample count can hold the finding back.
    const std::vector<core::Decimal> four{dec("10"), dec("10"), dec("10"), dec("10"), dec("0")};
    EXPECT_FALSE(checks::judge_outlier(dec("1000"), four));
    // Sorted this is 9, 10, 10, 11, 12, so the median is 10 and the limits are 100 and 1. The
    // amounts 99.99 and 1.01 lie just inside them and give no finding.
    const std::vector<core::Decimal> history{dec("10"), dec("12"), dec("9"), dec("11"), dec("10")};
    auto high = checks::judge_outlier(dec("100"), history);
    // Stops the test on an empty result, since the lines below read through it.
    ASSERT_TRUE(high);
    EXPECT_TRUE(high->too_high);
    EXPECT_EQ(high->median.to_string(), "10");
    EXPECT_EQ(high->suggested_amount.to_string(), "10");
    EXPECT_FALSE(checks::judge_outlier(dec("99.99"), history));
    auto low = checks::judge_outlier(dec("1"), history);
    ASSERT_TRUE(low);
    EXPECT_FALSE(low->too_high);
    EXPECT_FALSE(checks::judge_outlier(dec("1.01"), history));
}

// Each test's own database: company "acme" with a few accounts and a VAT code.
class ChecksTest : public test_support::MigratedDatabaseTest {
protected:
    // The company comes first because the other rows name it. Account 4900 carries the private
    // word in its description, and 1510 is the account the VAT code pays to, by which VAT lines
    // can be told from revenue. Relations R2 and R9 of the later tests are not seeded: their
    // bookings go in through store(), which does not ask the relation reader.
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('acme', 'Acme');"
               "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
               "('acme', '8000', 'Omzet', 'ProfitLoss'), ('acme', '1300', 'Debiteuren', 'Balance'),"
               "('acme', '1510', 'Af te dragen BTW', 'Balance'), ('acme', '4900', 'Prive onttrekking', 'Balance'),"
               "('acme', '4100', 'Kantoor', 'ProfitLoss');"
               "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEMO', "
               "'Memoriaal', 'Memorial');"
               "INSERT INTO vat_codes (company_id, id, description, rate, to_pay_account_id) VALUES "
               "('acme', 'H', 'Hoog', '21', '1510');"
               "INSERT INTO relations (company_id, id, name) VALUES ('acme', 'R1', 'Relatie');";
    }
    // A fatal failure in the base set-up returns here, before the reader is replaced.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        // Registering hands back the reader that was there before; it is kept so that TearDown can
        // restore it.
        earlier_reader_ = ledger::register_relation_reader(&relation_in_books);
    }
    void TearDown() override {
        // Without this, tests that run later in the same process would keep asking this fixture's
        // reader.
        ledger::register_relation_reader(earlier_reader_);
        MigratedDatabaseTest::TearDown();
    }

    // The relations module's reader, which the writer asks of every line naming a relation.
    static core::DomainResult<bool> relation_in_books(sqlite::Connection& connection, std::string_view company_id,
                                                      std::string_view relation_id) {
        // COUNT gives a row even when nothing matches, so an unknown relation reads as 0 and
        // answers false.
        auto row = connection.query_optional("SELECT COUNT(*) FROM relations WHERE company_id = ?1 AND id = ?2",
                                             company_id, relation_id);
        // A failed query and a missing row both become a storage error, which keeps "could not be
        // read" apart from "does not exist".
        if (!row || !*row) return std::unexpected(core::DomainError::storage("relations unreadable"));
        return (*row)->get_at<std::int64_t>(0).value_or(0) > 0;
    }

    ledger::RelationReader earlier_reader_ = nullptr;

    // Amounts are given without a sign; the side says which way they go. A line without a relation
    // or an invoice reference leaves both empty, not set to an empty text.
    static TransactionLine line(std::string account, std::string_view amount, DebitCredit side,
                                std::optional<std::string> relation = std::nullopt,
                                std::optional<std::string> invoice = std::nullopt) {
        TransactionLine l;
        l.account_id = std::move(account);
        l.amount = dec(amount);
        l.debit_credit = side;
        l.relation_id = std::move(relation);
        l.invoice_ref = std::move(invoice);
        return l;
    }
    // Year and period follow from the date, so they cannot disagree with it: "2024-06-10" gives
    // fiscal year 2024 and period 6. The date must be a valid one, as the parsed value is read
    // directly. The id is left for store() or the writer to give.
    static Transaction booking(std::string_view date, std::string description, std::vector<TransactionLine> lines) {
        Transaction t;
        t.company_id = "acme";
        t.journal_id = "MEMO";
        t.description = std::move(description);
        t.date = *core::Date::parse(date);
        t.fiscal_year = t.date.year();
        t.period_number = static_cast<std::uint8_t>(t.date.month());
        std::int64_t number = 0;
        for (auto& l : lines) {
            // Lines are numbered from 1 in the order passed and take the booking's own date as
            // their effective date.
            l.line_nr = ++number;
            l.effective_date = t.date;
        }
        t.lines = std::move(lines);
        return t;
    }
    // History as the checks read it; it need not balance, so it is written as plain rows.
    std::int64_t store(Transaction& t) {
        // The next id is counted per company, and COALESCE makes it 1 when there are no bookings
        // yet. It is written back into the caller's booking, because run() passes that id on and
        // the tests name it in their expectations.
        auto next = pool_->query_optional("SELECT COALESCE(MAX(id), 0) + 1 FROM transactions WHERE company_id = ?1",
                                          t.company_id);
        t.id = (*next)->get_at<std::int64_t>(0).value();
        EXPECT_TRUE(pool_->execute(
            "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
            t.company_id, t.id, t.journal_id, t.description, static_cast<std::int32_t>(t.period_number), t.fiscal_year,
            t.date));
        // The booking's own row is in place before the lines that carry its id.
        for (const auto& l : t.lines) {
            EXPECT_TRUE(pool_->execute(
                "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                "description, amount, debit_credit, relation_id, invoice_ref) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, "
                "?8, ?9, ?10)",
                t.company_id, t.id, l.line_nr, l.account_id, l.effective_date, l.description, l.amount,
                formats::to_string(l.debit_credit), l.relation_id, l.invoice_ref));
        }
        return t.id;
    }
    // Judges a booking on a connection borrowed for the length of the call. The last context value
    // is the booking's own id, by which a check can leave the stored copy of the booking out of
    // its history.
    std::vector<checks::Warning> run(const checks::Check& check, const Transaction& t) {
        auto connection = pool_->acquire();
        EXPECT_TRUE(connection);
        const checks::CheckContext context{**connection, "acme", t, t.id};
        return check.run(context);
    }
    // A sale to the relation: revenue and VAT credited, the debtor debited.
    Transaction sale(std::string_view date, std::string_view revenue, std::string_view vat,
                     std::string_view relation = "R1") {
        // The debtor owes revenue and VAT together: 100 and 21 give a debit of 121 against credits
        // of 100 and 21, so the sale balances.
        const auto gross = *dec(revenue).checked_add(dec(vat));
        std::vector<TransactionLine> lines{line("1300", gross.to_string(), DebitCredit::Debit, std::string(relation)),
                                           line("8000", revenue, DebitCredit::Credit, std::string(relation))};
        // A sale without VAT gets no VAT line at all, not one of zero.
        if (!dec(vat).is_zero()) lines.push_back(line("1510", vat, DebitCredit::Credit, std::string(relation)));
        return booking(date, "Verkoop", std::move(lines));
    }
    // Three sales to R1 at 21% in the first quarter of 2024: the history the VAT check compares with.
    void store_vat_history() {
        // Each sale is 21 on 100. Tests add to these three, so a change in their number also
        // changes the history counts expected below.
        for (std::string_view date : {"2024-01-10", "2024-02-10", "2024-03-10"}) {
            auto earlier = sale(date, "100", "21");
            store(earlier);
        }
    }
};

// Four bookings share the reference F-1 and only the first may be reported: the second is more
// than two years older, the third belongs to R2, and the fourth is the booking being judged.
TEST_F(ChecksTest, DuplicateInvoiceFindsTheSameReferenceWithinAYearButNotItself) {
    auto first =
        booking("2024-01-10", "Factuur",
                {line("4100", "50", DebitCredit::Debit, "R1", "F-1"), line("1300", "50", DebitCredit::Credit)});
    store(first);
    auto far = booking("2022-01-10", "Oud", {line("4100", "50", DebitCredit::Debit, "R1", "F-1")});
    store(far);
    auto other = booking("2024-02-10", "Ander", {line("4100", "50", DebitCredit::Debit, "R2", "F-1")});
    store(other);
    auto again =
        booking("2024-06-10", "Nog eens",
                {line("4100", "50", DebitCredit::Debit, "R1", "F-1"), line("1300", "50", DebitCredit::Credit)});
    // Stored before it is judged, so its own row is among those the check could find; a single
    // match shows that it was left out.
    store(again);
    const auto warnings = run(checks::DuplicateInvoiceCheck(), again);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].message_key, "check.duplicate_invoice.match");
    // The params go to the client in this order, which its message texts rely on.
    EXPECT_EQ(warnings[0].params,
              (Params{{"invoice_ref", "F-1"}, {"relation_id", "R1"}, {"matches", Numbers{first.id}}}));
    // The first booking lies within the year and has the same reference, but names R1: the
    // relation has to agree too.
    EXPECT_TRUE(run(checks::DuplicateInvoiceCheck(), other).empty());
}

// Two sources give findings here, the words of the description and the names of the accounts. The
// first booking has neither and stays without a finding.
TEST_F(ChecksTest, PrivateWordsAccountsAndCategories) {
    auto plain = booking("2024-03-01", "Kantoorartikelen", {line("4100", "10", DebitCredit::Debit)});
    EXPECT_TRUE(run(checks::PrivateAccountCheck(), plain).empty());

    auto named = booking("2024-03-01", "Privé boodschappen", {line("4900", "10", DebitCredit::Debit)});
    const auto warnings = run(checks::PrivateAccountCheck(), named);
    // The explicit word wins over the category word; the private account is reported as well.
    ASSERT_EQ(warnings.size(), 2U);
    // The finding on the text comes before the one on the account, and the comparisons below rely
    // on that order. The keyword is reported in lower case, not as typed, and the account's
    // "Prive" is found without its accent.
    EXPECT_EQ(warnings[0].message_key, "check.private_account.explicit");
    EXPECT_EQ(warnings[0].severity, checks::Severity::Critical);
    EXPECT_EQ(warnings[1].message_key, "check.private_account.account_named_private");
    EXPECT_EQ(warnings[0].params, (Params{{"keyword", "privé"}}));
    EXPECT_EQ(warnings[1].params, (Params{{"account_id", "4900"}, {"account_description", "Prive onttrekking"}}));

    // An ordinary account and only a category word, so there is one finding, and it names the
    // category where the explicit one names a keyword.
    auto dinner = booking("2024-03-01", "Diner met klant", {line("4100", "10", DebitCredit::Debit)});
    const auto category = run(checks::PrivateAccountCheck(), dinner);
    ASSERT_EQ(category.size(), 1U);
    EXPECT_EQ(category[0].params, (Params{{"category", "diner"}}));
}

TEST_F(ChecksTest, VatRateAgainstTheRelationsHistory) {
    store_vat_history();
    // 42 on 200 is again 21%: the check compares rates, not amounts.
    auto same = sale("2024-04-10", "200", "42");
    store(same);
    EXPECT_TRUE(run(checks::VatRateConsistencyCheck(), same).empty());

    auto low = sale("2024-04-11", "100", "9");
    store(low);
    const auto warnings = run(checks::VatRateConsistencyCheck(), low);
    ASSERT_EQ(warnings.size(), 1U);
    // The history holds four bookings: the three stored at the start and the sale of 42 on 200.
    // The booking judged is stored too but not counted, or it would be five.
    EXPECT_EQ(warnings[0].params,
              (Params{{"relation_id", "R1"}, {"current_pct", 9}, {"history_pct", 21}, {"history_txs", 4}}));

    // Two earlier bookings are too little history.
    auto fresh = sale("2024-04-11", "100", "9", "R9");
    for (std::string_view date : {"2024-01-10", "2024-02-10"}) {
        auto earlier = sale(date, "100", "21", "R9");
        store(earlier);
    }
    store(fresh);
    EXPECT_TRUE(run(checks::VatRateConsistencyCheck(), fresh).empty());
}

// The booking is at 9% against a history of 21%, so that an empty result alone would look like
// approval. The log line is what tells the two apart.
TEST_F(ChecksTest, AReadTheCheckCannotMakeIsLoggedNotDropped) {
    store_vat_history();
    auto low = sale("2024-04-11", "100", "9");
    store(low);
    // With the table under another name the query for the VAT accounts fails, while the bookings
    // themselves can still be read.
    ASSERT_TRUE(pool_->execute_script("ALTER TABLE vat_codes RENAME TO vat_codes_elsewhere"));
    // Has to exist before the check runs, since it is asked afterwards what was logged.
    core::log::CaptureSink capture;
    // The booking is not held up, but its findings are left out: the log says so.
    EXPECT_TRUE(run(checks::VatRateConsistencyCheck(), low).empty());
    EXPECT_TRUE(capture.contains("VAT accounts not read, findings left out: ")) << "the failed read was dropped";
}

// Five debits of 100 give a median of 100, and 1000 is exactly ten times that, the lowest amount
// that counts as too high.
TEST_F(ChecksTest, OutlierAgainstTheLastYearOfTheSameAccountRelationAndSide) {
    for (std::string_view date : {"2024-01-05", "2024-02-05", "2024-03-05", "2024-04-05", "2024-05-05"}) {
        auto usual = booking(date, "Huur", {line("4100", "100", DebitCredit::Debit, "R1")});
        store(usual);
    }
    auto typo = booking("2024-06-05", "Huur", {line("4100", "1000", DebitCredit::Debit, "R1")});
    store(typo);
    const auto warnings = run(checks::OutlierAmountCheck(), typo);
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_EQ(warnings[0].message_key, "check.outlier_amount.too_high");
    // Five samples, not six: the line of 1000 is stored but does not count towards its own
    // history. Amounts are sent as text, the sample count as a number.
    EXPECT_EQ(warnings[0].params, (Params{{"account_id", "4100"},
                                          {"relation_id", "R1"},
                                          {"amount", "1000"},
                                          {"median", "100"},
                                          {"samples", 5},
                                          {"suggested_amount", "100"}}));

    // The same amount, account and relation on the other side: the debits are no history for a
    // credit, so nothing is reported.
    auto credit = booking("2024-06-05", "Huur", {line("4100", "1000", DebitCredit::Credit, "R1")});
    EXPECT_TRUE(run(checks::OutlierAmountCheck(), credit).empty());
}

// The booking routes' checks run in the writer, which lends them the chart rows it read for the
// booking; their findings are those the checks give when they read the rows themselves.
TEST_F(ChecksTest, TheWritersAccountRowsGiveTheFindingsOfTheChecksOwnRead) {
    // The hook is registered under the stage and name it declares, so the writer runs the checks
    // as part of book().
    const auto declared = checks::booking_checks_hook();
    ledger::register_booking_hook(declared.stage, declared.name, declared.hook);
    auto earlier =
        booking("2024-02-01", "Factuur",
                {line("4100", "50", DebitCredit::Debit, "R1", "F-1"), line("1300", "50", DebitCredit::Credit)});
    // Through the writer as well, which numbers the books' bookings.
    ASSERT_TRUE(ledger::book(*pool_, earlier));
    // Unlike rows from store(), these go through the writer and balance: in the second, debits of
    // 5, 10 and 10 meet a credit of 25. Between them they bring out the word, category, account
    // and duplicate findings, and the first is an ordinary booking.
    const std::vector<Transaction> cases{
        booking("2024-03-01", "Kantoorartikelen",
                {line("4100", "10", DebitCredit::Debit), line("1300", "10", DebitCredit::Credit)}),
        // Lines out of the store's order, the private account twice, the explicit word.
        booking("2024-03-02", "Privé opname",
                {line("8000", "5", DebitCredit::Debit), line("4900", "10", DebitCredit::Debit),
                 line("1300", "25", DebitCredit::Credit), line("4900", "10", DebitCredit::Debit)}),
        booking("2024-03-03", "Diner met klant",
                {line("4900", "10", DebitCredit::Debit), line("1300", "10", DebitCredit::Credit)}),
        booking("2024-03-04", "Factuur nogmaals",
                {line("4100", "50", DebitCredit::Debit, "R1", "F-1"), line("1300", "50", DebitCredit::Credit)}),
    };
    std::size_t private_accounts = 0;
    // A copy, because the id the writer gives is set on it below.
    for (Transaction t : cases) {
        // The option asks the writer to hand its findings back with the result.
        auto booked = ledger::book(*pool_, t, {.warnings = true});
        ASSERT_TRUE(booked) << booked.error().to_string();
        // The booking is in the books by now. Without its id the second run would meet the stored
        // copy, and the repeated invoice F-1 would match itself as well as the earlier one.
        t.id = booked->id;
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        const checks::CheckContext context{**connection, "acme", t, t.id};
        const auto read = checks::run_checks(checks::enabled_checks({}), context);
        // Equal lengths are required first, since the loop reads both lists at the same index; the
        // order of the findings has to agree as well.
        ASSERT_EQ(booked->warnings.size(), read.size()) << t.description;
        for (std::size_t i = 0; i < read.size(); ++i) {
            EXPECT_EQ(booked->warnings[i].check_name, read[i].check_name) << t.description;
            EXPECT_EQ(booked->warnings[i].severity, read[i].severity) << t.description;
            EXPECT_EQ(booked->warnings[i].message_key, read[i].message_key) << t.description;
            EXPECT_EQ(booked->warnings[i].params, read[i].params) << t.description;
            if (read[i].message_key == "check.private_account.account_named_private") ++private_accounts;
        }
    }
    // The second case names 4900 on two lines and the third on one: one finding each makes two.
    EXPECT_EQ(private_accounts, 2U) << "the private account is reported once per booking that names it";
    // The hook would otherwise stay registered for later tests that book through the writer.
    ledger::unregister_booking_hook("journal.checks");

    // Rows lent are the ones judged; none lent, the check reads the chart.
    auto plain = booking("2024-03-01", "Kantoor", {line("4100", "10", DebitCredit::Debit)});
    // The books call 4100 "Kantoor", the lent row calls it private. A finding that quotes the lent
    // name can only come from the lent row.
    const std::vector<ledger::reads::AccountName> lent{{"4100", "Prive kantoor"}};
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    // The booking was never stored, so there is no id of its own to leave out.
    const checks::CheckContext with_rows{**connection, "acme", plain, std::nullopt, lent};
    const auto found = checks::PrivateAccountCheck().run(with_rows);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0].params, (Params{{"account_id", "4100"}, {"account_description", "Prive kantoor"}}));
    // The same booking without lent rows is judged by the name in the books and gives nothing.
    // run() borrows a second connection here while the one above is still held.
    EXPECT_TRUE(run(checks::PrivateAccountCheck(), plain).empty());
}

}  // namespace
