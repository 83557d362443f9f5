#pragma once
// The one writer of the CSV files the system hands out. A spreadsheet opening such a file runs a
// cell that begins with "=", "+", "-", "@", tab or carriage return as a formula, so client text
// (a relation's name, a VAT number, an account id) could call HYPERLINK or a DDE command on the
// reader's machine; every text cell is therefore written here, with an apostrophe in front of
// such a start, which the spreadsheet shows as text. Figures the system wrote itself (amounts,
// counts, dates) stay readable: "-21,00" is a number, not a formula. Pure: no I/O, no state.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

namespace formats::csv {

// How a cell's text is written. Every kind is enclosed in double quotes, with inner double
// quotes doubled, when it holds the separator, a double quote, CR or LF; QuotedText always is.
enum class CellKind {
    // Client text: an apostrophe in front when it begins like a formula.
    Text,
    // As Text, and always enclosed in double quotes (also when empty).
    QuotedText,
    // As Text, except that a telephone number ("+" and a digit, then only digits, spaces and
    // "-", "(", ")", ".", "/") keeps its plus.
    Telephone,
    // A figure (number, amount with "." or ",", date): as it is when it begins like a formula
    // only because of its sign ("-21,00", "+5"); any other text that begins like a formula gets
    // the apostrophe, as Text does.
    Figure,
};

// One cell: a view of its text and how it is written. The text must outlive the cell's use.
struct Cell {
    std::string_view content;
    CellKind kind = CellKind::Text;
};

// Shorthands for the four kinds of cell.
[[nodiscard]] constexpr Cell text(std::string_view content) noexcept { return {content, CellKind::Text}; }
[[nodiscard]] constexpr Cell quoted_text(std::string_view content) noexcept { return {content, CellKind::QuotedText}; }
[[nodiscard]] constexpr Cell telephone(std::string_view content) noexcept { return {content, CellKind::Telephone}; }
[[nodiscard]] constexpr Cell figure(std::string_view content) noexcept { return {content, CellKind::Figure}; }

// Returns true when the text begins with "=", "+", "-", "@", tab or CR.
[[nodiscard]] bool starts_like_formula(std::string_view text) noexcept;

// Returns the cell as it stands in a file whose fields are split by `separator` (not a double
// quote, CR or LF): neutralised by its kind, then enclosed as its kind says. Never fails.
[[nodiscard]] std::string cell(const Cell& each, char separator);

// Appends the cells joined by `separator`, then one LF; no cells give an empty line.
void append_row(std::string& out, std::span<const Cell> cells, char separator);
void append_row(std::string& out, std::initializer_list<Cell> cells, char separator);

}  // namespace formats::csv
