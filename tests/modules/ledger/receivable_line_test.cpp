// The line a payment of a booking is booked against: a numbered invoice's debtor line, else the
// booking's largest debit on the balance sheet (a shop order's clearing line, an invoice booked
// without a number), never its turnover or a line outside the chart.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "modules/ledger/public/payment_lookup.hpp"
#include "support/migrated_database.hpp"

namespace {

// One booking per shape; the lines name account, amount, side, relation and invoice reference.
constexpr std::string_view receivable_books_sql = R"sql(
INSERT INTO companies (id, name) VALUES ('acme', 'Acme');
INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES
  ('acme', '1300', 'Debiteuren', 'Balance'), ('acme', '13000', 'Debiteuren', 'Balance'),
  ('acme', '11500', 'Tussenrekening webshop', 'Balance'), ('acme', '15010', 'BTW hoog', 'Balance'),
  ('acme', '80000', 'Omzet', 'ProfitLoss'), ('acme', '84000', 'Kortingen', 'ProfitLoss');
INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'VK', 'Verkoop', 'Sales'),
  ('acme', 'BNK', 'Bank', 'Bank');
INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) VALUES
  ('acme', 1, 'VK', 'numbered', 1, 2024, '2024-01-10'), ('acme', 2, 'VK', 'shop order', 1, 2024, '2024-01-10'),
  ('acme', 3, 'VK', 'unnumbered', 1, 2024, '2024-01-10'), ('acme', 4, 'VK', 'two debits', 1, 2024, '2024-01-10'),
  ('acme', 5, 'VK', 'turnover only', 1, 2024, '2024-01-10'), ('acme', 6, 'VK', 'numbered clearing', 1, 2024, '2024-01-10'),
  ('acme', 7, 'VK', 'outside chart', 1, 2024, '2024-01-10'), ('acme', 8, 'BNK', 'received', 1, 2024, '2024-01-10'),
  ('acme', 9, 'BNK', 'invoice paid', 1, 2024, '2024-01-10');
INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, amount,
                               debit_credit, relation_id, invoice_ref) VALUES
  ('acme', 1, 1, '80000', '2024-01-10', 'l', '100.00', 'Credit', 'R1', 'F1'),
  ('acme', 1, 2, '11500', '2024-01-10', 'l', '500.00', 'Debit', NULL, NULL),
  ('acme', 1, 3, '13000', '2024-01-10', 'l', '121.00', 'Debit', 'R1', 'F1'),
  ('acme', 2, 1, '11500', '2024-01-10', 'l', '121.00', 'Debit', NULL, NULL),
  ('acme', 2, 2, '80000', '2024-01-10', 'l', '100.00', 'Credit', NULL, NULL),
  ('acme', 2, 3, '15010', '2024-01-10', 'l', '21.00', 'Credit', NULL, NULL),
  ('acme', 3, 1, '84000', '2024-01-10', 'l', '300.00', 'Debit', NULL, NULL),
  ('acme', 3, 2, '1300', '2024-01-10', 'l', '250.00', 'Debit', 'R2', ''),
  ('acme', 3, 3, '80000', '2024-01-10', 'l', '550.00', 'Credit', NULL, NULL),
  ('acme', 4, 1, '15010', '2024-01-10', 'l', '5.00', 'Debit', NULL, NULL),
  ('acme', 4, 2, '1300', '2024-01-10', 'l', '60.50', 'Debit', 'R3', NULL),
  ('acme', 4, 3, '11500', '2024-01-10', 'l', '60.50', 'Debit', NULL, NULL),
  ('acme', 4, 4, '80000', '2024-01-10', 'l', '126.00', 'Credit', NULL, NULL),
  ('acme', 5, 1, '84000', '2024-01-10', 'l', '10.00', 'Debit', NULL, NULL),
  ('acme', 5, 2, '80000', '2024-01-10', 'l', '10.00', 'Credit', NULL, NULL),
  ('acme', 6, 1, '11500', '2024-01-10', 'l', '900.00', 'Debit', NULL, NULL),
  ('acme', 6, 2, '11500', '2024-01-10', 'l', '121.00', 'Debit', 'R4', '#1006'),
  ('acme', 6, 3, '80000', '2024-01-10', 'l', '1021.00', 'Credit', NULL, NULL),
  ('acme', 7, 1, '19999', '2024-01-10', 'l', '40.00', 'Debit', NULL, NULL),
  ('acme', 7, 2, '80000', '2024-01-10', 'l', '40.00', 'Credit', NULL, NULL),
  ('acme', 8, 1, '11500', '2024-01-10', 'l', '80.00', 'Debit', NULL, NULL),
  ('acme', 8, 2, '80000', '2024-01-10', 'l', '80.00', 'Credit', NULL, NULL),
  ('acme', 9, 1, '11500', '2024-01-10', 'l', '121.00', 'Debit', NULL, NULL),
  ('acme', 9, 2, '13000', '2024-01-10', 'l', '121.00', 'Credit', 'R1', 'F1');
)sql";

