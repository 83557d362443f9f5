/*
 * Runs the ledger's read functions against one small set of books and compares their answers with
 * totals worked out by hand. A test builds a line filter, usually from the shared starting
 * filters, passes it with the pool to a read, and compares the result as text, so the scale and
 * order of the answer count too. The same seeded bookings serve all the tests, so changing one
 * seed row shifts expected numbers in several of them. Tests that need odd rows write them first
 * with direct SQL and then read.
 */
#include "modules/ledger/public/reads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "support/migrated_database.hpp"

namespace {

namespace reads = ledger::reads;
using formats::AccountType;
using formats::DebitCredit;

// acme's books of 2024 (all posted unless said):
//   1  MEM p1 2024-01-10  1300 D 121.00 (relation R1, invoice F1) / 8000 C 121.00
//   2  MEM p2 2024-02-05  1000 D 100.00 base 90.00 / 8000 C 100.00 base "abc" (unreadable: counts 100.00)
//   3  MEM p2 2024-02-20  draft: 4000 D 50.00 / 1000 C 50.00
//   4  MEM p2 2024-02-25  reverses 1: 8000 D 121.00 / 1300 C 121.00 (relation R1)
//   5  OB  p0 2024-01-01  opening journal: 1000 D 10.00 / 1300 C 10.00
//   6  MEM p1 2023-03-01  1000 D 7.00 / 8000 C 7.00 (an earlier year)
// and one line of company "other" that no read of acme may see.
constexpr std::string_view read_books_sql = R"sql(
INSERT INTO companies (id, name) VALUES ('acme', 'Acme'), ('other', 'Other');
INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES
  ('acme', '1000', 'Kas', 'Balance'), ('acme', '1300', 'Debiteuren', 'Balance'),
  ('acme', '4000', 'Kosten', 'ProfitLoss'), ('acme', '8000', 'Omzet', 'ProfitLoss'),
  ('other', '1000', 'Kas', 'Balance');
INSERT INTO journals (company_id, id, description, journal_type) VALUES
  ('acme', 'MEM', 'Memoriaal', 'Memorial'), ('acme', 'OB', 'Openingsbalans', 'Opening');
INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, is_posted,
                          reverses_id) VALUES
  ('acme', 1, 'MEM', 'sale', 1, 2024, '2024-01-10', 1, NULL),
  ('acme', 2, 'MEM', 'foreign', 2, 2024, '2024-02-05', 1, NULL),
  ('acme', 3, 'MEM', 'draft', 2, 2024, '2024-02-20', 0, NULL),
  ('acme', 4, 'MEM', 'reversal', 2, 2024, '2024-02-25', 1, 1),
  ('acme', 5, 'OB', 'opening', 0, 2024, '2024-01-01', 1, NULL),
  ('acme', 6, 'MEM', 'last year', 1, 2023, '2023-03-01', 1, NULL),
  ('other', 1, 'MEM', 'other', 1, 2024, '2024-01-10', 1, NULL);
INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, amount,
                               debit_credit, relation_id, invoice_ref, base_amount) VALUES
  ('acme', 1, 1, '1300', '2024-01-10', 'l', '121.00', 'Debit', 'R1', 'F1', NULL),
  ('acme', 1, 2, '8000', '2024-01-10', 'l', '121.00', 'Credit', NULL, NULL, NULL),
  ('acme', 2, 1, '1000', '2024-02-05', 'l', '100.00', 'Debit', NULL, NULL, '90.00'),
  ('acme', 2, 2, '8000', '2024-02-05', 'l', '100.00', 'Credit', NULL, NULL, 'abc'),
  ('acme', 3, 1, '4000', '2024-02-20', 'l', '50.00', 'Debit', NULL, NULL, NULL),
  ('acme', 3, 2, '1000', '2024-02-20', 'l', '50.00', 'Credit', NULL, NULL, NULL),
  ('acme', 4, 1, '8000', '2024-02-25', 'l', '121.00', 'Debit', NULL, NULL, NULL),
  ('acme', 4, 2, '1300', '2024-02-25', 'l', '121.00', 'Credit', 'R1', 'F1', NULL),
  ('acme', 5, 1, '1000', '2024-01-01', 'l', '10.00', 'Debit', NULL, NULL, NULL),
  ('acme', 5, 2, '1300', '2024-01-01', 'l', '10.00', 'Credit', NULL, NULL, NULL),
  ('acme', 6, 1, '1000', '2023-03-01', 'l', '7.00', 'Debit', NULL, NULL, NULL),
  ('acme', 6, 2, '8000', '2023-03-01', 'l', '7.00', 'Credit', NULL, NULL, NULL),
  ('other', 1, 1, '1000', '2024-01-10', 'l', '999.00', 'Debit', NULL, NULL, NULL);
)sql";

