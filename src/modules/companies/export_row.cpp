/*
 * Reads one company's master data as a raw row; an unknown id gives an empty optional and a failed
 * query a domain error.
 */
#include "modules/companies/public/export_row.hpp"

#include "sql/repository_support.hpp"

namespace companies {

core::DomainResult<std::optional<sqlite::Row>> export_row(sqlite::Pool& pool, std::string_view company_id) {
    return storage_sqlite::support::lift(pool.query_optional(
        "SELECT id, name, tax_ident, tax_registration_country, street, city, postal_code, country, created_at "
        "FROM companies WHERE id = ?1 LIMIT 1",
        company_id));
}

}  // namespace companies