// The seed is the only thing added to the base fixture; the test body only reads, so all cases can
// share one set of books without affecting each other.
class ReceivableLineTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override { return receivable_books_sql; }
};

// Each answer is flattened to one string, so account, relation and reference are compared together
// and a failure shows which line was picked. Booking 1 shows why size alone is not enough: its
// 500.00 debit on 11500 has no number, so the 121.00 debit on 13000 with F1 has to win. In booking
// 3 the 300.00 debit on 84000 is larger than the 250.00 on 1300, but 84000 is a ProfitLoss account
// and drops out.
TEST_F(ReceivableLineTest, IsTheBookingsOwnReceivableOrClearingLine) {
    struct Case {
        const char* name;
        std::int64_t transaction;
        // A "-" stands for an absent value, not an empty one. Booking 3 stores '' as its
        // reference, so the lookup has to return that as absent; an empty string would give "1300
        // R2 " and fail the case.
        const char* expected;  // "account relation reference", "-" for none; "none" without a line
    };
    const Case cases[] = {
        {"a numbered invoice's debtor line, before a larger debit elsewhere", 1, "13000 R1 F1"},
        {"a shop order: its clearing line, not its turnover or VAT", 2, "11500 - -"},
        {"an invoice without a number (an empty one is none): its receivable, not the debit on turnover", 3,
         "1300 R2 -"},
        {"of two equal debits the first, never the smaller VAT debit", 4, "1300 R3 -"},
        {"a clearing line that carries a number before a larger one that does not", 6, "11500 R4 #1006"},
        {"debits on turnover only", 5, "none"},
        {"a debit on an account the chart does not hold", 7, "none"},
        {"money received in a bank journal is owed by no one", 8, "none"},
        {"a bank booking's numbered debtor line, as always", 9, "13000 R1 F1"},
        {"a booking the company does not have", 99, "none"},
    };
    for (const Case& c : cases) {
        // The result has two layers: the outer one tells whether the read succeeded, the inner one
        // whether there is a line. A booking without a line, or an unknown id such as 99, is a
        // success with nothing inside.
        auto line = ledger::payment_lookup::receivable_line(*pool_, "acme", c.transaction);
        // A failed read ends the test here, because the code below dereferences the result.
        ASSERT_TRUE(line) << c.name << ": " << line.error().to_string();
        const std::string found = !*line ? "none"
                                         : (*line)->account_id + " " + (*line)->relation_id.value_or("-") + " " +
                                               (*line)->invoice_ref.value_or("-");
        // A mismatch does not stop the loop, so one run reports every case that differs.
        EXPECT_EQ(found, c.expected) << c.name;
    }
    // Another company's booking of the same id is not read.
    auto other = ledger::payment_lookup::receivable_line(*pool_, "other", 2);
    // Booking 2 does give a line for acme, so an empty answer here can only come from the company
    // id taking part in the lookup.
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other);
}

}  // namespace
