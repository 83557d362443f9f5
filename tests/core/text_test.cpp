#include "core/text.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/debug_text.hpp"
#include "core/utf8.hpp"

namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
    struct Case {
        std::string in, both, start, end;
    };
    const Case cases[] = {
        {"", "", "", ""},
        {"abc", "abc", "abc", "abc"},
        {"  a b  ", "a b", "a b  ", "  a b"},
        {"\t\n\v\f\r x \r\n", "x", "x \r\n", "\t\n\v\f\r x"},
        {"\u00a0x\u00a0", "x", "x\u00a0", "\u00a0x"},
        {"\u3000\u2003\u202f\u205f\u1680\u0085x\u2028\u2029\u200a", "x", "x\u2028\u2029\u200a",
         "\u3000\u2003\u202f\u205f\u1680\u0085x"},
        {"   ", "", "", ""},
        {"\u00a0", "", "", ""},
        // Not White_Space: zero-width space, BOM, and U+180E (removed from the set in Unicode 6.3).
        {"\u200bx\ufeff", "\u200bx\ufeff", "\u200bx\ufeff", "\u200bx\ufeff"},
        {"\u180ex", "\u180ex", "\u180ex", "\u180ex"},
        // Characters whose UTF-8 ends in a white-space-like byte must not be cut.
        {" \u00c0 ", "\u00c0", "\u00c0 ", " \u00c0"},
        {" \xa0", "\xa0", "\xa0", " \xa0"},
        {"\xc2 ", "\xc2", "\xc2 ", "\xc2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::trim(c.in), c.both) << c.in;
        EXPECT_EQ(core::trim_start(c.in), c.start) << c.in;
        EXPECT_EQ(core::trim_end(c.in), c.end) << c.in;
    }
}

TEST(Text, ToLowerIsFullUnicodeLowerCasing) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"ABC xyz 123", "abc xyz 123"},
        {"\u00c0\u00c9\u00ce", "\u00e0\u00e9\u00ee"},              // ÀÉÎ -> àéî
        {"\u0130", "i\u0307"},                                     // İ -> i + combining dot above
        {"STRASSE \u1e9e", "strasse \u00df"},                      // ẞ -> ß
        {"\u039f\u0394\u039f\u03a3", "\u03bf\u03b4\u03bf\u03c2"},  // ΟΔΟΣ -> οδος (final sigma)
        {"\u0410\u0411\u0412", "\u0430\u0431\u0432"},              // Cyrillic
        {"INV-2024/\u00d8", "inv-2024/\u00f8"},
        {"\U0001D400", "\U0001D400"},  // mathematical bold A has no lower case
    };
    for (const auto& c : cases) EXPECT_EQ(core::to_lower(c.in), c.out) << c.in;
}

TEST(Text, CaseFoldMakesTextsAlikeWhateverTheirCase) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"B\u00c4CKEREI M\u00dcLLER", "b\u00e4ckerei m\u00fcller"},  // BÄCKEREI MÜLLER
        {"B\u00e4ckerei M\u00fcller", "b\u00e4ckerei m\u00fcller"},
        {"Stra\u00dfe", "strasse"},  // ß folds to ss
        {"STRASSE", "strasse"},
        {"\u039f\u0394\u039f\u03a3 \u03bf\u03b4\u03bf\u03c2",
         "\u03bf\u03b4\u03bf\u03c3 \u03bf\u03b4\u03bf\u03c3"},  // both sigmas alike
        {"INV-2024/\u00d8", "inv-2024/\u00f8"},
    };
    for (const auto& c : cases) EXPECT_EQ(core::case_fold(c.in), c.out) << c.in;
    EXPECT_EQ(core::case_fold("AB\xff"), "ab\xff") << "invalid UTF-8 is lowered in ASCII only";
}

