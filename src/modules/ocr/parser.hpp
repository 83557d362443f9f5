#pragma once
// Reading a receipt's recognised text into the figures of a booking proposal: date, supplier,
// total, VAT amount and rate, net amount, the VAT lines and the check that they agree. Pure: no
// I/O, no settings, no clock; nothing here fails, a figure that cannot be read is absent.
// Thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"

namespace ocr {

// One line the OCR service recognised, with its box in whole pixels (origin top left, y down).
struct OcrLine {
    std::string text;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// One VAT line of a receipt: whole percent (below 31) and the VAT amount of that rate.
struct VatLine {
    std::uint8_t rate = 0;
    core::Decimal amount;

    friend bool operator==(const VatLine&, const VatLine&) = default;
};

// Whether total, VAT amount and rate agree: absent when not checked; one Dutch warning when not.
struct ReceiptValidation {
    std::optional<bool> vat_consistent;
    std::vector<std::string> warnings;
};

// What the parser read; owns its values.
struct ParsedReceipt {
    std::string raw_text;
    std::optional<std::string> date;  // "%Y-%m-%d"
    std::optional<std::string> supplier;
    std::optional<core::Decimal> total;
    std::optional<core::Decimal> vat_amount;
    std::optional<std::uint8_t> vat_rate;
    std::optional<core::Decimal> net_amount;  // total minus every VAT line (else vat_amount); only when positive
    std::vector<VatLine> vat_lines;
    ReceiptValidation validation;
};

}  // namespace ocr

namespace ocr::parser {

// Returns true when the ASCII-lowered text contains a VAT word ("btw", "vat", "mwst", ...);
// plain substring test, no word boundaries.
[[nodiscard]] bool has_vat_keyword(std::string_view text);

// Returns the last amount written with a decimal separator and exactly two decimals, read whole:
// thousands grouped by ".", "," or a blank ('1.234,56', '1,234.56' and '1 234,56' all 1234.56),
// negative after a minus, before a trailing minus or in brackets ('- 12,50', '12,50-', '(12,50)').
// A number of any other shape ('12.03.24', '1.23.456,00') or with marks that disagree ('5-5,00')
// gives no amount rather than a part of it; nullopt when there is none. Times ('12:30') are
// passed over.
[[nodiscard]] std::optional<core::Decimal> parse_amount(std::string_view text);

// Returns the whole part of the first number followed (after optional spaces) by "%" that fits
// 0-255; nullopt when none. Callers accept only values below 31.
[[nodiscard]] std::optional<std::uint8_t> parse_rate(std::string_view text);

// Returns the first calendar date in day-first ("15/03/24") or year-first ("2024-03-15") form
// within 1970-2100, as "%Y-%m-%d"; nullopt when none.
[[nodiscard]] std::optional<std::string> parse_date(std::string_view text);

// Returns the lines of a text: split at "\n", a "\r" before it dropped, no empty last line
// after a final "\n". Views into `text`.
[[nodiscard]] std::vector<std::string_view> text_lines(std::string_view text);

// Returns the figures of a receipt; `lines` (boxes from the OCR service, possibly empty) are
// read for a VAT table first. Never fails.
[[nodiscard]] ParsedReceipt parse_receipt(std::string_view text, std::span<const OcrLine> lines = {});

// Returns whether total, VAT amount and rate agree (checked only with at most one VAT line and
// all three present); a disagreement carries one Dutch warning. Never fails.
[[nodiscard]] ReceiptValidation validate_receipt(std::size_t vat_line_count, const std::optional<core::Decimal>& total,
                                                 const std::optional<core::Decimal>& vat_amount,
                                                 std::optional<std::uint8_t> vat_rate);

}  // namespace ocr::parser
