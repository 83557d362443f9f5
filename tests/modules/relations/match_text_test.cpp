/*
 * Checks two text helpers by exact comparison: one rewrites a text character by character for
 * matching, the other turns a range of month numbers into Dutch three-letter abbreviations. The
 * first test walks a table of UTF-8 inputs, the second passes ranges inside and beyond 1 to 12.
 */
#include "modules/relations/public/match_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using match_text::month_abbreviations;
using match_text::normalize_match_text;

TEST(NormalizeMatchText, OneCharacterForEachCharacter) {
    struct Case {
        const char* what;
        std::string text;
        std::string expected;
    };
    // An expected text has as many characters as its input, though not always as many bytes: the
    // six bytes of the emoji case become three, since the four-byte character turns into one
    // blank.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"ASCII letters lowered, digits kept, punctuation a blank each", "Albert Heijn B.V. 1234!",
         "albert heijn b v  1234 "},
        {"nothing trimmed or merged", "  --Jumbo--  ", "    jumbo    "},
        {"tab, line break and controls", "a\tb\nc\x01", "a b c "},
        {"accented capitals stay capital; other letters stay",
         "\xc3\x89"
         "cole \xc3\xab\xc3\x9f",
         "\xc3\x89"
         "cole \xc3\xab\xc3\x9f"},
        {"a combining accent is a blank, the precomposed letter stays", "e\xcc\x81 \xc3\xa9", "e  \xc3\xa9"},
        {"numbers beyond ASCII stay: superscript two, one half, Roman one", "\xc2\xb2\xc2\xbd\xe2\x85\xa0",
         "\xc2\xb2\xc2\xbd\xe2\x85\xa0"},
        {"euro, degree, times and no-break space are blanks", "\xe2\x82\xac\xc2\xb0\xc3\x97\xc2\xa0", "    "},
        {"U+0080 to U+00A9 are blanks; U+00AA stays", "\xc2\x80\xc2\xa9\xc2\xaa", "  \xc2\xaa"},
        {"Greek, Cyrillic and CJK stay, upper case included", "\xce\xa9\xd0\x96\xe4\xb8\xad",
         "\xce\xa9\xd0\x96\xe4\xb8\xad"},
        {"an emoji is one blank", "a\xf0\x9f\x98\x80z", "a z"},
        {"a broken sequence is one blank", "a\xe2\x82z\xff", "a z "},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_match_text(c.text), c.expected) << c.what;
}

TEST(MonthAbbreviations, RangesAndNumbersOutsideTheYear) {
    using List = std::vector<std::string>;
    EXPECT_EQ(month_abbreviations(1, 12),
              (List{"jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"}));
    EXPECT_EQ(month_abbreviations(3, 3), List{"mrt"});
    EXPECT_EQ(month_abbreviations(0, 0), List{"??"});
    EXPECT_EQ(month_abbreviations(13, 13), List{"??"});
    // A month outside the year keeps its place in the list, so four numbers give four entries.
    EXPECT_EQ(month_abbreviations(11, 14), (List{"nov", "dec", "??", "??"}));
    // A start after the end is an empty range, not an error.
    EXPECT_TRUE(month_abbreviations(5, 4).empty());
    // The largest 32-bit value at both ends: a 32-bit counter stepped once more would wrap to 0
    // and still be within the range.
    EXPECT_EQ(month_abbreviations(4294967295U, 4294967295U), List{"??"});
}

}  // namespace