// The seed goes in during set-up, which the test framework runs before a test body, so rows that
// one test changes do not reach the next.
class LedgerReadsTest : public test_support::MigratedDatabaseTest {
protected:
    // The view points at a string constant that lives as long as the program, so the base class
    // can read it at any moment of the set-up.
    std::string_view seed_sql() const override { return read_books_sql; }

    // A fresh copy of the books.
    void renew() {
        // The framework has already set the books up once before the test body, so the old state
        // is torn down first. The framework's own tear-down after the test then matches the last
        // set-up made here.
        TearDown();
        // A fatal failure only leaves the function it occurs in. Callers therefore wrap renew() in
        // the same macro, or they would go on without a database.
        ASSERT_NO_FATAL_FAILURE(SetUp());
    }
};

// Only the company is set; the other fields keep their defaults. As the cases below show, those
// defaults count posted lines of all years and include reversals and the opening journal.
reads::LineFilter acme() {
    reads::LineFilter filter;
    filter.company_id = "acme";
    return filter;
}

// Bookings 1, 2, 4 and 5 pass this filter: booking 3 is a draft and booking 6 belongs to 2023.
reads::LineFilter year_2024() {
    reads::LineFilter filter = acme();
    filter.fiscal_year = 2024;
    return filter;
}

// A group's key as text, and its "debit/credit" totals as text.
std::string key_text(const reads::Balance& balance, reads::Grouping grouping) {
    // The switch has no default label, so a compiler that checks enum switches can point here when
    // a grouping is added. A group of lines without a relation gets the key "-".
    switch (grouping) {
        case reads::Grouping::total: return "all";
        case reads::Grouping::account: return balance.account_id;
        case reads::Grouping::period: return std::to_string(balance.period_number);
        case reads::Grouping::relation: return balance.relation_id.value_or("-");
        case reads::Grouping::transaction: return std::to_string(balance.transaction_id);
    }
    // Reached only by a value outside the named groupings; its empty key matches no expected
    // group.
    return "";
}

using Expected = std::vector<std::pair<std::string, std::string>>;

