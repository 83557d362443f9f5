#pragma once
// What a received payment pays, and who paid it: only an item a customer still owes the company
// (ledger::payment_lookup: an open debit on a sale's receivable or clearing line, or a numbered
// one the books were opened with) is ever matched. Rules tried in order: the metadata's booking
// id, a number of the description on such an item, one or more such items of the payment's
// amount within 14 days, the metadata's relation, nothing. High confidence only where the number
// and the relation agree. Reads the ledger only.

#include <optional>
#include <string>

#include "modules/payment_providers/records.hpp"
#include "sql/pool.hpp"

namespace integrations::payments {

// The outcome of a match and, with a matched booking, the owed line it pays.
struct PaymentMatch {
    MatchOutcome outcome;
    std::optional<PaidInvoice> invoice;
};

// Returns the match of `payment` in the company's books:
// - metadata "invoice_id" (a string of an integer) naming a booking with open owed lines: the
//   one that the metadata's relation, else the description's number, picks, else the only one;
//   high when that line has a relation (and it is the metadata's, where one is named), else
//   medium; reason metadata_invoice_id with the text as detail;
// - else the description's first invoice number (extract_invoice_number) on exactly one open owed
//   line (of the metadata's relation, where one is named): high when the line has a relation,
//   else medium; reason invoice_number_in_description with the number;
// - else, with an amount in the company's currency, open owed lines of that amount within 14 days
//   of the date (of the metadata's relation, where one is named): one is medium (amount_and_date),
//   more are low with their count and no booking (multiple_amount_candidates);
// - else a relation of the company the metadata names: medium, that relation, no booking
//   (metadata_relation_id);
// - else no_match. Never fails: a read that fails counts as one that found nothing.
[[nodiscard]] PaymentMatch match_payment(sqlite::Pool& pool, std::string_view company_id,
                                         const PaymentMatchInput& payment);

// Returns the match of money paid back to a customer (a refund) by the same rules, against what
// the company owes a customer only (ledger::payment_lookup::Owed::to_customer: an open credit
// note, a shop's refund): "invoice_id" names the credit note's booking, the description's number
// is the credit note's. Never fails.
[[nodiscard]] PaymentMatch match_refund(sqlite::Pool& pool, std::string_view company_id,
                                        const PaymentMatchInput& refund);

// Returns the text as a signed 64-bit integer: an optional sign and one or more ASCII digits,
// nothing else, no overflow. Pure.
[[nodiscard]] std::optional<std::int64_t> parse_integer_text(std::string_view text);

}  // namespace integrations::payments
