#pragma once
// The booking templates that carry bank criteria, for other modules that match bank lines against
// them. One pooled connection per call; thread-safe.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace templates {

// A template's bank criteria with its lines (JSON text) and relation, as stored (NULL, or a value
// that is not text, as nullopt).
struct BankCriteria {
    std::optional<std::string> match_iban;
    std::optional<std::string> match_name_contains;
    std::optional<std::string> lines;
    std::optional<std::string> relation_id;
};

// Returns the company's templates with a match IBAN or a match name, in database order. Storage
// on failure.
[[nodiscard]] core::DomainResult<std::vector<BankCriteria>> bank_criteria(sqlite::Pool& pool,
                                                                          std::string_view company_id);

}  // namespace templates
