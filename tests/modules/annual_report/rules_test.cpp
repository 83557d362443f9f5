// The pure lookups behind the annual report's account placement: the exclusion test, the RGS
// prefix table (longest prefix, case-sensitive), the description keywords (first rule in table
// order) and the first digit; and the id an imported fixed asset gets when its own is taken.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "modules/annual_report/config_import.hpp"
#include "modules/annual_report/proposals.hpp"
#include "modules/annual_report/rules.hpp"

namespace {

using routes::annual_report::rules::ExclusionRule;
using routes::annual_report::rules::is_excluded_account;

// Feeds fixed inputs to the annual report's placement lookups and compares each answer with a
// literal expectation. Most tests hold a table of cases and run it through one loop, whose failure
// message streams text from the row, so a failing row can be told from its neighbours. Answers
// that come back as views or optionals are copied into owning strings first, which lets one
// comparison cover both a hit and a miss. The final test checks properties of a derived id instead
// of a literal value. The tests share no state and can run in any order.
struct ExclusionCase {
    const char* what;
    std::vector<ExclusionRule> rules;
    std::string account_id;
    std::string description;
    bool profit_and_loss;
    bool excluded;
};

// A rule's three strings are its match type, its pattern and its target scope, in that order. The
// pattern alone is not enough: prefix "1" with scope "balance_all" matches account 1000 both
// times, yet excludes it only when profit_and_loss is false. An unknown match type or scope makes
// the rule match nothing instead of everything.
TEST(ExclusionRules, ScopeAndPatternMustBothHold) {
    const std::vector<ExclusionCase> cases = {
        {"keyword in any case, profit and loss",
         {{"keyword", "resultaat huidig", "pl_all"}},
         "9999",
         "RESULTAAT Huidig boekjaar",
         true,
         true},
        {"the same keyword on a balance account",
         {{"keyword", "resultaat huidig", "pl_all"}},
         "9999",
         "Resultaat huidig boekjaar",
         false,
         false},
        {"a keyword written in capitals",
         {{"keyword", "TUSSENREKENING", "all"}},
         "1990",
         "Tussenrekening bank",
         false,
         true},
        {"a keyword with a capital beyond ASCII", {{"keyword", "ÉÉN", "all"}}, "1", "één rekening", false, true},
        {"a prefix on the id", {{"prefix", "999", "all"}}, "99900", "", true, true},
        {"a prefix in the middle does not count", {{"prefix", "999", "all"}}, "09990", "", true, false},
        {"a prefix is compared case-sensitively", {{"prefix", "x", "all"}}, "X100", "", true, false},
        {"a prefix never looks at the description", {{"prefix", "999", "all"}}, "100", "999", true, false},
        {"a match type with a capital is inert", {{"Prefix", "999", "all"}}, "99900", "", true, false},
        {"a target scope outside the list is inert", {{"prefix", "999", "everything"}}, "99900", "", true, false},
        {"balance_all leaves profit and loss alone", {{"prefix", "1", "balance_all"}}, "1000", "", true, false},
        {"balance_all takes a balance account", {{"prefix", "1", "balance_all"}}, "1000", "", false, true},
        {"an empty keyword takes every account in scope", {{"keyword", "", "pl_all"}}, "8000", "Omzet", true, true},
        {"no rules exclude nothing", {}, "99900", "resultaat huidig", true, false},
        {"any one of several rules suffices",
         {{"prefix", "7", "all"}, {"keyword", "kruispost", "balance_all"}},
         "1200",
         "Kruisposten",
         false,
         true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_excluded_account(c.rules, c.account_id, c.description, c.profit_and_loss), c.excluded) << c.what;
    }
}

// The whole prefix must be present: "WOmzNet01" gets a label while the shorter "WOmz" gets none.
// The code is taken as given, so a leading space or lower-case letters also lead to no label.
TEST(RgsPrefixes, LongestPrefixWinsAndCaseCounts) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"WOmzNet01", "Netto-omzet"},  {"WAkpAko12", "Algemene kosten"},
        {"WAko03", "Algemene kosten"}, {"BLimKas", "Liquide middelen"},
        {"BVrdGre", "Voorraden"},      {"WFlsRla01", "Financiele lasten"},
        {"womznet01", std::nullopt},   {" WOmzNet01", std::nullopt},
        {"WOmz", std::nullopt},        {"", std::nullopt},
    };
    for (const auto& [code, label] : cases) {
        const auto found = annual_report::rgs_section_label(code);
        // Both sides become an optional string, so an unexpected label and a missing one fail in
        // the same comparison.
        EXPECT_EQ(found ? std::optional<std::string>(std::string(*found)) : std::nullopt, label) << code;
    }
}

// Table order settles descriptions that hold several keywords. "autoverzekering" contains both
// "auto" and "verzekering"; the last word alone leads to "Algemene kosten", as "opstalverzekering"
// shows, so the "auto" rule has to stand earlier for "Vervoerskosten" to come out. Moving rules in
// the table can therefore change where accounts land.
TEST(Keywords, FirstRuleInTableOrderAndItsFirstKeyword) {
    struct Case {
        std::string description;  // lower-cased already, as the callers pass it
        std::optional<std::string> label;
        std::string keyword;
    };
    const std::vector<Case> cases = {
        {"autoverzekering", "Vervoerskosten", "auto"},
        {"rente ontvangen bank", "Financiele baten", "rente ontvangen"},
        {"bankrente en bankkosten", "Financiele lasten", "bankkosten"},
        {"huur bedrijfspand", "Huisvestingskosten", "huur"},
        {"gasfles", "Huisvestingskosten", "gas"},
        {"software", std::nullopt, ""},
        {"afschrijving inventaris", "Afschrijvingen", "afschrijving"},
        {"opstalverzekering", "Algemene kosten", "verzekering"},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto found = annual_report::keyword_section(c.description);
        // This has to be fatal, because the lines below dereference both optionals. Once it
        // passes, an empty result means the expected label is empty too, and the row is done.
        ASSERT_EQ(found.has_value(), c.label.has_value()) << c.description;
        if (!found) continue;
        EXPECT_EQ(found->section_label, *c.label) << c.description;
        EXPECT_EQ(found->keyword, c.keyword) << c.description;
    }
}

