// The CSV writer: which starts a spreadsheet would run as a formula and how each kind of cell
// defuses them, quoting with doubled quotes, the separator, line breaks, empty cells, text
// beyond ASCII, and rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/csv/writer.hpp"

namespace {

namespace csv = formats::csv;

struct CellCase {
    csv::Cell cell;
    char separator;
    std::string expected;
};

void expect_cells(const std::vector<CellCase>& cases) {
    for (const auto& [cell, separator, expected] : cases) {
        EXPECT_EQ(csv::cell(cell, separator), expected)
            << "cell [" << cell.content << "] kind " << static_cast<int>(cell.kind) << " separator [" << separator
            << "]";
    }
}

TEST(CsvWriter, TextCellsBeginningLikeAFormulaGetAnApostrophe) {
    expect_cells({
        {csv::text("=1+1"), ';', "'=1+1"},
        {csv::text("+cmd|' /C calc'!A0"), ';', "'+cmd|' /C calc'!A0"},
        {csv::text("-2+3"), ';', "'-2+3"},
        {csv::text("-21,00"), ';', "'-21,00"},
        {csv::text("@SUM(A1)"), ';', "'@SUM(A1)"},
        {csv::text("\tx"), ';', "'\tx"},
        {csv::text("-"), ';', "'-"},
        // Quoted because of the CR; the apostrophe goes inside the quotes.
        {csv::text("\r=1"), ';', "\"'\r=1\""},
        {csv::text("=HYPERLINK(\"http://x\";\"y\")"), ';', "\"'=HYPERLINK(\"\"http://x\"\";\"\"y\"\")\""},
        // Only the first character counts; a leading LF or space does not start a formula.
        {csv::text("a=b"), ';', "a=b"},
        {csv::text(" =1"), ';', " =1"},
        {csv::text("\n=1"), ';', "\"\n=1\""},
        {csv::text("'=1"), ';', "'=1"},
    });
    for (const char start : std::string_view("=+-@\t\r")) {
        EXPECT_TRUE(csv::starts_like_formula(std::string(1, start) + "1")) << static_cast<int>(start);
    }
    EXPECT_FALSE(csv::starts_like_formula(""));
    EXPECT_FALSE(csv::starts_like_formula("1=1"));
}

TEST(CsvWriter, QuotingDoublesQuotesAndFollowsTheSeparator) {
    expect_cells({
        {csv::text(""), ';', ""},
        {csv::text("Bakker"), ';', "Bakker"},
        {csv::text("Bakker; Zn"), ';', "\"Bakker; Zn\""},
        {csv::text("Bakker, Zn"), ';', "Bakker, Zn"},
        {csv::text("Bakker, Zn"), ',', "\"Bakker, Zn\""},
        {csv::text("Bakker; Zn"), ',', "Bakker; Zn"},
        {csv::text("a\tb"), '\t', "\"a\tb\""},
        {csv::text("say \"hi\""), ';', "\"say \"\"hi\"\"\""},
        {csv::text("\""), ';', "\"\"\"\""},
        {csv::text("Regel\ntwee"), ';', "\"Regel\ntwee\""},
        {csv::text("Regel\r\ntwee"), ';', "\"Regel\r\ntwee\""},
        {csv::text("Café Müller € ĳ"), ';', "Café Müller € ĳ"},
        {csv::text("Café;Müller"), ';', "\"Café;Müller\""},
        {csv::text("=Café"), ';', "'=Café"},
        {csv::quoted_text(""), ';', "\"\""},
        {csv::quoted_text("Kas"), ';', "\"Kas\""},
        {csv::quoted_text("a\"b;c"), ';', "\"a\"\"b;c\""},
        {csv::quoted_text("=1+1"), ';', "\"'=1+1\""},
        {csv::quoted_text("Regel\ntwee"), ';', "\"Regel\ntwee\""},
    });
}

TEST(CsvWriter, TelephoneNumbersKeepTheirPlusAndNothingElseDoes) {
    expect_cells({
        {csv::telephone("+31 20 123"), ';', "+31 20 123"},
        {csv::telephone("+31 (0)6-1234.5678/9"), ';', "+31 (0)6-1234.5678/9"},
        {csv::telephone("020 123"), ';', "020 123"},
        {csv::telephone(""), ';', ""},
        {csv::telephone("+cmd"), ';', "'+cmd"},
        {csv::telephone("+"), ';', "'+"},
        // A number in front does not make a command harmless.
        {csv::telephone("+31+cmd|' /C calc'!A0"), ';', "'+31+cmd|' /C calc'!A0"},
        {csv::telephone("+1+HYPERLINK(\"x\")"), ';', "\"'+1+HYPERLINK(\"\"x\"\")\""},
        {csv::telephone("=31 20"), ';', "'=31 20"},
        {csv::telephone("-31 20"), ';', "'-31 20"},
    });
}

TEST(CsvWriter, FiguresKeepTheirSignButNotAFormula) {
    expect_cells({
        {csv::figure("-21,00"), ';', "-21,00"},
        {csv::figure("-3.10"), ';', "-3.10"},
        {csv::figure("+5"), ';', "+5"},
        {csv::figure("0,00"), ';', "0,00"},
        {csv::figure("2024-01-02"), ';', "2024-01-02"},
        {csv::figure(""), ';', ""},
        {csv::figure("-1,5"), ',', "\"-1,5\""},
        {csv::figure("-"), ';', "'-"},
        {csv::figure("-,"), ';', "'-,"},
        {csv::figure("-1-1"), ';', "'-1-1"},
        {csv::figure("-1,2,3"), ';', "'-1,2,3"},
        {csv::figure("-1 "), ';', "'-1 "},
        {csv::figure("-2+cmd|' /C calc'!A0"), ';', "'-2+cmd|' /C calc'!A0"},
        {csv::figure("=1+1"), ';', "'=1+1"},
        {csv::figure("@1"), ';', "'@1"},
        {csv::figure("\t1"), ';', "'\t1"},
    });
}

TEST(CsvWriter, RowsJoinTheirCellsAndEndInALineFeed) {
    std::string out = "header\n";
    csv::append_row(out, {csv::text("1100"), csv::quoted_text("Bank"), csv::text("=x"), csv::figure("-1,00")}, ';');
    csv::append_row(out, {csv::text(""), csv::text(""), csv::figure("0")}, ';');
    const std::vector<csv::Cell> cells = {csv::text("a,b"), csv::telephone("+31 6")};
    csv::append_row(out, cells, ',');
    csv::append_row(out, std::vector<csv::Cell>{}, ';');
    EXPECT_EQ(out, "header\n1100;\"Bank\";'=x;-1,00\n;;0\n\"a,b\",+31 6\n\n");
}

}  // namespace
