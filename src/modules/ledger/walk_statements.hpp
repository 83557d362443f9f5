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

// The sides of the invoices of the receivable and payable accounts (foreign_items): ?1 company,
// ?2 base currency, ?3 fiscal year, ?4 last period; one row per invoice, currency and side in the
// order of that key (a currency the books do not name first), Credit before Debit, each side's
// foreign and base totals summed exactly by ledger_counted_sum (a sum that fails fails the
// statement; the foreign total is "0" for a side not in a foreign currency).
extern const std::string_view invoice_sides_sql;
// invoice_sides_sql for one invoice, ?5 account, ?6 relation (NULL: none), ?7 invoice reference.
[[nodiscard]] const std::string& one_invoice_sides_sql();

}  // namespace ledger::reads
