#pragma once
// The booking templates that carry bank criteria, as the bank-line matcher reads them. The
// templates module owns their table and builds on this one, so it hands the matcher its reader
// at start.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace bank_rules {

// A template's bank criteria with its lines (JSON text) and relation, as stored (NULL, or a value
// that is not text, as nullopt).
struct TemplateCriteria {
    std::optional<std::string> match_iban;
    std::optional<std::string> match_name_contains;
    std::optional<std::string> lines;
    std::optional<std::string> relation_id;
};

// Returns the company's templates with a match IBAN or a match name, in database order. Storage
// on failure. Must be thread-safe.
using TemplateCriteriaReader = core::DomainResult<std::vector<TemplateCriteria>> (*)(sqlite::Pool& pool,
                                                                                     std::string_view company_id);

// Installs the reader of the templates' bank criteria and returns the one it replaces (nullptr:
// none, and the matcher proposes no template). Meant for start-up and tests; thread-safe.
TemplateCriteriaReader register_template_criteria_reader(TemplateCriteriaReader reader) noexcept;

}  // namespace bank_rules
