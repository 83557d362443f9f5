#include "modules/vat/store.hpp"

#include <utility>

#include "sql/repository_support.hpp"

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

core::DomainResult<VatCode> row_to_vat_code(const sqlite::Row& row) {
    // The rate is read first so that a broken rate is the fault reported for the row.
    auto rate_text = lift(row.get<std::string>("rate"));
    if (!rate_text) return std::unexpected(rate_text.error());
    auto rate = core::Decimal::parse(*rate_text);
    if (!rate) return std::unexpected(core::DomainError::storage("Invalid rate: " + rate.error()));

    VatCode code;
    code.rate = *rate;
    auto company_id = lift(row.get<std::string>("company_id"));
    if (!company_id) return std::unexpected(company_id.error());
    auto id = lift(row.get<std::string>("id"));
    if (!id) return std::unexpected(id.error());
    auto description = lift(row.get<std::string>("description"));
    if (!description) return std::unexpected(description.error());
    auto to_pay = lift(row.get<std::optional<std::string>>("to_pay_account_id"));
    if (!to_pay) return std::unexpected(to_pay.error());
    auto to_claim = lift(row.get<std::optional<std::string>>("to_claim_account_id"));
    if (!to_claim) return std::unexpected(to_claim.error());
    code.company_id = std::move(*company_id);
    code.id = std::move(*id);
    code.description = std::move(*description);
    code.to_pay_account_id = std::move(*to_pay);
    code.to_claim_account_id = std::move(*to_claim);
    return code;
}

}  // namespace vat

core::DomainResult<std::optional<VatCode>> VatRepository::get_vat_code(std::string_view company_id,
                                                                       std::string_view id) const {
    auto row = lift(pool_->query_optional(get_sql, company_id, id));
    if (!row) return std::unexpected(row.error());
    return support::decode_optional(*row, vat::row_to_vat_code);
}

core::DomainResult<std::vector<VatCode>> VatRepository::list_vat_codes(std::string_view company_id) const {
    auto rows = lift(pool_->query(list, company_id));
    if (!rows) return std::unexpected(rows.error());
    return support::decode_rows(*rows, vat::row_to_vat_code);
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
