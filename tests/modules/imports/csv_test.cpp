// The CSV reading that every import shares: the dialect, blank records, the header lookup and
// the value rules of VAT rates and currencies.

#include <gtest/gtest.h>

#include "modules/imports/csv.hpp"

namespace routes::imports {
namespace {

using Records = std::vector<CsvRecord>;

// Feeds literal text to the CSV helpers and compares the results exactly. Parsing keeps a blank
// line as a record with one empty field; a separate pass then removes such records from the vector
// in place. The header lookup gives an optional index that the cell readers take directly, so a
// missing column and a short row both read as empty text. The value rules differ on unreadable
// text: a rate gives no value, while currency decimals fall back to 2.
TEST(ParseCsv, DialectCases) {
    struct Case {
        const char* name;
        std::string_view text;
        Records expected;
    };
    // A hex escape takes in every hex digit after it, so text following a byte-order mark must not
    // start with 0-9 or a-f unless the literal is split.
    const Case cases[] = {
        {"empty text gives no record", "", {}},
        {"a final line feed adds no record", "a;b\n", {{"a", "b"}}},
        {"CR LF and LF read alike", "a;b\r\nc\r\n", {{"a", "b"}, {"c"}}},
        {"CR outside quotes is dropped anywhere", "a\rb;c", {{"ab", "c"}}},
        {"a blank line is one empty field", "a\n\nb", {{"a"}, {""}, {"b"}}},
        {"trailing separator gives an empty last field", "a;", {{"a", ""}}},
        {"quoted separator and line break", "\"x;y\nz\";w", {{"x;y\nz", "w"}}},
        {"doubled quote inside quotes is one quote", "\"a\"\"b\"", {{"a\"b"}}},
        {"text after the closing quote joins the field", "\"ab\"c;d", {{"abc", "d"}}},
        {"quote inside an unquoted field is kept", "a\"b;c", {{"a\"b", "c"}}},
        {"an unclosed quote keeps what was read", "\"abc;d", {{"abc;d"}}},
        {"a quote at the very end closes", "\"ab\"", {{"ab"}}},
        {"fields are not trimmed", " a ; b ", {{" a ", " b "}}},
        {"byte-order marks before the header are removed", "\xEF\xBB\xBF\xEF\xBB\xBFid;naam", {{"id", "naam"}}},
        {"a mark before a quoted header is skipped like any other", "\xEF\xBB\xBF\"id\";naam", {{"id", "naam"}}},
        {"a lone mark leaves nothing", "\xEF\xBB\xBF", {}},
        {"a mark after the start is text", "id;\xEF\xBB\xBFnaam", {{"id", "\xEF\xBB\xBFnaam"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_csv(c.text), c.expected);
    }
}

TEST(ParseCsv, BlankRecordsGoButSeveralEmptyFieldsStay) {
    // Six records go in and three stay. The last one holds only U+2003, an em space, so blank
    // covers more than ASCII whitespace; ";" has two fields and is kept.
    Records records = parse_csv("h\n\n  \t\n;\nx\n\xE2\x80\x83\n");
    drop_blank_records(records);
    EXPECT_EQ(records, (Records{{"h"}, {"", ""}, {"x"}}));
}

TEST(FindColumn, AsciiCaseIgnoredNothingTrimmedFirstWins) {
    // " naam" at index 1 fails on its leading space, so "Naam" at 2 wins over the exact match at
    // 3.
    const CsvRecord header{"ID", " naam", "Naam", "naam", "\xC3\x89xtra"};
    EXPECT_EQ(find_column(header, "id"), 0u);
    EXPECT_EQ(find_column(header, "naam"), 2u);
    EXPECT_EQ(find_column(header, "email"), std::nullopt);
    EXPECT_EQ(find_column(header, "\xC3\xA9xtra"), std::nullopt);  // only ASCII letters fold
    const CsvRecord short_row{"a"};
    EXPECT_EQ(cell(short_row, 3), "");
    EXPECT_EQ(cell(short_row, std::nullopt), "");
    EXPECT_EQ(trimmed_cell(CsvRecord{" x\t"}, 0), "x");
}

TEST(VatRate, PercentagesFromZeroToHundred) {
    // Accepted text keeps its trailing zeros ("21.00"); only outer spaces, a plus sign and the
    // decimal comma change.
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"21", "21"},   {" 9 ", "9"},   {"9,5", "9.5"}, {"21.00", "21.00"}, {"0", "0"},
        {"100", "100"}, {"100.01", {}}, {"-1", {}},     {"21%", {}},        {"", {}},
        {"abc", {}},    {"1e2", {}},    {"1.2.3", {}},  {"+6", "6"},        {"2 1", {}},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(normalised_vat_rate(text), expected);
    }
}

TEST(CurrencyRules, DecimalsAndActive) {
    // -1 comes back as it is, so callers can't assume a non-negative result. The twenty-digit
    // number exceeds 64 bits and gives the default.
    const std::pair<std::string_view, std::int64_t> decimals[] = {
        {"", 2},
        {"3", 3},
        {" +3 ", 3},
        {"-1", -1},
        {"2.5", 2},
        {"x", 2},
        {"+", 2},
        {"-", 2},
        {"+-1", 2},
        {"1 2", 2},
        {"99999999999999999999", 2},
        {"0", 0},
    };
    for (const auto& [text, expected] : decimals) {
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(currency_decimals(text), expected);
    }
    // Empty text counts as active, so a file without this column yields active currencies.
    for (std::string_view yes : {"", " ", "1", "ja", "JA", "Yes", "TRUE"}) EXPECT_TRUE(currency_active(yes)) << yes;
    for (std::string_view no : {"nee", "0", "no", "false", "y", "2"}) EXPECT_FALSE(currency_active(no)) << no;
}

}  // namespace
}  // namespace routes::imports
