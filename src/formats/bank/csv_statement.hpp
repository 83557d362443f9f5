#pragma once
// The CSV statement reader: a bank's CSV export read through a bank profile (which column holds
// what). Fields follow RFC 4180: a quoted field may hold the separator, doubled quotes and line
// breaks. Pure: no database, no state.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/domain_error.hpp"
#include "formats/bank/statement.hpp"

namespace import_export::bank::csv_bank {

// A stored bank profile (one row of `bank_profiles`), as the profile routes read and write it.
// Column numbers count from 0; a negative number names no column.
struct BankProfile {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::string delimiter = ",";
    bool has_header = true;
    std::int32_t date_column = 0;
    std::string date_format = "%Y-%m-%d";
    std::int32_t amount_column = 1;
    std::int32_t description_column = 2;
    std::optional<std::int32_t> counterparty_name_column;
    std::optional<std::int32_t> counterparty_iban_column;
    std::optional<std::int32_t> reference_column;
    bool amount_is_signed = true;
    std::optional<std::int32_t> credit_debit_column;
    bool is_builtin = false;

    friend bool operator==(const BankProfile&, const BankProfile&) = default;
};

// The settings the reader works from. A negative column names no field: a required column then
// fails as not found, an optional one is absent.
struct CsvLayout {
    char32_t delimiter = U',';
    bool has_header = true;
    std::int32_t date_column = 0;
    std::string date_format = "%Y-%m-%d";
    std::int32_t amount_column = 1;
    std::int32_t description_column = 2;
    std::optional<std::int32_t> counterparty_name_column = 3;
    std::optional<std::int32_t> counterparty_iban_column = 4;
    std::optional<std::int32_t> reference_column;
    bool amount_is_signed = true;
    std::optional<std::int32_t> credit_debit_column;

    // The built-in layout: ",", header, date 0 ("%Y-%m-%d"), amount 1 (signed), description 2,
    // counterparty name 3 and account 4.
    [[nodiscard]] static CsvLayout default_layout() { return CsvLayout{}; }

    friend bool operator==(const CsvLayout&, const CsvLayout&) = default;
};

// The layout of a profile: its delimiter's first character ("," when empty), the rest copied.
[[nodiscard]] CsvLayout layout_from_profile(const BankProfile& profile);

// The ten built-in profiles (camt053, ing, rabo, abn, knab, sns, asn, triodos, bunq,
// regiobank), each with `is_builtin` set.
[[nodiscard]] std::vector<BankProfile> builtin_profiles();

// Reads a CSV statement: one statement for `account_iban`, "EUR", balances 0, one entry per
// non-blank record after the header, `from_date`/`to_date` the first/last entry's date. A
// leading byte-order mark is skipped. An amount is the field with commas taken as points, read
// whole (one underscore between two digits allowed) or refused.
// Refusals (Import): "Line {}: column {} not found", "Line {}: invalid date '{}': {}",
// "Line {}: invalid amount '{}': {}", "Line {}: more than {} entries in one file" (lines
// numbered from 1 in the text, the header included; a record spanning lines has the number of
// its first). Pure.
[[nodiscard]] core::DomainResult<BankStatementFile> parse_csv(std::string_view text, const CsvLayout& layout,
                                                              std::string_view account_iban);

// One field of a record as it stands in the text: views into the text, nothing copied. A quoted
// field opens with a quote (blanks before it allowed) that closes later; anything else is read
// unquoted.
struct CsvField {
    // Unquoted: the field from its first character to the separator or the line end (a carriage
    // return before the line feed left out).
    std::string_view raw;
    bool quoted = false;
    // Quoted: the text between the quotes, doubled quotes still doubled, and what stands between
    // the closing quote and the separator or the line end (carriage return left out likewise).
    std::string_view inside;
    std::string_view after;
};

// The text of a used field: an unquoted field loses its surrounding white space and any quote
// characters at its ends; a quoted field is its inside with doubled quotes made single ("" gives
// "), followed by what stood after the closing quote.
[[nodiscard]] std::string field_text(const CsvField& field);

// What a record is beside its fields: the 1-based number of the line it starts on, how many
// fields it has, and whether its text is white space only.
struct CsvRecordHead {
    std::size_t line = 0;
    std::size_t field_count = 0;
    bool blank = false;
};

// Reads a text record by record by RFC 4180 with `delimiter`: quoted fields keep the delimiter,
// line feeds and doubled quotes; records end at a line feed outside quotes. A quote left open to
// the end of the text is taken literally. Keeps only a position: the memory it needs does not
// grow with the text, its records or their fields. A quote that does not close is scanned to the
// end once at most: every later quote then stands in a run of even length, so the next quoted
// field closes within its own run. Not thread-safe; the text must outlive the fields it gives.
class CsvRecordReader {
public:
    // A reader at the start of `text`.
    CsvRecordReader(std::string_view text, char32_t delimiter);

    // Reads the next record. For each i, `fields[i]` becomes the record's field at `columns[i]`,
    // or nullopt when that column is negative or beyond the record; `fields` must be as long as
    // `columns`. Returns nullopt (and leaves `fields` alone) after the last record.
    [[nodiscard]] std::optional<CsvRecordHead> next(std::span<const std::int32_t> columns,
                                                    std::span<std::optional<CsvField>> fields);

private:
    [[nodiscard]] bool delimiter_at(std::size_t at) const;
    // The field starting at `at_`; moves `at_` to its end and counts lines inside quotes.
    CsvField read_field();

    std::string_view text_;
    std::string delimiter_;
    std::size_t at_ = 0;
    std::size_t line_ = 1;
};

// Parses `text` with a strftime-style pattern (%Y %y %m %d %e %b %B %h %F %D %H %M %S %%; a
// blank matches any run of white space). Error = the reason: "input contains invalid
// characters", "premature end of input", "trailing input", "input is out of range", "no
// possible date and time matching input", "input is not enough for unique date and time",
// "bad or unsupported format string".
[[nodiscard]] std::expected<core::Date, std::string> parse_date_pattern(std::string_view text,
                                                                        std::string_view pattern);

}  // namespace import_export::bank::csv_bank
