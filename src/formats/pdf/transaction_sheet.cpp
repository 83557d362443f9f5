/*
 * Lays out a booked transaction as one page of positioned texts and rules, which the PDF writer
 * can then turn into bytes. transaction_document works from the top down: a heading at fixed
 * places, table rows at a falling y, then the totals placed relative to the last row. y is
 * measured from the bottom of the page, so moving down means subtracting. Table descriptions are
 * shortened by cut_utf8, and amounts are cut by two_decimals_cut for display only.
 */
#include "formats/pdf/transaction_sheet.hpp"

namespace formats::pdf {

namespace {

constexpr double left_mm = 20;
constexpr double right_mm = 190;
// With the step and the lowest position below, these give 39 rows: the last stands at 223 - 38 × 5
// = 33, and the next would be at 28. Changing one of the three means changing
// transaction_sheet_max_rows too.
constexpr double first_row_mm = 223;
constexpr double row_step_mm = 5;
// A row is drawn only while the position stays at or above this.
constexpr double lowest_row_mm = 30;
// Counted in UTF-8 bytes, so "ë" takes two of them.
constexpr std::size_t description_bytes = 40;

const std::vector<Column> table_columns{
    {20, Align::Left}, {30, Align::Left}, {65, Align::Left}, {140, Align::Left}, {165, Align::Left}};

}  // namespace

std::string two_decimals_cut(const core::Decimal& amount) {
    const auto cut = amount.rescale(2, core::Decimal::RoundingMode::TowardZero);
    // Only a scale below two can fail to fit when padded; such a value is shown as it is.
    return cut ? cut->to_string() : amount.to_string();
}

std::string cut_utf8(const std::string& text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // text[end] exists because the text is longer than `max_bytes`. For "één" cut at 3, byte 3 is
    // the second half of an "é", so `end` goes back to 2 and "é" remains.
    std::size_t end = max_bytes;
    // Back off over continuation bytes to the start of the character the cut falls in.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

std::expected<Document, core::DomainError> transaction_document(const TransactionSheet& sheet) {
    const std::string number = std::to_string(sheet.number);
    Document document;
    document.title = "Boeking " + number;
    Page page;
    page.texts.push_back({20, 277, Font::HelveticaBold, 16, sheet.company_name, Align::Left});
    add_rule(page, left_mm, right_mm, 267);
    page.texts.push_back({20, 259, Font::HelveticaBold, 14, "Boeking #" + number, Align::Left});
    page.texts.push_back({20, 251, Font::Helvetica, 10, "Datum: " + sheet.date.to_string(), Align::Left});
    page.texts.push_back({100, 251, Font::Helvetica, 10, "Dagboek: " + sheet.journal_id, Align::Left});
    page.texts.push_back(
        {20, 246, Font::Helvetica, 10,
         "Periode: " + std::to_string(sheet.period) + " / Boekjaar: " + std::to_string(sheet.fiscal_year),
         Align::Left});
    page.texts.push_back({20, 241, Font::Helvetica, 10, "Omschrijving: " + sheet.description, Align::Left});
    add_row(page, table_columns, 231, Font::HelveticaBold, 9, {"#", "Rekening", "Omschrijving", "Debet", "Credit"});
    add_rule(page, left_mm, right_mm, 228);

    core::Decimal debit_total;
    core::Decimal credit_total;
    double y = first_row_mm;
    for (const SheetLine& line : sheet.lines) {
        const bool debit = line.side == Side::Debit;
        // A zero amount becomes an empty cell, which add_row does not draw.
        const std::string amount = line.amount.is_zero() ? std::string() : two_decimals_cut(line.amount);
        add_row(page, table_columns, y, Font::Helvetica, 9,
                {std::to_string(line.line_nr), line.account_id, cut_utf8(line.description, description_bytes),
                 debit ? amount : std::string(), debit ? std::string() : amount});
        // The totals add the uncut amounts, so they can differ from the sum of the printed ones:
        // two lines of 0.005 print as "0.00" each, their total as "0.01".
        auto& total = debit ? debit_total : credit_total;
        const auto sum = total.checked_add(line.amount);
        if (!sum) return std::unexpected(core::DomainError::export_error("the transaction's total is out of range"));
        total = *sum;
        y -= row_step_mm;
        // Checked after the row is drawn and added, so every drawn row counts in the totals. After
        // a full page y is 28 and the totals land at 21, clear of the foot at 10.
        if (y < lowest_row_mm) break;
    }
    // y is one step below the last row (or at the first row's place with no lines).
    const double last_row = sheet.lines.empty() ? first_row_mm + row_step_mm : y + row_step_mm;
    add_rule(page, left_mm, right_mm, last_row - 7);
    add_row(page, table_columns, last_row - 12, Font::HelveticaBold, 9,
            {"", "", "Totaal", two_decimals_cut(debit_total), two_decimals_cut(credit_total)});
    page.texts.push_back({20, 10, Font::Helvetica, 7, "Gegenereerd op " + sheet.generated_at, Align::Left});
    document.pages.push_back(std::move(page));
    return document;
}

}  // namespace formats::pdf
