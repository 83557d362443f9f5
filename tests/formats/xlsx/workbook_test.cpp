// The xlsx reader on workbooks written in the test: cell types, shared and inline strings,
// dates by cell style, the used area of a sheet with gaps, and the refusals that keep a hostile
// archive from being expanded.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "formats/xlsx/archive_builder.hpp"  // tests/formats/xlsx
#include "formats/xlsx/workbook.hpp"

namespace {

using formats::xlsx::Cell;
using formats::xlsx::CellKind;
using formats::xlsx::Limits;
using formats::xlsx::Workbook;
using test_support::workbook_entries;
using test_support::zip_archive;

// Fields that are not set keep their defaults. The tests compare whole cells, so a reader that
// fills in a field not belonging to the kind is noticed as well.
Cell cell_of(CellKind kind) {
    Cell cell;
    cell.kind = kind;
    return cell;
}
Cell text_cell(std::string t, CellKind kind = CellKind::Text) {
    Cell cell = cell_of(kind);
    cell.text = std::move(t);
    return cell;
}
Cell number(double n, CellKind kind = CellKind::Float, bool date1904 = false) {
    Cell cell = cell_of(kind);
    cell.number = n;
    cell.date1904 = date1904;
    return cell;
}
Cell boolean(bool b) {
    Cell cell = cell_of(CellKind::Boolean);
    cell.boolean = b;
    return cell;
}
// All four caps are given at once, in the order entry bytes, total bytes, cells, rows. Tests that
// tighten one cap pass the values of `defaults` for the others, so that only the intended cap can
// be hit.
Limits limits(std::size_t entry_bytes, std::size_t total_bytes, std::size_t cells, std::size_t rows) {
    Limits l;
    l.max_entry_bytes = entry_bytes;
    l.max_total_bytes = total_bytes;
    l.max_cells = cells;
    l.max_rows = rows;
    return l;
}
const Limits defaults;

// Item 1 has formatting, two runs and a phonetic run; item 2 has an entity and letters outside
// ASCII. The typed sheet refers to the items as 0, 1 and 2.
const std::string shared =
    "<si><t>1000 Kas</t></si>"
    "<si><r><rPr><b/></rPr><t>Correctie </t></r><r><t xml:space=\"preserve\">beginbalans</t></r>"
    "<rPh sb=\"0\" eb=\"1\"><t>phonetic</t></rPh></si>"
    "<si><t>Café &amp; ĳs</t></si>";

// Style 0 general, 1 the built-in date 14, 2 a custom day-month-year format, 3 a custom
// format whose "d" is quoted text only.
const std::string styles =
    "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"dd\\-mm\\-yyyy\"/>"
    "<numFmt numFmtId=\"165\" formatCode=\"&quot;dag &quot;0.00\"/></numFmts>"
    "<cellXfs count=\"4\"><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf "
    "numFmtId=\"165\"/></cellXfs>";

// The s attribute is an index into cellXfs, not a format number: s="1" leads to format 14 and
// s="2" to the custom format 164. Between them the cells cover shared, inline, formula and error
// text, plain numbers, booleans and dates.
const std::string typed_sheet =
    "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"inlineStr\"><is>"
    "<t>Inline tekst</t></is></c></row>"
    "<row r=\"2\"><c r=\"A2\"><v>1500</v></c><c r=\"B2\"><v>-1234.5</v></c><c r=\"C2\" t=\"b\"><v>1</v></c></row>"
    "<row r=\"3\"><c r=\"A3\" s=\"1\"><v>45292</v></c><c r=\"B3\" s=\"2\"><v>45292.75</v></c><c r=\"C3\" s=\"3\">"
    "<v>2.5</v></c></row>"
    "<row r=\"4\"><c r=\"A4\" t=\"e\"><v>#DIV/0!</v></c><c r=\"B4\" t=\"str\"><f>A1</f><v>1000 Kas</v></c>"
    "<c r=\"C4\" t=\"s\"><v>2</v></c></row>"
    "<row r=\"5\"><c r=\"A5\" t=\"b\"><v>0</v></c><c r=\"B5\" s=\"1\"/><c r=\"C5\" t=\"d\"><v>2024-01-31T00:00:00</v>"
    "</c></row>";

// Values from C3 on, with an empty row 4, a hole in row 5 and cells without references.
const std::string gapped_sheet =
    "<row r=\"3\"><c r=\"C3\"><v>1</v></c><c r=\"E3\"><v>2</v></c></row>"
    "<row r=\"5\"><c r=\"D5\" t=\"inlineStr\"><is><t>midden</t></is></c><c><v>3</v></c></row>"
    "<row><c r=\"C6\"><v>4</v></c></row>";

// The order fixes the indexes used below: 0 is the typed sheet, 1 the one with gaps and 2 the
// empty one.
std::string typed_workbook() {
    return zip_archive(
        workbook_entries({{"Brugstaat", typed_sheet}, {"Gaten", gapped_sheet}, {"Leeg", ""}}, shared, styles));
}

TEST(XlsxWorkbook, ReadsEveryCellType) {
    auto book = Workbook::open(typed_workbook());
    ASSERT_TRUE(book) << book.error();
    EXPECT_EQ(book->sheet_names(), (std::vector<std::string>{"Brugstaat", "Gaten", "Leeg"}));
    auto range = book->read_sheet(0);
    ASSERT_TRUE(range) << range.error();
    // The count is asserted because the lines below index the rows directly.
    ASSERT_EQ(range->rows.size(), 5u);
    const auto& r = range->rows;
    EXPECT_EQ(r[0][0], text_cell("1000 Kas"));
    // A rich-text item joins its runs; the phonetic run is not part of the text.
    EXPECT_EQ(r[0][1], text_cell("Correctie beginbalans"));
    EXPECT_EQ(r[0][2], text_cell("Inline tekst"));
    EXPECT_EQ(r[1][0], number(1500));
    EXPECT_EQ(r[1][1], number(-1234.5));
    EXPECT_EQ(r[1][2], boolean(true));
    // Kind and date are checked separately here, since a date cell is stored as a serial and
    // converted on request.
    EXPECT_EQ(r[2][0].kind, CellKind::DateTime);
    EXPECT_EQ(r[2][0].date(), core::Date::from_ymd(2024, 1, 1));
    EXPECT_EQ(r[2][1].kind, CellKind::DateTime);
    EXPECT_EQ(r[2][1].date(), core::Date::from_ymd(2024, 1, 1));
    // The fraction .75 of 45292.75 is three quarters of a day, 18 hours; the date stays that of
    // the whole part.
    EXPECT_EQ(r[2][1].seconds_of_day(), 18 * 3600);
    // "d" inside quotes is shown text, not a day: still a plain number.
    EXPECT_EQ(r[2][2], number(2.5));
    EXPECT_EQ(r[3][0], text_cell("#DIV/0!", CellKind::Error));
    // For a formula the stored result is read; the formula text A1 plays no part.
    EXPECT_EQ(r[3][1], text_cell("1000 Kas"));
    EXPECT_EQ(r[3][2], text_cell("Café & ĳs"));
    EXPECT_EQ(r[4][0], boolean(false));
    // A styled cell without a value is empty.
    EXPECT_EQ(r[4][1], Cell{});
    // A date written as ISO text keeps its text and gets a kind of its own, instead of being
    // turned into a serial.
    EXPECT_EQ(r[4][2], text_cell("2024-01-31T00:00:00", CellKind::IsoDateTime));
}

TEST(XlsxWorkbook, UsedAreaOfASheetWithGaps) {
    auto book = Workbook::open(typed_workbook());
    ASSERT_TRUE(book) << book.error();
    auto range = book->read_sheet(1);
    ASSERT_TRUE(range) << range.error();
    // Positions count from zero, so the used area starting at C3 gives 2 and 2.
    EXPECT_EQ(range->first_row, 2u);
    EXPECT_EQ(range->first_column, 2u);
    // The area runs from C3 to E6, and each row is filled up to three cells. Row 4 is absent from
    // the XML but present here. The cell without a reference follows D5 and so becomes E5, and the
    // row without a number follows row 5 and becomes row 6.
    const std::vector<std::vector<Cell>> expected{
        {number(1), Cell{}, number(2)},
        {Cell{}, Cell{}, Cell{}},
        {Cell{}, text_cell("midden"), number(3)},
        {number(4), Cell{}, Cell{}},
    };
    EXPECT_EQ(range->rows, expected);

    auto empty = book->read_sheet(2);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_TRUE(empty->rows.empty());

    // Reading again gives the same; an index past the list is refused.
    EXPECT_EQ(book->read_sheet(1), range);
    // Three sheets have indexes 0 to 2, so 3 is the first one past the end.
    EXPECT_FALSE(book->read_sheet(3));
}

TEST(XlsxWorkbook, WorkbookWithoutSheetsOrSharedStrings) {
    auto book = Workbook::open(zip_archive(workbook_entries({})));
    // A workbook with no sheets is not an error at this level; the refusal for it comes from
    // parse_brugstaat_xlsx.
    ASSERT_TRUE(book) << book.error();
    EXPECT_TRUE(book->sheet_names().empty());
}

TEST(XlsxWorkbook, DateSerials) {
    struct Case {
        double serial;
        bool date1904;
        std::optional<core::Date> date;
    };
    // Serial 59 is 28 February 1900 and 61 is 1 March, so 60 has no real day and every later
    // serial is one higher than a true day count. Zero is a valid day only in the 1904 system. The
    // two systems differ by 1462 days: 45292 and 43830 are both 1 January 2024. The fraction
    // .999999999 is less than a millisecond short of midnight, hence the next day.
    const Case cases[] = {
        {45292, false, core::Date::from_ymd(2024, 1, 1)},
        {1, false, core::Date::from_ymd(1900, 1, 1)},
        {59, false, core::Date::from_ymd(1900, 2, 28)},
        // The 29 February 1900 the 1900 system counts never existed.
        {60, false, std::nullopt},
        {61, false, core::Date::from_ymd(1900, 3, 1)},
        {0, false, std::nullopt},
        {-1, false, std::nullopt},
        {0, true, core::Date::from_ymd(1904, 1, 1)},
        {43830, true, core::Date::from_ymd(2024, 1, 1)},
        // A time rounding up to midnight belongs to the next day.
        {45291.999999999, false, core::Date::from_ymd(2024, 1, 1)},
    };
    for (const auto& c : cases) {
        const Cell cell = number(c.serial, CellKind::DateTime, c.date1904);
        EXPECT_EQ(cell.date(), c.date) << c.serial << (c.date1904 ? " (1904)" : "");
    }
    // The same serial in a plain number cell gives no date: the kind decides, not the value.
    EXPECT_EQ(number(45292).date(), std::nullopt);

    const std::string sheet = "<row r=\"1\"><c r=\"A1\" s=\"1\"><v>43830</v></c></row>";
    // This takes the 1904 setting through the whole reader, from the workbook part to the cell. If
    // it were lost, 43830 would come out as 31 December 2019.
    auto book = Workbook::open(zip_archive(workbook_entries({{"S", sheet}}, {}, styles, true)));
    ASSERT_TRUE(book) << book.error();
    auto range = book->read_sheet(0);
    ASSERT_TRUE(range) << range.error();
    EXPECT_EQ(range->rows[0][0].date(), core::Date::from_ymd(2024, 1, 1));
}

TEST(XlsxWorkbook, DateFormats) {
    // A date letter counts only as a real format code. Quoted text, an escaped d and the d in the
    // colour [Red] do not make a date, but the elapsed hours in [h] do, and a locale prefix does
    // not hide the codes after it.
    const std::pair<const char*, bool> cases[] = {
        {"dd-mm-yyyy", true},         {"h:mm", true},       {"[h]:mm:ss", true},  {"0.00", false},
        {"#,##0.00 \"EUR\"", false},  {"[Red]0.00", false}, {"\"dag\" 0", false}, {"0\\d", false},
        {"[$-413]d mmmm yyyy", true}, {"General", false},
    };
    for (const auto& [code, date] : cases) EXPECT_EQ(formats::xlsx::is_date_format(code), date) << code;
}

TEST(XlsxWorkbook, RefusesDamagedWorkbooks) {
    // The default table holds one string, so index 1 in the case below is the first that does not
    // exist.
    const auto sheet_with = [](const std::string& body, const std::string& strings = "<si><t>a</t></si>") {
        return zip_archive(workbook_entries({{"S", body}}, strings));
    };
    // `open_fails` tells at which step the refusal must come: faults in the archive or the
    // workbook part stop the opening, while faults in a sheet appear only when that sheet is read.
    // `text` need only occur somewhere in the message.
    struct Case {
        const char* name;
        std::string bytes;
        bool open_fails;
        const char* text;
    };
    auto no_workbook = workbook_entries({{"S", ""}});
    // Only the part itself is removed; the relationship that points to it stays.
    std::erase_if(no_workbook, [](const auto& e) { return e.first == "xl/workbook.xml"; });
    // Both range cases are one step past the limits of the format: the last column is XFD and the
    // last row 1048576. The empty text for the broken sheet matches any message, so there only the
    // failure itself is checked.
    const Case cases[] = {
        {"text file", "Rekening;Bedrag\n1000;12,50\n", true, "not a zip archive"},
        {"empty", "", true, "not a zip archive: no bytes"},
        {"no workbook part", zip_archive(no_workbook), true, "no workbook part xl/workbook.xml"},
        {"broken workbook xml", zip_archive({{"xl/workbook.xml", "<workbook><sheets>"}}), true, "xl/workbook.xml"},
        {"shared string out of the table", sheet_with("<row><c t=\"s\"><v>1</v></c></row>"), false,
         "shared string 1 not in the table"},
        {"reference out of range", sheet_with("<row><c r=\"XFE1\"><v>1</v></c></row>"), false,
         "cell reference XFE1 out of range"},
        {"row out of range", sheet_with("<row r=\"1048577\"><c><v>1</v></c></row>"), false, "row number 1048577"},
        {"number that is none", sheet_with("<row><c><v>12,5</v></c></row>"), false, "cell value 12,5 is no number"},
        {"broken sheet xml", sheet_with("<row><c><v>1</v></row>"), false, ""},
    };
    for (const auto& c : cases) {
        auto book = Workbook::open(c.bytes);
        if (c.open_fails) {
            ASSERT_FALSE(book) << c.name;
            EXPECT_NE(book.error().find(c.text), std::string::npos) << c.name << ": " << book.error();
            continue;
        }
        ASSERT_TRUE(book) << c.name << ": " << book.error();
        auto range = book->read_sheet(0);
        ASSERT_FALSE(range) << c.name;
        EXPECT_NE(range.error().find(c.text), std::string::npos) << c.name << ": " << range.error();
    }
}

// A highly compressible entry: megabytes of one character in a shared string.
std::string bomb_strings(std::size_t bytes) { return "<si><t>" + std::string(bytes, 'A') + "</t></si>"; }

TEST(XlsxWorkbook, RefusesArchivesBeyondTheCaps) {
    {
        // 17 MiB unpacked from some kilobytes: over the default cap of one entry.
        const std::string bytes = zip_archive(workbook_entries({{"S", ""}}, bomb_strings(17 * 1024 * 1024)));
        // This shows that the packed size is small, so the refusal below can only come from
        // counting unpacked bytes.
        ASSERT_LT(bytes.size(), 200'000u);
        auto book = Workbook::open(bytes);
        ASSERT_FALSE(book);
        // The cap is 16 × 1024 × 1024 bytes, and the string alone is 17 MiB.
        EXPECT_EQ(book.error(), "entry xl/sharedStrings.xml is larger than 16777216 bytes unpacked");
    }
    {
        // Each entry within its cap, together over the total.
        const std::string body = "<row><c t=\"inlineStr\"><is><t>" + std::string(600'000, 'B') + "</t></is></c></row>";
        const std::string bytes = zip_archive(workbook_entries({{"S", body}}, bomb_strings(600'000)));
        // Opening succeeds because the shared strings take about 600,000 of the 1,000,000 bytes.
        // Reading the sheet brings the total to over 1,200,000, so the count has to carry on from
        // opening to reading.
        auto book = Workbook::open(bytes, limits(1'000'000, 1'000'000, defaults.max_cells, defaults.max_rows));
        ASSERT_TRUE(book) << book.error();
        auto range = book->read_sheet(0);
        ASSERT_FALSE(range);
        EXPECT_EQ(range.error(), "the workbook is larger than 1000000 bytes unpacked");
    }
    {
        test_support::Entries entries = workbook_entries({{"S", ""}});
        // The 600 extra entries come on top of the five parts of the workbook, and the message
        // counts all of them. No part refers to these files, so the cap is on the archive and not
        // on what is used.
        for (int i = 0; i < 600; ++i) entries.emplace_back("xl/media/image" + std::to_string(i) + ".bin", "x");
        auto book = Workbook::open(zip_archive(entries));
        ASSERT_FALSE(book);
        EXPECT_EQ(book.error(),
                  "too many entries in the archive (" + std::to_string(entries.size()) + ", at most 512)");
    }
    {
        // Two cells far apart span an area of millions of cells; so do many cell elements.
        const std::string far = "<row><c r=\"A1\"><v>1</v></c><c r=\"ZZ9000\"><v>2</v></c></row>";
        auto book = Workbook::open(zip_archive(workbook_entries({{"S", far}})));
        ASSERT_TRUE(book) << book.error();
        auto range = book->read_sheet(0);
        ASSERT_FALSE(range);
        EXPECT_EQ(range.error(), "the used area of 9000 rows by 702 columns has more than 500000 cells");

        std::string many;
        // Fifty rows of two cells make 100 cells. The caps below are 99 cells and 49 rows, each
        // exceeded by exactly one, while the other caps keep their defaults.
        for (int i = 0; i < 50; ++i) many += "<row><c><v>1</v></c><c><v>2</v></c></row>";
        auto small = Workbook::open(zip_archive(workbook_entries({{"S", many}})),
                                    limits(defaults.max_entry_bytes, defaults.max_total_bytes, 99, defaults.max_rows));
        ASSERT_TRUE(small) << small.error();
        auto small_range = small->read_sheet(0);
        ASSERT_FALSE(small_range);
        EXPECT_EQ(small_range.error(), "more than 99 cells in the sheet");
        auto rows = Workbook::open(zip_archive(workbook_entries({{"S", many}})),
                                   limits(defaults.max_entry_bytes, defaults.max_total_bytes, defaults.max_cells, 49));
        ASSERT_TRUE(rows) << rows.error();
        auto rows_range = rows->read_sheet(0);
        ASSERT_FALSE(rows_range);
        EXPECT_EQ(rows_range.error(), "the used area has 50 rows, more than 49");
    }
}

// Overwrites the 32-bit little-endian field at `offset` after every occurrence of `signature`.
void patch_after(std::string& bytes, std::string_view signature, std::size_t offset, std::uint32_t value) {
    // The search goes on from one byte further, so every match is patched. `offset` counts from
    // the first byte of the signature, and the four bytes there must lie within the string.
    for (auto at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
        // The lowest byte is written first: 100 becomes 64 00 00 00 in hexadecimal.
        for (int i = 0; i < 4; ++i) bytes[at + offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

TEST(XlsxWorkbook, DeclaredSizesAreNotTrusted) {
    // The one entry claims to unpack to 100 bytes; it holds 20 MiB. Reading must stop at the
    // cap (or at libzip's own check), never believe the claim and never take the 20 MiB.
    std::string bytes = zip_archive({{"xl/workbook.xml", bomb_strings(20 * 1024 * 1024)}});
    // zip_archive returns an empty string on failure, which would also be refused and let the test
    // pass without testing anything.
    ASSERT_FALSE(bytes.empty());
    // The unpacked size is stated twice in a zip file: at offset 22 of the local header and at
    // offset 24 of the central directory record. Both are changed, so the two claims agree with
    // each other and only the data contradicts them.
    patch_after(bytes, std::string_view("PK\x03\x04", 4), 22, 100);
    patch_after(bytes, std::string_view("PK\x01\x02", 4), 24, 100);
    // The cap of 1,000,000 bytes lies above the claimed 100 and below the real 20 MiB, so a check
    // of the stated size alone would let the entry through.
    auto book =
        Workbook::open(bytes, limits(1'000'000, defaults.max_total_bytes, defaults.max_cells, defaults.max_rows));
    ASSERT_FALSE(book);
    // The wording is left open because either the cap or libzip's own check may stop the reading
    // first.
    EXPECT_FALSE(book.error().empty());
}

}  // namespace
