/*
 * Loads the matcher's inputs and a bank profile from a migrated SQLite database and checks what
 * arrives. The fixture supplies one seed with two companies; load_context reads it for acme and
 * gathers relations, templates, default accounts, open items and rules in one context, which the
 * first test checks part by part. Many seed rows are there to be left out, so a changed row can
 * make an assertion pass for another reason than before. The other tests take tables away to see
 * which losses are tolerated, and read a CSV layout with and without a stored profile.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "modules/bank_rules/matcher.hpp"
#include "modules/bank_rules/profiles.hpp"
#include "modules/bank_rules/store.hpp"
#include "server/module_list.hpp"
#include "support/migrated_database.hpp"

namespace {

// Two companies with relations, templates, booked receivables and payables, and rules: what one
// upload of "acme" loads.
constexpr std::string_view seed = R"sql(
INSERT INTO companies (id, name) VALUES ('acme', 'Acme'), ('other', 'Other');
INSERT INTO relations (company_id, id, name) VALUES ('acme', 'R2', 'Jansen'), ('acme', 'R1', 'De Vries'),
    ('other', 'R0', 'Elders');
INSERT INTO relation_bank_accounts (company_id, relation_id, account_nr) VALUES
    ('acme', 'R2', 'NL20INGB0001234567'), ('acme', 'R2', 'NL02ABNA0123456789'), ('acme', 'R1', 'NL91RABO0000000001');
INSERT INTO booking_templates (id, company_id, name, journal_id, lines, match_iban, match_name_contains, relation_id)
VALUES ('t1', 'acme', 'Huur', 'MEM', '[{"account_id":"4300"},{"account_id":"1100"}]', 'NL00HUUR0000000001', NULL, 'R1'),
       ('t2', 'acme', 'Kapot', 'MEM', 'no json', NULL, 'kpn', NULL),
       ('t3', 'acme', 'Leeg', 'MEM', '[]', NULL, 'kpn', NULL),
       ('t4', 'acme', 'Geen rekening', 'MEM', '[{"account_id":42}]', NULL, 'kpn', NULL),
       ('t5', 'acme', 'Zonder criteria', 'MEM', '[{"account_id":"4000"}]', NULL, NULL, NULL),
       ('t6', 'other', 'Elders', 'MEM', '[{"account_id":"4000"}]', NULL, 'x', NULL);
INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES
    ('acme', '1300', 'Debiteuren', 'Balance'), ('acme', '1600', 'Crediteuren', 'Balance'),
    ('acme', '8000', 'Omzet', 'ProfitLoss'), ('acme', '8100', 'Overige opbrengsten', 'ProfitLoss'),
    ('acme', '1310', 'Vooruitbetaalde kosten', 'Balance'), ('acme', '4000', 'Kosten', 'ProfitLoss'),
    ('other', '12000', 'Kruisposten', 'Balance');
INSERT INTO journals (company_id, id, description, journal_type) VALUES
    ('acme', 'VK', 'Verkoop', 'Sales'), ('acme', 'BG', 'Beginbalans', 'Opening'), ('acme', 'INK', 'Inkoop', 'Purchase');
INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) VALUES
    ('acme', 1, 'VK', 'Factuur', 3, 2024, '2024-03-01'),
    ('acme', 2, 'VK', 'Betaling', 3, 2024, '2024-03-10'),
    ('acme', 3, 'VK', 'Openingsperiode', 0, 2024, '2024-01-01'),
    ('acme', 4, 'BG', 'Beginbalans', 1, 2024, '2024-01-01'),
    ('acme', 5, 'INK', 'Jaarabonnement', 3, 2024, '2024-03-02'),
    ('acme', 6, 'INK', 'Creditnota leverancier', 3, 2024, '2024-03-03');
INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, description, amount,
    debit_credit, relation_id, invoice_ref, base_amount) VALUES
    ('acme', 1, 1, '1300', '2024-03-01', '', '121.00', 'Debit', 'R1', 'F1', NULL),
    ('acme', 1, 2, '8000', '2024-03-01', '', '121.00', 'Credit', 'R1', 'F1', NULL),
    ('acme', 2, 1, '1300', '2024-03-10', '', '21.00', 'Credit', 'R1', 'F1', NULL),
    ('acme', 1, 3, '1600', '2024-03-01', '', '999.00', 'Credit', 'R2', 'P1', '40.00'),
    ('acme', 1, 4, '1300', '2024-03-01', '', '70.00', 'Debit', NULL, 'F9', NULL),
    ('acme', 3, 1, '1300', '2024-01-01', '', '500.00', 'Debit', 'R1', 'F2', NULL),
    ('acme', 4, 1, '1300', '2024-01-01', '', '600.00', 'Debit', 'R1', 'F3', NULL),
    ('acme', 5, 1, '1310', '2024-03-02', '', '80.00', 'Debit', 'R2', 'F1', NULL),
    ('acme', 5, 2, '1600', '2024-03-02', '', '80.00', 'Credit', 'R2', 'F1', NULL),
    ('acme', 6, 1, '1600', '2024-03-03', '', '15.00', 'Debit', 'R2', 'CN1', NULL),
    ('acme', 6, 2, '4000', '2024-03-03', '', '15.00', 'Credit', 'R2', 'CN1', NULL);
INSERT INTO bank_match_rules (id, company_id, name, enabled, priority, description_pattern, amount_min,
    target_account_id, confidence_override) VALUES
    ('b', 'acme', 'Tweede', 1, 20, '%huur%', 'abc', '4300', 'high'),
    ('a', 'acme', 'Eerste', 1, 10, NULL, '10.00', '4100', '0.5'),
    ('c', 'acme', 'Uit', 0, 1, NULL, NULL, '4200', '0.95'),
    ('d', 'other', 'Elders', 1, 1, NULL, NULL, '4200', '0.95');
INSERT INTO settings (company_id, key, value) VALUES ('acme', 'default_credit_account', '8100');
)sql";

class MatchContextTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override { return seed; }
};

TEST_F(MatchContextTest, LoadsOneCompanysInputs) {
    // The templates module hands the matcher its reader of the templates when it installs.
    (void)server::installed_modules();
    auto context = bank_rules::matcher::load_context(*pool_, "acme");
    ASSERT_TRUE(context) << context.error().to_string();

    ASSERT_EQ(context->relations.size(), 2U);  // by id; the other company's are not read
    // R2 is inserted before R1, so finding R1 first shows that the list is sorted by id and not
    // left in insertion order.
    EXPECT_EQ(context->relations[0].id, "R1");
    EXPECT_EQ(context->relations[0].ibans, std::vector<std::string>{"NL91RABO0000000001"});
    EXPECT_EQ(context->relations[1].id, "R2");
    // Here the order is that of the seed: NL20 was inserted before NL02 and stays in front, where
    // a sort by number would swap them.
    EXPECT_EQ(context->relations[1].ibans, (std::vector<std::string>{"NL20INGB0001234567", "NL02ABNA0123456789"}));

    // Only templates with criteria and a text account on their first line.
    ASSERT_EQ(context->templates.size(), 1U);
    // The account of the first of t1's two lines; 1100 on the second is ignored. Templates t2 to
    // t5 each miss one need: JSON that parses, a line, an account that is text (42 is a number), a
    // criterion. Template t6 belongs to the other company.
    EXPECT_EQ(context->templates[0].account_id, "4300");
    EXPECT_EQ(context->templates[0].match_iban, "NL00HUUR0000000001");
    EXPECT_EQ(context->templates[0].relation_id, "R1");

    // The company's own setting, else the seeded default of company "default", else the built-in;
    // each only when the company's own chart holds it (12000 is only another company's).
    EXPECT_EQ(context->default_credit_account, "8100");
    EXPECT_EQ(context->default_debit_account, "");

    // Owed to the company, as the ledger counts it: receivable F1 100.00 open, and F3, a numbered
    // debit of an opening booking. Owed by it: payable P1 on its base amount, and the purchase
    // under the supplier's reference F1. The purchase's debit on prepaid costs (13*), the
    // supplier's credit note and the lines without a relation or in period 0 owe the company
    // nothing.
    std::vector<std::string> items;
    // F1 of R1 is 121.00 - 21.00 = 100.00. P1 shows 40.00 and not 999.00 because a line's base
    // amount, where there is one, takes the place of its amount. The invoice number F1 occurs
    // under both R1 and R2 and stays two items, since the relation is part of the key.
    for (const auto& item : context->open_items) {
        items.push_back(item.relation_id + "/" + item.invoice_ref + "=" + item.open_amount.to_string() + " on " +
                        item.account_id);
    }
    std::ranges::sort(items);
    EXPECT_EQ(items, (std::vector<std::string>{"R1/F1=100.00 on 1300", "R1/F3=600.00 on 1300", "R2/F1=80.00 on 1600",
                                               "R2/P1=40.00 on 1600"}));
    // Tests the order of the loaded vector itself, not of the texts sorted above. The projection
    // takes the item by reference because std::tie returns references to its fields; with a copy
    // as parameter they would dangle.
    EXPECT_TRUE(std::ranges::is_sorted(context->open_items, {}, [](const bank_rules::OpenItem& item) {
        return std::tie(item.relation_id, item.invoice_ref, item.account_id);
    }));
    for (const auto& item : context->open_items) EXPECT_EQ(item.owed_to_company, item.account_id == "1300");

    // Enabled rules by priority, unreadable texts defaulted.
    ASSERT_EQ(context->rules.size(), 2U);
    // Rule b is inserted before a, but priority 10 comes before 20. Rule c has priority 1 and
    // would lead if disabled rules were loaded.
    EXPECT_EQ(context->rules[0].id, "a");
    EXPECT_EQ(context->rules[0].confidence, 0.5F);
    EXPECT_EQ(context->rules[0].amount_min->to_string(), "10.00");
    EXPECT_EQ(context->rules[1].id, "b");
    // The stored confidence is the word high and the bound is abc. Neither drops the rule: it gets
    // the default confidence and no lower limit, so it can match more than its stored row
    // suggests.
    EXPECT_EQ(context->rules[1].confidence, 0.95F);
    EXPECT_FALSE(context->rules[1].amount_min);
    // The seed's insert names neither direction nor match_mode, so these two are defaults.
    EXPECT_EQ(context->rules[1].direction, "any");
    EXPECT_EQ(context->rules[1].match_mode, "like");
}

// An unreadable rule or template table yields an empty list and no error, so the context alone
// does not show whether there were no rules or they could not be read. The bank accounts of
// relations are different: without them the whole load fails, even though the relations table is
// still there.
TEST_F(MatchContextTest, UnreadableExtrasGiveEmptyListsButRelationsFail) {
    ASSERT_TRUE(pool_->execute_script("DROP TABLE bank_match_rules; DROP TABLE booking_templates;"));
    auto context = bank_rules::matcher::load_context(*pool_, "acme");
    ASSERT_TRUE(context) << context.error().to_string();
    EXPECT_TRUE(context->rules.empty());
    EXPECT_TRUE(context->templates.empty());
    EXPECT_EQ(context->relations.size(), 2U);

    ASSERT_TRUE(pool_->execute_script("DROP TABLE relation_bank_accounts;"));
    auto failed = bank_rules::matcher::load_context(*pool_, "acme");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), core::DomainError::Kind::Storage);
}

TEST_F(MatchContextTest, ProfileLayoutFallsBackToTheBuiltInOne) {
    ASSERT_TRUE(pool_->execute(
        "INSERT INTO bank_profiles (id, name, delimiter, has_header, date_column, date_format, amount_column, "
        "description_column, amount_is_signed, credit_debit_column) VALUES ('mine', 'Mine', ';;', 0, 2, '%d-%m-%Y', "
        "3, 4, 0, 5)"));
    const auto layout = bank_rules::profiles::layout_for(*pool_, "mine");
    EXPECT_EQ(layout.delimiter, U';');  // only the first character
    EXPECT_FALSE(layout.has_header);
    EXPECT_EQ(layout.date_column, 2);
    EXPECT_EQ(layout.credit_debit_column, 5);
    // The insert leaves this column out, and the layout then has no value for it rather than some
    // column number.
    EXPECT_FALSE(layout.counterparty_name_column);
    // An unknown id is no error: layout_for returns a plain layout, so its result does not tell a
    // caller that the profile was missing.
    EXPECT_EQ(bank_rules::profiles::layout_for(*pool_, "missing"),
              import_export::bank::csv_bank::CsvLayout::default_layout());
}

}  // namespace
