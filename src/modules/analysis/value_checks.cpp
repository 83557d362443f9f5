#include "modules/analysis/public/value_checks.hpp"

#include <string>
#include <utility>

#include "http/error.hpp"
#include "modules/analysis/store.hpp"
#include "sql/repository_support.hpp"

namespace analysis::value_checks {

core::DomainResult<void> require_dimension(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                           std::string_view dimension_id) {
    auto found = storage_sqlite::support::counts_any(
        pool, "SELECT COUNT(*) FROM analysis_dimensions WHERE company_id = ?1 AND id = ?2", company_id, dimension_id);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(api::unknown_reference(member, dimension_id));
    return {};
}

core::DomainResult<void> require_value(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                       std::string_view value_id, std::string_view dimension_id) {
    auto facts = store::value_facts(pool, company_id, value_id);
    if (!facts) return std::unexpected(std::move(facts.error()));
    if (!*facts) return std::unexpected(api::unknown_reference(member, value_id));
    if ((*facts)->dimension_id != dimension_id) {
        return std::unexpected(
            api::wrong_kind_of_reference(member, value_id, "value of dimension " + std::string(dimension_id)));
    }
    return {};
}

}  // namespace analysis::value_checks
