// What a customer owes the company, line by line: a sale's debits on the balance sheet (its
// receivables, a shop order's clearing line, an invoice without a number), each with what is
// still open on its item; never a purchase, a credit note, money received or a line outside the
// chart; and the lookups by number, by amount and of all numbered items that see only items
// still open.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "modules/ledger/public/payment_lookup.hpp"
#include "support/migrated_database.hpp"

namespace {

namespace lookup = ledger::payment_lookup;

// One booking per shape; the lines name account, amount, side, relation, invoice and document
// reference.
constexpr std::string_view owed_books_sql = R"sql(
INSERT INTO companies (id, name) VALUES ('acme', 'Acme'), ('other', 'Other');
INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES
  ('acme', '1300', 'Debiteuren', 'Balance'), ('acme', '13000', 'Debiteuren', 'Balance'),
  ('acme', '11500', 'Tussenrekening webshop', 'Balance'), ('acme', '15010', 'BTW hoog', 'Balance'),
  ('acme', '15200', 'Voorbelasting', 'Balance'), ('acme', '16000', 'Crediteuren', 'Balance'),
  ('acme', '02000', 'Inventaris', 'Balance'), ('acme', '45100', 'Telefoon', 'ProfitLoss'),
  ('acme', '80000', 'Omzet', 'ProfitLoss'), ('acme', '84000', 'Kortingen', 'ProfitLoss');
INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'VK', 'Verkoop', 'Sales'),
  ('acme', 'BNK', 'Bank', 'Bank'), ('acme', 'INK', 'Inkoop', 'Purchase'), ('acme', 'MEM', 'Memoriaal', 'Memorial'),
  ('acme', 'OPN', 'Opening', 'Opening');
INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, is_posted) VALUES
  ('acme', 1, 'VK', 'two receivables', 1, 2024, '2024-01-10', 1), ('acme', 2, 'VK', 'shop order', 1, 2024, '2024-01-10', 1),
  ('acme', 3, 'MEM', 'unnumbered', 1, 2024, '2024-01-10', 1), ('acme', 4, 'MEM', 'purchase', 1, 2024, '2024-01-10', 1),
  ('acme', 5, 'INK', 'inventory', 1, 2024, '2024-01-10', 1), ('acme', 6, 'VK', 'credit note', 1, 2024, '2024-01-10', 1),
  ('acme', 7, 'VK', 'outside chart', 1, 2024, '2024-01-10', 1), ('acme', 8, 'BNK', 'received', 1, 2024, '2024-01-10', 1),
  ('acme', 9, 'BNK', 'half of F2 and the order', 1, 2024, '2024-01-11', 1), ('acme', 10, 'VK', 'held', 1, 2024, '2024-01-10', 0),
  ('acme', 11, 'OPN', 'opening', 0, 2024, '2024-01-01', 1), ('acme', 12, 'VK', 'last year', 12, 2023, '2023-12-01', 1),
  ('acme', 13, 'OPN', 'opening restating it', 0, 2024, '2024-01-01', 1),
  ('acme', 14, 'BNK', 'part of last year', 1, 2024, '2024-01-15', 1),
  ('acme', 15, 'BNK', 'part of C1 paid back', 1, 2024, '2024-01-12', 1),
  ('acme', 16, 'VK', 'shop refund', 1, 2024, '2024-01-12', 1),
  ('acme', 17, 'BNK', 'shop refund paid back', 1, 2024, '2024-01-12', 1),
  ('acme', 18, 'VK', 'sale with a discount', 1, 2024, '2024-01-12', 1);
INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, amount,
                               debit_credit, relation_id, invoice_ref, doc_ref) VALUES
  ('acme', 1, 1, '13000', '2024-01-10', 'l', '121.00', 'Debit', 'R1', 'F1', NULL),
  ('acme', 1, 2, '13000', '2024-01-10', 'l', '60.50', 'Debit', 'R2', 'F2', NULL),
  ('acme', 1, 3, '80000', '2024-01-10', 'l', '150.00', 'Credit', NULL, NULL, NULL),
  ('acme', 1, 4, '15010', '2024-01-10', 'l', '31.50', 'Credit', NULL, NULL, NULL),
  ('acme', 2, 1, '11500', '2024-01-10', 'l', '121.00', 'Debit', NULL, NULL, NULL),
  ('acme', 2, 2, '80000', '2024-01-10', 'l', '100.00', 'Credit', NULL, NULL, NULL),
  ('acme', 2, 3, '15010', '2024-01-10', 'l', '21.00', 'Credit', NULL, NULL, NULL),
  ('acme', 3, 1, '84000', '2024-01-10', 'l', '300.00', 'Debit', NULL, NULL, NULL),
  ('acme', 3, 2, '1300', '2024-01-10', 'l', '250.00', 'Debit', 'R2', '', NULL),
  ('acme', 3, 3, '80000', '2024-01-10', 'l', '550.00', 'Credit', NULL, NULL, NULL),
  ('acme', 4, 1, '45100', '2024-01-10', 'l', '150.00', 'Debit', NULL, NULL, NULL),
  ('acme', 4, 2, '15200', '2024-01-10', 'l', '31.50', 'Debit', NULL, NULL, 'F1'),
  ('acme', 4, 3, '16000', '2024-01-10', 'l', '181.50', 'Credit', 'S1', 'F1', NULL),
  ('acme', 5, 1, '02000', '2024-01-10', 'l', '1000.00', 'Debit', NULL, NULL, NULL),
  ('acme', 5, 2, '80000', '2024-01-10', 'l', '1000.00', 'Credit', NULL, NULL, NULL),
  ('acme', 6, 1, '13000', '2024-01-10', 'l', '60.50', 'Credit', 'R1', 'C1', NULL),
  ('acme', 6, 2, '80000', '2024-01-10', 'l', '50.00', 'Debit', NULL, NULL, NULL),
  ('acme', 6, 3, '15010', '2024-01-10', 'l', '10.50', 'Debit', NULL, NULL, NULL),
  ('acme', 7, 1, '19999', '2024-01-10', 'l', '40.00', 'Debit', NULL, NULL, NULL),
  ('acme', 7, 2, '80000', '2024-01-10', 'l', '40.00', 'Credit', NULL, NULL, NULL),
  ('acme', 8, 1, '11500', '2024-01-10', 'l', '80.00', 'Debit', NULL, NULL, NULL),
  ('acme', 8, 2, '80000', '2024-01-10', 'l', '80.00', 'Credit', NULL, NULL, NULL),
  ('acme', 9, 1, '11500', '2024-01-11', 'l', '151.25', 'Debit', NULL, NULL, NULL),
  ('acme', 9, 2, '13000', '2024-01-11', 'l', '30.25', 'Credit', 'R2', 'F2', 'F2'),
  ('acme', 9, 3, '11500', '2024-01-11', 'l', '121.00', 'Credit', NULL, NULL, '2'),
  ('acme', 10, 1, '13000', '2024-01-10', 'l', '75.00', 'Debit', 'R1', 'F9', NULL),
  ('acme', 10, 2, '80000', '2024-01-10', 'l', '75.00', 'Credit', NULL, NULL, NULL),
  ('acme', 11, 1, '13000', '2024-01-01', 'l', '42.00', 'Debit', 'R3', 'F0', NULL),
  ('acme', 11, 2, '13000', '2024-01-01', 'l', '500.00', 'Debit', NULL, NULL, NULL),
  ('acme', 11, 3, '15010', '2024-01-01', 'l', '542.00', 'Credit', NULL, NULL, NULL),
  ('acme', 12, 1, '13000', '2023-12-01', 'l', '80.00', 'Debit', 'R4', 'F-OLD', NULL),
  ('acme', 12, 2, '80000', '2023-12-01', 'l', '80.00', 'Credit', NULL, NULL, NULL),
  ('acme', 13, 1, '13000', '2024-01-01', 'l', '80.00', 'Debit', 'R4', 'F-OLD', NULL),
  ('acme', 13, 2, '15010', '2024-01-01', 'l', '80.00', 'Credit', NULL, NULL, NULL),
  ('acme', 14, 1, '13000', '2024-01-15', 'l', '30.00', 'Credit', 'R4', 'F-OLD', 'F-OLD'),
  ('acme', 15, 1, '13000', '2024-01-12', 'l', '20.00', 'Debit', 'R1', 'C1', 'C1'),
  ('acme', 15, 2, '11500', '2024-01-12', 'l', '20.00', 'Credit', NULL, NULL, NULL),
  ('acme', 16, 1, '11500', '2024-01-12', 'l', '54.50', 'Credit', NULL, NULL, NULL),
  ('acme', 16, 2, '80000', '2024-01-12', 'l', '50.00', 'Debit', NULL, NULL, NULL),
  ('acme', 16, 3, '15010', '2024-01-12', 'l', '4.50', 'Debit', NULL, NULL, NULL),
  ('acme', 17, 1, '11500', '2024-01-12', 'l', '54.50', 'Debit', NULL, NULL, '16'),
  ('acme', 17, 2, '1300', '2024-01-12', 'l', '54.50', 'Credit', NULL, NULL, NULL),
  ('acme', 18, 1, '1300', '2024-01-12', 'l', '120.00', 'Debit', NULL, NULL, NULL),
  ('acme', 18, 2, '84000', '2024-01-12', 'l', '10.00', 'Debit', NULL, NULL, NULL),
  ('acme', 18, 3, '80000', '2024-01-12', 'l', '110.00', 'Credit', NULL, NULL, NULL),
  ('acme', 18, 4, '15010', '2024-01-12', 'l', '20.00', 'Credit', NULL, NULL, NULL);
)sql";