// Names as banks print them: without accents, in capitals, with blanks doubled or at the ends.
TEST(Text, FoldPrintedNameMakesABanksPrintingOfANameAlike) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"", ""},
        {"Caf\u00e9 De Zwaan BV", "cafe de zwaan bv"},
        {"CAFE DE ZWAAN BV", "cafe de zwaan bv"},
        {"Cafe\u0301 de Zwaan", "cafe de zwaan"},  // the accent as a combining mark
        {"  Br\u00fbl\u00e9e\t &  Co\u00a0 ", "brulee & co"},
        {"\u00c5NGSTR\u00d6M \u0141\u00f3d\u017a", "angstrom \u0142odz"},  // Ł has no decomposition: kept
        {"Stra\u00dfe", "strasse"},
        {"   ", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(core::fold_printed_name(c.in), c.out) << c.in;
    EXPECT_EQ(core::fold_printed_name(" AB\xff  C "), "ab\xff c") << "invalid UTF-8 is lowered in ASCII only";
}

TEST(Text, ToLowerKeepsInvalidBytes) {
    const std::string in =
        "AB\xff"
        "C";
    const std::string out = core::to_lower(in);
    EXPECT_EQ(out.substr(0, 2), "ab");
    EXPECT_EQ(out.back(), 'c');
}

TEST(Text, AsciiCaseChangesTouchOnlyAscii) {
    EXPECT_EQ(core::ascii_lower("ABC\u00c0z"), "abc\u00c0z");
    EXPECT_EQ(core::ascii_upper("abc\u00e0Z"), "ABC\u00e0Z");
    EXPECT_EQ(core::ascii_lower("Duplicate Column NAME"), "duplicate column name");
}

TEST(Text, CharCountAndFirstChars) {
    struct Case {
        std::string in;
        std::size_t count;
        std::size_t n;
        std::string first;
    };
    const Case cases[] = {
        {"", 0, 3, ""},
        {"abcdef", 6, 3, "abc"},
        {"\u00e0\u00e9\u00ee", 3, 2, "\u00e0\u00e9"},
        {"a\U0001F600b", 3, 2, "a\U0001F600"},
        {"\u20ac\u20ac", 2, 5, "\u20ac\u20ac"},
        {"ab", 2, 0, ""},
        {"a\xff"
         "b",
         3, 2, "a\xff"},
        {"\xe2\x82", 2, 1, "\xe2"},  // truncated sequence: each byte counts
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::char_count(c.in), c.count) << c.in;
        EXPECT_EQ(core::first_chars(c.in, c.n), c.first) << c.in;
    }
}

TEST(Text, Utf8Validity) {
    struct Case {
        std::string in;
        bool valid;
    };
    const Case cases[] = {
        {"", true},
        {"plain", true},
        {"\u00e0\u20ac\U0001F600", true},
        {"\U0010FFFF", true},
        {"\xc0\xaf", false},          // overlong '/'
        {"\xe0\x80\xaf", false},      // overlong
        {"\xed\xa0\x80", false},      // surrogate
        {"\xf4\x90\x80\x80", false},  // above U+10FFFF
        {"\x80", false},              // lone continuation
        {"\xe2\x82", false},          // truncated
        {"\xff", false},
        {std::string("a\0b", 3), true},
        // Longer texts, whose ASCII runs are passed a word at a time: a fault before, on and
        // after a word's edge, and a character that straddles one.
        {"0123456789abcdefghij", true},
        {"\xff"
         "123456789abcdef",
         false},
        {"01234567\xff"
         "9abcdef",
         false},
        {"0123456789abcdef\xff", false},
        {"1234567\u00e0"
         "89abcdefgh",
         true},
        {"1234567\xe2\x82"
         "89abcdefgh",
         false},
        {"0123456789abcdef\xe2\x82", false},
        {"01234567\U0001F600"
         "01234567\u20ac",
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(core::is_valid_utf8(c.in), c.valid) << testing::PrintToString(c.in);
}

TEST(Text, EscapeControlPreventsForgedLogLines) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a\nb", "a\\nb"},
        {"a\r\nb", "a\\r\\nb"},
        {"tab\there", "tab\\there"},
        {std::string("nul\0x", 5), "nul\\u{0}x"},
        {"esc\x1b[31m", "esc\\u{1b}[31m"},
        {"del\x7f", "del\\u{7f}"},
        {"nel\u0085", "nel\\u{85}"},
        {"ls\u2028ps\u2029", "ls\\u{2028}ps\\u{2029}"},
        {"rlo\u202e", "rlo\\u{202e}"},
        {"bad\xff", "bad\\x{ff}"},
        {"\u00e0\u20ac \\n", "\u00e0\u20ac \\n"},
    };
    for (const auto& c : cases) {
        const std::string escaped = core::escape_control(c.in);
        EXPECT_EQ(escaped, c.out) << testing::PrintToString(c.in);
        EXPECT_EQ(escaped.find('\n'), std::string::npos);
        EXPECT_EQ(escaped.find('\r'), std::string::npos);
        EXPECT_TRUE(core::is_valid_utf8(escaped));
    }
}

