// The receipt readers on Dutch receipt texts: single tokens (amounts, rates, dates), whole
// receipts (total, VAT lines, net amount, supplier), the VAT table rebuilt from line boxes and
// the VAT check's verdicts.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "modules/ocr/parser.hpp"
#include "modules/ocr/table.hpp"
#include "support/values.hpp"

namespace {

using core::Decimal;
using ocr::OcrLine;
using ocr::VatLine;

using test_support::dec;

// Comparing as text also checks the number of decimals, so "12.5" would not pass for "12.50". An
// empty value stays empty and can be compared with an expected nullopt.
std::optional<std::string> text_of(const std::optional<Decimal>& value) {
    if (!value) return std::nullopt;
    return value->to_string();
}

TEST(ReceiptTokens, AmountsNeedTwoDecimalsAfterTheLastSeparator) {
    struct Case {
        std::string_view text;
        std::optional<std::string> amount;
    };
    // With several amounts in one text the last is taken, so "Totaal 4,50 EUR 3,20" gives 3.20.
    // The separator may be a point or a comma, and the result is written with a point. A letter
    // directly behind the amount does no harm, but a minus directly behind a digit does: "5-5,00"
    // gives nothing.
    const Case cases[] = {
        {"12.50", "12.50"},
        {"12,50", "12.50"},
        {"12.5", std::nullopt},
        {"1250", std::nullopt},
        {"12,500", std::nullopt},
        {"12:30", std::nullopt},
        {"1.234,56", "1234.56"},
        {"1,234.56", "1234.56"},
        {"-5,00", "-5.00"},
        {"5-5,00", std::nullopt},
        {"Totaal 4,50 EUR 3,20", "3.20"},
        {"Tijd 12:30,45", std::nullopt},
        {"€9,99", "9.99"},
        {"", std::nullopt},
        {"1,0", std::nullopt},
        {"Kaart 3,50x", "3.50"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(ocr::parser::parse_amount(c.text)), c.amount) << c.text;
    }
}

// An amount is read whole or not at all: never a part of a longer number, never without its sign.
TEST(ReceiptTokens, AmountsAreReadWholeWithTheirSign) {
    struct Case {
        std::string_view text;
        std::optional<std::string> amount;
    };
    // A blank joins digits only when it forms proper groups of three. "1 234,56" is one number,
    // but in "Bon 12 3,50" the 3 is no full group, so 3.50 stands alone. The literals with a blank
    // or minus in UTF-8 are split because the digit after the escape would otherwise be read as
    // part of it.
    const Case cases[] = {
        // Grouped thousands: by point, comma or a blank (space, no-break, thin, narrow no-break).
        {"Totaal 1 234,56", "1234.56"},
        {"Totaal 1\xC2\xA0"
         "234,56",
         "1234.56"},
        {"Totaal 1\xE2\x80\x89"
         "234,56",
         "1234.56"},
        {"Totaal 1\xE2\x80\xAF"
         "234,56",
         "1234.56"},
        {"Totaal 12 345 678,90", "12345678.90"},
        {"1.234.567,89", "1234567.89"},
        {"1,234,567.89", "1234567.89"},
        // Shapes that are no grouped number give nothing rather than a part of themselves.
        {"12.03.24", std::nullopt},
        {"1.234.56", std::nullopt},
        {"1.23.456,00", std::nullopt},
        {"1234.567,89", std::nullopt},
        {"1 234,567", std::nullopt},
        // Negative forms.
        {"- 12.50", "-12.50"},
        {"Korting -2,50", "-2.50"},
        {"Korting 2,50-", "-2.50"},
        {"(12.50)", "-12.50"},
        {"Retour ( 12,50 )", "-12.50"},
        {"(-12.50)", "-12.50"},
        {"-\xE2\x82\xAC 12,50", "-12.50"},
        {"\xE2\x88\x92"
         "12,50",
         "-12.50"},
        {"- 1 234,56", "-1234.56"},
        // Marks that do not say one thing: left out.
        {"12,50-13,00", std::nullopt},
        {"-12,50-", std::nullopt},
        // A bracket on one side only is a remark, not a sign.
        {"(incl. btw 12,50", "12.50"},
        {"Totaal 12,50 (pin)", "12.50"},
        // Beside other numbers.
        {"Bon 12 3,50", "3.50"},
        {"2024-01-15 12,50", "12.50"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_of(ocr::parser::parse_amount(c.text)), c.amount) << c.text;
    }
}

TEST(ReceiptTotals, GroupedAndNegativeTotalsAreReadWhole) {
    // The empty second argument passes no line boxes, so the values come from the text alone. The
    // net amount is the total less the VAT: 1234.56 - 214.26 = 1020.30.
    const auto grouped = ocr::parser::parse_receipt("Garage Jansen\nTotaal 1 234,56\nBTW 21% 214,26\n", {});
    EXPECT_EQ(text_of(grouped.total), "1234.56");
    EXPECT_EQ(text_of(grouped.net_amount), "1020.30");
    // A credit receipt: its total is negative, and so no net amount is proposed.
    const auto credit = ocr::parser::parse_receipt("Winkel De Hoek\nRetour\nTotaal (12,50)\n", {});
    // The brackets make the amount negative, and the sign must survive into the total.
    EXPECT_EQ(text_of(credit.total), "-12.50");
    EXPECT_EQ(credit.net_amount, std::nullopt);
}

TEST(ReceiptTokens, RatesAreTheWholePartBeforeAPercentSign) {
    struct Case {
        std::string_view text;
        std::optional<int> rate;
    };
    // Decimals are cut off, not rounded: "9.5%" gives 9. A number above 255 is skipped and the
    // search goes on, so "300% 9%" gives 9 while "300%" alone gives nothing. Blanks may stand
    // between the number and the sign, and leading zeros do not matter.
    const Case cases[] = {
        {"21 %", 21},   {"21%", 21},
        {"btw 0%", 0},  {"21,0 %", 21},
        {"9.5%", 9},    {"300%", std::nullopt},
        {"300% 9%", 9}, {"BTW 21", std::nullopt},
        {"255%", 255},  {"0021%", 21},
        {"1 2 %", 2},   {"x", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto rate = ocr::parser::parse_rate(c.text);
        // The rate is widened to int, the type of the expected column, so both sides compare alike
        // and a failure prints a number.
        EXPECT_EQ(rate ? std::optional<int>(*rate) : std::nullopt, c.rate) << c.text;
    }
}

TEST(ReceiptTokens, DatesDayFirstThenYearFirst) {
    struct Case {
        std::string_view text;
        std::optional<std::string> date;
    };
    // The result is written year first whatever the order in the text, and a two-digit year such
    // as 24 becomes 2024. Day and month are not swapped to rescue a date, so "03/15/2024" gives
    // nothing, and both separators must be the same. A date that does not exist is passed over for
    // the next one: 29-02-2023 fails, 28-02-2023 is taken. The years 1969 and 2101 fall outside
    // the accepted range.
    const Case cases[] = {
        {"Datum: 15/03/24 14:02", "2024-03-15"},
        {"1-2-24", "2024-02-01"},
        {"2024-01-15", "2024-01-15"},
        {"15.03.2024", "2024-03-15"},
        {"03/15/2024", std::nullopt},
        {"31-02-2024", std::nullopt},
        {"1969-12-31", std::nullopt},
        {"2101-01-01", std::nullopt},
        {"15-03/2024", std::nullopt},
        {"bon 12345 datum 02-01-2025", "2025-01-02"},
        {"29-02-2023 of 28-02-2023", "2023-02-28"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ocr::parser::parse_date(c.text), c.date) << c.text;
    }
}

// One row of the table below. An empty optional means that the parser must leave that value out,
// which is different from finding zero. The number of VAT lines is kept apart from the VAT amount,
// because an amount can be found without a line that also has its rate.
struct ReceiptCase {
    std::string_view name;
    std::string_view text;
    std::optional<std::string> total;
    std::optional<std::string> vat_amount;
    std::optional<int> vat_rate;
    std::size_t vat_lines;
    std::optional<std::string> net;
};

TEST(ReceiptParser, TotalsAndVatOfDutchReceipts) {
    // Without a total line the amounts on other lines are used, which is how "Grand total 12,50"
    // still gives 12.50. A line naming BTW does not supply the total, even when it starts with
    // "Totaal". With two VAT lines the greater amount and its rate are reported, but the net
    // amount takes off both: 27.55 - 2.10 - 0.45 = 25.00. A rate and an amount on separate lines
    // make no VAT line, yet still give a net: 12.10 - 2.10 = 10.00. A net of zero is left out.
    const ReceiptCase cases[] = {
        {"total line", "Totaal 12,50", "12.50", std::nullopt, std::nullopt, 0, std::nullopt},
        {"TOTAL at the start", "TOTAL: 12.50", "12.50", std::nullopt, std::nullopt, 0, std::nullopt},
        {"grand total is no total line", "Grand total 12,50", "12.50", std::nullopt, std::nullopt, 0, std::nullopt},
        {"leading spaces are no total line", "  TOTAL 5,00\nTotaal 2,00", "2.00", std::nullopt, std::nullopt, 0,
         std::nullopt},
        {"subtotal ignored", "Subtotaal 10,00\nTotaal 12,10", "12.10", std::nullopt, std::nullopt, 0, std::nullopt},
        {"VAT-naming total line", "Totaal incl. BTW 12,10", std::nullopt, "12.10", std::nullopt, 0, std::nullopt},
        {"greater of two totals", "Totaal 5,00\nTe betalen 12,00", "12.00", std::nullopt, std::nullopt, 0,
         std::nullopt},
        {"most frequent amount above half", "Bakker\nx\nx\n12,00\nx\n4,00\n7,00\nx\nx\n12,00", "12.00", std::nullopt,
         std::nullopt, 0, std::nullopt},
        {"later line wins a tie of counts", "Bakker\nx\n10,00\nx\n8,00", "8.00", std::nullopt, std::nullopt, 0,
         std::nullopt},
        {"negative amounts only", "Retour -5,00\nRetour -3,00", std::nullopt, std::nullopt, std::nullopt, 0,
         std::nullopt},
        {"two VAT lines: the net is left after both", "Totaal 27,55\nBTW 21% 2,10\nBTW 9% 0,45", "27.55", "2.10", 21, 2,
         "25.00"},
        {"two rates with their bases: 58.10 - 6.30 - 1.80",
         "BTW 21% over 30,00 6,30\nBTW 9% over 20,00 1,80\nTotaal 58,10", "58.10", "6.30", 21, 2, "50.00"},
        {"VAT rate and amount on separate lines", "BTW 21%\nBTW-bedrag 2,10\nTotaal 12,10", "12.10", "2.10", 21, 0,
         "10.00"},
        {"VAT equal to total gives no net", "BTW 21% 12,10\nTotaal 12,10", "12.10", "12.10", 21, 1, std::nullopt},
        {"largest VAT line, last of equals", "BTW 9% 1,00\nBTW 21% 1,00", std::nullopt, "1.00", 21, 2, std::nullopt},
        {"blank lines count for line numbers", "A\n\n10,00\n\n\n8,00\n10,00", "10.00", std::nullopt, std::nullopt, 0,
         std::nullopt},
        {"crlf line ends", "Jumbo Supermarkt\r\nTotaal 3,45\r\nBTW 9% 0,28\r\n", "3.45", "0.28", 9, 1, "3.17"},
        {"empty text", "", std::nullopt, std::nullopt, std::nullopt, 0, std::nullopt},
    };
    for (const ReceiptCase& c : cases) {
        const auto parsed = ocr::parser::parse_receipt(c.text);
        // The raw text must come back unchanged, including the carriage returns that the line
        // reading ignores.
        EXPECT_EQ(parsed.raw_text, c.text) << c.name;
        EXPECT_EQ(text_of(parsed.total), c.total) << c.name;
        EXPECT_EQ(text_of(parsed.vat_amount), c.vat_amount) << c.name;
        EXPECT_EQ(parsed.vat_rate ? std::optional<int>(*parsed.vat_rate) : std::nullopt, c.vat_rate) << c.name;
        EXPECT_EQ(parsed.vat_lines.size(), c.vat_lines) << c.name;
        EXPECT_EQ(text_of(parsed.net_amount), c.net) << c.name;
    }
}

TEST(ReceiptParser, AWholeReceipt) {
    const std::string text =
        "BON\n"
        "Datum:\n"
        "Tel 020 123\n"
        "Kiosk Centraal 1234\n"
        "Stationsplein 1, Amsterdam\n"
        "Datum 05-11-2024 Tijd 08:15\n"
        "Koffie groot            3,50\n"
        "Croissant               2,95\n"
        "Subtotaal               6,45\n"
        "BTW 9%                  0,53\n"
        "Totaal                  6,45\n"
        "Pin                     6,45\n";
    // The first three lines are passed over as supplier: a receipt word, a short label ending in a
    // colon and a telephone line. The date is found although a time follows it on the same line.
    const auto parsed = ocr::parser::parse_receipt(text);
    EXPECT_EQ(parsed.supplier, "Kiosk Centraal 1234");
    EXPECT_EQ(parsed.date, "2024-11-05");
    EXPECT_EQ(text_of(parsed.total), "6.45");
    EXPECT_EQ(text_of(parsed.vat_amount), "0.53");
    EXPECT_EQ(parsed.vat_rate, 9);
    EXPECT_EQ(parsed.vat_lines, (std::vector<VatLine>{{9, dec("0.53")}}));
    // 6.45 - 0.53 = 5.92. The subtotal line has the same amount as the total and does not disturb
    // it.
    EXPECT_EQ(text_of(parsed.net_amount), "5.92");
    // Nine percent contained in 6.45 is 6.45 × 9 / 109 = 0.53 after rounding, the amount on the
    // receipt.
    EXPECT_EQ(parsed.validation.vat_consistent, true);
}

TEST(ReceiptParser, SupplierIsTheFirstPlausibleLine) {
    struct Case {
        std::string_view text;
        std::optional<std::string> supplier;
    };
    // Blanks around the name are trimmed, and "AH" is too short to count. When no line qualifies
    // the supplier stays empty instead of falling back to a rejected line.
    const Case cases[] = {
        {"BON\nAlbert Heijn 1403", "Albert Heijn 1403"},
        {"Datum:\nKassa\n  Bakkerij de Vries  \n", "Bakkerij de Vries"},
        {"Tel 020 123\nAH", std::nullopt},
        {"Omschrijving:\n", "Omschrijving:"},  // longer than ten bytes, so the colon does not matter
        {"Café Één", "Café Één"},
        {"\n  \n", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ocr::parser::parse_receipt(c.text).supplier, c.supplier) << c.text;
    }
}

// The width is fixed at 100, so the tests vary just the text, the position and, where row
// tolerance matters, the height.
OcrLine box(std::string text, std::int32_t x, std::int32_t y, std::int32_t height = 20) {
    return OcrLine{std::move(text), x, y, 100, height};
}

TEST(ReceiptWordRows, ToleranceFollowsTheMedianHeight) {
    // The expected values fit six tenths of the median height without the fraction: 22 gives 13.2
    // and so 13. A height of 10 would give 6 and is raised to 9. With two boxes the greater height
    // counts as the median, so 30 and 1 give 18.
    EXPECT_EQ(
        ocr::table::row_tolerance(std::vector<OcrLine>{box("a", 0, 0, 20), box("b", 0, 0, 22), box("c", 0, 0, 24)}),
        13);
    EXPECT_EQ(ocr::table::row_tolerance(std::vector<OcrLine>{box("a", 0, 0, 10), box("b", 0, 0, 10)}), 9);
    EXPECT_EQ(ocr::table::row_tolerance(std::vector<OcrLine>{box("a", 0, 0, 17)}), 10);
    EXPECT_EQ(ocr::table::row_tolerance(std::vector<OcrLine>{box("a", 0, 0, 30), box("b", 0, 0, 1)}), 18);
}

TEST(ReceiptWordRows, VatTableRowsUnderTheHeader) {
    struct Case {
        std::string_view name;
        std::vector<OcrLine> boxes;
        std::vector<VatLine> expected;
    };
    // A header needs the VAT word, also misread as "8TW", together with netto or bruto, and may be
    // spread over boxes of one row. The amounts of a row are ordered by x, not by their place in
    // the list: 21,00 is listed before 100,00 but lies to its right, so 100.00 comes first. A row
    // with fewer than two amounts is left out. Rows above the header or more than 250 below it do
    // not belong to the table.
    const std::vector<Case> cases = {
        {"four boxes: the middle amount",
         {box("BTW", 10, 400), box("Netto", 100, 402), box("Hoog 21%", 10, 440), box("100,00", 100, 441),
          box("21,00", 200, 439), box("121,00", 300, 440)},
         {{21, dec("21.00")}}},
        {"three boxes: two amounts give the first",
         {box("BTW Netto Bruto", 10, 400), box("21,00", 200, 440), box("21%", 10, 440), box("100,00", 100, 440)},
         {{21, dec("100.00")}}},
        {"one box holds one amount only", {box("BTW netto", 10, 400), box("21% 100,00 21,00 121,00", 10, 440)}, {}},
        {"zero rate row",
         {box("btw bruto", 10, 400), box("0%", 10, 430), box("0,00", 100, 430), box("0,00", 200, 430)},
         {{0, dec("0.00")}}},
        {"misread header",
         {box("8TW netto", 10, 400), box("9%", 10, 430), box("10,00", 100, 430), box("0,90", 200, 430)},
         {{9, dec("10.00")}}},
        {"no netto or bruto: no header",
         {box("Tarief Excl BTW Incl", 10, 400), box("21%", 10, 430), box("10,00", 100, 430), box("2,10", 200, 430)},
         {}},
        {"rows 401 and 650 belong, 651 and above do not",
         {box("BTW netto", 10, 400), box("21%", 10, 380), box("1,00", 100, 380), box("2,00", 200, 380),
          box("9%", 10, 650), box("3,00", 100, 650), box("4,00", 200, 650), box("6%", 10, 700), box("5,00", 100, 700),
          box("6,00", 200, 700)},
         {{9, dec("3.00")}}},
        {"no boxes", {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ocr::table::read_vat_table(c.boxes), c.expected) << c.name;
    }
}

TEST(ReceiptWordRows, RowsKeepTheTopOfTheirFirstBox) {
    // Tolerance 13 (median height 22): the boxes at 140 and 143 join the row opened at 130, and the
    // one at 144 is compared with 130, not with 143, so it opens a row of its own.
    const std::vector<OcrLine> boxes = {
        box("BTW netto", 10, 100, 20), box("21%", 10, 130, 22),   box("10,00", 100, 140, 24), box("2,10", 200, 143, 22),
        box("9%", 10, 144, 22),        box("5,00", 100, 144, 22), box("0,45", 200, 144, 22)};
    // Two VAT lines show that the row was split at 144. Each row has two amounts and gives its
    // left one, 10.00 and 5.00.
    EXPECT_EQ(ocr::table::read_vat_table(boxes), (std::vector<VatLine>{{21, dec("10.00")}, {9, dec("5.00")}}));
}

TEST(ReceiptParser, TableFromBoxesWinsOverTheTextPasses) {
    const std::vector<OcrLine> boxes = {box("BTW", 10, 400), box("Netto", 100, 400), box("9%", 10, 440),
                                        box("10,00", 100, 440), box("0,90", 200, 440)};
    // The text names 21% with 5,00 and the boxes 9%. The box table replaces the VAT lines of the
    // text instead of being added to them, and the reported rate follows it.
    const auto parsed = ocr::parser::parse_receipt("Totaal 10,90\nBTW 21% 5,00", boxes);
    EXPECT_EQ(parsed.vat_lines, (std::vector<VatLine>{{9, dec("10.00")}}));
    EXPECT_EQ(parsed.vat_rate, 9);
}

TEST(ReceiptVatCheck, VerdictsAndWarnings) {
    struct Case {
        std::size_t lines;
        std::optional<std::string> total, vat;
        std::optional<std::uint8_t> rate;
        std::optional<bool> consistent;
        std::string warning;
    };
    // The expected VAT is total × rate / (100 + rate), rounded to cents: 12.10 at 9% gives 1.00,
    // which is 1.10 away from 2.10. The allowed difference grows with the amount: around 0.21 a
    // difference of 0.02 passes and 0.03 fails, around 17.36 a difference of 0.16 passes and 0.18
    // fails. Rate 0 has its own warning. With two VAT lines, or with a value missing, there is no
    // verdict, which is not the same as false.
    const Case cases[] = {
        {1, "12.10", "2.10", 21, true, ""},
        {1, "12.10", "2.10", 9, false, "BTW 9% \u00D7 subtotaal zou 1.00 geven, bon vermeldt 2.10 (verschil 1.10)"},
        {1, "100.00", "17.52", 21, true, ""},
        {1, "100.00", "17.54", 21, false,
         "BTW 21% \u00D7 subtotaal zou 17.36 geven, bon vermeldt 17.54 (verschil 0.18)"},
        {1, "1.21", "0.23", 21, true, ""},
        {0, "1.21", "0.24", 21, false, "BTW 21% \u00D7 subtotaal zou 0.21 geven, bon vermeldt 0.24 (verschil 0.03)"},
        {1, "5.00", "0.00", 0, true, ""},
        {1, "5.00", "0", 0, true, ""},
        {1, "5.00", "1.00", 0, false,
         "BTW-tarief 0% maar bon vermeldt BTW-bedrag 1.00; mogelijk verkeerd tarief gelezen"},
        {1, "-12.10", "-2.10", 21, true, ""},
        {2, "12.10", "9.99", 21, std::nullopt, ""},
        {1, std::nullopt, "2.10", 21, std::nullopt, ""},
        {1, "12.10", std::nullopt, 21, std::nullopt, ""},
        {1, "12.10", "2.10", std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // The table holds amounts as text, so a missing one stays nullopt and "0" and "0.00" can
        // both be tried as a zero VAT amount.
        const auto opt = [](const std::optional<std::string>& t) {
            return t ? std::optional<Decimal>(dec(*t)) : std::nullopt;
        };
        const auto verdict = ocr::parser::validate_receipt(c.lines, opt(c.total), opt(c.vat), c.rate);
        EXPECT_EQ(verdict.vat_consistent, c.consistent) << c.total.value_or("-") << " " << c.vat.value_or("-");
        // An empty warning in the table stands for no warnings at all, both for consistent
        // receipts and for those without a verdict.
        if (c.warning.empty()) {
            EXPECT_TRUE(verdict.warnings.empty());
        } else {
            // The whole list is compared, so a second warning would fail the test as much as a
            // different wording.
            EXPECT_EQ(verdict.warnings, std::vector<std::string>{c.warning});
        }
    }
}

}  // namespace
