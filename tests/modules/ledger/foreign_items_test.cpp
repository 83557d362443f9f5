#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "modules/ledger/public/reads.hpp"
#include "modules/ledger/stored_amounts.hpp"
#include "modules/ledger/walk_statements.hpp"
#include "sql/repository_support.hpp"
#include "support/migrated_database.hpp"

namespace {

namespace reads = ledger::reads;

// Foreign items of acme (base EUR) up to period 6 of 2024, with lines that must be left out
// beside them (marked "out"):
//   1 USD p1  1300 D 100.50 base 90.00, R1, F1   | 1300 C 0.250 (base NULL), R1, F1
//   2 GBP p2  1300 D 10 base 'abc' (counts 10), R1, F1: the same invoice in another currency
//   3 USD p3  1600 C 200.00 base 180.00, no relation, I9 | 1600 C 5.5, relation '', I9
//   4 USD p4  1300 D 1.00, R2, "F10" and "F9" and "f1" and "É1" (byte order)
//   5 USD p5  1300 D ' 7.25 ' (padded), R1, F1 | 1399 D 3.00, R1, F1 (out: not in the chart)
//   6 EUR p1  1300 D 50.00, R1, F1 (out: base currency)   7 '' p1 1300 D 1.00 (out: no currency)
//   8 USD p2  draft 1300 D 1.00, R1, F1 (out)             9 USD p7 1300 D 1.00, R1, F1 (out: later)
//  10 USD 2023 p12 1600 D 20.00 base 18.00, no relation, I9 (an earlier year counts)
//  11 USD p1  1400 D 1.00, R1, F1 (out: no receivable) | 1300 D 1.00, R1, '' and NULL (out)
//  and a line of company "other" on the same key.
constexpr std::string_view foreign_books_sql = R"sql(
INSERT INTO companies (id, name) VALUES ('acme', 'Acme'), ('other', 'Other');
INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES
  ('acme', '1300', 'Debiteuren', 'Balance'), ('acme', '1600', 'Crediteuren', 'Balance'),
  ('acme', '1400', 'Overig', 'Balance'), ('other', '1300', 'Debiteuren', 'Balance');
INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEM', 'Memoriaal', 'Memorial'),
  ('other', 'MEM', 'Memoriaal', 'Memorial');
INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, currency,
                          is_posted) VALUES
  ('acme', 1, 'MEM', 't', 1, 2024, '2024-01-10', 'USD', 1), ('acme', 2, 'MEM', 't', 2, 2024, '2024-02-10', 'GBP', 1),
  ('acme', 3, 'MEM', 't', 3, 2024, '2024-03-10', 'USD', 1), ('acme', 4, 'MEM', 't', 4, 2024, '2024-04-10', 'USD', 1),
  ('acme', 5, 'MEM', 't', 5, 2024, '2024-05-10', 'USD', 1), ('acme', 6, 'MEM', 't', 1, 2024, '2024-01-10', 'EUR', 1),
  ('acme', 7, 'MEM', 't', 1, 2024, '2024-01-10', '', 1), ('acme', 8, 'MEM', 't', 2, 2024, '2024-02-10', 'USD', 0),
  ('acme', 9, 'MEM', 't', 7, 2024, '2024-07-10', 'USD', 1),
  ('acme', 10, 'MEM', 't', 12, 2023, '2023-12-10', 'USD', 1),
  ('acme', 11, 'MEM', 't', 1, 2024, '2024-01-10', 'USD', 1),
  ('other', 1, 'MEM', 't', 1, 2024, '2024-01-10', 'USD', 1);
INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, amount,
                               debit_credit, relation_id, invoice_ref, base_amount) VALUES
  ('acme', 1, 1, '1300', '2024-01-10', 'l', '100.50', 'Debit', 'R1', 'F1', '90.00'),
  ('acme', 1, 2, '1300', '2024-01-10', 'l', '0.250', 'Credit', 'R1', 'F1', NULL),
  ('acme', 2, 1, '1300', '2024-02-10', 'l', '10', 'Debit', 'R1', 'F1', 'abc'),
  ('acme', 3, 1, '1600', '2024-03-10', 'l', '200.00', 'Credit', NULL, 'I9', '180.00'),
  ('acme', 3, 2, '1600', '2024-03-10', 'l', '5.5', 'Credit', '', 'I9', NULL),
  ('acme', 4, 1, '1300', '2024-04-10', 'l', '1.00', 'Debit', 'R2', 'F10', NULL),
  ('acme', 4, 2, '1300', '2024-04-10', 'l', '1.00', 'Debit', 'R2', 'F9', NULL),
  ('acme', 4, 3, '1300', '2024-04-10', 'l', '1.00', 'Debit', 'R2', 'f1', NULL),
  ('acme', 4, 4, '1300', '2024-04-10', 'l', '1.00', 'Debit', 'R2', 'É1', NULL),
  ('acme', 5, 1, '1300', '2024-05-10', 'l', ' 7.25 ', 'Debit', 'R1', 'F1', NULL),
  ('acme', 5, 2, '1399', '2024-05-10', 'l', '3.00', 'Debit', 'R1', 'F1', NULL),
  ('acme', 6, 1, '1300', '2024-01-10', 'l', '50.00', 'Debit', 'R1', 'F1', NULL),
  ('acme', 7, 1, '1300', '2024-01-10', 'l', '1.00', 'Debit', 'R1', 'F1', NULL),
  ('acme', 8, 1, '1300', '2024-02-10', 'l', '1.00', 'Debit', 'R1', 'F1', NULL),
  ('acme', 9, 1, '1300', '2024-07-10', 'l', '1.00', 'Debit', 'R1', 'F1', NULL),
  ('acme', 10, 1, '1600', '2023-12-10', 'l', '20.00', 'Debit', NULL, 'I9', '18.00'),
  ('acme', 11, 1, '1400', '2024-01-10', 'l', '1.00', 'Debit', 'R1', 'F1', NULL),
  ('acme', 11, 2, '1300', '2024-01-10', 'l', '1.00', 'Debit', 'R1', '', NULL),
  ('acme', 11, 3, '1300', '2024-01-10', 'l', '1.00', 'Debit', 'R1', NULL, NULL),
  ('other', 1, 1, '1300', '2024-01-10', 'l', '1.00', 'Debit', 'R1', 'F1', NULL);
)sql";

class ForeignItemsTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override { return foreign_books_sql; }

    core::DomainResult<std::vector<reads::ForeignItem>> items() {
        auto found = reads::foreign_items(*pool_, "acme", "EUR", 2024, 6);
        if (!found) return std::unexpected(std::move(found.error()));
        std::vector<reads::ForeignItem> out;
        for (std::size_t at = 0; at < found->size(); ++at) out.push_back(found->at(at));
        return out;
    }

    // The same items as one grouped statement sums them, SQLite ordering the groups: the
    // reference for order, sums, scales and the failure text.
    core::DomainResult<std::vector<reads::ForeignItem>> grouped() {
        auto connection = storage_sqlite::support::lift(pool_->acquire());
        if (!connection) return std::unexpected(connection.error());
        if (auto registered = storage_sqlite::support::lift(reads::register_counted_sum(**connection)); !registered) {
            return std::unexpected(registered.error());
        }
        auto rows = storage_sqlite::support::lift(
            (*connection)
                ->query(
                    "SELECT tl.account_id, tl.relation_id, tl.invoice_ref, t.currency, tl.debit_credit, "
                    "ledger_counted_sum(NULL, tl.amount, 0), ledger_counted_sum(tl.base_amount, tl.amount, 0) "
                    "FROM transaction_lines tl JOIN transactions t ON t.company_id = tl.company_id AND t.id = "
                    "tl.transaction_id WHERE tl.company_id = 'acme' AND (tl.account_id LIKE '13%' OR tl.account_id "
                    "LIKE "
                    "'16%') AND EXISTS (SELECT 1 FROM ledger_accounts la WHERE la.company_id = tl.company_id AND la.id "
                    "= "
                    "tl.account_id) AND tl.invoice_ref IS NOT NULL AND tl.invoice_ref <> '' AND t.currency IS NOT NULL "
                    "AND t.currency <> '' AND t.currency <> 'EUR' AND t.is_posted = 1 AND (t.fiscal_year < 2024 OR "
                    "(t.fiscal_year = 2024 AND t.period_number <= 6)) "
                    "GROUP BY tl.account_id, tl.relation_id, tl.invoice_ref, t.currency, tl.debit_credit "
                    "ORDER BY tl.account_id, tl.relation_id, tl.invoice_ref, t.currency, tl.debit_credit"));
        if (!rows) return std::unexpected(rows.error());
        std::vector<reads::ForeignItem> out;
        for (const sqlite::Row& row : *rows) {
            const auto text = [&](std::size_t at) { return row.get_at<std::optional<std::string>>(at).value(); };
            reads::ForeignItem key{.account_id = *text(0),
                                   .relation_id = text(1),
                                   .invoice_ref = text(2),
                                   .currency = *text(3),
                                   .foreign_debit = {},
                                   .foreign_credit = {},
                                   .base_debit = {},
                                   .base_credit = {},
                                   .invoice_base_debit = {},
                                   .invoice_base_credit = {}};
            if (out.empty() || out.back().account_id != key.account_id || out.back().relation_id != key.relation_id ||
                out.back().invoice_ref != key.invoice_ref || out.back().currency != key.currency) {
                out.push_back(key);
            }
            const bool debit = *text(4) == "Debit";
            (debit ? out.back().foreign_debit : out.back().foreign_credit) = *core::Decimal::parse(*text(5));
            (debit ? out.back().base_debit : out.back().base_credit) = *core::Decimal::parse(*text(6));
        }
        return out;
    }
};

