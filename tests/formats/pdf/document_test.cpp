// The PDF writer and the transaction printout: the page laid out as data (positions, cuts,
// totals), and the file as poppler reads it back (text, Dutch characters, title, alignment).
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

#include "formats/pdf/document.hpp"
#include "formats/pdf/transaction_sheet.hpp"

namespace {

namespace pdf = formats::pdf;

// Takes the value without checking it, so the text must be a valid decimal.
core::Decimal dec(const char* text) { return *core::Decimal::parse(text); }

// The amount is passed as text, so the test gives exact decimals such as 12.345 and not the
// nearest binary fraction.
pdf::SheetLine sheet_line(std::int64_t nr, std::string account, std::string description, pdf::Side side,
                          const char* amount) {
    pdf::SheetLine l;
    l.line_nr = nr;
    l.account_id = std::move(account);
    l.description = std::move(description);
    l.side = side;
    l.amount = dec(amount);
    return l;
}

// Fills in a fixed heading, so tests differ in their lines alone. The expected texts further down
// repeat these values; a change here has to be made there as well.
pdf::TransactionSheet sheet_with(std::vector<pdf::SheetLine> lines) {
    pdf::TransactionSheet sheet;
    sheet.company_name = "Bakkerij De Eikenhof B.V.";
    sheet.number = 123;
    sheet.date = *core::Date::from_ymd(2024, 3, 15);
    sheet.journal_id = "MEMO";
    sheet.period = 3;
    sheet.fiscal_year = 2024;
    sheet.description = "Inkoop meel";
    sheet.lines = std::move(lines);
    sheet.generated_at = "2024-03-16 09:05";
    return sheet;
}

// The texts drawn at y, left to right.
std::vector<std::string> texts_at(const pdf::Page& page, double y) {
    // Holds pointers into the page, which outlives them, so texts are not copied until they are in
    // order.
    std::vector<const pdf::Text*> found;
    for (const auto& t : page.texts) {
        // Exact comparison works because the layout uses whole millimetres. A text that is off by
        // a fraction is not found at all, which makes the expectation fail.
        if (t.y_mm == y) found.push_back(&t);
    }
    // Sorting by x makes the result independent of the order in which the texts were drawn.
    std::sort(found.begin(), found.end(), [](auto* a, auto* b) { return a->x_mm < b->x_mm; });
    std::vector<std::string> out;
    for (auto* t : found) out.push_back(t->text);
    return out;
}

// Returns the heights in drawing order and checks along the way that each rule is horizontal and
// runs from 20 to 190 mm, which leaves 20 mm on both sides of a 210 mm page.
std::vector<double> rule_heights(const pdf::Page& page) {
    std::vector<double> out;
    for (const auto& l : page.lines) {
        EXPECT_EQ(l.y1_mm, l.y2_mm);
        EXPECT_EQ(l.x1_mm, 20);
        EXPECT_EQ(l.x2_mm, 190);
        out.push_back(l.y1_mm);
    }
    return out;
}

TEST(TransactionSheet, LaysOutHeadingRowsAndTotals) {
    auto document = pdf::transaction_document(sheet_with({
        sheet_line(1, "4000", "Meel", pdf::Side::Debit, "100.00"),
        sheet_line(2, "1300", "Crediteur", pdf::Side::Credit, "100.00"),
    }));
    ASSERT_TRUE(document) << document.error().text();
    EXPECT_EQ(document->title, "Boeking 123");
    // Must stop the test on failure, because the page is taken by index next.
    ASSERT_EQ(document->pages.size(), 1u);
    const auto& page = document->pages[0];
    EXPECT_EQ(page.width_mm, 210);
    EXPECT_EQ(page.height_mm, 297);
    using V = std::vector<std::string>;
    EXPECT_EQ(texts_at(page, 277), V{"Bakkerij De Eikenhof B.V."});
    EXPECT_EQ(texts_at(page, 259), V{"Boeking #123"});
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(texts_at(page, 251), (V{"Datum: 2024-03-15", "Dagboek: MEMO"}));
    EXPECT_EQ(texts_at(page, 246), V{"Periode: 3 / Boekjaar: 2024"});
    EXPECT_EQ(texts_at(page, 241), V{"Omschrijving: Inkoop meel"});
    EXPECT_EQ(texts_at(page, 231), (V{"#", "Rekening", "Omschrijving", "Debet", "Credit"}));
    // An empty column draws no text, so a row has four texts and not five. This list looks the
    // same for debit and credit, which is why the x positions are checked separately below.
    EXPECT_EQ(texts_at(page, 223), (V{"1", "4000", "Meel", "100.00"}));
    EXPECT_EQ(texts_at(page, 218), (V{"2", "1300", "Crediteur", "100.00"}));
    EXPECT_EQ(texts_at(page, 206), (V{"Totaal", "100.00", "100.00"}));
    EXPECT_EQ(texts_at(page, 10), V{"Gegenereerd op 2024-03-16 09:05"});
    // Rows start at 223 and go down 5 mm each. With n rows the closing rule stands at 221 - 5n and
    // the totals at 216 - 5n; two rows give 211 and 206.
    EXPECT_EQ(rule_heights(page), (std::vector<double>{267, 228, 211}));
    // The credit amount stands in the credit column, the debit one in the debit column.
    for (const auto& t : page.texts) {
        if (t.y_mm == 223 && t.text == "100.00") {
            EXPECT_EQ(t.x_mm, 140);
        }
        if (t.y_mm == 218 && t.text == "100.00") {
            EXPECT_EQ(t.x_mm, 165);
        }
        if (t.y_mm == 277) {
            EXPECT_EQ(t.font, pdf::Font::HelveticaBold);
        }
    }
}

TEST(TransactionSheet, EdgeCasesOfRowsAndAmounts) {
    using V = std::vector<std::string>;
    {
        // No lines: rule at 221, zero totals at 216.
        auto document = pdf::transaction_document(sheet_with({}));
        // A sheet without lines is not an error; it still gets its headings and totals.
        ASSERT_TRUE(document);
        EXPECT_EQ(rule_heights(document->pages[0]), (std::vector<double>{267, 228, 221}));
        EXPECT_EQ(texts_at(document->pages[0], 216), (V{"Totaal", "0.00", "0.00"}));
    }
    {
        // A zero amount shows empty columns; amounts are cut, not rounded, to two places.
        auto document = pdf::transaction_document(sheet_with({
            sheet_line(1, "4000", "Nul", pdf::Side::Debit, "0.00"),
            sheet_line(2, "4010", "Afgekapt", pdf::Side::Debit, "12.345"),
            sheet_line(3, "1300", "Negatief", pdf::Side::Credit, "-7"),
            sheet_line(4, "1310", "", pdf::Side::Credit, "0.999"),
        }));
        ASSERT_TRUE(document);
        const auto& page = document->pages[0];
        EXPECT_EQ(texts_at(page, 223), (V{"1", "4000", "Nul"}));
        EXPECT_EQ(texts_at(page, 218), (V{"2", "4010", "Afgekapt", "12.34"}));
        // A negative credit stays in the credit column with its sign and does not move to debit.
        EXPECT_EQ(texts_at(page, 213), (V{"3", "1300", "Negatief", "-7.00"}));
        // The empty description draws nothing, so the amount follows the account directly.
        EXPECT_EQ(texts_at(page, 208), (V{"4", "1310", "0.99"}));
        // Totals add the full amounts and are cut afterwards: -7 + 0.999 = -6.001 shows as -6.00.
        // Adding the amounts as shown, -7.00 and 0.99, would give -6.01. Cutting goes towards zero
        // for negative amounts too.
        EXPECT_EQ(texts_at(page, 196), (V{"Totaal", "12.34", "-6.00"}));
    }
    {
        // 45 lines: rows 1 to 39 (the last at 33), totals of those 39 only.
        std::vector<pdf::SheetLine> lines;
        // All 45 lines together would come to 67.50, so the total below shows whether the lines
        // left out were counted.
        for (int i = 1; i <= 45; ++i) lines.push_back(sheet_line(i, "4000", "Regel", pdf::Side::Debit, "1.50"));
        auto document = pdf::transaction_document(sheet_with(std::move(lines)));
        ASSERT_TRUE(document);
        const auto& page = document->pages[0];
        // Row 39 stands at 223 - 38 x 5 = 33. A row 40 would be at 28.
        EXPECT_EQ(texts_at(page, 33), (V{"39", "4000", "Regel", "1.50"}));
        EXPECT_TRUE(texts_at(page, 28).empty());
        EXPECT_EQ(rule_heights(page).back(), 26);
        // 39 x 1.50 = 58.50.
        EXPECT_EQ(texts_at(page, 21), (V{"Totaal", "58.50", "0.00"}));
        // Six texts in the heading, five column titles, four for each of the 39 rows, three in the
        // totals and one at the foot make 171. The count would catch a text drawn at a height that
        // is not looked at here.
        EXPECT_EQ(page.texts.size(), 6 + 5 + 39 * 4 + 3 + 1);
    }
    {
        // Descriptions keep their first 40 bytes, backing off rather than splitting a character.
        const std::string ascii(60, 'x');
        // The é takes bytes 40 and 41, so a cut after 40 bytes would leave half of it. The result
        // keeps the 39 letters before it.
        const std::string accented = std::string(39, 'a') + "é en meer";
        auto document = pdf::transaction_document(sheet_with({
            sheet_line(1, "4000", ascii, pdf::Side::Debit, "1"),
            sheet_line(2, "4000", accented, pdf::Side::Debit, "1"),
        }));
        ASSERT_TRUE(document);
        // Index 2 is the description, after the line number and the account.
        EXPECT_EQ(texts_at(document->pages[0], 223)[2], std::string(40, 'x'));
        EXPECT_EQ(texts_at(document->pages[0], 218)[2], std::string(39, 'a'));
    }
}

TEST(PdfWriter, EncodesUtf8AsWinAnsi) {
    // Letters such as ĳ that have no code of their own become two letters, and other characters
    // without a code become one question mark, however many UTF-8 bytes they had. Tabs and line
    // breaks turn into spaces, and broken UTF-8 gives a question mark instead of an error. Some
    // literals are split because a hex escape takes in every hex digit after it: "\x84citaat"
    // would swallow the c.
    const std::pair<std::string, std::string> cases[] = {
        {"Kas", "Kas"},
        {"€ 12,50", "\x80 12,50"},
        {"Ëindhoven café",
         "\xCB"
         "indhoven caf\xE9"},
        {"ĳs Ĳmuiden", "ijs IJmuiden"},
        {"„citaat” – ‘a’ … ™",
         "\x84"
         "citaat\x94 \x96 \x91"
         "a\x92 \x85 \x99"},
        {"Łódź",
         "?\xF3"
         "d?"},
        {"emoji 😀!", "emoji ?!"},
        {"tab\tnieuw\nregel", "tab nieuw regel"},
        {std::string("kapot \xC3"), "kapot ?"},
        {std::string("\xED\xA0\x80"), "?"},
    };
    for (const auto& [utf8, expected] : cases) EXPECT_EQ(pdf::to_win_ansi(utf8), expected) << utf8;
}

// Runs a poppler tool on `pdf_bytes` and returns what it printed, or nullopt when it fails.
std::optional<std::string> poppler(const std::string& tool, const std::string& pdf_bytes) {
    const auto dir = std::filesystem::temp_directory_path();
    static int run = 0;
    // The process id keeps test programs that run side by side apart, and the counter does the
    // same for calls within one program.
    const std::string stem = "corvanta_pdf_" + std::to_string(::getpid()) + "_" + std::to_string(++run);
    const auto input = dir / (stem + ".pdf");
    const auto output = dir / (stem + ".txt");
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before the tool opens it.
    std::ofstream(input, std::ios::binary) << pdf_bytes;
    // The text extractor takes the output file as an argument, while pdfinfo prints to standard
    // output and needs a redirect. The comparison is with the bare name, so pdfinfo has to be
    // passed without options.
    const std::string command =
        tool + " " + input.string() + (tool == "pdfinfo" ? " > " : " ") + output.string() + " 2>/dev/null";
    const int status = std::system(command.c_str());
    std::ifstream in(output, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    // Both files are removed before the status is looked at, so a failed run leaves nothing behind
    // either.
    std::filesystem::remove(input);
    std::filesystem::remove(output);
    // A non-zero status stands for any failure, from a tool that is not there to a file it
    // refuses.
    if (status != 0) return std::nullopt;
    return text.str();
}

// The shell's own lookup returns 0 when the program is on the path.
bool has_poppler() { return std::system("command -v pdftotext > /dev/null 2>&1") == 0; }

TEST(PdfWriter, TransactionFileReadsBackInPoppler) {
    // A machine without the tool fails the test instead of skipping it, so the check cannot drop
    // out unnoticed.
    if (!has_poppler()) FAIL() << "pdftotext (poppler-utils) is not installed (scripts/install-deps installs them)";
    auto sheet = sheet_with({
        sheet_line(1, "4000", "Inkoop € bij Zoë", pdf::Side::Debit, "1210.00"),
        sheet_line(2, "1600", "Crediteur Café Ĳsselmeer", pdf::Side::Credit, "1210.00"),
        sheet_line(3, "1630", "Voorbelasting ijzerwaren", pdf::Side::Debit, "0.00"),
    });
    sheet.company_name = "Vishandel De Ĳssel";
    auto document = pdf::transaction_document(sheet);
    ASSERT_TRUE(document);
    auto bytes = pdf::write(*document);
    ASSERT_TRUE(bytes) << bytes.error().text();
    EXPECT_TRUE(bytes->starts_with("%PDF-"));
    // The -layout option keeps texts of one row on one line, and UTF-8 output lets the expected
    // texts be written as they are.
    auto text = poppler("pdftotext -layout -enc UTF-8", *bytes);
    ASSERT_TRUE(text) << "pdftotext refused the file";
    for (const char* expected : {"Vishandel De IJssel", "Boeking #123", "Datum: 2024-03-15", "Dagboek: MEMO",
                                 "Periode: 3 / Boekjaar: 2024", "Inkoop € bij Zoë", "Crediteur Café IJsselmeer",
                                 "Voorbelasting ijzerwaren", "Totaal", "1210.00", "Gegenereerd op 2024-03-16 09:05"}) {
        EXPECT_NE(text->find(expected), std::string::npos) << expected << " not in:\n" << *text;
    }
    auto info = poppler("pdfinfo", *bytes);
    ASSERT_TRUE(info);
    // pdfinfo pads its labels with spaces, hence the + in the patterns.
    EXPECT_TRUE(std::regex_search(*info, std::regex("Title: +Boeking 123\n"))) << *info;
    EXPECT_TRUE(std::regex_search(*info, std::regex("Pages: +1\n"))) << *info;
    // A4 is 210 x 297 mm, at 72 points to the inch about 595.28 x 841.89 points. The pattern
    // leaves the decimals open.
    EXPECT_TRUE(std::regex_search(*info, std::regex("Page size: +595.* x 841.*pts"))) << *info;
}

TEST(PdfWriter, RightAlignedTextEndsAtItsPosition) {
    if (!has_poppler()) FAIL() << "pdftotext (poppler-utils) is not installed (scripts/install-deps installs them)";
    pdf::Page page;
    // The number of a column is its left edge or its right edge, depending on the alignment. At
    // size 10 "1234.56" is 36.14 points wide, about 12.75 mm, so it has to start near 137.25 mm to
    // end at 150.
    pdf::add_row(page, {{30, pdf::Align::Left}, {150, pdf::Align::Right}}, 200, pdf::Font::Helvetica, 10,
                 {"Omzet", "1234.56"});
    pdf::add_row(page, {{30, pdf::Align::Left}, {150, pdf::Align::Right}}, 195, pdf::Font::Helvetica, 10,
                 {"Btw", "7.00"});
    auto bytes = pdf::write({"Werkblad", {page}});
    ASSERT_TRUE(bytes) << bytes.error().text();
    // With -bbox each word comes with the corners of its box in points, so positions can be
    // measured and not just the text.
    auto boxes = poppler("pdftotext -bbox", *bytes);
    ASSERT_TRUE(boxes);
    // Both amounts end at 150 mm (425.2 points), whatever their widths.
    const std::regex word("xMax=\"([0-9.]+)\"[^>]*>(1234\\.56|7\\.00)<");
    int found = 0;
    for (std::sregex_iterator it(boxes->begin(), boxes->end(), word), end; it != end; ++it) {
        EXPECT_NEAR(std::stod((*it)[1]), 150 * pdf::points_per_millimetre, 0.5) << (*it)[2];
        ++found;
    }
    // Without this count the loop would pass when the pattern matched nothing.
    EXPECT_EQ(found, 2) << *boxes;
    // Helvetica: digits 556, the point 278 thousandths of the size.
    EXPECT_NEAR(pdf::text_width_mm("1234.56", pdf::Font::Helvetica, 10),
                (6 * 556 + 278) / 100.0 / pdf::points_per_millimetre, 0.01);
}

TEST(PdfWriter, LibraryFailuresBecomeErrors) {
    pdf::Page page;
    page.width_mm = 0.1;  // below the smallest page libharu accepts
    // The library reports its errors on its own channel; the writer has to hand them back as a
    // failed result, which the test reads here.
    auto bytes = pdf::write({"Te klein", {page}});
    ASSERT_FALSE(bytes);
    // The kind lets callers tell an export failure from other domain errors, and the text below
    // must name the library as the source.
    EXPECT_EQ(bytes.error().kind(), core::DomainError::Kind::Export);
    EXPECT_NE(bytes.error().text().find("libharu error"), std::string::npos) << bytes.error().text();

    // A document without pages still gives a valid file of one page.
    auto empty = pdf::write({});
    // The title is empty here as well, so neither a title nor a page is required.
    ASSERT_TRUE(empty) << empty.error().text();
    EXPECT_TRUE(empty->starts_with("%PDF-"));
}

}  // namespace
