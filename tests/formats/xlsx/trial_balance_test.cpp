// Reading a bridging statement from rows of cells: year, header row, account column, amounts,
// and the Dutch refusals; one workbook end to end through the xlsx reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formats/xlsx/archive_builder.hpp"  // tests/formats/xlsx
#include "formats/xlsx/trial_balance.hpp"

namespace {

namespace xlsx = formats::xlsx;
using xlsx::Cell;
using xlsx::CellKind;
using Rows = std::vector<std::vector<Cell>>;

// One-letter helpers keep the tables of rows below readable as a grid: t for text, f for floating
// point, i for integers and e for an empty cell.
Cell t(std::string text) {
    Cell cell;
    cell.kind = CellKind::Text;
    cell.text = std::move(text);
    return cell;
}
Cell f(double number) {
    Cell cell;
    cell.kind = CellKind::Float;
    cell.number = number;
    return cell;
}
Cell i(std::int64_t number) {
    Cell cell;
    cell.kind = CellKind::Integer;
    cell.integer = number;
    return cell;
}
const Cell e{};

// Success gives an empty string, so comparing the result with a refusal text also fails when the
// rows were accepted by mistake.
std::string error_of(const std::expected<xlsx::ParsedBrugstaat, std::string>& result) {
    return result ? std::string() : result.error();
}

// Both refusals are compared in full, so a change of wording in the parser has to be made here
// too.
const std::string no_header = "geen 'correctie beginbalans' of 'vjp's' kolom gevonden — is dit echt een brugstaat?";
const std::string no_accounts = "geen kolom met rekeningnummers gevonden";

TEST(TrialBalance, ReadsAStatement) {
    // The title is in row 0 and the header in row 3, counted from zero, with blank rows between.
    // The line "Kas" has amounts but no account number and must be skipped.
    const Rows rows{
        {t("Brugstaat 2023"), e, e, e, e},
        {e, e, e, e, e},
        {e, e, e, e, e},
        {t("Rekening"), t("Interne saldibalans"), t("Correctie beginbalans"), t("VJP's"), t("Jaarrekening")},
        {e, e, e, e, e},
        {t("0100  Gebouwen en terreinen"), f(1234.5), e, t("1.234,56"), f(0.125)},
        {t("Kas"), f(1), f(2), f(3), f(4)},
        {t("1000 Kas"), i(7), f(7), t(" -1 234,5 "), t("€ 12")},
        {t("1300 Debiteuren"), t("1,234.56"), t("12,345,678"), t("-0012"), t("12.50")},
    };
    auto parsed = xlsx::parse_brugstaat_rows(rows);
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->fiscal_year, 2023);
    // The account column and the four amount columns are 0 to 4 in the order of the sheet, and the
    // header stands in row 3.
    EXPECT_EQ(parsed->columns, (xlsx::ColumnMapping{0, 1, 2, 3, 4, 3}));
    using O = std::optional<std::string>;
    // Source rows count from 1 as in a spreadsheet, so the row at index 5 is row 6, and 7 is
    // absent because "Kas" was skipped. Floating-point cells get two decimals (0.125 becomes
    // 0.13), while integers and text keep their own places: 7 stays "7" and " -1 234,5 " becomes
    // "-1234.5". Text that is no clear amount, such as "€ 12" or "12,345,678", yields no value.
    const std::vector<xlsx::AccountRow> expected{
        {6, "0100", "Gebouwen en terreinen", O("1234.50"), std::nullopt, O("1234.56"), O("0.13")},
        {8, "1000", "Kas", O("7"), O("7.00"), O("-1234.5"), std::nullopt},
        {9, "1300", "Debiteuren", O("1234.56"), std::nullopt, O("-12"), O("12.50")},
    };
    EXPECT_EQ(parsed->rows, expected);
    // Unreadable amounts and skipped rows leave no warning behind.
    EXPECT_TRUE(parsed->warnings.empty());
}