// Each item as "account|relation|invoice|currency|foreign D/C|base D/C", an absent part as "-".
std::vector<std::string> shown(const std::vector<reads::ForeignItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        out.push_back(item.account_id + "|" + item.relation_id.value_or("-") + "|" + item.invoice_ref.value_or("-") +
                      "|" + item.currency + "|" + item.foreign_debit.to_string() + "/" +
                      item.foreign_credit.to_string() + "|" + item.base_debit.to_string() + "/" +
                      item.base_credit.to_string());
    }
    return out;
}

// Each item as "account|relation|invoice|currency|invoice's base D/C".
std::vector<std::string> with_invoice(const std::vector<reads::ForeignItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) {
        out.push_back(item.account_id + "|" + item.relation_id.value_or("-") + "|" + item.invoice_ref.value_or("-") +
                      "|" + item.currency + "|" + item.invoice_base_debit.to_string() + "/" +
                      item.invoice_base_credit.to_string());
    }
    return out;
}

TEST_F(ForeignItemsTest, ItemsAreSummedPerKeyAndSideInTheOrderOfTheKey) {
    auto found = items();
    ASSERT_TRUE(found) << found.error().to_string();
    const std::vector<std::string> expected{
        "1300|R1|F1|GBP|10/0|10/0",
        "1300|R1|F1|USD|107.75/0.250|97.25/0.250",
        "1300|R2|F10|USD|1.00/0|1.00/0",
        "1300|R2|F9|USD|1.00/0|1.00/0",
        "1300|R2|f1|USD|1.00/0|1.00/0",
        "1300|R2|É1|USD|1.00/0|1.00/0",
        "1600|-|I9|USD|20.00/200.00|18.00/180.00",
        "1600||I9|USD|0/5.5|0/5.5",
    };
    EXPECT_EQ(shown(*found), expected);
    auto reference = grouped();
    ASSERT_TRUE(reference) << reference.error().to_string();
    EXPECT_EQ(shown(*found), shown(*reference));
    // Each item carries its invoice's base sums over every currency, the lines of the base
    // currency and of none among them: F1 is 90.00 + 10 + 7.25 (USD and GBP) + 50.00 (EUR) +
    // 1.00 (no currency) debit and 0.250 credit; I9 without relation 18.00 (2023) and 180.00.
    const std::vector<std::string> invoices{
        "1300|R1|F1|GBP|158.25/0.250", "1300|R1|F1|USD|158.25/0.250", "1300|R2|F10|USD|1.00/0",
        "1300|R2|F9|USD|1.00/0",       "1300|R2|f1|USD|1.00/0",       "1300|R2|É1|USD|1.00/0",
        "1600|-|I9|USD|18.00/180.00",  "1600||I9|USD|0/5.5",
    };
    EXPECT_EQ(with_invoice(*found), invoices);

    auto none = reads::foreign_items(*pool_, "acme", "USD", 2022, 12);
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_TRUE(none->empty());
}

// A line of a base-currency booking that carries a foreign amount (a payment in euro of the
// invoice) counts in that currency with that amount, its own amount as its base: F1 in USD is
// credited 40.00 more in USD and 36.00 in base. One whose foreign currency is the base currency
// stays out, as a booking in it does.
TEST_F(ForeignItemsTest, ABaseLineWithAForeignAmountCountsInItsCurrency) {
    execute(R"sql(
INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, currency,
                          is_posted) VALUES ('acme', 30, 'MEM', 't', 2, 2024, '2024-02-20', 'EUR', 1);
INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, amount,
                               debit_credit, relation_id, invoice_ref, base_amount, foreign_currency, foreign_amount)