// Just the first character counts, so "9" is as good as a full account number, and different
// digits may share a label, as 4 and 6 do.
TEST(FirstDigit, OnlyAsciiDigitsHaveALabel) {
    EXPECT_EQ(annual_report::first_digit_section_label("0100"), "Materiele vaste activa");
    EXPECT_EQ(annual_report::first_digit_section_label("4100"), "Overige bedrijfskosten");
    EXPECT_EQ(annual_report::first_digit_section_label("6100"), "Overige bedrijfskosten");
    EXPECT_EQ(annual_report::first_digit_section_label("8000"), "Netto-omzet");
    EXPECT_EQ(annual_report::first_digit_section_label("9"), "Eigen vermogen");
    EXPECT_FALSE(annual_report::first_digit_section_label("A100"));
    EXPECT_FALSE(annual_report::first_digit_section_label(""));
    // The two bytes form one digit character in UTF-8, but neither lies between '0' and '9'. Where
    // char is signed both are negative, so a lookup that used them as an index without a range
    // check would read outside its table.
    EXPECT_FALSE(annual_report::first_digit_section_label("\xD9\xA1"));  // an Arabic-Indic one
}

TEST(Categories, ACategoryNarrowedByTheDescriptionGivesItsLabelsInOrder) {
    struct Case {
        std::string category;
        std::string description;  // lower-cased already, as the callers pass it
        std::vector<std::string> labels;
    };
    // Categories match regardless of case and surrounding spaces, as " BTW " and "btw" show, and
    // the description then picks among their labels. "btw af te dragen / te vorderen" holds both
    // directions and ends with the debts, so the payable wording takes precedence over "te
    // vorderen". An unknown or empty category gives an empty list, not an error.
    const std::vector<Case> cases = {
        {"Vorderingen", "debiteuren", {"Handelsdebiteuren"}},
        {"Vorderingen", "vooruitbetaalde kosten", {"Overlopende activa"}},
        {" BTW ", "btw voorbelasting hoog", {"Te vorderen Omzetbelasting"}},
        {"btw", "btw af te dragen / te vorderen", {"Belastingen en premies sociale verzekeringen"}},
        {"Schulden kort", "af te dragen loonheffing", {"Belastingen en premies sociale verzekeringen"}},
        {"Schulden kort", "waarborgsommen huurders", {"Overige schulden en overlopende passiva"}},
        {"Omzet", "huur woningen (btw-vrijgesteld)", {"Netto-omzet"}},
        {"KOSTEN \xE2\x80\x94 ALGEMEEN", "accountantskosten", {"Administratie- en advieskosten"}},
        {"Kosten \xE2\x80\x94 Personeel",
         "lonen en salarissen",
         {"Personeelskosten", "Lonen en salarissen", "Algemene kosten"}},
        {"Kosten - Huisvesting", "huur", {}},  // a plain hyphen is another category
        {"", "kas", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        for (std::string_view label : annual_report::category_section_labels(c.category, c.description)) {
            found.emplace_back(label);
        }
        // Comparing vectors checks length and order as well as content, so a change in the order
        // of the three personnel labels fails here.
        EXPECT_EQ(found, c.labels) << c.category << " / " << c.description;
    }
}

TEST(ImportedAssetIds, StablePerCompanyAndDistinctAcrossCompanies) {
    // The id depends on the company and the asset id alone: asking again gives the same value, and
    // changing either input gives another.
    const std::string first = annual_report::asset_id_for_company("beta", "fa-1");
    EXPECT_EQ(first, annual_report::asset_id_for_company("beta", "fa-1"));
    EXPECT_NE(first, annual_report::asset_id_for_company("gamma", "fa-1"));
    EXPECT_NE(first, annual_report::asset_id_for_company("beta", "fa-2"));
    // The separator keeps ("ab", "c") and ("a", "bc") apart.
    EXPECT_NE(annual_report::asset_id_for_company("ab", "c"), annual_report::asset_id_for_company("a", "bc"));
    // Fatal because the checks below index into the string. The layout is that of a UUID in text
    // form: 36 characters with hyphens at 8, 13, 18 and 23.
    ASSERT_EQ(first.size(), 36U);
    for (std::size_t i : {8U, 13U, 18U, 23U}) EXPECT_EQ(first[i], '-');
    // Position 14 holds the UUID version, and 8 is the version set aside for custom schemes.
    // Position 19 carries the variant, whose top bits 10 leave only 8, 9, a or b.
    EXPECT_EQ(first[14], '8');
    EXPECT_NE(std::string("89ab").find(first[19]), std::string::npos);
    // Upper-case hex digits fail here, so the id has one spelling and can be compared as plain
    // text.
    for (char c : first) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << first;
}

}  // namespace
