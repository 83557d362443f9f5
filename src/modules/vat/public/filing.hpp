#pragma once
// What the review aids read of a company's VAT: the accounts its VAT codes book on, and the
// quarters whose return is recorded as filed. One pooled connection per call; thread-safe.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace vat::filing {

// Returns every account named as account-to-pay or account-to-claim by a VAT code of the company;
// values stored as something other than text are skipped. Storage on failure.
[[nodiscard]] core::DomainResult<std::set<std::string>> vat_accounts(sqlite::Pool& pool, std::string_view company_id);

// Returns the (fiscal year, quarter) pairs of the company's quarterly returns on record as filed;
// monthly and yearly returns are not read. Storage on failure.
[[nodiscard]] core::DomainResult<std::set<std::pair<std::int64_t, std::int64_t>>> filed_quarters(
    sqlite::Pool& pool, std::string_view company_id);

}  // namespace vat::filing