// One table covers the filter fields and the groupings. A case compares the whole list of groups,
// so a missing group, an extra one or a different order fails as much as a wrong sum.
TEST_F(LedgerReadsTest, BalancesPerFilterAndGrouping) {
    struct Case {
        std::string name;
        reads::LineFilter filter;
        reads::Grouping grouping;
        Expected groups;  // key, "debit/credit", in the answer's order
    };
    // The filter comes in by value, so a change touches only that case's copy. The generic
    // parameter lets the cases pass short lambdas that set just the fields they are about.
    auto with = [](reads::LineFilter filter, auto change) {
        change(filter);
        return filter;
    };
    // The totals follow from the books by hand. Account 1000 in 2024 has debits of 90.00 (the base
    // amount of booking 2) and 10.00 (the opening), which makes 100.00. Account 1300 has credits
    // of 121.00 from the reversal and 10.00 from the opening, which makes 131.00. Counting the
    // draft adds its 50.00 to the credit of 1000 and brings in account 4000.
    const std::vector<Case> cases{
        {"posted lines of the year per account; base amount where it reads, else the amount",
         year_2024(),
         reads::Grouping::account,
         {{"1000", "100.00/0"}, {"1300", "121.00/131.00"}, {"8000", "121.00/221.00"}}},
        {"drafts counted on request",
         with(year_2024(), [](auto& f) { f.posting = reads::Posting::with_drafts; }),
         reads::Grouping::account,
         {{"1000", "100.00/50.00"}, {"1300", "121.00/131.00"}, {"4000", "50.00/0"}, {"8000", "121.00/221.00"}}},
        {"a reversal and the booking it reverses both left out",
         with(year_2024(), [](auto& f) { f.reversals = reads::Reversals::excluded; }),
         reads::Grouping::account,
         {{"1000", "100.00/0"}, {"1300", "0/10.00"}, {"8000", "0/100.00"}}},
        {"per period without the opening journal",
         with(year_2024(), [](auto& f) { f.opening_excluded = true; }),
         reads::Grouping::period,
         {{"1", "121.00/121.00"}, {"2", "211.00/221.00"}}},
        {"per period with it",
         year_2024(),
         reads::Grouping::period,
         {{"0", "10.00/10.00"}, {"1", "121.00/121.00"}, {"2", "211.00/221.00"}}},
        {"a period range",
         with(year_2024(), [](auto& f) { f.first_period = f.last_period = 2; }),
         reads::Grouping::total,
         {{"all", "211.00/221.00"}}},
        {"a date range on the booking date",
         with(year_2024(),
              [](auto& f) {
                  // One day after the opening booking of 1 January, so its 10.00 stays out of both
                  // sides.
                  f.from = *core::Date::parse("2024-01-02");
                  // The last day is included: booking 2 falls on it and counts. With booking 1 the
                  // debit is 121.00 + 90.00 = 211.00 and the credit 121.00 + 100.00 = 221.00.
                  f.to = *core::Date::parse("2024-02-05");
              }),
         reads::Grouping::total,
         {{"all", "211.00/221.00"}}},
        {"all years up to a day",
         with(acme(), [](auto& f) { f.to = *core::Date::parse("2024-01-10"); }),
         reads::Grouping::total,
         {{"all", "138.00/138.00"}}},
        {"years before one",
         with(acme(), [](auto& f) { f.before_fiscal_year = 2024; }),
         reads::Grouping::account,
         {{"1000", "7.00/0"}, {"8000", "0/7.00"}}},
        {"an account type",
         with(year_2024(), [](auto& f) { f.account_type = AccountType::ProfitLoss; }),
         reads::Grouping::account,
         {{"8000", "121.00/221.00"}}},
        {"an account prefix or an exact account",
         with(year_2024(),
              [](auto& f) {
                  // Prefixes and exact accounts widen each other. If a line had to meet both,
                  // nothing would be left, because 1000 does not begin with 13.
                  f.account_prefixes = {"13"};
                  f.accounts = {"1000"};
              }),
         reads::Grouping::account,
         {{"1000", "100.00/0"}, {"1300", "121.00/131.00"}}},
        {"an account LIKE pattern",
         with(year_2024(), [](auto& f) { f.account_like = "8%"; }),
         reads::Grouping::account,
         {{"8000", "121.00/221.00"}}},
        {"per relation, lines naming one",
         with(year_2024(), [](auto& f) { f.relation_required = true; }),
         reads::Grouping::relation,
         {{"R1", "121.00/121.00"}}},
        {"per relation, the lines without one first",
         year_2024(),
         reads::Grouping::relation,
         {{"-", "221.00/231.00"}, {"R1", "121.00/121.00"}}},
        {"one side, one journal, per booking",
         with(year_2024(),
              [](auto& f) {
                  // With one side chosen the groups remain, but their debit stays at zero.
                  f.side = DebitCredit::Credit;
                  // Leaves out booking 5, which is in the opening journal and would otherwise add
                  // a group with a credit of 10.00.
                  f.journal_id = "MEM";
              }),
         reads::Grouping::transaction,
         {{"1", "0/121.00"}, {"2", "0/100.00"}, {"4", "0/121.00"}}},
        {"lines with an invoice reference",
         with(year_2024(), [](auto& f) { f.invoice_ref_required = true; }),
         reads::Grouping::total,
         {{"all", "121.00/121.00"}}},
        {"no line matches", with(year_2024(), [](auto& f) { f.relation_id = "R9"; }), reads::Grouping::account, {}},
    };
    // The cases only read, so they can share one copy of the books.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto groups = reads::balances(*pool_, c.filter, c.grouping);
        ASSERT_TRUE(groups) << groups.error().to_string();
        Expected got;
        for (const auto& g : *groups) {
            // A side to which no line contributed prints as "0", without decimals, while a sum of
            // stored amounts keeps their two decimals. That is why the expected texts mix "0" and
            // "10.00".
            got.emplace_back(key_text(g, c.grouping), g.debit.to_string() + "/" + g.credit.to_string());
        }
        // An empty expected list also checks that a filter without matches succeeds with no groups
        // instead of giving a group of zeros.
        EXPECT_EQ(got, c.groups);
    }
}

