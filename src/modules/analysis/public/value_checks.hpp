#pragma once
// What other modules ask of a company's dimensions and values before they store a name of one.
// One pooled connection per call; thread-safe.

#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace analysis::value_checks {

// Returns nothing when the company has a dimension of that id, else the refusal of a write naming
// it at `member` (api::unknown_reference). Storage on failure.
[[nodiscard]] core::DomainResult<void> require_dimension(sqlite::Pool& pool, std::string_view company_id,
                                                         std::string_view member, std::string_view dimension_id);

// Returns nothing when the company has a value of that id in the dimension, else the refusal of a
// write naming it at `member`: api::unknown_reference for a value it lacks,
// api::wrong_kind_of_reference for one of another dimension. Storage on failure.
[[nodiscard]] core::DomainResult<void> require_value(sqlite::Pool& pool, std::string_view company_id,
                                                     std::string_view member, std::string_view value_id,
                                                     std::string_view dimension_id);

// As require_dimension and require_value, the row found by the one rule of shared/named_ids.hpp
// (the row of exactly that id, else, when no row has it, the one of the id without its surrounding
// white space): each returns the id of the row named, the one to store; a refusal names the text
// as sent.
[[nodiscard]] core::DomainResult<std::string> resolve_dimension(sqlite::Pool& pool, std::string_view company_id,
                                                                std::string_view member, std::string_view dimension_id);
[[nodiscard]] core::DomainResult<std::string> resolve_value(sqlite::Pool& pool, std::string_view company_id,
                                                            std::string_view member, std::string_view value_id,
                                                            std::string_view dimension_id);

}  // namespace analysis::value_checks
