/*
 * Runs the bank rule functions that need no database over hand-made values. One valid payload is
 * the starting point for the validation table and for the test of the values written; a table case
 * changes a few of its fields and names the error key that must come back, so the order of the
 * checks is pinned as well. The other tests cover how stored texts turn into numbers, the form of
 * new ids, and how ledger lines add up to open items.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/bank_rules/rules.hpp"

namespace {

using bank_rules::OpenItem;
using bank_rules::OpenItemLine;
using bank_rules::RulePayload;

// Valid as it stands, and the description pattern is its one condition: a case below resets that
// pattern and then gets the no_condition key. Direction, match mode and confidence stay at the
// struct's defaults, so a case about them has to set them itself.
RulePayload payload() {
    RulePayload p;
    p.name = "Huur";
    p.target_account_id = "4300";
    p.description_pattern = "%huur%";
    return p;
}

struct ValidationCase {
    const char* what;
    RulePayload body;
    const char* key;  // empty: valid
};

// Takes a plain function pointer, which a lambda converts to only while it captures nothing. The
// change works on a fresh payload, so no case sees another's edits.
RulePayload changed(void (*change)(RulePayload&)) {
    RulePayload p = payload();
    change(p);
    return p;
}

class ValidationTest : public ::testing::TestWithParam<ValidationCase> {};

// Runs once per table row. An invalid payload gives a single error, that of the first check that
// fails, so a row with two faults shows which check comes first.
TEST_P(ValidationTest, FirstFailingCheckDecides) {
    const ValidationCase& c = GetParam();
    const auto result = bank_rules::validate_payload(c.body);
    if (std::string_view(c.key).empty()) {
        EXPECT_TRUE(result) << c.what << ": " << result.error().to_string();
    } else {
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().kind(), core::DomainError::Kind::Validation) << c.what;
        EXPECT_EQ(result.error().text(), c.key) << c.what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ValidationTest,
    ::testing::Values(
        ValidationCase{"a plain like rule", payload(), ""},
        ValidationCase{"blank name, bad direction: the name decides", changed([](RulePayload& p) {
                           // A space and a no-break space: the blank check must know more than
                           // ASCII white space. The direction below is wrong too, yet the name's
                           // key is expected, so the name is checked first.
                           p.name = " \u00a0";
                           p.direction = "Debit";
                       }),
                       "error.bank_rule.name_required"},
        ValidationCase{"blank account", changed([](RulePayload& p) { p.target_account_id = "\t"; }),
                       "error.bank_rule.account_required"},
        ValidationCase{"direction with a capital", changed([](RulePayload& p) { p.direction = "Debit"; }),
                       "error.bank_rule.invalid_direction"},
        ValidationCase{"mode in capitals", changed([](RulePayload& p) { p.match_mode = "REGEX"; }),
                       "error.bank_rule.invalid_match_mode"},
        ValidationCase{"an opening parenthesis is a fine like pattern",
                       changed([](RulePayload& p) { p.description_pattern = "("; }), ""},
        ValidationCase{"an opening parenthesis is no regular expression", changed([](RulePayload& p) {
                           p.match_mode = "regex";
                           p.description_pattern = "(";
                       }),
                       "error.bank_rule.invalid_regex"},
        ValidationCase{"two bad regular expressions give the one key", changed([](RulePayload& p) {
                           p.match_mode = "regex";
                           p.counterparty_iban_pattern = "[";
                           p.description_pattern = "(";
                       }),
                       "error.bank_rule.invalid_regex"},
        ValidationCase{"a regular expression beyond the size cap", changed([](RulePayload& p) {
                           p.match_mode = "regex";
                           // Correct syntax, but the counts multiply: 100 x 100 x 100 is 1,000,000
                           // copies of one letter, so it is the size that gets it refused.
                           p.description_pattern = "((a{100}){100}){100}";
                       }),
                       "error.bank_rule.invalid_regex"},
        ValidationCase{"a pattern longer than the cap", changed([](RulePayload& p) {
                           p.match_mode = "regex";
                           p.description_pattern = std::string(bank_rules::max_pattern_bytes + 1, 'a');
                       }),
                       "error.bank_rule.invalid_regex"},
        ValidationCase{"an empty regular expression is no condition to compile", changed([](RulePayload& p) {
                           // The payload's %huur% is now read as a regular expression, where the
                           // percent sign is an ordinary character; it compiles and stays the
                           // rule's condition.
                           p.match_mode = "regex";
                           p.counterparty_name_pattern = "";
                       }),
                       ""},
        ValidationCase{"no condition at all", changed([](RulePayload& p) { p.description_pattern.reset(); }),
                       "error.bank_rule.no_condition"},
        ValidationCase{"an empty pattern is no condition", changed([](RulePayload& p) { p.description_pattern = ""; }),
                       "error.bank_rule.no_condition"},
        ValidationCase{"a pattern of one space is a condition",
                       changed([](RulePayload& p) { p.description_pattern = " "; }), ""},
        ValidationCase{"a direction alone is a condition", changed([](RulePayload& p) {
                           p.description_pattern.reset();
                           p.direction = "debit";
                       }),
                       ""},
        ValidationCase{"unreadable bound and confidence are stored as they are", changed([](RulePayload& p) {
                           // With no pattern and no direction left, one of these two texts must
                           // count as the condition, though neither can be read as a number.
                           // Validation accepts them; read_bound and read_confidence decide later
                           // what they are worth.
                           p.description_pattern.reset();
                           p.amount_min = "abc";
                           p.confidence_override = "high";
                       }),
                       ""}));

// The name loses its outer spaces while the account and the counterparty pattern keep theirs: in a
// like pattern a space can be part of what is searched for.
TEST(RulesTest, ValuesWrittenTrimOnlyTheName) {
    RulePayload p = payload();
    p.name = "  Huur  ";
    p.target_account_id = " 4300\t";
    p.counterparty_name_pattern = " Jansen ";
    p.amount_min = "";
    p.note = "";
    p.target_relation_id = "R1";
    const bank_rules::RuleValues v = bank_rules::values_written(p);
    EXPECT_EQ(v.name, "Huur");
    // As sent: the route finds the row it names, and stores that row's own id.
    EXPECT_EQ(v.target_account_id, " 4300\t");
    EXPECT_EQ(v.counterparty_name_pattern, " Jansen ");
    EXPECT_FALSE(v.amount_min);  // empty text stored as NULL
    EXPECT_FALSE(v.note);
    EXPECT_EQ(v.target_relation_id, "R1");
    EXPECT_EQ(v.confidence_override, "0.95");
    EXPECT_EQ(v.match_mode, "like");
}

TEST(RulesTest, StoredTextsReadIntoMatcherValues) {
    EXPECT_EQ(bank_rules::read_confidence(std::string("0.5")), 0.5F);
    EXPECT_EQ(bank_rules::read_confidence(std::string("1")), 1.0F);
    // A number has to fill the whole text: 0.5x is refused although it starts with one. Texts such
    // as nan and inf, which the standard library's float parsers accept, must fall back to the
    // default too.
    for (const char* bad : {"high", "", "0.5x", "nan", "inf", "+-1"}) {
        EXPECT_EQ(bank_rules::read_confidence(std::string(bad)), 0.95F) << bad;
    }
    EXPECT_EQ(bank_rules::read_confidence(std::nullopt), 0.95F);
    EXPECT_EQ(bank_rules::read_bound(std::string("12.50"))->to_string(), "12.50");
    EXPECT_FALSE(bank_rules::read_bound(std::string("abc")));
    EXPECT_FALSE(bank_rules::read_bound(std::string(" 12")));  // as stored: no trimming
}

TEST(RulesTest, NewIdsAreRandomUuidsWithPrefix) {
    const std::string a = bank_rules::new_rule_id();
    const std::string b = bank_rules::new_rule_id();
    EXPECT_EQ(a.size(), 38U);
    EXPECT_TRUE(a.starts_with("brule_"));
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef", 6), std::string::npos);
    // Eight and four digits stand before the version digit of a UUID, so without dashes it is at
    // offset 12 of the digits and 18 of the id.
    EXPECT_EQ(a[6 + 12], '4');  // version 4
    EXPECT_NE(a, b);
}

// ASSERT cannot be used in a function that returns a value, so a bad text is reported by EXPECT
// and a default Decimal lets the test go on.
core::Decimal dec(const std::string& text) {
    auto value = core::Decimal::parse(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value.value_or(core::Decimal());
}

// An open-item line with its amount written as text.
struct TextLine {
    std::string relation_id;
    std::string invoice_ref;
    std::string account_id;
    std::string debit_credit;
    std::string amount;
};

// Debits less credits decide both results: the sign gives owed or owing, the absolute value gives
// the amount. R2/P1 has 30 - 10 = 20, so it is owed to the company although 1600 is a payable
// account; R6/C1 has -60.50 and is owing. R1/F3 is left with 0.10 - 0.095 = 0.005, under a cent,
// and drops out, as does R5/F6 at exactly zero.
TEST(RulesTest, OpenItemsSumExactlyPerRelationInvoiceAndAccount) {
    const std::vector<TextLine> texts{
        // 121.00 invoiced, 21.00 paid: 100.00 open.
        {"R1", "F1", "1300", "Debit", "121.00"},
        {"R1", "F1", "1300", "Credit", "21.00"},
        // Paid in full, and paid to within less than a cent: not open.
        {"R1", "F2", "1300", "Debit", "50.00"},
        {"R1", "F2", "1300", "Credit", "50.00"},
        {"R1", "F3", "1300", "Debit", "0.10"},
        {"R1", "F3", "1300", "Credit", "0.095"},
        // A payable: credit minus debit; overpaid counts by its absolute value.
        {"R2", "P1", "1600", "Credit", "10"},
        {"R2", "P1", "1600", "Debit", "30"},
        // One invoice on two accounts gives two items.
        {"R3", "F4", "1300", "Debit", "5.00"},
        {"R3", "F4", "1310", "Debit", "7.00"},
        // Another side adds to neither total.
        {"R4", "F5", "1300", "Debit", "0.1"},
        {"R4", "F5", "1300", "Other", "0.1"},
        // Many small amounts that would drift in floating point stay exact.
        {"R5", "F6", "1300", "Debit", "0.1"},
        {"R5", "F6", "1300", "Debit", "0.2"},
        {"R5", "F6", "1300", "Credit", "0.3"},
        // A credit note: owed to the customer.
        {"R6", "C1", "1300", "Credit", "60.50"},
    };
    std::vector<OpenItemLine> lines;
    for (const auto& text : texts) {
        lines.push_back({text.relation_id, text.invoice_ref, text.account_id, text.debit_credit, dec(text.amount)});
    }
    std::vector<OpenItem> items = bank_rules::collect_open_items(lines);
    std::vector<std::string> seen;
    for (const OpenItem& item : items) {
        seen.push_back(item.relation_id + "/" + item.invoice_ref + "=" + item.open_amount.to_string() +
                       (item.owed_to_company ? " owed" : " owing"));
    }
    std::ranges::sort(seen);
    // The overpaid payable is owed to the company by its supplier, the credit note by it.
    EXPECT_EQ(seen, (std::vector<std::string>{"R1/F1=100.00 owed", "R2/P1=20 owed", "R3/F4=5.00 owed",
                                              "R3/F4=7.00 owed", "R4/F5=0.1 owed", "R6/C1=60.50 owing"}));
}

}  // namespace
