#pragma once
// The conditions on lines that the ledger's line reads and its reads of the kept totals write
// alike, so both narrow by the same text; below both, so neither reaches into the other.

#include <string>
#include <vector>

#include "modules/ledger/public/line_filter.hpp"
#include "sql/sqlite.hpp"

namespace ledger::line_conditions {

// A statement text and the values bound to its ?1..?n, built piece by piece.
struct BoundStatement {
    std::string text;
    std::vector<sqlite::Value> params;

    // Appends `value` to the parameters and returns its placeholder.
    std::string bind(sqlite::Value value);
};

// Appends the filter's conditions on the account (ids, prefixes, pattern, chart and type) to a
// statement whose rows name their company and account as tl.company_id and tl.account_id.
void append_account_conditions(BoundStatement& statement, const reads::LineFilter& filter);

}  // namespace ledger::line_conditions