VALUES ('acme', 30, 1, '1300', '2024-02-20', 'l', '36.00', 'Credit', 'R1', 'F1', NULL, 'USD', '40.00'),
       ('acme', 30, 2, '1300', '2024-02-20', 'l', '5.00', 'Credit', 'R2', 'F9', NULL, 'EUR', '5.00');
)sql");
    auto found = items();
    ASSERT_TRUE(found) << found.error().to_string();
    const auto f1 = std::find_if(found->begin(), found->end(), [](const reads::ForeignItem& item) {
        return item.account_id == "1300" && item.relation_id == "R1" && item.invoice_ref == "F1" &&
               item.currency == "USD";
    });
    ASSERT_NE(f1, found->end());
    EXPECT_EQ(shown({*f1}), std::vector<std::string>{"1300|R1|F1|USD|107.75/40.250|97.25/36.250"});
    const auto f9 = std::find_if(found->begin(), found->end(), [](const reads::ForeignItem& item) {
        return item.relation_id == "R2" && item.invoice_ref == "F9";
    });
    ASSERT_NE(f9, found->end());
    EXPECT_EQ(shown({*f9}), std::vector<std::string>{"1300|R2|F9|USD|1.00/0|1.00/0"});
    // Both payments lessen their invoices in base currency: F1 by 36.00, F9 by 5.00.
    EXPECT_EQ(with_invoice({*f1, *f9}),
              (std::vector<std::string>{"1300|R1|F1|USD|158.25/36.250", "1300|R2|F9|USD|1.00/5.00"}));
    EXPECT_EQ(found->size(), 8u);
}

// One invoice's read gives that invoice's items of the whole read, with its base sums, no more: an
// absent relation is none (not the empty one, nor any), and the reference compares exactly.
TEST_F(ForeignItemsTest, OneInvoicesReadGivesItsPartOfTheWholeRead) {
    auto connection = storage_sqlite::support::lift(pool_->acquire());
    ASSERT_TRUE(connection) << connection.error().to_string();
    auto all = reads::foreign_items(**connection, "acme", "EUR", 2024, 6);
    ASSERT_TRUE(all) << all.error().to_string();
    const std::vector<reads::InvoiceKey> keys{{"1300", "R1", "F1"}, {"1600", std::nullopt, "I9"}, {"1600", "", "I9"},
                                              {"1300", "R2", "F1"}, {"1300", "R2", "f1"},         {"1400", "R1", "F1"}};
    for (const auto& key : keys) {
        SCOPED_TRACE(std::string(key.account_id) + "|" + std::string(key.relation_id.value_or("-")) + "|" +
                     std::string(key.invoice_ref));
        std::vector<reads::ForeignItem> expected;
        std::copy_if(all->begin(), all->end(), std::back_inserter(expected), [&](const reads::ForeignItem& item) {
            return item.account_id == key.account_id && item.relation_id == key.relation_id &&
                   item.invoice_ref == key.invoice_ref;
        });
        auto one = reads::foreign_items(**connection, "acme", "EUR", 2024, 6, key);
        ASSERT_TRUE(one) << one.error().to_string();
        EXPECT_EQ(shown(*one), shown(expected));
        EXPECT_EQ(with_invoice(*one), with_invoice(expected));
    }
}