TEST(Text, ReadUtf8RefusesEveryIllFormedSequence) {
    struct Case {
        std::string in;
        bool valid;
        std::size_t length;
        char32_t code_point;  // when valid
        bool truncated;
    };
    const Case cases[] = {
        {"A", true, 1, U'A', false},
        {std::string("\0", 1), true, 1, 0, false},
        {"\x7f", true, 1, 0x7F, false},
        {"\xc2\x80", true, 2, 0x80, false},
        {"\xdf\xbf", true, 2, 0x7FF, false},
        {"\xe0\xa0\x80", true, 3, 0x800, false},
        {"\xed\x9f\xbf", true, 3, 0xD7FF, false},
        {"\xee\x80\x80", true, 3, 0xE000, false},
        {"\xef\xbf\xbd", true, 3, 0xFFFD, false},
        {"\xef\xbf\xbf", true, 3, 0xFFFF, false},
        {"\xf0\x90\x80\x80", true, 4, 0x10000, false},
        {"\xf4\x8f\xbf\xbf", true, 4, 0x10FFFF, false},
        {"\xc3\xa9x", true, 2, 0xE9, false},  // only the first sequence is read
        // Overlong forms: C0 and C1 lead nothing; E0 and F0 need a second byte high enough.
        {"\xc0\xaf", false, 1, 0, false},
        {"\xc1\xbf", false, 1, 0, false},
        {"\xe0\x80\xaf", false, 1, 0, false},
        {"\xe0\x9f\xbf", false, 1, 0, false},
        {"\xf0\x80\x80\xaf", false, 1, 0, false},
        {"\xf0\x8f\xbf\xbf", false, 1, 0, false},
        // Surrogates, high and low.
        {"\xed\xa0\x80", false, 1, 0, false},
        {"\xed\xbf\xbf", false, 1, 0, false},
        // Above U+10FFFF: past F4 8F, and the leads F5 to FF.
        {"\xf4\x90\x80\x80", false, 1, 0, false},
        {"\xf5\x80\x80\x80", false, 1, 0, false},
        {"\xf7\xbf\xbf\xbf", false, 1, 0, false},
        {"\xf8\x88\x80\x80\x80", false, 1, 0, false},
        {"\xff", false, 1, 0, false},
        // Stray continuation bytes.
        {"\x80", false, 1, 0, false},
        {"\xbf\xbf", false, 1, 0, false},
        // A valid start broken off by another byte: the start is one bad sequence.
        {"\xc3(", false, 1, 0, false},
        {"\xe2\x82(", false, 2, 0, false},
        {"\xf0\x9f\x98(", false, 3, 0, false},
        {"\xf0\x9f\xc3\xa9", false, 2, 0, false},
        // Cut short by the end of the text.
        {"\xc3", false, 1, 0, true},
        {"\xe2", false, 1, 0, true},
        {"\xe2\x82", false, 2, 0, true},
        {"\xf0\x9f\x98", false, 3, 0, true},
        {"\xf4\x8f", false, 2, 0, true},
    };
    for (const auto& c : cases) {
        const core::Utf8Sequence read = core::read_utf8(c.in, 0);
        const std::string label = testing::PrintToString(c.in);
        EXPECT_EQ(read.valid, c.valid) << label;
        EXPECT_EQ(read.length, c.length) << label;
        EXPECT_EQ(read.truncated, c.truncated) << label;
        if (c.valid) {
            EXPECT_EQ(read.code_point, c.code_point) << label;
        }
        // The whole-text check agrees with the sequence read alone.
        if (c.length == c.in.size()) {
            EXPECT_EQ(core::is_valid_utf8(c.in), c.valid) << label;
        }
    }
    // A position inside the text reads from there and may be cut by the text's end.
    EXPECT_EQ(core::read_utf8("ab\xe2\x82\xac", 2).code_point, U'\u20ac');
    EXPECT_TRUE(core::read_utf8("ab\xe2\x82", 2).truncated);
}

