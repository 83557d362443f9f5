#pragma once
// The MT940 (customer statement message) reader: text to a BankStatementFile. Line based and
// forgiving: unknown tags are ignored and the information lines are read with a few markers;
// only a malformed statement line (:61:) or balance line refuses the file. Pure.

#include <string_view>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "formats/bank/statement.hpp"

namespace import_export::bank::mt940 {

// Reads an MT940 file: one statement per "{4:" block (the whole text when it has none); a
// leading byte-order mark is skipped. An amount is read whole (digits, one decimal comma, no
// underscores, up to the transaction type's S, N or F) or refused.
// Refusals (Import): "MT940 :61: line too short: {}", "Invalid date in :61:: {}",
// "No C/D indicator in :61:: {}", "Invalid amount '{}': {}", "MT940 balance too short: {}",
// "Invalid balance '{}': {}", "MT940: more than {} entries in one file", "MT940: more than {}
// statements in one file". Marks are read in either case; balances keep their sign (a D
// mark gives a negative balance). Pure.
[[nodiscard]] core::DomainResult<BankStatementFile> parse(std::string_view text);

// Whether a text reads as an MT940 file by its content: one of its first lines (a leading
// byte-order mark and blank lines left out) begins with ":20:" and a later one among them with
// ":25:", ":60F:", ":60M:" or ":61:", whatever bank header lines stand before. Pure.
[[nodiscard]] bool looks_like_statement(std::string_view text);

// Whether one of the first lines of a text begins with an MT940 field tag (":" two digits,
// perhaps a letter, ":") or a block header ("{1:"). Pure.
[[nodiscard]] bool holds_field_tag(std::string_view text);

// A balance from the text after its five-character tag (mark, six-digit date, currency,
// amount with a decimal comma): negative for the mark D. Refusals as above.
[[nodiscard]] core::DomainResult<core::Decimal> parse_balance(std::string_view text);

}  // namespace import_export::bank::mt940
