#pragma once
// The ledger's reads that walk every line of a company or every line of its open items, named so
// that their plans can be checked: the order they walk the books in is what keeps their cost in
// step with the lines.

#include <string>
#include <string_view>

namespace ledger::reads {

// The lines the anomaly list reviews (review_lines): ?1 company, ?2 first fiscal year; the
// bookings in key order, each one's lines by line number.
extern const std::string_view review_lines_sql;

// The posted lines of the invoices of the receivable and payable accounts (foreign_items): ?1
// company, ?2 fiscal year, ?3 last period; each line's account, relation, invoice reference, the
// currency it counts in, side, whether it carries a foreign amount of its own, amount, base
// amount and foreign amount, in the order of the invoices' key as an index gives it.
extern const std::string_view invoice_lines_sql;
// invoice_lines_sql for one invoice, ?4 account, ?5 relation (NULL: none), ?6 invoice reference.
[[nodiscard]] const std::string& one_invoice_lines_sql();

}  // namespace ledger::reads
