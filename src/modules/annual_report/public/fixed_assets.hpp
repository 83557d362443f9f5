#pragma once
// What other modules read of a company's fixed-asset register: the assets that depreciate. One
// pooled connection per call; thread-safe.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace annual_report::fixed_assets {

// Returns the number of the company's assets with a depreciation method other than "none".
// Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> depreciating_count(sqlite::Pool& pool, std::string_view company_id);

// Returns the expense account of each asset that depreciates in fiscal `year` (bought by its last
// day, not disposed of before its first, as the ledger's periods lay the year out), one entry per
// asset; an asset without a readable expense account is left out. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<std::string>> depreciating_expense_accounts(sqlite::Pool& pool,
                                                                                         std::string_view company_id,
                                                                                         std::int32_t year);

}  // namespace annual_report::fixed_assets