// The ungrouped sum also counts its lines: four posted bookings of two lines make 8. The debit is
// 342.00 and the credit 352.00, so net, debit less credit, is negative.
TEST_F(LedgerReadsTest, TotalCountsLinesAndNetsSides) {
    auto sums = reads::total(*pool_, year_2024());
    ASSERT_TRUE(sums) << sums.error().to_string();
    EXPECT_EQ(sums->line_count, 8);
    auto net = sums->net();
    ASSERT_TRUE(net);
    EXPECT_EQ(net->to_string(), "-10.00");  // the foreign booking's base amounts differ by 10.00

    // A company without any lines is no error for a total: it still answers, with zero on both
    // sides and a line count of zero.
    reads::LineFilter nobody;
    nobody.company_id = "nobody";
    auto none = reads::total(*pool_, nobody);
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_TRUE(none->debit.is_zero() && none->credit.is_zero());
    EXPECT_EQ(none->line_count, 0);
}

// A line read gives the stored amount, the base amount if it reads, and the value that the sums
// use, next to fields taken from the booking's head.
TEST_F(LedgerReadsTest, LinesCarryTheCountedAmountAndTheirBooking) {
    reads::LineFilter filter = year_2024();
    // Both ends of the id range are included, so equal bounds pick exactly one booking.
    filter.first_transaction = 2;
    filter.last_transaction = 2;
    auto found = reads::lines(*pool_, filter);
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_EQ(found->size(), 2u);
    const auto& first = (*found)[0];
    EXPECT_EQ(first.line_nr, 1);
    // The stored amount stays visible even where the base amount is the one that counts: amount
    // 100.00, base 90.00, value 90.00.
    EXPECT_EQ(first.amount.to_string(), "100.00");
    EXPECT_EQ(first.base_amount->to_string(), "90.00");
    EXPECT_EQ(first.value.to_string(), "90.00");
    EXPECT_EQ(first.side, DebitCredit::Debit);
    EXPECT_EQ(first.journal_id, "MEM");
    EXPECT_EQ(first.date, "2024-02-05");
    EXPECT_EQ(first.period_number, 2);
    const auto& second = (*found)[1];
    EXPECT_FALSE(second.base_amount);  // "abc" does not read
    // Without a readable base amount the value falls back to the stored amount. This is the same
    // fallback that makes the credit of booking 2 count as 100.00 in the sums.
    EXPECT_EQ(second.value.to_string(), "100.00");

    // No year is set here. Relation R1 stands on the receivable lines of bookings 1 and 4 only;
    // their counter lines on 8000 name no relation and stay out.
    reads::LineFilter by_relation = acme();
    by_relation.relation_id = "R1";
    // This order puts the sale of January before its reversal in February.
    auto relation = reads::lines(*pool_, by_relation, reads::LineOrder::relation_date);
    ASSERT_TRUE(relation) << relation.error().to_string();
    ASSERT_EQ(relation->size(), 2u);
    EXPECT_EQ((*relation)[0].date, "2024-01-10");
    EXPECT_EQ((*relation)[1].date, "2024-02-25");
    EXPECT_EQ((*relation)[1].invoice_ref, "F1");
}

// Sums and line reads have to agree on what a stored amount is worth, whatever form it was stored
// in; otherwise a total would not match the lines listed under it.
TEST_F(LedgerReadsTest, AmountsStoredAsNumbersReadByTheSameRuleInSumsAndLines) {
    // The new amounts are written without quotes. The base amount is set as well, so the value
    // expected below is 60.5 and not 121.
    execute(
        "UPDATE transaction_lines SET amount = 121, base_amount = 60.5 WHERE company_id = 'acme' "
        "AND transaction_id = 1 AND line_nr = 1");
    reads::LineFilter filter = year_2024();
    // Booking and side together leave a single line, so the debit total can be compared directly
    // with that line's value.
    filter.first_transaction = filter.last_transaction = 1;
    filter.side = DebitCredit::Debit;
    auto sums = reads::total(*pool_, filter);
    ASSERT_TRUE(sums) << sums.error().to_string();
    auto found = reads::lines(*pool_, filter);
    ASSERT_TRUE(found) << found.error().to_string();
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(sums->debit.to_string(), found->front().value.to_string());
    // A number carries no trailing zeros, so the text is "60.5" and not "60.50".
    EXPECT_EQ(found->front().value.to_string(), "60.5");

    // Blanks around a stored text are no part of the amount.
    execute(
        "UPDATE transaction_lines SET amount = ' 121.00 ' WHERE company_id = 'acme' AND transaction_id = 1 "
        "AND line_nr = 2");
    // Only the side changes. The filter still points at booking 1, whose credit line is the one
    // just padded with blanks.
    filter.side = DebitCredit::Credit;
    auto padded = reads::total(*pool_, filter);
    ASSERT_TRUE(padded) << padded.error().to_string();
    EXPECT_EQ(padded->credit.to_string(), "121.00");
}

