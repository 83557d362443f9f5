#pragma once
// The company's relations as the export files read them: rows of named columns in a fixed order,
// decoded by the exporter. One pooled connection per call; thread-safe.

#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace relations::export_rows {

// Returns the company's relations by id with the columns id, name, contact, telephone, fax, email,
// website, commerce_nr, tax_registration_country, tax_ident, street_address_street/_city/
// _postal_code/_country and postal_address_street/_city/_postal_code/_country. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> relations(sqlite::Pool& pool, std::string_view company_id);

// Returns the company's relations' bank accounts by relation id, then account number, with the
// columns relation_id, account_nr, bank_id. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> bank_accounts(sqlite::Pool& pool,
                                                                         std::string_view company_id);

// Returns the company's relations by id with the columns of the relations CSV file: id, name,
// contact, telephone, email, website, commerce_nr, tax_registration_country, tax_ident,
// street_address_street, street_address_postal_code, street_address_city, street_address_country.
// Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> csv_relations(sqlite::Pool& pool,
                                                                         std::string_view company_id);

}  // namespace relations::export_rows
