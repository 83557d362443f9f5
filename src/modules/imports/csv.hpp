#pragma once
// The semicolon-separated text that master data and rates are imported from: the reading of a
// text into records, the header column lookup and the cell helpers the imports share. Pure.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace routes::imports {

// One record: its fields as read, not trimmed.
using CsvRecord = std::vector<std::string>;

// Reads `text` into records: ";" separates fields, LF ends a record, CR outside quotes is
// dropped, a double quote at the start of a field opens a quoted section ("" inside it is one
// quote). Leading byte-order marks (U+FEFF) of the text are skipped. Never fails; pure.
[[nodiscard]] std::vector<CsvRecord> parse_csv(std::string_view text);

// Removes every record that is exactly one field holding nothing but white space. Pure.
void drop_blank_records(std::vector<CsvRecord>& records);

// The position of the first header field equal to `name` with ASCII case ignored; nullopt when
// no field is. Header fields are compared as they stand (not trimmed). Pure.
[[nodiscard]] std::optional<std::size_t> find_column(const CsvRecord& header, std::string_view name);

// The record's field at `column`; empty when the column is absent or the record is shorter.
// Views into `record`.
[[nodiscard]] std::string_view cell(const CsvRecord& record, std::optional<std::size_t> column);

// The cell without leading and trailing Unicode white space, as an owned string.
[[nodiscard]] std::string trimmed_cell(const CsvRecord& record, std::optional<std::size_t> column);

// A VAT percentage as stored: the trimmed text read as a plain decimal (a decimal comma is
// taken as the point) between 0 and 100 inclusive; nullopt for anything else. Pure.
[[nodiscard]] std::optional<std::string> normalised_vat_rate(std::string_view text);

// The "decimalen" rule: a signed 64-bit decimal integer after trimming, else 2. Pure.
[[nodiscard]] std::int64_t currency_decimals(std::string_view text);

// The "actief" rule: empty, "1", "ja", "yes", "true" (Unicode lower-cased) give true. Pure.
[[nodiscard]] bool currency_active(std::string_view text);

}  // namespace routes::imports
