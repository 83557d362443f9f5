/*
 * Pins down how bank statement entries are turned into booking proposals, from single text
 * patterns up to a whole statement file. The lower layers come first: one pattern against one
 * text, then one rule against one entry. The first pass, match_entries, then picks relation,
 * account and confidence, and the second, match_open_items, ties an entry that already has a
 * relation to an open invoice. Results go into a vector that the caller sizes to the entries, so
 * an entry and its match share an index. The second pass reads what the first left there, which is
 * why tests that call it alone fill in the relation by hand. The table tests print their case's
 * text when an expectation fails.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "modules/bank_rules/matcher.hpp"
#include "modules/bank_rules/rules.hpp"
#include "support/values.hpp"

namespace {

using bank_rules::EntryMatch;
using bank_rules::MatchRelation;
using bank_rules::MatchRule;
using bank_rules::MatchTemplate;
using bank_rules::OpenItem;
using import_export::bank::BankEntry;
using import_export::bank::CreditDebit;
namespace matcher = bank_rules::matcher;

using test_support::dec;

// Amounts in these tests are written without a sign; the direction says whether money came in or
// went out. A name or IBAN that is left out stays nullopt, which the matcher treats differently
// from an empty text in some places, while a left-out description is simply empty.
BankEntry entry(CreditDebit direction, std::string_view amount, std::optional<std::string> name = std::nullopt,
                std::optional<std::string> iban = std::nullopt, std::string description = "") {
    BankEntry e;
    // Every entry gets the same date, so no expected result here can hang on a difference in
    // dates. The result of from_ymd is dereferenced unchecked, which holds because 1 March 2024
    // exists.
    e.set_date(*core::Date::from_ymd(2024, 3, 1));
    e.set_amount(dec(amount));
    e.set_credit_debit(direction);
    e.set_texts({.counterparty_name = name, .counterparty_iban = iban, .description = description});
    return e;
}

// Builds a rule without setting a condition, so it takes in every entry until a test adds one. The
// confidence is left at its default too, which the precedence table expects to be 0.95.
MatchRule rule(std::string account) {
    MatchRule r;
    r.id = "r_" + account;
    r.name = "rule " + account;
    // Moved last on purpose: id and name are built from account above, and after the move its
    // content is unspecified.
    r.target_account_id = std::move(account);
    return r;
}

// The mode is kept as text, not as an enum, because the matcher takes it as text and the table
// also tries a spelling such as "REGEX".
struct PatternCase {
    const char* mode;
    const char* pattern;
    const char* text;
    bool matches;
};

class PatternTest : public ::testing::TestWithParam<PatternCase> {};

TEST_P(PatternTest, MatchesAsTheModeSays) {
    const PatternCase& c = GetParam();
    EXPECT_EQ(matcher::pattern_matches(c.mode, c.pattern, c.text), c.matches)
        << c.mode << " '" << c.pattern << "' on '" << c.text << "'";
}

// A like pattern is cut at its "%" signs and the parts must be found in order. "NL%RABO%" on
// "nl91rabo0123456789" takes "nl" at the start, then finds "rabo" further on, and the empty last
// part accepts the rest. "ab%ba" on "aba" fails since "ab" leaves only "a" for the ending "ba".
// The pattern "(huur" is tried on the identical text so that falling back to a literal comparison
// would show up as a match.
INSTANTIATE_TEST_SUITE_P(
    LikeAndRegex, PatternTest,
    ::testing::Values(
        // An empty pattern matches anything, in either mode.
        PatternCase{"like", "", "whatever", true}, PatternCase{"regex", "", "", true},
        // "%" runs: prefix, infix and suffix parts, in any case.
        PatternCase{"like", "NL%RABO%", "nl91rabo0123456789", true},
        PatternCase{"like", "NL%RABO%", "DE91RABO0123456789", false},
        PatternCase{"like", "NL%RABO%", "NL91ABNA0123456789", false}, PatternCase{"like", "%shop%", "Webshop BV", true},
        PatternCase{"like", "%shop", "Webshop BV", false}, PatternCase{"like", "%", "", true},
        PatternCase{"like", "%%", "x", true}, PatternCase{"like", "%a%", "", false},
        // Without "%" the whole text must equal the pattern, apart from case.
        PatternCase{"like", "Huur", "HUUR", true}, PatternCase{"like", "Huur", "Huur maart", false},
        // The underscore is an ordinary character; there is no escape.
        PatternCase{"like", "a_c", "abc", false}, PatternCase{"like", "a_c", "A_C", true},
        // The last part may not reach back into what the first part took.
        PatternCase{"like", "ab%ba", "aba", false}, PatternCase{"like", "ab%ba", "abba", true},
        // Full Unicode lower-casing, not only ASCII.
        PatternCase{"like", "ÉCOLE%", "école de musique", true},
        // Any mode other than exactly "regex" is a like pattern.
        PatternCase{"REGEX", "^huur", "huur maart", false}, PatternCase{"REGEX", "huur%", "Huur maart", true},
        // Regular expressions: case-insensitive, searched anywhere, anchors allowed.
        PatternCase{"regex", "^HUUR", "huur maart", true}, PatternCase{"regex", "^HUUR", "de huur", false},
        PatternCase{"regex", "maart$", "huur maart", true}, PatternCase{"regex", "NL\\d{2}RABO", "nl91rabo01", true},
        // A pattern that does not compile, or is too big, matches nothing.
        PatternCase{"regex", "(huur", "(huur", false}, PatternCase{"regex", "((a{100}){100}){100}", "a", false}));

// A rule matches only if all its conditions hold. Each block copies the condition-free rule and
// sets one kind of condition, so a failure points at that kind and nothing carries over from the
// block before.
TEST(RuleTest, EachConditionIsTested) {
    // Has no counterparty name, which the name block needs, and an IBAN and description that the
    // regex block can both hit.
    const BankEntry credit = entry(CreditDebit::Credit, "100.00", std::nullopt, "NL91ABNA0417164300", "Huur maart");

    MatchRule any = rule("4000");
    EXPECT_TRUE(matcher::rule_matches(any, credit));  // no condition at all matches every entry

    MatchRule capital = any;
    // A direction text that is not recognised is not dropped as a condition: the rule fails even
    // on a credit entry. An unreadable amount bound, further down, goes the other way and is
    // ignored.
    capital.direction = "Credit";  // only the exact lower-case texts count
    EXPECT_FALSE(matcher::rule_matches(capital, credit));
    capital.direction = "debit";
    EXPECT_FALSE(matcher::rule_matches(capital, credit));
    capital.direction = "credit";
    EXPECT_TRUE(matcher::rule_matches(capital, credit));

    MatchRule bounds = any;
    // The lower bound is written "100" and the upper one "100.00", against an entry of 100.00:
    // amounts compare by value, whatever number of decimals they carry.
    bounds.amount_min = dec("100");
    bounds.amount_max = dec("100.00");
    EXPECT_TRUE(matcher::rule_matches(bounds, credit));  // both bounds inclusive
    bounds.amount_min = dec("100.01");
    EXPECT_FALSE(matcher::rule_matches(bounds, credit));
    // The upper bound of 100.00 is still set and still holds, so the match that follows comes from
    // the lower bound having gone, not from the whole range being skipped.
    bounds.amount_min = bank_rules::read_bound(std::string("abc"));  // unreadable: no bound
    EXPECT_TRUE(matcher::rule_matches(bounds, credit));

    MatchRule name = any;
    // The two patterns tell "empty text" from "condition skipped": "%" accepts an empty text,
    // while "%a%" needs at least one letter, so a missing name fails it.
    name.counterparty_name_pattern = "%";
    EXPECT_TRUE(matcher::rule_matches(name, credit));  // no name reads as the empty text
    name.counterparty_name_pattern = "%a%";
    EXPECT_FALSE(matcher::rule_matches(name, credit));

    MatchRule regex = any;
    // One mode governs all patterns of a rule. "abna" is found in the middle of the IBAN only
    // because it is read as a regex; as a like pattern without "%" it would have to equal the
    // whole IBAN.
    regex.match_mode = "regex";
    regex.description_pattern = "^HUUR";
    regex.counterparty_iban_pattern = "abna";
    EXPECT_TRUE(matcher::rule_matches(regex, credit));
    // The IBAN pattern still matches here, so this also shows that one failing pattern is enough
    // to reject the rule, and that a pattern that does not compile counts as failing rather than
    // as absent.
    regex.description_pattern = "(";
    EXPECT_FALSE(matcher::rule_matches(regex, credit));
}

// The first pass, one entry at a time: which source decides relation, account and confidence.
struct PrecedenceCase {
    const char* what;
    std::vector<MatchRule> rules;
    // The table writes a template as account, name text, IBAN, relation. The name and the IBAN are
    // its two criteria, and nullopt means that the criterion is not used.
    std::vector<MatchTemplate> templates;
    BankEntry line;
    std::optional<std::string> relation;
    // A plain string although the match holds an optional: the comparison is true only when an
    // account was set, so a case cannot expect "no account" here.
    // AnEmptyDefaultAccountProposesNone covers that.
    std::string account;
    // Compared exactly, without a tolerance. That works as long as the matcher assigns its fixed
    // confidences or takes the higher of two; arithmetic on them could end one rounding step off
    // and fail.
    float confidence;
};

// The fixed relations for the precedence table. R2 has two IBANs so that a case can match on the
// second, and the names are long enough to test containment both ways: "JANSEN INSTALLATIE BV"
// contains R2's name, and "de vries" lies within R1's.
std::vector<MatchRelation> relations() {
    return {{"R1", "Bakkerij de Vries", {"NL02RABO0123456789"}},
            {"R2", "Jansen Installatie", {"NL91ABNA0417164300", "NL20INGB0001234567"}}};
}

// This helper and the two after it take the rule by value and return the changed copy, so they can
// be nested around rule() inside a table row.
MatchRule with_relation(MatchRule r, std::string relation) {
    r.target_relation_id = std::move(relation);
    return r;
}

// Sets the direction along with the pattern: a direction given to the rule earlier is overwritten
// with "any" unless it is passed here again.
MatchRule with_name(MatchRule r, std::string pattern, std::string direction = "any") {
    r.counterparty_name_pattern = std::move(pattern);
    r.direction = std::move(direction);
    return r;
}

MatchRule with_confidence(MatchRule r, float confidence) {
    r.confidence = confidence;
    return r;
}

class PrecedenceTest : public ::testing::TestWithParam<PrecedenceCase> {};

TEST_P(PrecedenceTest, SourcesApplyInTheirOrder) {
    const PrecedenceCase& c = GetParam();
    const std::vector<BankEntry> entries{c.line};
    // Must have as many elements as entries before the call, because the pass writes its results
    // into existing elements.
    std::vector<EntryMatch> matches(entries.size());
    const auto rels = relations();
    // The last two arguments are the default accounts, debit first and credit second. Both are
    // strings, so swapping them compiles; the first two cases of the table would catch it.
    matcher::match_entries(entries, matches, rels, c.templates, c.rules, "47990", "80002");
    EXPECT_EQ(matches[0].relation_id, c.relation) << c.what;
    EXPECT_EQ(matches[0].account_id, c.account) << c.what;
    EXPECT_EQ(matches[0].confidence, c.confidence) << c.what;
    // Invoices belong to the second pass, so the first must leave this field empty whatever else
    // it decides.
    EXPECT_FALSE(matches[0].invoice_ref) << c.what;
}

// The sources work in turn: first matching rule, relation by IBAN or else by name, template, and
// the default account if none was found. IBAN and template only raise the confidence, but a name
// match sets it outright. So the case with rule, name and template goes from 0.95 down to 0.6 and
// then up to 0.7. With R2's IBAN on the entry the name is not used: 0.95 stays above both 0.9 and
// 0.7. A template overrides the rule's account but not a relation already found.
INSTANTIATE_TEST_SUITE_P(
    Matcher, PrecedenceTest,
    ::testing::Values(PrecedenceCase{"nothing matches: default debit account",
                                     {},
                                     {},
                                     entry(CreditDebit::Debit, "5.00"),
                                     std::nullopt,
                                     "47990",
                                     0.1F},
                      PrecedenceCase{"nothing matches: default credit account",
                                     {},
                                     {},
                                     entry(CreditDebit::Credit, "5.00"),
                                     std::nullopt,
                                     "80002",
                                     0.1F},
                      PrecedenceCase{"the first rule that matches decides; later ones are not tried",
                                     {with_name(rule("4100"), "%telecom%"), rule("4999"), rule("4200")},
                                     {},
                                     entry(CreditDebit::Debit, "30.00", "KPN Mobiel"),
                                     std::nullopt,
                                     "4999",
                                     0.95F},
                      PrecedenceCase{"a rule's own confidence is set",
                                     {with_confidence(rule("4100"), 0.5F)},
                                     {},
                                     entry(CreditDebit::Debit, "30.00"),
                                     std::nullopt,
                                     "4100",
                                     0.5F},
                      PrecedenceCase{"the IBAN's relation replaces the rule's; confidence raised, never lowered",
                                     {with_relation(rule("4100"), "R1")},
                                     {},
                                     entry(CreditDebit::Debit, "30.00", std::nullopt, "NL20INGB0001234567"),
                                     "R2",
                                     "4100",
                                     0.95F},
                      PrecedenceCase{"relation by IBAN alone raises to 0.9 and leaves the default account",
                                     {},
                                     {},
                                     entry(CreditDebit::Credit, "30.00", std::nullopt, "NL02RABO0123456789"),
                                     "R1",
                                     "80002",
                                     0.9F},
                      PrecedenceCase{"IBANs compare byte for byte",
                                     {},
                                     {},
                                     entry(CreditDebit::Credit, "30.00", std::nullopt, "nl02rabo0123456789"),
                                     std::nullopt,
                                     "80002",
                                     0.1F},
                      PrecedenceCase{"relation by name sets 0.6, also below a rule's 0.95",
                                     {rule("4100")},
                                     {},
                                     entry(CreditDebit::Debit, "30.00", "JANSEN INSTALLATIE BV"),
                                     "R2",
                                     "4100",
                                     0.6F},
                      PrecedenceCase{"a name contained in the relation's name matches too",
                                     {},
                                     {},
                                     entry(CreditDebit::Debit, "30.00", "de vries"),
                                     "R1",
                                     "47990",
                                     0.6F},
                      PrecedenceCase{"a template replaces the rule's account, keeps its relation, raises to 0.7",
                                     {with_confidence(with_relation(rule("4100"), "R1"), 0.5F)},
                                     {{"4400", std::string("KPN"), std::nullopt, std::string("R2")}},
                                     entry(CreditDebit::Debit, "30.00", "kpn b.v."),
                                     "R1",
                                     "4400",
                                     0.7F},
                      PrecedenceCase{"a rule, a name match (0.6), then a template: raised to 0.7",
                                     {rule("4100")},
                                     {{"4400", std::string("JANSEN"), std::nullopt, std::nullopt}},
                                     entry(CreditDebit::Debit, "30.00", "Jansen"),
                                     "R2",
                                     "4400",
                                     0.7F},
                      PrecedenceCase{"a template by IBAN never lowers the confidence",
                                     {rule("4100")},
                                     {{"4400", std::nullopt, std::string("NL91ABNA0417164300"), std::nullopt}},
                                     entry(CreditDebit::Debit, "30.00", "Jansen", "NL91ABNA0417164300"),
                                     "R2",
                                     "4400",
                                     0.95F},
                      PrecedenceCase{"the template's relation fills only an empty relation",
                                     {},
                                     {{"4400", std::nullopt, std::string("NL00TEST0000000001"), std::string("R9")}},
                                     entry(CreditDebit::Debit, "30.00", std::nullopt, "NL00TEST0000000001"),
                                     "R9",
                                     "4400",
                                     0.7F},
                      PrecedenceCase{"a template's name criterion needs a counterparty name",
                                     {},
                                     {{"4400", std::string(""), std::nullopt, std::nullopt}},
                                     entry(CreditDebit::Debit, "30.00"),
                                     std::nullopt,
                                     "47990",
                                     0.1F}));

// Names match when one contains the other, and the empty text is contained in every name. B
// therefore catches "Albert Heijn" once A, earlier in the list, has failed in both directions.
TEST(MatcherTest, RelationWithEmptyNameMatchesEveryNamedEntry) {
    const std::vector<MatchRelation> rels{{"A", "Zonder Naam Match", {}}, {"B", "", {}}};
    // The entries differ only in having a name, so the different outcome can come from nothing
    // else.
    const std::vector<BankEntry> entries{entry(CreditDebit::Debit, "1.00", "Albert Heijn"),
                                         entry(CreditDebit::Debit, "1.00")};
    std::vector<EntryMatch> matches(entries.size());
    matcher::match_entries(entries, matches, rels, {}, {}, "47990", "80002");
    EXPECT_EQ(matches[0].relation_id, "B");
    EXPECT_FALSE(matches[1].relation_id);  // no name, no name match
}

// The order of the relation list is part of the contract: sorting it differently would hand a
// shared IBAN to another relation.
TEST(MatcherTest, SharedIbanGoesToTheFirstRelationInListOrder) {
    const std::vector<MatchRelation> rels{{"A", "Eerste", {"NL01BANK0000000001"}},
                                          {"B", "Tweede", {"NL02BANK0000000002", "NL01BANK0000000001"}}};
    // Each entry carries the name of one relation and an IBAN that leads to the other, so the
    // result shows which of the two was used.
    const std::vector<BankEntry> entries{entry(CreditDebit::Debit, "1.00", "Tweede", "NL01BANK0000000001"),
                                         entry(CreditDebit::Debit, "1.00", "Eerste", "NL02BANK0000000002")};
    std::vector<EntryMatch> matches(entries.size());
    matcher::match_entries(entries, matches, rels, {}, {}, "47990", "80002");
    EXPECT_EQ(matches[0].relation_id, "A");  // the IBAN wins over the name
    EXPECT_EQ(matches[1].relation_id, "B");
    // 0.9 is the confidence of an IBAN match; 0.6 would mean that the name had decided.
    EXPECT_EQ(matches[1].confidence, 0.9F);
}

// The open-item pass on an entry whose relation is already known.
struct OpenItemCase {
    const char* what;
    // Items are written as relation, invoice number, open amount, account and, where given,
    // whether the amount is owed to the company. These rows leave the last one at its default,
    // with which a Credit entry can settle them.
    std::vector<OpenItem> items;
    std::string description;
    std::string amount;
    std::optional<std::string> invoice;
    // The reason is Dutch text compared in full, so changing the matcher's wording, down to the
    // dash, means changing these rows as well.
    std::optional<std::string> reason;
    float confidence;
};

class OpenItemTest : public ::testing::TestWithParam<OpenItemCase> {};

// The invoice number is tried first and gives 0.95 if exactly one candidate's number is in the
// description. With none or several, the amount decides at 0.85, again only if a single candidate
// fits.
TEST_P(OpenItemTest, InvoiceNumberThenAmount) {
    const OpenItemCase& c = GetParam();
    const std::vector<BankEntry> entries{
        entry(CreditDebit::Credit, c.amount, std::nullopt, std::nullopt, c.description)};
    std::vector<EntryMatch> matches(1);
    // Stands in for the first pass: a relation found by name, at 0.6. Rows that expect 0.6
    // therefore check that the pass left the confidence alone.
    matches[0].relation_id = "R1";
    matches[0].confidence = 0.6F;
    matcher::match_open_items(entries, matches, c.items);
    EXPECT_EQ(matches[0].invoice_ref, c.invoice) << c.what;
    EXPECT_EQ(matches[0].open_item_reason, c.reason) << c.what;
    EXPECT_EQ(matches[0].confidence, c.confidence) << c.what;
}

// In the first row the amount 10.00 fits neither item, so the number alone is enough. "factuur
// 123" contains both "12" and "123", which makes the number ambiguous, and 2.00 then picks 123.
// For the amount the difference must be below 0.01: 100.005 against 100.00 is 0.005 off and
// matches, 100.01 is exactly 0.01 off and does not. 100.50 and 100.5 are the same value, so both
// items fit and the choice is left to the user.
INSTANTIATE_TEST_SUITE_P(
    Matcher, OpenItemTest,
    ::testing::Values(OpenItemCase{"the invoice number in the description, any case",
                                   {{"R1", "F-2024-001", dec("50.00"), ""}, {"R1", "F-2024-002", dec("99.00"), ""}},
                                   "Betaling f-2024-002 dank",
                                   "10.00",
                                   "F-2024-002",
                                   "Factuur F-2024-002 in omschrijving",
                                   0.95F},
                      OpenItemCase{"two invoice numbers in the description: the amount decides",
                                   {{"R1", "F1", dec("50.00"), ""}, {"R1", "F2", dec("99.00"), ""}},
                                   "F1 en F2",
                                   "99.00",
                                   "F2",
                                   "Exacte bedrag-match op factuur F2",
                                   0.85F},
                      OpenItemCase{"a plain substring test: 12 competes with 123",
                                   {{"R1", "12", dec("1.00"), ""}, {"R1", "123", dec("2.00"), ""}},
                                   "factuur 123",
                                   "2.00",
                                   "123",
                                   "Exacte bedrag-match op factuur 123",
                                   0.85F},
                      OpenItemCase{"less than a cent apart matches by amount",
                                   {{"R1", "F1", dec("100.00"), ""}},
                                   "",
                                   "100.005",
                                   "F1",
                                   "Exacte bedrag-match op factuur F1",
                                   0.85F},
                      OpenItemCase{"a cent apart does not match",
                                   {{"R1", "F1", dec("100.00"), ""}},
                                   "",
                                   "100.01",
                                   std::nullopt,
                                   std::nullopt,
                                   0.6F},
                      OpenItemCase{"two items with the amount: a reason, no invoice, confidence kept",
                                   {{"R1", "F1", dec("100.50"), ""}, {"R1", "F2", dec("100.5"), ""}},
                                   "",
                                   "100.50",
                                   std::nullopt,
                                   "Meerdere openstaande posten met bedrag 100.50 \u2014 handmatig kiezen",
                                   0.6F},
                      OpenItemCase{"another relation's item is no candidate",
                                   {{"R2", "F1", dec("10.00"), ""}},
                                   "F1",
                                   "10.00",
                                   std::nullopt,
                                   std::nullopt,
                                   0.6F}));

// The entry's direction narrows the items before number or amount is looked at: a Credit entry can
// only settle items flagged true, a Debit entry only those flagged false. All three amounts are
// equal, so without that filter the amount would never single out one item.
TEST(MatcherTest, MoneyReceivedPaysWhatIsOwedToTheCompanyMoneyPaidOutWhatItOwes) {
    // R1 owes invoice F1 of 60.50; the company owes R1 its credit note C1 of 60.50 and the
    // supplier's invoice P1 of 60.50 under the same relation.
    const std::vector<OpenItem> items{{"R1", "C1", dec("60.50"), "13000", false},
                                      {"R1", "P1", dec("60.50"), "16000", false},
                                      {"R1", "F1", dec("60.50"), "13000", true}};
    // The first entry names C1, which a receipt cannot settle, so only F1 is left to find by
    // amount. For the third entry F1 drops out, C1 and P1 both fit 60.50, and the number C1 in the
    // description settles it.
    const std::vector<BankEntry> entries{entry(CreditDebit::Credit, "60.50", std::nullopt, std::nullopt, "C1"),
                                         entry(CreditDebit::Credit, "60.50", std::nullopt, std::nullopt, ""),
                                         entry(CreditDebit::Debit, "60.50", std::nullopt, std::nullopt, "F1 C1")};
    std::vector<EntryMatch> matches(entries.size());
    // match_entries is not run here, and without a relation the second pass would leave these
    // entries without an invoice.
    for (EntryMatch& match : matches) match.relation_id = "R1";
    matcher::match_open_items(entries, matches, items);
    // A receipt naming the credit note is not taken for it; by amount it finds the invoice.
    EXPECT_EQ(matches[0].invoice_ref, "F1");
    // The reason tells the two routes apart: F1 was found by its amount, not by a number in the
    // text.
    EXPECT_EQ(matches[0].open_item_reason, "Exacte bedrag-match op factuur F1");
    EXPECT_EQ(matches[1].invoice_ref, "F1");
    EXPECT_EQ(matches[1].account_id, "13000");
    // Money paid back names the credit note, never the invoice it names too.
    EXPECT_EQ(matches[2].invoice_ref, "C1");
    EXPECT_EQ(matches[2].open_item_reason, "Factuur C1 in omschrijving");
}

TEST(MatcherTest, EntryWithoutRelationGetsNoInvoice) {
    const std::vector<BankEntry> entries{entry(CreditDebit::Credit, "10.00", std::nullopt, std::nullopt, "F1")};
    std::vector<EntryMatch> matches(entries.size());
    // This item fits the entry by number as well as by amount, so the missing relation is the only
    // thing that keeps it from being proposed.
    const std::vector<OpenItem> items{{"R1", "F1", dec("10.00"), ""}};
    matcher::match_open_items(entries, matches, items);
    EXPECT_FALSE(matches[0].invoice_ref);
    EXPECT_FALSE(matches[0].open_item_reason);
}

TEST(MatcherTest, MatchFileRunsBothPassesOnEveryStatement) {
    bank_rules::MatchContext context;
    context.relations = relations();
    context.open_items = {{"R1", "F7", dec("12.50"), "1300"}};
    // Only the credit default is set, as the single entry in the file is a credit.
    context.default_credit_account = "8000";
    import_export::bank::BankStatementFile file;
    // The first statement stays without entries. It must still get its own, empty, list of
    // matches, or the results would no longer line up with the statements by index.
    file.statements.resize(2);
    // The IBAN gives R1 at 0.9 and the default account 8000 in the first pass. In the second, with
    // no description to search, 12.5 equals the open 12.50 of F7, whose account 1300 then replaces
    // 8000.
    file.statements[1].entries.push_back(entry(CreditDebit::Credit, "12.5", std::nullopt, "NL02RABO0123456789"));
    const bank_rules::FileMatches matches = matcher::match_file(file, context);
    // An ASSERT, not an EXPECT: the lines below index into the result and must not run if it has
    // the wrong size.
    ASSERT_EQ(matches.size(), 2U);
    EXPECT_TRUE(matches[0].empty());
    ASSERT_EQ(matches[1].size(), 1U);
    const EntryMatch& matched = matches[1][0];
    EXPECT_EQ(matched.relation_id, "R1");
    // The line settles F7: it is proposed on the receivables account F7 lies on, not the default.
    EXPECT_EQ(matched.account_id, "1300");
    EXPECT_EQ(matched.invoice_ref, "F7");
    EXPECT_EQ(matched.confidence, 0.9F);  // 0.85 does not lower the IBAN's 0.9
}

// A line matched to an open item is proposed on the account that item lies on, whatever account
// the first pass gave it: booked on the default account (or a rule's), the invoice would stay open.
TEST(MatcherTest, AMatchedOpenItemGivesItsOwnAccount) {
    // 50.00 and 121.00 occur once, 80.00 twice. The two items of 80.00 lie on different accounts,
    // so an ambiguous amount gives no single account to propose.
    const std::vector<OpenItem> items{{"C001", "2026-001", dec("50.00"), "1300"},
                                      {"C001", "2026-002", dec("121.00"), "1300"},
                                      {"C001", "2026-003", dec("80.00"), "1600"},
                                      {"C001", "2026-004", dec("80.00"), "1610"}};
    // In the first case number and amount both point to 2026-002; the expected 0.95 rather than
    // 0.85 shows that the number was used. The last two cases expect exactly the values set before
    // the call, so an undecided or failed search must change neither account nor confidence.
    const struct {
        const char* what;
        std::string amount;
        std::string description;
        std::optional<std::string> account;
        float confidence;
    } cases[] = {
        {"by invoice number", "121.00", "Betaling factuur 2026-002", "1300", 0.95F},
        {"by amount", "50.00", "Betaling", "1300", 0.85F},
        {"several by amount: the first pass's account stays", "80.00", "Betaling", "80002", 0.1F},
        {"no item: the first pass's account stays", "7.00", "Betaling", "80002", 0.1F},
    };
    for (const auto& c : cases) {
        const std::vector<BankEntry> entries{
            entry(CreditDebit::Credit, c.amount, std::nullopt, std::nullopt, c.description)};
        std::vector<EntryMatch> matches(1);
        // The state the first pass leaves when it knows the relation but has only the default
        // account to offer, with the low confidence of 0.1 so that a raise is plain to see.
        matches[0].relation_id = "C001";
        matches[0].account_id = "80002";
        matches[0].confidence = 0.1F;
        matcher::match_open_items(entries, matches, items);
        EXPECT_EQ(matches[0].account_id, c.account) << c.what;
        EXPECT_EQ(matches[0].confidence, c.confidence) << c.what;
    }
}

// An empty default account (the chart does not hold the setting's account) proposes none: the line
// keeps no account and no confidence rather than one its booking would refuse.
TEST(MatcherTest, AnEmptyDefaultAccountProposesNone) {
    // One entry for each direction, with only the debit default empty: the credit entry must still
    // get its own default, so the two are judged separately.
    const std::vector<BankEntry> entries{entry(CreditDebit::Debit, "1.00"), entry(CreditDebit::Credit, "1.00")};
    std::vector<EntryMatch> matches(entries.size());
    matcher::match_entries(entries, matches, {}, {}, {}, "", "8000");
    // The account must be unset, not set to an empty string, so that callers can test for "no
    // proposal" on the optional itself.
    EXPECT_FALSE(matches[0].account_id);
    // The 0.1 comes with a default account that is really proposed; without one the confidence
    // stays at its initial 0.
    EXPECT_EQ(matches[0].confidence, 0.0F);
    EXPECT_EQ(matches[1].account_id, "8000");
    EXPECT_EQ(matches[1].confidence, 0.1F);
}

}  // namespace
