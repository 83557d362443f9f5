// Supplier normalisation and the Jaro-Winkler relation matching around its 0.75 threshold.

#include <gtest/gtest.h>

#include <vector>

#include "modules/ocr/matching.hpp"
#include "modules/ocr/supplier.hpp"

namespace {

using ocr::RelationName;

// ASCII letters are lower-cased, digits and non-ASCII bytes stay, and a run of other characters
// becomes one space, with none left at the ends. In "B.V." the first point becomes the space of "b
// v" and the last falls away.
TEST(SupplierNormalisation, Table) {
    // The literals are split after \x89 because a hex escape swallows the hex digits that follow,
    // and the C of "COLE" is one.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"Bakkerij De Vries B.V.", "bakkerij de vries b v"},
        {"  Kiosk   Centraal  ", "kiosk centraal"},
        {"\xC3\x89"
         "COLE Caf\xC3\xA9",
         "\xC3\x89"
         "cole caf\xC3\xA9"},  // only ASCII letters change case
        {"A&B-12", "a b 12"},
        {"!!! ...", ""},
        {"", ""},
        {"Tab\tand\nline", "tab and line"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(routes::ocr::normalize_supplier(input), expected) << input;
}

TEST(RelationMatching, CompactFormsAndSimilarity) {
    EXPECT_EQ(ocr::compact_text("De Vries B.V."), "devriesbv");
    EXPECT_EQ(ocr::compact_text("\xC3\x89"
                                "cole-12"),
              "\xC3\xA9"
              "cole12");  // full lower-casing
    EXPECT_DOUBLE_EQ(ocr::jaro_winkler("", ""), 1.0);
    EXPECT_DOUBLE_EQ(ocr::jaro_winkler("abc", ""), 0.0);
    // Five letters match (a, e, r, i, j) in two words of eight without a shared prefix: (5/8 + 5/8
    // + 1) / 3 = 0.75.
    EXPECT_DOUBLE_EQ(ocr::jaro_winkler("bakkerij", "slagerij"), 0.75);
    EXPECT_DOUBLE_EQ(ocr::jaro_winkler("martha", "marhta"), 0.9611111111111111);
    EXPECT_DOUBLE_EQ(ocr::relation_name_score("bakkerijdevriesbv", "Bakkerij de Vries"), 0.9764705882352941);
    // This is the score of the single word "vries": r, i and e match with one transposition, (3/17
    // + 3/5 + 2/3) / 3. The whole compact name scores lower, about 0.45.
    EXPECT_DOUBLE_EQ(ocr::relation_name_score("bakkerijdevriesbv", "De Vries Bouw"), 0.48104575163398694);
    EXPECT_DOUBLE_EQ(ocr::relation_name_score("x", "..."), 0.0);
}

TEST(RelationMatching, ByName) {
    // The weaker candidate stands first, so r2 can win by its score but not by its position.
    const std::vector<RelationName> relations = {{"r1", "De Vries Bouw"}, {"r2", "Bakkerij de Vries"}};
    const auto match = ocr::match_relation_by_name("Bakkerij De Vries B.V.", relations);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->relation_id, "r2");
    EXPECT_EQ(match->relation_name, "Bakkerij de Vries");
    EXPECT_DOUBLE_EQ(match->score, 0.9764705882352941);

    EXPECT_FALSE(
        ocr::match_relation_by_name("Bakkerij De Vries B.V.", std::vector<RelationName>{{"r1", "De Vries Bouw"}}));
    EXPECT_FALSE(ocr::match_relation_by_name("...", relations));
    EXPECT_FALSE(ocr::match_relation_by_name("Bakkerij", std::vector<RelationName>{}));
    // Equal scores: the earlier relation.
    const auto tie = ocr::match_relation_by_name("Jansen", std::vector<RelationName>{{"b", "Jansen"}, {"a", "JANSEN"}});
    ASSERT_TRUE(tie);
    EXPECT_EQ(tie->relation_id, "b");
    // Exactly at the threshold matches.
    const auto edge = ocr::match_relation_by_name("bakkerij", std::vector<RelationName>{{"s", "Slagerij"}});
    // ASSERT stops the test here, because reading the score of an empty optional would be
    // undefined behaviour.
    ASSERT_TRUE(edge);
    EXPECT_DOUBLE_EQ(edge->score, 0.75);
}

TEST(RelationMatching, ByTextWords) {
    const std::string text = "BAKKERIJ DE VRIES\r\nDorpsstraat 1\nTotaal 4,50\n";
    const std::vector<RelationName> three = {
        {"r1", "Bakkerij Jansen"}, {"r2", "Bakkerij de Vries"}, {"r3", "De Vries Bouw"}};
    // The best word decides: "bakkerij" alone lifts r1 to 1.0, although "Jansen" is nowhere in the
    // text.
    const auto first = ocr::match_relation_by_text(text, three);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->relation_id, "r1");  // all three score 1: the first
    EXPECT_DOUBLE_EQ(first->score, 1.0);

    const auto edge = ocr::match_relation_by_text(text, std::vector<RelationName>{{"s", "Slagerij Smit"}});
    ASSERT_TRUE(edge);
    EXPECT_DOUBLE_EQ(edge->score, 0.75);

    // Below the threshold: 'slager' against 'bakkerij' and the other words.
    EXPECT_FALSE(ocr::match_relation_by_text(text, std::vector<RelationName>{{"s", "Slager"}}));
    // No name words: never the match, even alone.
    EXPECT_FALSE(ocr::match_relation_by_text(text, std::vector<RelationName>{{"b", "BV"}, {"n", "12"}}));
    // Only numbers in the text: no words at all.
    EXPECT_FALSE(ocr::match_relation_by_text("12,50\n2024-01-01", three));
    EXPECT_FALSE(ocr::match_relation_by_text(text, std::vector<RelationName>{}));
}

TEST(RelationMatching, OnlyTheFirstTwentyLinesOfTextCount) {
    std::string text;
    for (int i = 0; i < 20; ++i) text += "\n";
    text += "Groenteboer Jansen\n";
    const std::vector<RelationName> relations = {{"g", "Groenteboer Jansen"}};
    EXPECT_FALSE(ocr::match_relation_by_text(text, relations));
    EXPECT_TRUE(ocr::match_relation_by_text(text.substr(1), relations));
}

}  // namespace
