/*
 * Reads a company's relations and their bank accounts as undecoded rows for export. Three fixed
 * SELECTs pass through one helper, which runs them on the pool and turns a SQLite failure into a
 * domain error. A company without relations gives an empty vector, not an error.
 */
#include "modules/relations/public/export_rows.hpp"

#include "sql/repository_support.hpp"

namespace relations::export_rows {

namespace {

// The SQL must take the company as its one parameter, ?1; every caller filters on it, which keeps
// other companies' rows out.
core::DomainResult<std::vector<sqlite::Row>> rows_of(sqlite::Pool& pool, std::string_view sql,
                                                     std::string_view company_id) {
    return storage_sqlite::support::lift(pool.query(sql, company_id));
}

}  // namespace

core::DomainResult<std::vector<sqlite::Row>> relations(sqlite::Pool& pool, std::string_view company_id) {
    return rows_of(pool,
                   "SELECT id, name, contact, telephone, fax, email, website, commerce_nr, tax_registration_country, "
                   "tax_ident, street_address_street, street_address_city, street_address_postal_code, "
                   "street_address_country, postal_address_street, postal_address_city, postal_address_postal_code, "
                   "postal_address_country FROM relations WHERE company_id = ?1 ORDER BY id",
                   company_id);
}

core::DomainResult<std::vector<sqlite::Row>> bank_accounts(sqlite::Pool& pool, std::string_view company_id) {
    return rows_of(pool,
                   "SELECT relation_id, account_nr, bank_id FROM relation_bank_accounts WHERE company_id = ?1 "
                   "ORDER BY relation_id, account_nr",
                   company_id);
}

// Here the postal code stands before the city, the reverse of relations(), so code that reads by
// position cannot swap one query for the other. Fax and the postal address are absent.
core::DomainResult<std::vector<sqlite::Row>> csv_relations(sqlite::Pool& pool, std::string_view company_id) {
    return rows_of(pool,
                   "SELECT id, name, contact, telephone, email, website, commerce_nr, tax_registration_country, "
                   "tax_ident, street_address_street, street_address_postal_code, street_address_city, "
                   "street_address_country FROM relations WHERE company_id = ?1 ORDER BY id",
                   company_id);
}

}  // namespace relations::export_rows
