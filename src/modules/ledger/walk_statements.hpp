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

// The sides of the foreign items (foreign_items): ?1 company, ?2 base currency, ?3 fiscal year,
// ?4 last period; one row per item and side in the order of the item's key, Credit before Debit,
// each side summed exactly by ledger_counted_sum (a sum that fails fails the statement).
extern const std::string_view foreign_sides_sql;
// foreign_sides_sql for one invoice, ?5 account, ?6 relation (NULL: none), ?7 invoice reference.
[[nodiscard]] const std::string& invoice_foreign_sides_sql();

}  // namespace ledger::reads
