#pragma once
// The ledger's reads that walk every line of a company or every line of its open items, named so
// that their plans can be checked: the order they walk the books in is what keeps their cost in
// step with the lines.

#include <string>
#include <string_view>
#include <unordered_map>

#include "sql/sqlite.hpp"

namespace ledger::reads {

// The lines the anomaly list reviews (review_lines): ?1 company, ?2 first fiscal year; the
// bookings in key order, each one's lines by line number.
extern const std::string_view review_lines_sql;

// The sides of the foreign items (foreign_items): ?1 company, ?2 base currency, ?3 fiscal year,
// ?4 last period; one row per item and side in the order of the item's key, Credit before Debit,
// each side summed exactly by ledger_counted_sum (a sum that fails fails the statement).
extern const std::string_view foreign_sides_sql;

// An account of the company's chart as the reads of every line look their accounts up.
struct ChartAccount {
    std::string account_type;
    std::string description;
};

// The company's chart by account id (exact text), read in one pass: the walks look each line's
// account up here instead of joining the accounts table, where every line cost two index
// searches on text keys, the larger part of the walk's own cost.
using Chart = std::unordered_map<std::string, ChartAccount>;

// Returns the company's accounts by id, on `connection` (inside the walk's read transaction, so
// both see one state of the books); a row whose id is not text is left out. Fails only when the
// read does.
[[nodiscard]] sqlite::Result<Chart> read_chart(sqlite::Connection& connection, std::string_view company_id);

}  // namespace ledger::reads