// An unreadable base amount falls back to the amount, but an unreadable amount has nothing to fall
// back on and fails the read. Counting it as zero would give a plausible but wrong balance.
TEST_F(LedgerReadsTest, UnreadableAmountOrOverflowFailsNeverCountsZero) {
    struct Case {
        std::string name;
        std::string change;
        bool lines_fail;  // a plain line read refuses the same amount; an overflow is a sum's alone
    };
    // The first case changes the line whose base amount is 90.00, and the read still fails, so the
    // amount is checked even when the base amount is the one that counts. In the last case the
    // sales credits of bookings 1 and 2 both get the huge amount: one alone still fits, their sum
    // does not.
    const std::vector<Case> cases{
        {"an amount that is no decimal, even beside a readable base amount",
         "UPDATE transaction_lines SET amount = '12,50' WHERE company_id = 'acme' AND transaction_id = 2 "
         "AND line_nr = 1",
         true},
        {"an empty amount",
         "UPDATE transaction_lines SET amount = '' WHERE company_id = 'acme' AND transaction_id = 1 AND line_nr = 2",
         true},
        {"a sum beyond the decimal range",
         "UPDATE transaction_lines SET amount = '79228162514264337593543950335' WHERE company_id = 'acme' "
         "AND account_id = '8000' AND debit_credit = 'Credit'",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The damage of the previous case has to go first. A leftover '12,50' would make the line
        // read of the overflow case fail as well, where it is expected to succeed.
        ASSERT_NO_FATAL_FAILURE(renew());
        execute(c.change);
        auto groups = reads::balances(*pool_, year_2024(), reads::Grouping::account);
        ASSERT_FALSE(groups);
        EXPECT_EQ(groups.error().kind(), core::DomainError::Kind::Storage);
        auto found = reads::lines(*pool_, year_2024());
        // The line read adds nothing up, so it can succeed on the same rows whose sum overflows.
        EXPECT_EQ(!found, c.lines_fail);
        if (!found) {
            // Only a refused amount gives this text, so it is looked at only when the line read
            // failed.
            EXPECT_NE(found.error().text().find("Invalid amount in DB"), std::string::npos);
        }
    }
}

// Lines stored before the writer refused amounts above the limit would make every sum of the
// account leave the decimal range; sums asked to leave them out do, the line reads still show them.
TEST_F(LedgerReadsTest, LinesAboveTheLargestBookableAmountAreLeftOutOfTheSumsWhenAsked) {
    // Changes the sales credits of bookings 1, 2 and 6; the first two fall within 2024. Booking 2
    // is affected too, because its base amount does not read and the amount counts instead.
    execute(
        "UPDATE transaction_lines SET amount = '79228162514264337593543950335' WHERE company_id = 'acme' "
        "AND account_id = '8000' AND debit_credit = 'Credit'");
    reads::LineFilter within = year_2024();
    within.oversized = reads::Oversized::left_out;
    auto groups = reads::balances(*pool_, within, reads::Grouping::account);
    ASSERT_TRUE(groups) << groups.error().to_string();
    std::map<std::string, std::string> sums;
    // Collected in a map to look up single accounts. An account missing from the answer gives an
    // empty text below, which fails the comparison.
    for (const auto& group : *groups) sums[group.account_id] = group.debit.to_string() + "/" + group.credit.to_string();
    // The group stays although both its credits are left out, because the reversal's debit of
    // 121.00 is still within the limit.
    EXPECT_EQ(sums["8000"], "121.00/0");
    EXPECT_EQ(sums["1300"], "121.00/131.00");
    auto total = reads::total(*pool_, within);
    ASSERT_TRUE(total) << total.error().to_string();
    // What remains on the credit side is the 121.00 of the reversal and the 10.00 of the opening,
    // both on account 1300.
    EXPECT_EQ(total->credit.to_string(), "131.00");

    // The limit itself still counts.
    execute(
        "UPDATE transaction_lines SET amount = '999999999999.99' WHERE company_id = 'acme' AND transaction_id = 1 "
        "AND account_id = '8000'");
    auto at_limit = reads::total(*pool_, within);
    ASSERT_TRUE(at_limit) << at_limit.error().to_string();
    // 999999999999.99 plus the 131.00 from before. Booking 2 still holds the huge amount and stays
    // out.
    EXPECT_EQ(at_limit->credit.to_string(), "1000000000130.99");

    // A filter without the left_out setting, to show that the line read still returns the large
    // line.
    auto found = reads::lines(*pool_, year_2024());
    ASSERT_TRUE(found) << found.error().to_string();
    // The length tells the two apart: the huge amount has 29 digits, while the limit amount takes
    // 15 characters. Only the line of booking 2 is still that long.
    EXPECT_EQ(std::count_if(found->begin(), found->end(),
                            [](const reads::Line& line) { return line.value.to_string().size() > 20; }),
              1);
}

// These reads look at bookings rather than amounts, and they differ on whether a draft counts. The
// fallback in value_or is chosen to differ from the expected value, so a failed read also fails
// the check.
TEST_F(LedgerReadsTest, BookingReadsCountDraftsWhereSaidAndPostedOnesElsewhere) {
    auto years = reads::booked_years(*pool_, "acme");
    ASSERT_TRUE(years) << years.error().to_string();
    // Each year is listed once, in rising order, although several bookings share 2024.
    EXPECT_EQ(*years, (std::vector<std::int32_t>{2023, 2024}));
    EXPECT_EQ(reads::transaction_count(*pool_, "acme", 2024).value_or(-1), 5);  // the draft too
    // January: the sale; the opening booking is no activity.
    EXPECT_EQ(reads::activity_count(*pool_, "acme", *core::Date::parse("2024-01-01"), *core::Date::parse("2024-01-31"))
                  .value_or(-1),
              1);
    auto posted = reads::posted_transaction_ids(*pool_, "acme", 2024);
    ASSERT_TRUE(posted) << posted.error().to_string();
    // Booking 3 is missing because it is a draft; the reversal and the opening are posted and do
    // count.
    EXPECT_EQ(*posted, (std::vector<std::int64_t>{1, 2, 4, 5}));
    EXPECT_EQ(reads::account_has_lines(*pool_, "acme", "1000", 2024).value_or(false), true);
    EXPECT_EQ(reads::account_has_lines(*pool_, "acme", "4000", 2024).value_or(true), false);  // a draft only

    // Id 9 leaves a hole after 6. The booking has no lines, which does not matter to the reads of
    // ids below.
    execute(
        "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
        "VALUES ('acme', 9, 'MEM', 'late', 3, 2024, '2024-03-01')");
    auto range = reads::transaction_id_range(*pool_, "acme");
    ASSERT_TRUE(range) << range.error().to_string();
    EXPECT_EQ(range->min, 1);
    EXPECT_EQ(range->max, 9);
    // Seven bookings of acme: 1 to 6 and 9. The one of the other company, which also has id 1, is
    // not counted.
    EXPECT_EQ(range->count, 7);
    auto gaps = reads::transaction_id_gaps(*pool_, "acme", 10);
    ASSERT_TRUE(gaps) << gaps.error().to_string();
    ASSERT_EQ(gaps->size(), 1u);
    // A gap is given by its first and last unused id, both included: 7 and 8 lie between bookings
    // 6 and 9.
    EXPECT_EQ((*gaps)[0].start, 7);
    EXPECT_EQ((*gaps)[0].end, 8);
}

// The anomaly list's lines: drafts too, reversals and the bookings they reverse left out, the
// years from the one asked; each booking's lines in line order and each booking with its head,
// however the rows were written.
TEST_F(LedgerReadsTest, ReviewLinesComeByBookingAndLineWithTheirHeads) {
    execute(
        "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) VALUES "
        "('acme', 8, 'MEM', 'late', 3, 2024, '2024-03-01'), ('acme', 7, 'MEM', 'earlier id', 3, 2024, '2024-03-05');"
        "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, "
        "amount, debit_credit, relation_id, invoice_ref, base_amount) VALUES "
        "('acme', 8, 2, '8000', '2024-03-01', 'l', '4.00', 'Credit', NULL, NULL, NULL), "
        "('acme', 8, 1, '9999', '2024-03-01', 'l', '4.00', 'Debit', 'R1', 'F8', '3.50'), "
        "('acme', 7, 1, '1000', '2024-03-05', 'l', '2.00', 'Debit', NULL, NULL, NULL), "
        "('acme', 7, 2, '8000', '2024-03-05', 'l', '2.00', 'Credit', NULL, NULL, NULL)");
    // Puts a line and its head in one text, with "-" for an absent account type, relation or
    // invoice, so that a mismatch shows the whole line.
    const auto shown = [](const std::vector<reads::ReviewLine>& lines) {
        std::vector<std::string> out;
        for (const auto& line : lines) {
            out.push_back(std::to_string(line.transaction_id) + " " + line.account_id + " " + line.amount.to_string() +
                          " " + line.date + " " + line.description + " " + std::to_string(line.fiscal_year) + "/" +
                          std::to_string(line.period_number) + " " + line.account_type.value_or("-") + " " +
                          line.relation_id.value_or("-") + " " + line.invoice_ref.value_or("-"));
        }
        return out;
    };
    auto from_2024 = reads::review_lines(*pool_, "acme", 2024);
    ASSERT_TRUE(from_2024) << from_2024.error().to_string();
    // Bookings 1 and 4 are absent as the reversed pair. The amount shown is the counted one: 90.00
    // for booking 2 and 3.50 for the first line of booking 8. The line on 9999 is kept, without an
    // account type, rather than dropped.
    EXPECT_EQ(shown(*from_2024), (std::vector<std::string>{
                                     "2 1000 90.00 2024-02-05 foreign 2024/2 Balance - -",
                                     "2 8000 100.00 2024-02-05 foreign 2024/2 ProfitLoss - -",
                                     "3 4000 50.00 2024-02-20 draft 2024/2 ProfitLoss - -",
                                     "3 1000 50.00 2024-02-20 draft 2024/2 Balance - -",
                                     "5 1000 10.00 2024-01-01 opening 2024/0 Balance - -",
                                     "5 1300 10.00 2024-01-01 opening 2024/0 Balance - -",
                                     "7 1000 2.00 2024-03-05 earlier id 2024/3 Balance - -",
                                     "7 8000 2.00 2024-03-05 earlier id 2024/3 ProfitLoss - -",
                                     "8 9999 3.50 2024-03-01 late 2024/3 - R1 F8",
                                     "8 8000 4.00 2024-03-01 late 2024/3 ProfitLoss - -",
                                 }));
    // The streaming read must hand over the same lines in the same order. The callback moves each
    // line out, so a line has to be complete when it is passed on.
    std::vector<reads::ReviewLine> streamed;
    auto read = reads::for_each_review_line(*pool_, "acme", 2024,
                                            [&](reads::ReviewLine& line) { streamed.push_back(std::move(line)); });
    ASSERT_TRUE(read) << read.error().to_string();
    EXPECT_EQ(shown(streamed), shown(*from_2024));
    auto from_2023 = reads::review_lines(*pool_, "acme", 2023);
    ASSERT_TRUE(from_2023) << from_2023.error().to_string();
    // The ten lines from before plus the two of booking 6.
    ASSERT_EQ(from_2023->size(), 12u);
    // Booking 6 comes after the six lines of bookings 2, 3 and 5 although its year is earlier: the
    // order goes by booking id, not by year.
    EXPECT_EQ(shown(*from_2023)[6], "6 1000 7.00 2023-03-01 last year 2023/1 Balance - -");
    auto none = reads::review_lines(*pool_, "acme", 2025);
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_TRUE(none->empty());

    // A chart row whose id is a blob ('9999' as bytes) equals no line's account and fails nothing.
    execute(
        "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
        "('acme', X'39393939', 'odd', 'ProfitLoss')");
    auto beside_an_odd_row = reads::review_lines(*pool_, "acme", 2024);
    ASSERT_TRUE(beside_an_odd_row) << beside_an_odd_row.error().to_string();
    // If the blob id were matched with the text '9999', that line would show ProfitLoss in place
    // of "-" and the lists would differ.
    EXPECT_EQ(shown(*beside_an_odd_row), shown(*from_2024));
}

}  // namespace