TEST(TrialBalance, YearHeaderAndAccountEdges) {
    struct Case {
        const char* name;
        Rows rows;
        std::optional<std::int32_t> year;
        std::optional<std::uint32_t> header_row;
        std::string error;
    };
    const std::vector<Cell> header{t("Rekening"), t("Correctie beginbalans")};
    // The row straight after the header is never read as an account, because a header may run over
    // two rows. This blank row fills that place so that the accounts after it count.
    const std::vector<Cell> blank{e, e};
    const std::vector<Cell> a{t("1000 Kas"), f(1)};
    const std::vector<Cell> b{t("1300 Debiteuren"), f(2)};
    // The year needs a word that yields a single year: "FY2023:" gives 2023 and "2023/2024" gives
    // none, nor do 1989 and 2101. Without a title, "2000 Crediteuren" supplies the year. A header
    // split over two rows is accepted only when its first row already has a classifying cell, here
    // "VJP's"; "Correctie" alone is not enough. One cell with number and name does not make an
    // account column, and neither do numbers and names in separate cells.
    const std::vector<Case> cases{
        {"slash keeps the word long", {{t("Boekjaar 2023/2024"), e}, header, blank, a, b}, std::nullopt, 1, ""},
        {"digits cut from a word", {{t("FY2023:"), e}, header, blank, a, b}, 2023, 1, ""},
        {"year out of range", {{t("Stand 1989 en 2101"), e}, header, blank, a, b}, std::nullopt, 1, ""},
        {"float year cell", {{f(2022.0), e}, header, blank, a, b}, 2022, 1, ""},
        {"account number read as year", {header, blank, {t("2000 Crediteuren"), f(1)}, b}, 2000, 0, ""},
        {"header split over two rows",
         {{t("Rekening"), t("Correctie"), t("VJP's")},
          {e, t("beginbalans"), e},
          {t("1000 Kas"), f(1), f(2)},
          {t("1300 Deb"), f(3), f(4)}},
         std::nullopt,
         0,
         ""},
        {"split header without a classifying cell",
         {{t("Rekening"), t("Correctie")}, {e, t("beginbalans")}, a, b},
         std::nullopt,
         std::nullopt,
         no_header},
        {"only one account cell",
         {header, blank, a, {t("Debiteuren"), f(2)}, {t("Kas"), f(3)}},
         std::nullopt,
         0,
         no_accounts},
        {"number and name in two cells",
         {header, blank, {i(1000), t("Kas")}, {i(1300), t("Deb")}},
         std::nullopt,
         0,
         no_accounts},
        {"empty sheet", {}, std::nullopt, std::nullopt, no_header},
    };
    for (const auto& c : cases) {
        auto parsed = xlsx::parse_brugstaat_rows(c.rows);
        // An empty error in the table means the rows must parse; otherwise the text is the full
        // refusal, and year and header row are not looked at.
        if (!c.error.empty()) {
            ASSERT_FALSE(parsed) << c.name;
            EXPECT_EQ(parsed.error(), c.error) << c.name;
            continue;
        }
        ASSERT_TRUE(parsed) << c.name << ": " << parsed.error();
        EXPECT_EQ(parsed->fiscal_year, c.year) << c.name;
        EXPECT_EQ(parsed->columns.header_row, c.header_row) << c.name;
        EXPECT_EQ(parsed->rows.size(), 2u) << c.name;
    }

    // A header in the 21st row is not looked for.
    Rows late(20, std::vector<Cell>{t("x"), e});
    // Twenty filler rows put the header at index 20.
    late.push_back(header);
    late.push_back(blank);
    late.push_back(a);
    late.push_back(b);
    EXPECT_EQ(error_of(xlsx::parse_brugstaat_rows(late)), no_header);

    // With the header in row 3 the rows up to 4 are never accounts: the first has source row 6.
    Rows early{a, b, a, header, b, a, b};
    auto parsed = xlsx::parse_brugstaat_rows(early);
    ASSERT_TRUE(parsed) << parsed.error();
    // Six rows look like accounts, but the three before the header and the one straight after it
    // do not count.
    ASSERT_EQ(parsed->rows.size(), 2u);
    EXPECT_EQ(parsed->rows[0].source_row, 6u);
}

