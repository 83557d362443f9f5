/*
 * Writes VAT codes on the caller's connection in two ways: the add functions insert a code only
 * when the company lacks it and leave an existing row alone, while the upsert overwrites one. Both
 * build on the same insert statement, whose six parameters have to be bound in its order.
 */
#include "modules/vat/public/imported_codes.hpp"

#include "sql/repository_support.hpp"

namespace vat::codes {

namespace {

using storage_sqlite::support::storage_error;

constexpr std::string_view insert_code =
    "INSERT INTO vat_codes (company_id, id, description, rate, to_pay_account_id, to_claim_account_id) VALUES "
    "(?1, ?2, ?3, ?4, ?5, ?6)";

}  // namespace

// Delegates with the rate "0"; the answer is true when a row was written and false when the id was
// already there.
core::DomainResult<bool> add_code_if_missing(sqlite::Connection& connection, std::string_view company_id,
                                             std::string_view id, std::string_view description,
                                             const std::optional<std::string>& to_pay_account_id,
                                             const std::optional<std::string>& to_claim_account_id) {
    return add_rated_code_if_missing(connection, company_id, id, description, "0", to_pay_account_id,
                                     to_claim_account_id);
}

core::DomainResult<bool> add_rated_code_if_missing(sqlite::Connection& connection, std::string_view company_id,
                                                   std::string_view id, std::string_view description,
                                                   std::string_view rate,
                                                   const std::optional<std::string>& to_pay_account_id,
                                                   const std::optional<std::string>& to_claim_account_id) {
    auto row =
        connection.query_optional("SELECT COUNT(*) FROM vat_codes WHERE company_id = ?1 AND id = ?2", company_id, id);
    if (!row) return std::unexpected(storage_error(row.error()));
    auto count = storage_sqlite::support::count_value(*row);
    if (!count) return std::unexpected(count.error());
    if (*count > 0) return false;
    auto inserted =
        connection.execute(insert_code, company_id, id, description, rate, to_pay_account_id, to_claim_account_id);
    if (!inserted) return std::unexpected(storage_error(inserted.error()));
    return true;
}

core::DomainResult<void> upsert_imported_code(sqlite::Connection& connection, std::string_view company_id,
                                              const ImportedCode& code) {
    // The accounts the file leaves out keep their stored values.
    std::string sql(insert_code);
    // The clause relies on a unique key over (company_id, id), without which SQLite refuses the
    // statement. `excluded` is the row that the insert tried to write.
    sql += " ON CONFLICT(company_id, id) DO UPDATE SET description = excluded.description, rate = excluded.rate";
    // With a flag unset the account is still bound for a new row, but an existing row keeps its
    // own; with it set, the bound value replaces the stored one, whatever it is.
    if (code.has_to_pay_column) sql += ", to_pay_account_id = excluded.to_pay_account_id";
    if (code.has_to_claim_column) sql += ", to_claim_account_id = excluded.to_claim_account_id";
    auto written = connection.execute(sql, company_id, code.id, code.description, code.rate, code.to_pay_account_id,
                                      code.to_claim_account_id);
    if (!written) return std::unexpected(storage_error(written.error()));
    return {};
}

}  // namespace vat::codes
