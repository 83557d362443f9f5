#pragma once
// The company's VAT codes as the export files read them: rows of named columns in a fixed order,
// decoded by the exporter. One pooled connection per call; thread-safe.

#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace vat::export_rows {

// Returns the company's VAT codes by id with the columns id, description, to_pay_account_id,
// to_claim_account_id. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> codes(sqlite::Pool& pool, std::string_view company_id);

// Returns the company's VAT codes by id with the columns of the VAT codes CSV file: id,
// description, rate, to_pay_account_id, to_claim_account_id. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<sqlite::Row>> csv_codes(sqlite::Pool& pool, std::string_view company_id);

}  // namespace vat::export_rows
