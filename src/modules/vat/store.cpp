#include "modules/vat/store.hpp"

#include <utility>

#include "shared/records_columns.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace storage_sqlite {

namespace {

// Any failure of the SQL layer reaches callers as Storage with that layer's own text.
using support::lift;
using support::storage_error;

constexpr std::string_view get_sql = "SELECT * FROM vat_codes WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view list = "SELECT * FROM vat_codes WHERE company_id = ?1 ORDER BY id";
constexpr std::string_view create =
    "INSERT INTO vat_codes (company_id, id, description, rate, to_pay_account_id, "
    "to_claim_account_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view update =
    "UPDATE vat_codes SET description = ?3, rate = ?4, to_pay_account_id = ?5, "
    "to_claim_account_id = ?6 WHERE company_id = ?1 AND id = ?2";
constexpr std::string_view delete_sql = "DELETE FROM vat_codes WHERE company_id = ?1 AND id = ?2";

}  // namespace

namespace vat {

core::DomainResult<VatCode> row_to_vat_code(const sqlite::Row& row) { return lift(sql::read_row<VatCode>(row)); }

}  // namespace vat

core::DomainResult<std::optional<VatCode>> VatRepository::get_vat_code(std::string_view company_id,
                                                                       std::string_view id) const {
    auto row = lift(pool_->query_optional(get_sql, company_id, id));
    if (!row) return std::unexpected(row.error());
    return lift(sql::read_optional_row<VatCode>(*row));
}

core::DomainResult<std::vector<VatCode>> VatRepository::list_vat_codes(std::string_view company_id) const {
    auto rows = lift(pool_->query(list, company_id));
    if (!rows) return std::unexpected(rows.error());
    return lift(sql::read_rows<VatCode>(*rows));
}

core::DomainResult<void> VatRepository::create_vat_code(const VatCode& vat_code) const {
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    auto changed =
        (*conn)->execute(create, vat_code.company_id, vat_code.id, vat_code.description, vat_code.rate.to_string(),
                         vat_code.to_pay_account_id, vat_code.to_claim_account_id);
    if (!changed) return std::unexpected(storage_error(changed.error()));
    return {};
}

core::DomainResult<void> VatRepository::update_vat_code(const VatCode& vat_code) const {
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    auto changed =
        (*conn)->execute(update, vat_code.company_id, vat_code.id, vat_code.description, vat_code.rate.to_string(),
                         vat_code.to_pay_account_id, vat_code.to_claim_account_id);
    if (!changed) return std::unexpected(storage_error(changed.error()));
    return {};
}

core::DomainResult<void> VatRepository::delete_vat_code(std::string_view company_id, std::string_view id) const {
    auto conn = pool_->acquire();
    if (!conn) return std::unexpected(storage_error(conn.error()));
    auto changed = (*conn)->execute(delete_sql, company_id, id);
    if (!changed) return std::unexpected(storage_error(changed.error()));
    return {};
}

}  // namespace storage_sqlite