// The tests here share one set of books and only read them. Expected texts name bookings by
// transaction id and line number, so renumbering a seeded line changes them, and a new open
// invoice with a relation and a number also lengthens the list that open_owed_numbered returns.
class OwedLinesTest : public test_support::MigratedDatabaseTest {
protected:
    // Payments are tied to items in two ways in these books. A line may repeat the relation and
    // invoice number, as the 30.25 on R2 and F2 does, or it may name the booking's id as its
    // document reference, as the 121.00 with reference 2 does for the shop order.
    std::string_view seed_sql() const override { return owed_books_sql; }

    // Writes items as "transaction/line account relation invoice open amount", joined by "; ", so
    // one comparison checks content, count and order. A missing relation or number becomes "-". A
    // failed lookup gives a text starting with "error", which cannot be mistaken for the "none" of
    // an empty list.
    static std::string shown(const core::DomainResult<std::vector<lookup::OwedItem>>& items) {
        if (!items) return "error " + items.error().to_string();
        std::string out;
        for (const auto& item : *items) {
            if (!out.empty()) out += "; ";
            out += std::to_string(item.transaction_id) + "/" + std::to_string(item.line_nr) + " " + item.account_id +
                   " " + item.relation_id.value_or("-") + " " + item.invoice_ref.value_or("-") + " " +
                   item.open_amount.to_string();
        }
        return out.empty() ? "none" : out;
    }
};

