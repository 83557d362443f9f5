#pragma once
// A company's own row as the full export writes it: a row of named columns, decoded by the
// exporter. One pooled connection per call; thread-safe.

#include <optional>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace companies {

// Returns the company's row with the columns id, name, tax_ident, tax_registration_country,
// street, city, postal_code, country, created_at as stored; nullopt for an unknown id. Storage on
// failure.
[[nodiscard]] core::DomainResult<std::optional<sqlite::Row>> export_row(sqlite::Pool& pool,
                                                                        std::string_view company_id);

}  // namespace companies
