#pragma once
// Reading a bridging statement ("brugstaat") out of a spreadsheet: the fiscal year written in
// its top rows, the header row and the columns of the four kinds of figures, the column of
// account cells ("1000 Kas") and one row per account with its amounts as exact decimal texts.
// Pure: the rows come from the xlsx reader (or a test); nothing is stored or looked up. The
// failure texts are the Dutch messages shown to the user.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "formats/xlsx/workbook.hpp"

namespace formats::xlsx {

// Columns (0-based within the used area) and the header row found.
struct ColumnMapping {
    std::optional<std::uint32_t> account_col;
    std::optional<std::uint32_t> interne_col;
    std::optional<std::uint32_t> correctie_begin_col;
    std::optional<std::uint32_t> vjp_col;
    std::optional<std::uint32_t> jaarrekening_col;
    std::optional<std::uint32_t> header_row;
    friend bool operator==(const ColumnMapping&, const ColumnMapping&) = default;
};

// One account of the statement: its 1-based row in the used area, number, name and the amount
// of each found column (nullopt: column not found or no amount in it).
struct AccountRow {
    std::uint32_t source_row = 0;
    std::string account_id;
    std::string description;
    std::optional<std::string> interne;
    std::optional<std::string> correctie_begin;
    std::optional<std::string> vjp;
    std::optional<std::string> jaarrekening;
    friend bool operator==(const AccountRow&, const AccountRow&) = default;
};

struct ParsedBrugstaat {
    ColumnMapping columns;
    std::vector<AccountRow> rows;
    std::vector<std::string> warnings;
    std::optional<std::int32_t> fiscal_year;
    friend bool operator==(const ParsedBrugstaat&, const ParsedBrugstaat&) = default;
};

enum class HeaderKind : std::uint8_t { Correctie, Vjp, Jaarrekening, Interne };

// The text of a cell for year, header and account detection: integers in digits, floats in the
// shortest round-trip form without exponent ("2023" for 2023.0), texts trimmed of white space,
// booleans "true"/"false"; nullopt for other kinds and for texts that are white space only.
[[nodiscard]] std::optional<std::string> cell_text(const Cell& cell);

// The kind a lower-cased header text names, by the first matching rule: "correctie" with
// "begin" or "balans"; "vjp", "year-end", "jaarend", "nog te ontvangen" or "nog te betalen";
// "jaarrekening"; "intern" with "saldi" or "balans". nullopt otherwise.
[[nodiscard]] std::optional<HeaderKind> classify_header(std::string_view lower_text);

// (account number, description) of an account cell "1000 Kas": a number of 2 to 8 ASCII digits,
// white space, a non-empty rest (both trimmed); nullopt otherwise.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> parse_account_cell(std::string_view text);

// The amount of a cell as an exact decimal text: integers as they are, floats rounded (halves
// away from zero) to two places ("7.00"), texts in Dutch or English notation ("1.234,56",
// "1,234.56", "-1 234,5"); nullopt for no cell, other kinds and unreadable texts.
[[nodiscard]] std::optional<std::string> cell_amount(const Cell* cell);

// The bridging statement in the rows of a used area. Errors: the Dutch messages for a sheet
// without a correction or prior-year column in its first 20 rows and for one without a column
// of at least two account cells.
[[nodiscard]] std::expected<ParsedBrugstaat, std::string> parse_brugstaat_rows(
    const std::vector<std::vector<Cell>>& rows);

// The bridging statement in the first sheet of the xlsx `bytes`. Errors: "kan xlsx niet openen: "
// or "kan sheet niet lezen: " with the reader's description, "geen sheets in xlsx", and those
// of parse_brugstaat_rows.
[[nodiscard]] std::expected<ParsedBrugstaat, std::string> parse_brugstaat_xlsx(std::string_view bytes);

}  // namespace formats::xlsx