TEST_F(OwedLinesTest, AreASalesDebitsOnTheBalanceSheetWithWhatIsStillOpen) {
    // One booking of company acme and the text that shown() must give for it.
    struct Case {
        const char* name;
        std::int64_t transaction;
        const char* expected;
    };
    // F2 has 60.50 less 30.25, so 30.25 is open. The shop order has 121.00 less 121.00, and its
    // line is still listed at 0.00, because this call reports settled lines too. For F-OLD, 80.00
    // less the 30.00 paid leaves 50.00; adding the opening's restatement would have made it
    // 130.00. Bookings 5 and 8 debit a balance sheet account against turnover just as a sale does,
    // so their lines alone do not tell them apart; their journals are of type Purchase and Bank.
    const Case cases[] = {
        {"two receivables of two customers, each its own item; F2 half paid", 1,
         "1/1 13000 R1 F1 121.00; 1/2 13000 R2 F2 30.25"},
        {"a shop order's clearing line, paid by a line naming it as its document", 2, "2/1 11500 - - 0.00"},
        {"an invoice without a number (an empty one is none): its receivable, not the debit on turnover", 3,
         "3/2 1300 R2 - 250.00"},
        {"a purchase, whatever number its lines carry", 4, "none"},
        {"an inventory purchase in the purchase journal", 5, "none"},
        {"a credit note owes the company nothing", 6, "none"},
        {"a debit on an account the chart does not hold", 7, "none"},
        {"money received in a bank journal is owed by no one", 8, "none"},
        {"a booking held for approval owes nothing yet", 10, "none"},
        {"an opening's numbered receivable, not its unnumbered total", 11, "11/1 13000 R3 F0 42.00"},
        {"last year's invoice, less its payment, never counting its restatement in the opening", 12,
         "12/1 13000 R4 F-OLD 50.00"},
        {"an opening that restates an invoice the books hold", 13, "none"},
        {"a booking the company does not have", 99, "none"},
    };
    // No direction is passed, which asks for what customers owe the company; the last test passes
    // the opposite one.
    for (const Case& c : cases)
        EXPECT_EQ(shown(lookup::owed_lines_of(*pool_, "acme", c.transaction)), c.expected) << c.name;
    // Another company's booking of the same id is not read.
    EXPECT_EQ(shown(lookup::owed_lines_of(*pool_, "other", 1)), "none");
}

// An item is found by the original amount of its line but shown with what is still open: F2
// answers to 60.5 and appears with 30.25. A settled item, which owed_lines_of lists at 0.00, is
// left out here.
TEST_F(OwedLinesTest, TheLookupsByNumberAndByAmountSeeOnlyOpenItems) {
    // F1 is our invoice and a supplier's reference: only ours is owed.
    EXPECT_EQ(shown(lookup::open_owed_with_number(*pool_, "acme", "F1")), "1/1 13000 R1 F1 121.00");
    // Invoice numbers are compared with regard to case, so f1 does not find F1.
    EXPECT_EQ(shown(lookup::open_owed_with_number(*pool_, "acme", "f1")), "none");
    // C1 stands on the credit note's credit and on a debit of 20.00 in the bank journal that pays
    // part of it back. Neither is something the customer owes.
    EXPECT_EQ(shown(lookup::open_owed_with_number(*pool_, "acme", "C1")), "none");
    // F9 is on a receivable of 75.00 whose booking has is_posted 0.
    EXPECT_EQ(shown(lookup::open_owed_with_number(*pool_, "acme", "F9")), "none");
    // The number F-OLD is on three bookings: the invoice of 2023, its restatement in the opening
    // and a payment. They come back as one item, under the line of the original invoice.
    EXPECT_EQ(shown(lookup::open_owed_with_number(*pool_, "acme", "F-OLD")), "12/1 13000 R4 F-OLD 50.00");
    // By the line's amount within 14 days: the open receivable of 60.50, not the credit note's
    // 60.50; the paid order of 121.00 is no longer a candidate, the invoice of 121.00 is.
    EXPECT_EQ(shown(lookup::open_owed_near(*pool_, "acme", "2024-01-20", "60.5")), "1/2 13000 R2 F2 30.25");
    // The amount is compared by value, as "121" finds the stored 121.00. The invoice is dated the
    // 10th, ten days before the date asked for.
    EXPECT_EQ(shown(lookup::open_owed_near(*pool_, "acme", "2024-01-20", "121")), "1/1 13000 R1 F1 121.00");
    // From the 10th to the 25th is 15 days, one more than the window allows.
    EXPECT_EQ(shown(lookup::open_owed_near(*pool_, "acme", "2024-01-25", "121")), "none");
    // The inventory purchase has a debit of 1000.00 on this very day, so it is its kind and not
    // its date that keeps it out.
    EXPECT_EQ(shown(lookup::open_owed_near(*pool_, "acme", "2024-01-10", "1000")), "none");
    // Two lines of 150.00 carry this date, the telephone costs debited in the purchase and the
    // turnover credited in the first sale. Both are on profit and loss accounts, so neither is
    // owed.
    EXPECT_EQ(shown(lookup::open_owed_near(*pool_, "acme", "2024-01-10", "150")), "none");
    // Text that is not an amount is an error, not a search that finds nothing.
    EXPECT_FALSE(lookup::open_owed_near(*pool_, "acme", "2024-01-10", "twelve"));
    // What a statement is matched against at once: every open item with a relation and a
    // number, the opening's and last year's among them; not the unnumbered invoice, the paid
    // order, the held invoice, the purchase under F1 or the credit note.
    EXPECT_EQ(shown(lookup::open_owed_numbered(*pool_, "acme")),
              "1/1 13000 R1 F1 121.00; 1/2 13000 R2 F2 30.25; 11/1 13000 R3 F0 42.00; 12/1 13000 R4 F-OLD 50.00");
    // Company other exists but has no bookings, which gives an empty list and not an error.
    EXPECT_EQ(shown(lookup::open_owed_numbered(*pool_, "other")), "none");
}