TEST(TrialBalance, ClassifiesHeadersAndAccountCells) {
    using K = xlsx::HeaderKind;
    // A more specific word wins: "saldibalans jaarrekening" is not Interne, and "correctie vjp" is
    // Vjp, while "correctie" alone classifies as nothing. That last result is what makes the split
    // header without "VJP's" fail above.
    const std::pair<const char*, std::optional<K>> headers[] = {
        {"correctie beginbalans", K::Correctie},
        {"correctie", std::nullopt},
        {"interne saldibalans", K::Interne},
        {"saldibalans jaarrekening", K::Jaarrekening},
        {"correctie vjp", K::Vjp},
        {"nog te betalen", K::Vjp},
        {"year-end adj", K::Vjp},
        {"", std::nullopt},
    };
    for (const auto& [text, kind] : headers) EXPECT_EQ(xlsx::classify_header(text), kind) << text;

    using P = std::optional<std::pair<std::string, std::string>>;
    // The number stays text, so the leading zero of 0100 survives. Two and four digits are
    // accepted, one and nine are not, and a number without a name is no account. A tab separates
    // as well as a space.
    const std::pair<const char*, P> accounts[] = {
        {"1000 Kas", P({"1000", "Kas"})}, {" 0100  Gebouwen en terreinen ", P({"0100", "Gebouwen en terreinen"})},
        {"1000", std::nullopt},           {"1 Kas", std::nullopt},
        {"123456789 Kas", std::nullopt},  {"A100 Kas", std::nullopt},
        {"12\tKas", P({"12", "Kas"})},
    };
    for (const auto& [text, expected] : accounts) EXPECT_EQ(xlsx::parse_account_cell(text), expected) << text;

    // A whole number prints without a decimal point, which is how a floating-point cell holding
    // 2022 can supply the year. Large values print in full, without an exponent.
    EXPECT_EQ(xlsx::cell_text(f(2023.0)), "2023");
    EXPECT_EQ(xlsx::cell_text(f(0.1)), "0.1");
    EXPECT_EQ(xlsx::cell_text(f(1e20)), "100000000000000000000");
    EXPECT_EQ(xlsx::cell_text(t("   ")), std::nullopt);
    // A missing cell and an empty one mean the same: no amount, rather than zero.
    EXPECT_EQ(xlsx::cell_amount(nullptr), std::nullopt);
    EXPECT_EQ(xlsx::cell_amount(&e), std::nullopt);
    const Cell huge = f(1e300);
    // The number is finite but far too large for an amount, so the result is nothing instead of a
    // failure.
    EXPECT_EQ(xlsx::cell_amount(&huge), std::nullopt);
    // A text amount is read whole or not at all: no underscore is skipped, no place rounded away.
    const std::pair<const char*, std::optional<std::string>> amounts[] = {
        {"1.234,56", "1234.56"}, {"-1 234,5", "-1234.5"}, {"1_000", std::nullopt},
        {"1__0", std::nullopt},  {"1_", std::nullopt},    {"0,000000000000000000000000000001", std::nullopt},
    };
    for (const auto& [text, expected] : amounts) {
        const Cell cell = t(text);
        EXPECT_EQ(xlsx::cell_amount(&cell), expected) << text;
    }
}

TEST(TrialBalance, ReadsTheFirstSheetOfAWorkbook) {
    // Row 3 is left out of the sheet. The reader has to count it as a blank row; otherwise account
    // 1000 in row 4 would stand directly after the header and be skipped.
    const std::string statement =
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Brugstaat 2024</t></is></c></row>"
        "<row r=\"2\"><c r=\"A2\" t=\"s\"><v>0</v></c><c r=\"B2\" t=\"s\"><v>1</v></c></row>"
        "<row r=\"4\"><c r=\"A4\" t=\"s\"><v>2</v></c><c r=\"B4\"><v>150</v></c></row>"
        "<row r=\"5\"><c r=\"A5\" t=\"s\"><v>3</v></c><c r=\"B5\"><v>-100</v></c></row>";
    // Cells refer to these items by position from 0. The heading in item 1 is split into two runs,
    // so it is recognised only once they are joined.
    const std::string strings =
        "<si><t>Rekening</t></si><si><r><t xml:space=\"preserve\">Correctie </t></r><r><t>beginbalans</t></r></si>"
        "<si><t>1000 Kas</t></si><si><t>1300 Debiteuren</t></si>";
    auto parsed = xlsx::parse_brugstaat_xlsx(
        test_support::zip_archive(test_support::workbook_entries({{"Brugstaat", statement}}, strings)));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->fiscal_year, 2024);
    ASSERT_EQ(parsed->rows.size(), 2u);
    // The sheet says 150, but numeric cells arrive as floating point and so get two decimals.
    EXPECT_EQ(parsed->rows[0].correctie_begin, "150.00");
    EXPECT_EQ(parsed->rows[1].correctie_begin, "-100.00");

    // An empty first sheet is no statement, even when the next sheet is one.
    auto empty_first = xlsx::parse_brugstaat_xlsx(
        test_support::zip_archive(test_support::workbook_entries({{"Leeg", ""}, {"Brugstaat", statement}}, strings)));
    // The search does not move on to the second sheet, although that one parses in the first half
    // of this test.
    EXPECT_EQ(error_of(empty_first), no_header);
    EXPECT_EQ(error_of(xlsx::parse_brugstaat_xlsx(test_support::zip_archive(test_support::workbook_entries({})))),
              "geen sheets in xlsx");
    // Only the start is compared, because the rest of the message comes from the reader
    // underneath.
    EXPECT_TRUE(error_of(xlsx::parse_brugstaat_xlsx("Rekening;Bedrag")).starts_with("kan xlsx niet openen: "));
    // The table has items 0 to 3, so index 9 does not exist. The archive opens, and the refusal
    // comes only when the sheet is read, hence the other prefix.
    const std::string broken = test_support::zip_archive(
        test_support::workbook_entries({{"S", "<row><c t=\"s\"><v>9</v></c></row>"}}, strings));
    EXPECT_TRUE(error_of(xlsx::parse_brugstaat_xlsx(broken)).starts_with("kan sheet niet lezen: "));
}

}  // namespace