TEST(Text, AppendUtf8EncodesEachLengthToItsBoundaries) {
    struct Case {
        char32_t code_point;
        std::string bytes;
    };
    const Case cases[] = {
        {0, std::string("\0", 1)},
        {0x41, "A"},
        {0x7F, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7FF, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xD7FF, "\xed\x9f\xbf"},
        {0xE000, "\xee\x80\x80"},
        {0xFFFD, "\xef\xbf\xbd"},
        {0xFFFF, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x1F600, "\xf0\x9f\x98\x80"},
        {0x10FFFF, "\xf4\x8f\xbf\xbf"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        core::append_utf8(out, c.code_point);
        EXPECT_EQ(out, "x" + c.bytes) << std::hex << static_cast<std::uint32_t>(c.code_point);
        // What is written reads back as the same one character.
        const core::Utf8Sequence read = core::read_utf8(out, 1);
        EXPECT_TRUE(read.valid);
        EXPECT_EQ(read.length, c.bytes.size());
        EXPECT_EQ(read.code_point, c.code_point);
    }
}

TEST(Text, DebugQuotedEscapesWhatCouldForgeStructure) {
    struct Case {
        std::string in, unicode_nul, zero_nul;
    };
    const Case cases[] = {
        {"", R"("")", R"("")"},
        {"plain \u00e9\u20ac", "\"plain \u00e9\u20ac\"", "\"plain \u00e9\u20ac\""},
        {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")", R"("say \"hi\" \\ bye")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")", R"("a\nb\rc\td")"},
        {std::string("nul\0x", 5), R"("nul\u{0}x")", R"("nul\0x")"},
        {"esc\x1b del\x7f", R"("esc\u{1b} del\u{7f}")", R"("esc\u{1b} del\u{7f}")"},
        // Bytes above ASCII, valid or not, stay as they are.
        {"\xff\u0085", "\"\xff\u0085\"", "\"\xff\u0085\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(core::debug_quoted(c.in), c.unicode_nul) << testing::PrintToString(c.in);
        EXPECT_EQ(core::debug_quoted(c.in, core::NulEscape::Zero), c.zero_nul) << testing::PrintToString(c.in);
    }
}

TEST(KeyParameter, SeparatorsBecomeBlanks) {
    EXPECT_EQ(core::as_key_parameter("a|b&c||d"), "a b c  d");
    EXPECT_EQ(core::as_key_parameter("plain"), "plain");
}

TEST(KeyText, ValuesAreWrittenSoTheyReadBackWhole) {
    const struct {
        std::string value;
        std::string written;
    } cases[] = {
        {"4000", "4000"},
        {"49&value=PLANTED", "49%26value=PLANTED"},
        {"9&member=items/0/hacked&value=PLANTED&entity=X", "9%26member=items/0/hacked%26value=PLANTED%26entity=X"},
        // What the reader turns back must itself be written, or a typed "%26" would come back "&".
        {"%26", "%2526"},
        {"100%", "100%25"},
        {"a|b=c", "a|b=c"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(core::key_value(c.value), c.written);
        EXPECT_EQ(core::read_key_value(c.written), c.value);
    }
    // A "%" the builder did not write stands as it is: texts made by hand keep their meaning.
    EXPECT_EQ(core::read_key_value("%41%2%"), "%41%2%");
    EXPECT_EQ(core::key_text("error.x", {}), "error.x");
    EXPECT_EQ(core::key_text("error.x", {{"member", "lines/0/account_id"}, {"value", "49&value=PLANTED"}}),
              "error.x|member=lines/0/account_id&value=49%26value=PLANTED");
    const std::vector<std::pair<std::string, std::string>> carried{{"reason", "a&b"}, {"id", "7"}};
    EXPECT_EQ(core::key_text("error.y", carried), "error.y|reason=a%26b&id=7");
}

}  // namespace
