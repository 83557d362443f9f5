#pragma once
// The one-page printout of a booked transaction: heading, the lines as a table with debit and
// credit columns, and their totals. Pure: the caller loads the transaction and the company name
// and passes the time of printing; `formats::pdf::write` makes the file.

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "formats/pdf/document.hpp"

namespace formats::pdf {

enum class Side : std::uint8_t { Debit, Credit };

// One line of the transaction as printed.
struct SheetLine {
    std::int64_t line_nr = 0;
    std::string account_id;
    std::string description;
    Side side = Side::Debit;
    core::Decimal amount;
};

// What the printout shows. `company_name` is the heading (the caller puts the company id there
// when the company has no name); `generated_at` is the local time of printing, "%Y-%m-%d %H:%M".
struct TransactionSheet {
    std::string company_name;
    std::int64_t number = 0;
    core::Date date;
    std::string journal_id;
    std::int64_t period = 0;
    std::int32_t fiscal_year = 0;
    std::string description;
    std::vector<SheetLine> lines;
    std::string generated_at;
};

// Rows of lines that fit the page; lines past these are left off, and out of the totals.
inline constexpr std::size_t transaction_sheet_max_rows = 39;

// An amount cut (not rounded) to two decimals: "12.34" for 12.345, "7.00" for 7, "-0.50".
[[nodiscard]] std::string two_decimals_cut(const core::Decimal& amount);

// The first `max_bytes` bytes of `text`, shortened further so that no UTF-8 character is split.
[[nodiscard]] std::string cut_utf8(const std::string& text, std::size_t max_bytes);

// The A4 page of the transaction, titled "Boeking <number>": heading at the top, one row per
// line from y 223 mm down by 5 mm (at most 39), a rule 7 mm and the totals ("Totaal", debit,
// credit) 12 mm below the last row, the time of printing at the foot. Error: an Export error
// when a total leaves the decimal range.
[[nodiscard]] std::expected<Document, core::DomainError> transaction_document(const TransactionSheet& sheet);

}  // namespace formats::pdf
