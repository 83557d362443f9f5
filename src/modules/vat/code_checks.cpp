/*
 * Checks a VAT code id against the company's rows in vat_codes and turns an id that has none into
 * an unknown_reference error naming the member that carried it.
 */
#include "modules/vat/public/code_checks.hpp"

#include <utility>

#include "http/error.hpp"
#include "shared/named_ids.hpp"
#include "sql/repository_support.hpp"

namespace vat::code_checks {

core::DomainResult<void> require_code(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                      std::string_view code) {
    auto found = storage_sqlite::support::counts_any(
        pool, "SELECT COUNT(*) FROM vat_codes WHERE company_id = ?1 AND id = ?2", company_id, code);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(api::unknown_reference(member, code));
    return {};
}

// The lambda is the existence test that named_ids::find applies to an id; the string it settles on
// is returned, so a caller goes on with that one and not with its own `code`.
core::DomainResult<std::string> resolve_code(sqlite::Pool& pool, std::string_view company_id, std::string_view member,
                                             std::string_view code) {
    auto found = named_ids::find(code, [&](std::string_view id) {
        return storage_sqlite::support::counts_any(
            pool, "SELECT COUNT(*) FROM vat_codes WHERE company_id = ?1 AND id = ?2", company_id, id);
    });
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(api::unknown_reference(member, code));
    return std::move(**found);
}

}  // namespace vat::code_checks
