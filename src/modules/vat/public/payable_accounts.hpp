#pragma once
// The ledger accounts on which a company books the VAT it owes, for other modules that tell VAT
// lines of a sale from its revenue. One pooled connection per call; thread-safe.

#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace vat::codes {

// Returns every non-null account-to-pay of the company's VAT codes (repeats kept, in no
// particular order); Storage with the database's message on failure.
[[nodiscard]] core::DomainResult<std::vector<std::string>> payable_accounts(sqlite::Pool& pool,
                                                                            std::string_view company_id);

}  // namespace vat::codes
