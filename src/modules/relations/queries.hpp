#pragma once
// The read-only statements of the search, the number control and the privacy export: each runs
// on a pooled connection outside any transaction; thread-safe.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/relations/route_records.hpp"
#include "modules/relations/rules.hpp"
#include "sql/pool.hpp"

namespace relations::queries {

// Returns up to 10 hits of each kind (relations, accounts, transactions, lines) whose columns
// match LIKE "%q%", in that order; `q` is bound, never spliced. Storage on any failure.
[[nodiscard]] core::DomainResult<std::vector<SearchHit>> search(sqlite::Pool& pool, std::string_view company_id,
                                                                std::string_view q);

// Returns the transaction-number report of the company (at most 500 gaps listed). Storage on failure.
[[nodiscard]] core::DomainResult<GapsAnswer> number_gaps(sqlite::Pool& pool, std::string_view company_id);

// Returns the non-blank invoice references of the year's sales and purchase journals with their
// distinct transaction counts, ordered by journal and reference. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<rules::RefRow>> invoice_refs(sqlite::Pool& pool,
                                                                          std::string_view company_id,
                                                                          std::int32_t fiscal_year);

// Returns the transactions whose lines name the relation, once per distinct invoice reference,
// oldest first, at most 5000. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<ExportTransaction>> relation_transactions(sqlite::Pool& pool,
                                                                                       std::string_view company_id,
                                                                                       std::string_view relation_id);

}  // namespace relations::queries
