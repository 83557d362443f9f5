#include "modules/vat/public/payable_accounts.hpp"

#include <utility>

#include "sql/repository_support.hpp"

namespace vat::codes {

core::DomainResult<std::vector<std::string>> payable_accounts(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = pool.query(
        "SELECT to_pay_account_id FROM vat_codes WHERE company_id = ?1 AND to_pay_account_id IS NOT NULL", company_id);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<std::string> accounts;
    accounts.reserve(rows->size());
    for (const auto& row : *rows) {
        auto account = row.get_at<std::string>(0);
        if (!account) return std::unexpected(storage_sqlite::support::storage_error(account.error()));
        accounts.push_back(std::move(*account));
    }
    return accounts;
}

}  // namespace vat::codes
