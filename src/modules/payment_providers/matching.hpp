#pragma once
// Which booked invoice a received payment pays, and who paid it: six rules tried in order
// (metadata invoice id, metadata relation id, an invoice number in the description, one or more
// debit lines of the same amount within 14 days, nothing). Reads the ledger only.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "modules/payment_providers/records.hpp"
#include "sql/pool.hpp"

namespace integrations::payments {

// Returns the outcome of the first rule that fires for `payment` in the company's books. Never
// fails: a query that fails counts as one that found nothing.
[[nodiscard]] MatchOutcome match_payment(sqlite::Pool& pool, std::string_view company_id,
                                         const PaymentMatchInput& payment);

// Returns the receivable or clearing line of the booking an outcome matched (a numbered invoice's
// debtor line, else its largest debit on the balance sheet: a shop order's clearing account, an
// invoice booked without a number); none without a match, when the booking has no such line or
// the read fails (the draft then books on the debtors account).
[[nodiscard]] std::optional<PaidInvoice> paid_invoice(sqlite::Pool& pool, std::string_view company_id,
                                                      const MatchOutcome& outcome);

// Returns (transaction id as decimal text, relation id) per candidate row: the first column read
// as an integer, the column relation_id as optional text. Pure.
[[nodiscard]] std::vector<std::pair<std::string, std::optional<std::string>>> collect_candidates(
    const std::vector<sqlite::Row>& rows);

// Returns the text as a signed 64-bit integer: an optional sign and one or more ASCII digits,
// nothing else, no overflow. Pure.
[[nodiscard]] std::optional<std::int64_t> parse_integer_text(std::string_view text);

}  // namespace integrations::payments