// A sum that fails fails the read with the grouped statement's text: its first failed sum in key
// order, whatever order the lines are read in.
TEST_F(ForeignItemsTest, AFailedSumFailsTheReadAsTheGroupedStatementDid) {
    struct Case {
        std::string name;
        std::string change;
    };
    const std::vector<Case> cases{
        {"an amount that does not read",
         "UPDATE transaction_lines SET amount = '12,50' WHERE company_id = 'acme' AND transaction_id = 3 AND "
         "line_nr = 1"},
        {"an empty amount beside a readable base amount",
         "UPDATE transaction_lines SET amount = '' WHERE company_id = 'acme' AND transaction_id = 1 AND line_nr = 1"},
        {"two, the later item read first",
         "UPDATE transaction_lines SET amount = 'x' WHERE company_id = 'acme' AND transaction_id = 4 AND line_nr = 4;"
         "UPDATE transaction_lines SET amount = '' WHERE company_id = 'acme' AND transaction_id = 4 AND line_nr = 1;"
         "UPDATE transaction_lines SET amount = '1.2.3' WHERE company_id = 'acme' AND transaction_id = 10"},
        {"a credit before a debit of the same item",
         "UPDATE transaction_lines SET amount = 'x' WHERE company_id = 'acme' AND transaction_id = 10;"
         "UPDATE transaction_lines SET amount = '' WHERE company_id = 'acme' AND transaction_id = 3 AND line_nr = 1"},
        {"a sum beyond the decimal range",
         "UPDATE transaction_lines SET amount = '79228162514264337593543950335', base_amount = NULL "
         "WHERE company_id = 'acme' AND transaction_id = 4;"
         "UPDATE transaction_lines SET relation_id = 'R2', invoice_ref = 'F10' WHERE company_id = 'acme' AND "
         "transaction_id = 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        ASSERT_NO_FATAL_FAILURE(SetUp());
        execute(c.change);
        auto found = items();
        auto reference = grouped();
        ASSERT_FALSE(reference);
        ASSERT_FALSE(found);
        EXPECT_EQ(found.error().kind(), core::DomainError::Kind::Storage);
        EXPECT_EQ(found.error().text(), reference.error().text());
    }
}

// Keys alike beyond their first 48 bytes, keys holding a zero byte, an absent relation beside an
// empty one, and enough items for the hash of the items to grow several times: the items still
// come with the grouped statement's sums and in its order.
TEST_F(ForeignItemsTest, ManyLongAndOddKeysComeWithTheGroupedStatementsSumsAndOrder) {
    execute(R"sql(
INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date, currency,
                          is_posted) VALUES ('acme', 20, 'MEM', 't', 1, 2024, '2024-01-10', 'USD', 1);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)
INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, amount,
                               debit_credit, relation_id, invoice_ref, base_amount)
SELECT 'acme', 20, i, CASE WHEN i % 2 = 0 THEN '1300' ELSE '1600' END, '2024-01-10', 'l', printf('%d.%02d', i % 7, i % 100),
       CASE WHEN i % 3 = 0 THEN 'Credit' ELSE 'Debit' END,
       CASE i % 5 WHEN 0 THEN NULL WHEN 1 THEN '' ELSE 'R' || (i % 4) END,
       CASE i % 4
         WHEN 0 THEN 'a reference alike in more than the first forty-eight bytes #' || ((i * 7919) % 1500)
         WHEN 1 THEN CAST(x'4600' AS TEXT) || (i % 11)
         WHEN 2 THEN 'F' || (i % 13) || CAST(x'00' AS TEXT)
         ELSE printf('%d', (i * 31) % 997) END,
       CASE WHEN i % 6 = 0 THEN NULL ELSE printf('%d.5', i % 9) END
FROM n;
)sql");
    auto found = items();
    ASSERT_TRUE(found) << found.error().to_string();
    auto reference = grouped();
    ASSERT_TRUE(reference) << reference.error().to_string();
    EXPECT_GT(found->size(), 1500u);
    const auto keyed = [](const std::vector<reads::ForeignItem>& items) {
        std::vector<std::string> out = shown(items);
        for (std::size_t at = 0; at < out.size(); ++at) {
            // A zero byte would cut the text where a test failure prints it.
            std::replace(out[at].begin(), out[at].end(), '\0', '~');
        }
        return out;
    };
    EXPECT_EQ(keyed(*found), keyed(*reference));
    const auto zero_byte = [](const reads::ForeignItem& item) {
        return item.invoice_ref && item.invoice_ref->find('\0') != std::string::npos;
    };
    EXPECT_TRUE(std::any_of(found->begin(), found->end(), zero_byte));
}

