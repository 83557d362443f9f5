#pragma once
// Two of the ledger's reads that walk every line of a company, named so that their plans can be
// checked: the order they walk the books in is what keeps their cost in step with the lines.

#include <string_view>

namespace ledger::reads {

// The posted lines of foreign items (foreign_items): ?1 company, ?2 base currency, ?3 fiscal
// year, ?4 last period; the bookings in key order within each year.
extern const std::string_view foreign_lines_sql;

// The lines the anomaly list reviews (review_lines): ?1 company, ?2 first fiscal year; the
// bookings in key order, each one's lines by line number.
extern const std::string_view review_lines_sql;

}  // namespace ledger::reads
