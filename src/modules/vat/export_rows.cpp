/*
 * Reads a company's VAT codes in id order as raw rows, once without and once with the rate.
 */
#include "modules/vat/public/export_rows.hpp"

#include "sql/repository_support.hpp"

namespace vat::export_rows {

core::DomainResult<std::vector<sqlite::Row>> codes(sqlite::Pool& pool, std::string_view company_id) {
    return storage_sqlite::support::lift(pool.query(
        "SELECT id, description, to_pay_account_id, to_claim_account_id FROM vat_codes WHERE company_id = ?1 ORDER BY "
        "id",
        company_id));
}

// The select order is the column order of the rows: with rate at index 2, both account columns sit
// one place further than in codes.
core::DomainResult<std::vector<sqlite::Row>> csv_codes(sqlite::Pool& pool, std::string_view company_id) {
    return storage_sqlite::support::lift(pool.query(
        "SELECT id, description, rate, to_pay_account_id, to_claim_account_id FROM vat_codes WHERE company_id = ?1 "
        "ORDER BY id",
        company_id));
}

}  // namespace vat::export_rows
