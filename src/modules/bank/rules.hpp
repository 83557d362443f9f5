#pragma once
// The pure rules of the bank routes: duplicate keys of staging lines, the choice of a statement
// format, the transaction a bank line books, and the open-item arithmetic. No I/O, no state;
// safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "formats/bank/statement.hpp"
#include "modules/bank/records.hpp"
#include "modules/bank_rules/public/matching.hpp"
#include "modules/ledger/public/records.hpp"

namespace routes::bank {

// Returns the LIKE pattern "%<text>%" with "\", "%" and "_" of the text escaped by "\" (for
// ESCAPE '\'), so that an outside text matches only itself. Pure.
[[nodiscard]] std::string contains_pattern(std::string_view text);

// Returns the duplicate key of a bank line: SHA-256 (64 lower-case hex digits) of company, date
// text, amount text, direction text and description joined by "|".
[[nodiscard]] std::string compute_dedup_hash(std::string_view company_id, std::string_view date,
                                             std::string_view amount, std::string_view direction,
                                             std::string_view description);

// Returns the key of the n-th identical line of one upload: the plain key for n = 1, for later
// occurrences the SHA-256 of the plain key followed by "#" and n, so identical lines of one
// statement each get a row while uploading the statement again still adds none.
[[nodiscard]] std::string occurrence_key(std::string_view base_key, std::size_t occurrence);

// Returns the staging key of every entry of the file, statements and entries in file order,
// each identical line after the first numbered by its occurrence within the file.
[[nodiscard]] std::vector<std::string> staging_keys(std::string_view company_id,
                                                    const import_export::bank::BankStatementFile& file);

// Returns the upload's answer, {"statements": [...], "source_format": ...}: each statement's
// own keys, then its "entries", each line beside its proposal of `matches` (a line without one
// answers no proposal). Never fails.
[[nodiscard]] std::string statement_file_answer(const import_export::bank::BankStatementFile& file,
                                                const ::bank_rules::FileMatches& matches);

// The reader an upload goes to; `profile_id` names the CSV profile.
struct FormatChoice {
    import_export::bank::SourceFormat format = import_export::bank::SourceFormat::Csv;
    std::string profile_id;

    friend bool operator==(const FormatChoice&, const FormatChoice&) = default;
};

// Returns the reader of an upload: the `format` parameter when given ("camt053", "mt940", else
// CSV with the text after "csv_" or the whole text as profile), otherwise from the file name and
// the first bytes (".xml", "<?xml", ".sta", ".mt940", "{1:", ":20:"), then MT940 for a text that
// mt940::looks_like_statement or a name ending ".940", ".swi", ".sta" or ".mt940" in any case on a
// text that mt940::holds_field_tag, else CSV profile "csv".
[[nodiscard]] FormatChoice choose_format(const std::optional<std::string>& format, std::string_view file_name,
                                         std::string_view bytes);

// The refusal of an upload that bytes were sent for but whose reader found no statement in them,
// naming what the reader of `format` looks for: an upload that stages nothing is never answered
// as read.
[[nodiscard]] core::DomainError no_statement_found(import_export::bank::SourceFormat format);

// Returns nullopt for valid UTF-8, else the description of the first bad sequence:
// "invalid utf-8 sequence of {n} bytes from index {i}" or "incomplete utf-8 byte sequence from
// index {i}".
[[nodiscard]] std::optional<std::string> utf8_problem(std::string_view bytes);

// A bank line to book, read and checked: the transaction to hand to the booking service and
// the direction text of its duplicate key.
struct PreparedBooking {
    ledger::Transaction transaction;
    std::string direction;  // "Credit" or "Debit"
};

// Returns whether a bank line's direction text is exactly "Credit" (true) or "Debit" (false);
// any other text is Validation "Invalid credit_debit '{}': expected Credit or Debit". Pure.
[[nodiscard]] core::DomainResult<bool> is_credit(std::string_view credit_debit);

// Builds the transaction of one entry: the bank line on `bank_account_id`, then the counter
// line or one line per split. Year and period come from the entry's calendar date (the route
// puts them in the request's fiscal year). Errors: Import
// "Invalid date: {}" / "Invalid amount: {}", Validation for a direction other than "Credit" or
// "Debit" (see is_credit), "Invalid split[{}].amount '{}': {}" and
// "Som van splits ({}) klopt niet met bank-regel bedrag ({})".
[[nodiscard]] core::DomainResult<PreparedBooking> prepare_booking(std::string_view company_id,
                                                                  const BookRequest& request, const BookEntry& entry);

// One transaction line read for the open items.
struct OpenItemLine {
    std::string account_id;
    std::optional<std::string> relation_id;
    std::string invoice_ref;
    std::string debit_credit;
    core::Decimal amount;  // the base amount when there is one
    std::optional<std::string> effective_date;
};

// OpenItem and OpenItemSummaryRow, the answers of the open-item routes: records.hpp.

// Returns "13" for receivables and "16" for payables (`kind` exactly "creditor").
[[nodiscard]] std::string_view open_item_account_prefix(const std::optional<std::string>& kind);

// Returns the decimal with exactly two decimals, further decimals cut without rounding.
[[nodiscard]] core::Decimal two_decimals_cut(const core::Decimal& value);

// Groups the lines by account, relation and invoice, keeps the groups whose open amount passes
// `min_open` and `amount` of the query, and sorts them by last date (latest first, undated last)
// then invoice reference. `name_of` gives a relation's name. Exact decimals throughout.
[[nodiscard]] std::vector<OpenItem> compute_open_items(
    const std::vector<OpenItemLine>& lines, const OpenItemsQuery& query,
    const std::vector<std::pair<std::string, std::string>>& relation_names);

// Totals the items with a relation per relation (exact decimals), largest total first.
[[nodiscard]] std::vector<OpenItemSummaryRow> summarise_open_items(const std::vector<OpenItem>& items);

}  // namespace routes::bank