// The walks over every line as SQLite plans them for large books: statistics as SQLite samples
// them from a million lines (bookings of twelve periods interleaved, so that date order is not
// key order). The anomaly list's reads the bookings in the order of their key, each one's lines
// after it by theirs, and sorts nothing: led in date order the cost outgrew the lines once the
// books outgrew the page cache. The foreign items' reads the chart's accounts, their lines of
// invoices and those lines' bookings from indexes alone, once for the items and their invoices'
// base sums, in the order of the invoices' key, and sorts nothing.
TEST_F(ForeignItemsTest, TheWalksOverLargeBooksReadInKeyOrderFromIndexes) {
    execute(
        "ANALYZE; DELETE FROM sqlite_stat1 WHERE tbl IN ('transactions', 'transaction_lines');"
        "INSERT INTO sqlite_stat1 (tbl, idx, stat) VALUES "
        "('transaction_lines', 'idx_tl_relation_invoice', '534318 1001 501 1'), "
        "('transaction_lines', 'idx_transaction_lines_date', '1008504 1001 1001'), "
        "('transaction_lines', 'idx_transaction_lines_relation', '1129536 1001 1001'), "
        "('transaction_lines', 'idx_transaction_lines_account', '1156302 1001 1001'), "
        "('transaction_lines', 'sqlite_autoindex_transaction_lines_1', '1175850 1001 2 1'), "
        "('transaction_lines', 'idx_transaction_lines_invoices', '534318 1001 267159 3 1 1 1 1 1'), "
        "('transactions', 'idx_transactions_items', '592994 1001 1 1 1 1 1'), "
        "('transactions', 'idx_transactions_year_date', '473184 1001 1001 1001'), "
        "('transactions', 'idx_transactions_year_id', '606096 1001 1001 1'), "
        "('transactions', 'idx_transactions_year_posted', '572880 1001 1001 1001 1 1 1'), "
        "('transactions', 'idx_transactions_review_status', '523735 1001 1001'), "
        "('transactions', 'idx_transactions_journal_year', '601524 1001 1001 1001'), "
        "('transactions', 'idx_transactions_date', '448224 1001 1001'), "
        "('transactions', 'idx_transactions_period', '547722 1001 1001 1001'), "
        "('transactions', 'idx_transactions_period_date', '547722 1001 1001 1001 1001 1001'), "
        "('transactions', 'sqlite_autoindex_transactions_1', '592994 1001 1')");
    // Connections read the statistics when they open.
    auto opened = sqlite::Pool::open(path_);
    ASSERT_TRUE(opened) << opened.error().to_string();
    auto connection = (*opened)->acquire();
    ASSERT_TRUE(connection) << connection.error().to_string();
    const auto plan = [&](std::string_view sql, const auto&... params) {
        std::vector<std::string> details;
        auto rows = (*connection)->query("EXPLAIN QUERY PLAN " + std::string(sql), params...);
        EXPECT_TRUE(rows) << (rows ? "" : rows.error().to_string());
        if (rows) {
            for (const auto& row : *rows) details.push_back(row.template get<std::string>("detail").value_or("?"));
        }
        return details;
    };
    const auto shows = [](const std::vector<std::string>& details, std::string_view text) {
        return std::any_of(details.begin(), details.end(),
                           [&](const std::string& detail) { return detail.find(text) != std::string::npos; });
    };
    const std::string_view lines_of_a_booking =
        "SEARCH tl USING INDEX sqlite_autoindex_transaction_lines_1 (company_id=? AND transaction_id=?)";

    const auto review = plan(reads::review_lines_sql, "acme", std::int64_t{2020});
    SCOPED_TRACE(::testing::PrintToString(review));
    EXPECT_TRUE(shows(review, "SEARCH t USING INDEX sqlite_autoindex_transactions_1 (company_id=?)"));
    EXPECT_TRUE(shows(review, lines_of_a_booking));
    EXPECT_TRUE(shows(review, "SEARCH la USING INDEX sqlite_autoindex_ledger_accounts_1 (company_id=? AND id=?)"));
    EXPECT_FALSE(shows(review, "TEMP B-TREE"));

    const auto lines = plan(reads::invoice_lines_sql, "acme", std::int64_t{2024}, std::int64_t{12});
    SCOPED_TRACE(::testing::PrintToString(lines));
    const std::vector<std::string> expected{
        "SEARCH la USING COVERING INDEX sqlite_autoindex_ledger_accounts_1 (company_id=?)",
        "SEARCH tl USING COVERING INDEX idx_transaction_lines_invoices (company_id=? AND account_id=?)",
        "SEARCH t USING COVERING INDEX idx_transactions_items (company_id=? AND id=? AND is_posted=?)",
    };
    EXPECT_EQ(lines, expected);

    // One invoice's sides, as a payment reads them, are a search of its key.
    const auto invoice =
        plan(reads::one_invoice_lines_sql(), "acme", std::int64_t{2024}, std::int64_t{12}, "1300", "R1", "F1");
    SCOPED_TRACE(::testing::PrintToString(invoice));
    EXPECT_TRUE(shows(invoice,
                      "SEARCH tl USING COVERING INDEX idx_transaction_lines_invoices (company_id=? AND "
                      "account_id=? AND relation_id=? AND invoice_ref=?)"));
}

}  // namespace
