#pragma once
// What other modules ask of a company's VAT codes before they store a name of one. One pooled
// connection per call; thread-safe.

#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace vat::code_checks {

// Returns nothing when the company has a VAT code of that id, else the refusal of a write naming
// it at `member` (api::unknown_reference). Storage on failure.
[[nodiscard]] core::DomainResult<void> require_code(sqlite::Pool& pool, std::string_view company_id,
                                                    std::string_view member, std::string_view code);

// As require_code by the one rule of shared/named_ids.hpp: returns the id of the code named (the
// one to store), else the refusal at `member`. Storage on failure.
[[nodiscard]] core::DomainResult<std::string> resolve_code(sqlite::Pool& pool, std::string_view company_id,
                                                           std::string_view member, std::string_view code);

}  // namespace vat::code_checks
