/*
 * Checks that a dimension or value id named by a caller exists for the company, and reports a miss
 * as an error tied to the given member. The require functions test the id exactly as passed, while
 * the resolve functions hand named_ids::find an existence callback and return the id it found,
 * which can differ from the one passed. Values are read through store::value_facts; dimensions are
 * counted in their table directly.
 */
#include "modules/analysis/public/value_checks.hpp"

#include <string>
#include <utility>

#include "http/error.hpp"
#include "modules/analysis/store.hpp"
#include "shared/named_ids.hpp"
#include "sql/repository_support.hpp"

namespace analysis::value_checks {

namespace {

core::DomainResult<bool> dimension_exists(sqlite::Pool& pool, std::string_view company_id,
                                          std::string_view dimension_id) {
    return storage_sqlite::support::counts_any(
        pool, "SELECT COUNT(*) FROM analysis_dimensions WHERE company_id = ?1 AND id = ?2", company_id, dimension_id);
}

// Tests presence alone: the value's dimension is not compared here, so resolve_value has to check
// it afterwards.
core::DomainResult<bool> value_exists(sqlite::Pool& pool, std::string_view company_id, std::string_view value_id) {
    auto facts = store::value_facts(pool, company_id, value_id);
    if (!facts) return std::unexpected(std::move(facts.error()));
    return facts->has_value();
}

}  // namespace

core::DomainResult<void> require_dimension(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                           std::string_view dimension_id) {
    auto found = dimension_exists(pool, company_id, dimension_id);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(api::unknown_reference(member, dimension_id));
    return {};
}

// An id the company lacks gives unknown_reference, a value under another dimension
// wrong_kind_of_reference. The status and dimension_active facts are not consulted, so an archived
// value passes.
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

core::DomainResult<std::string> resolve_dimension(sqlite::Pool& pool, std::string_view company_id,
                                                  std::string_view member, std::string_view dimension_id) {
    auto found =
        named_ids::find(dimension_id, [&](std::string_view id) { return dimension_exists(pool, company_id, id); });
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(api::unknown_reference(member, dimension_id));
    // The first dereference opens the result, the second the optional; both were tested above.
    return std::move(**found);
}

core::DomainResult<std::string> resolve_value(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                              std::string_view value_id, std::string_view dimension_id) {
    auto found = named_ids::find(value_id, [&](std::string_view id) { return value_exists(pool, company_id, id); });
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(api::unknown_reference(member, value_id));
    // Runs on the id found, not the one passed, since the lookup accepted a value of any
    // dimension.
    auto fits = require_value(pool, company_id, member, **found, dimension_id);
    if (!fits) {
        // A mismatch from require_value names the found id, so it is passed on unchanged only when
        // that equals value_id; otherwise the error is built with the id the caller sent.
        if (**found == value_id) return std::unexpected(std::move(fits.error()));
        return std::unexpected(
            api::wrong_kind_of_reference(member, value_id, "value of dimension " + std::string(dimension_id)));
    }
    return std::move(**found);
}

}  // namespace analysis::value_checks