// The same lookups in the opposite direction: here a credit on the balance sheet is the item, and
// a later debit that names it reduces what is open.
TEST_F(OwedLinesTest, WhatTheCompanyOwesACustomerIsACreditNotesCreditLessWhatWasPaidBack) {
    constexpr auto to_customer = lookup::Owed::to_customer;
    // The same shape as the table of the first test, with several of the same bookings, so a
    // booking can be compared in both directions.
    struct Case {
        const char* name;
        std::int64_t transaction;
        const char* expected;
    };
    // The credit note has 60.50 less the 20.00 of booking 15, which leaves 40.50. The shop refund
    // has 54.50 less the 54.50 of booking 17, whose document reference is 16, and stays listed at
    // 0.00. Booking 18 debits 10.00 of discount to the profit and loss but credits 110.00 there,
    // so a debit on such an account does not by itself make a credit note, and its VAT credit of
    // 20.00 is not owed to a customer.
    const Case cases[] = {
        {"a credit note, part of it paid back", 6, "6/1 13000 R1 C1 40.50"},
        {"a shop's refund on its clearing line, paid back by a line naming it", 16, "16/1 11500 - - 0.00"},
        {"a purchase in the memorial debits the profit and loss too, yet owes no customer", 4, "none"},
        {"a sale's VAT line", 1, "none"},
        {"a sale with a discount line: its VAT line", 18, "none"},
        {"an opening's credits", 11, "none"},
        {"money paid back in a bank journal", 15, "none"},
    };
    // Passing the direction is what turns the answers around: booking 6 gave "none" in the first
    // test, and booking 1 gave two items there.
    for (const Case& c : cases)
        EXPECT_EQ(shown(lookup::owed_lines_of(*pool_, "acme", c.transaction, to_customer)), c.expected) << c.name;
    // By number only the credit note, never the supplier's F1 or our own invoice F1.
    EXPECT_EQ(shown(lookup::open_owed_with_number(*pool_, "acme", "C1", to_customer)), "6/1 13000 R1 C1 40.50");
    // The supplier's F1 is a credit of 181.50 on the balance sheet, so looking at side and account
    // type alone would have returned it.
    EXPECT_EQ(shown(lookup::open_owed_with_number(*pool_, "acme", "F1", to_customer)), "none");
    // By amount: the credit note of 60.50, not the receivable F2 of that amount; the refund paid
    // back in full is no candidate.
    EXPECT_EQ(shown(lookup::open_owed_near(*pool_, "acme", "2024-01-20", "60.5", to_customer)),
              "6/1 13000 R1 C1 40.50");
    // Two credits of 54.50 lie eight days before this date: the refund, which has nothing left
    // open, and the bank journal's line that paid it back. Neither may turn up.
    EXPECT_EQ(shown(lookup::open_owed_near(*pool_, "acme", "2024-01-20", "54.5", to_customer)), "none");
}

}  // namespace
