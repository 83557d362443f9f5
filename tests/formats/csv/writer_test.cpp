// The CSV writer: which starts a spreadsheet would run as a formula and how each kind of cell
// defuses them, quoting with doubled quotes, the separator, line breaks, empty cells, text
// beyond ASCII, and rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/csv/writer.hpp"

namespace {

namespace writer = formats::csv;

// One expectation: a cell together with the separator it is written with, because the same content
// may need quotes under one separator and none under another. `expected` is the exact output,
// including an added apostrophe and any enclosing quotes.
struct CellCase {
    writer::Cell cell;
    char separator;
    std::string expected;
};

// EXPECT_EQ does not stop the test, so one run reports every failing row of a table. The brackets
// in the message make leading and trailing blanks in the content visible.
void expect_cells(const std::vector<CellCase>& cases) {
    for (const auto& [cell, separator, expected] : cases) {
        EXPECT_EQ(writer::cell(cell, separator), expected)
            << "cell [" << cell.content << "] kind " << static_cast<int>(cell.kind) << " separator [" << separator
            << "]";
    }
}

// Escaping and quoting are separate decisions: a leading tab gets an apostrophe but no quotes when
// the separator is `;`, while a leading LF gets quotes but no apostrophe. `-21,00` is escaped here
// because it is passed as text; the same content passed as a figure stays bare.
TEST(CsvWriter, TextCellsBeginningLikeAFormulaGetAnApostrophe) {
    expect_cells({
        {writer::text("=1+1"), ';', "'=1+1"},
        {writer::text("+cmd|' /C calc'!A0"), ';', "'+cmd|' /C calc'!A0"},
        {writer::text("-2+3"), ';', "'-2+3"},
        {writer::text("-21,00"), ';', "'-21,00"},
        {writer::text("@SUM(A1)"), ';', "'@SUM(A1)"},
        {writer::text("\tx"), ';', "'\tx"},
        {writer::text("-"), ';', "'-"},
        // Quoted because of the CR; the apostrophe goes inside the quotes.
        {writer::text("\r=1"), ';', "\"'\r=1\""},
        {writer::text("=HYPERLINK(\"http://x\";\"y\")"), ';', "\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\""},
        // Only the first character counts; a leading LF or space does not start a formula.
        {writer::text("a=b"), ';', "a=b"},
        {writer::text(" =1"), ';', " =1"},
        {writer::text("\n=1"), ';', "\"\n=1\""},
        {writer::text("'=1"), ';', "'=1"},
    });
    // The string_view ends before the literal's terminating NUL, so the loop tries just the six
    // characters; looping over the literal itself would also try NUL. A failure prints the
    // character code, since tab and CR would not show.
    for (const char start : std::string_view("=+-@\t\r")) {
        EXPECT_TRUE(writer::starts_like_formula(std::string(1, start) + "1")) << static_cast<int>(start);
    }
    // Empty input has no first character to look at and must give false. In `1=1` the equals sign
    // comes second, so it does not count.
    EXPECT_FALSE(writer::starts_like_formula(""));
    EXPECT_FALSE(writer::starts_like_formula("1=1"));
}

// A lone quote becomes four: one opening, two for the doubled content, one closing. Empty text
// writes nothing, whereas an empty `quoted_text` still writes a pair of quotes.
TEST(CsvWriter, QuotingDoublesQuotesAndFollowsTheSeparator) {
    expect_cells({
        {writer::text(""), ';', ""},
        {writer::text("Bakker"), ';', "Bakker"},
        {writer::text("Bakker; Zn"), ';', "\"Bakker; Zn\""},
        {writer::text("Bakker, Zn"), ';', "Bakker, Zn"},
        {writer::text("Bakker, Zn"), ',', "\"Bakker, Zn\""},
        {writer::text("Bakker; Zn"), ',', "Bakker; Zn"},
        {writer::text("a\tb"), '\t', "\"a\tb\""},
        {writer::text("say \"hi\""), ';', "\"say \"\"hi\"\"\""},
        {writer::text("\""), ';', "\"\"\"\""},
        {writer::text("Regel\ntwee"), ';', "\"Regel\ntwee\""},
        {writer::text("Regel\r\ntwee"), ';', "\"Regel\r\ntwee\""},
        {writer::text("Café Müller € ĳ"), ';', "Café Müller € ĳ"},
        {writer::text("Café;Müller"), ';', "\"Café;Müller\""},
        {writer::text("=Café"), ';', "'=Café"},
        {writer::quoted_text(""), ';', "\"\""},
        {writer::quoted_text("Kas"), ';', "\"Kas\""},
        {writer::quoted_text("a\"b;c"), ';', "\"a\"\"b;c\""},
        {writer::quoted_text("=1+1"), ';', "\"'=1+1\""},
        {writer::quoted_text("Regel\ntwee"), ';', "\"Regel\ntwee\""},
    });
}

// A leading plus stays only if digits follow and the rest is digits, spaces or the punctuation of
// a phone number. A second plus, a letter or a bare `+` brings the apostrophe back, and a leading
// minus is not accepted here.
TEST(CsvWriter, TelephoneNumbersKeepTheirPlusAndNothingElseDoes) {
    expect_cells({
        {writer::telephone("+31 20 123"), ';', "+31 20 123"},
        {writer::telephone("+31 (0)6-1234.5678/9"), ';', "+31 (0)6-1234.5678/9"},
        {writer::telephone("020 123"), ';', "020 123"},
        {writer::telephone(""), ';', ""},
        {writer::telephone("+cmd"), ';', "'+cmd"},
        {writer::telephone("+"), ';', "'+"},
        // A number in front does not make a command harmless.
        {writer::telephone("+31+cmd|' /C calc'!A0"), ';', "'+31+cmd|' /C calc'!A0"},
        {writer::telephone("+1+HYPERLINK(\"x\")"), ';', "\"'+1+HYPERLINK(\"\"x\"\")\""},
        {writer::telephone("=31 20"), ';', "'=31 20"},
        {writer::telephone("-31 20"), ';', "'-31 20"},
    });
}

// A signed figure stays bare when the rest is digits with at most one comma or point: `-1,2,3` has
// two, `-,` has no digit and `-1 ` ends in a space, so each gets the apostrophe. `2024-01-02`
// passes because it starts with a digit. Under a comma separator `-1,5` is quoted, yet still not
// escaped.
TEST(CsvWriter, FiguresKeepTheirSignButNotAFormula) {
    expect_cells({
        {writer::figure("-21,00"), ';', "-21,00"},
        {writer::figure("-3.10"), ';', "-3.10"},
        {writer::figure("+5"), ';', "+5"},
        {writer::figure("0,00"), ';', "0,00"},
        {writer::figure("2024-01-02"), ';', "2024-01-02"},
        {writer::figure(""), ';', ""},
        {writer::figure("-1,5"), ',', "\"-1,5\""},
        {writer::figure("-"), ';', "'-"},
        {writer::figure("-,"), ';', "'-,"},
        {writer::figure("-1-1"), ';', "'-1-1"},
        {writer::figure("-1,2,3"), ';', "'-1,2,3"},
        {writer::figure("-1 "), ';', "'-1 "},
        {writer::figure("-2+cmd|' /C calc'!A0"), ';', "'-2+cmd|' /C calc'!A0"},
        {writer::figure("=1+1"), ';', "'=1+1"},
        {writer::figure("@1"), ';', "'@1"},
        {writer::figure("\t1"), ';', "'\t1"},
    });
}

TEST(CsvWriter, RowsJoinTheirCellsAndEndInALineFeed) {
    // Starting with content shows that rows are added after what is already there.
    std::string out = "header\n";
    writer::append_row(
        out, {writer::text("1100"), writer::quoted_text("Bank"), writer::text("=x"), writer::figure("-1,00")}, ';');
    writer::append_row(out, {writer::text(""), writer::text(""), writer::figure("0")}, ';');
    const std::vector<writer::Cell> cells = {writer::text("a,b"), writer::telephone("+31 6")};
    writer::append_row(out, cells, ',');
    // A row without cells still writes its line feed, which is why the expected text ends in two.
    writer::append_row(out, std::vector<writer::Cell>{}, ';');
    EXPECT_EQ(out, "header\n1100;\"Bank\";'=x;-1,00\n;;0\n\"a,b\",+31 6\n\n");
}

}  // namespace
