#include "modules/ledger/public/account_rules.hpp"

#include "modules/ledger/master_rows.hpp"

namespace ledger::service {

core::DomainResult<std::optional<storage_sqlite::LedgerAccount>> get_account(
    const storage_sqlite::LedgerRepository& storage, std::string_view company_id, std::string_view id) {
    return storage.get_account(company_id, id);
}

core::DomainResult<storage_sqlite::PaginatedResult<storage_sqlite::LedgerAccount>> list_accounts(
    const storage_sqlite::LedgerRepository& storage, std::string_view company_id,
    const storage_sqlite::AccountFilter& filter, const storage_sqlite::PaginationParams& params) {
    return storage.list_accounts(company_id, filter, params);
}

core::DomainResult<void> create_account(const storage_sqlite::LedgerRepository& storage,
                                        const storage_sqlite::LedgerAccount& account) {
    if (auto valid = master_rows::check_new_account(account); !valid) return valid;
    return storage.create_account(account);
}

core::DomainResult<void> update_account(const storage_sqlite::LedgerRepository& storage,
                                        const storage_sqlite::LedgerAccount& account) {
    return storage.update_account(account);
}

core::DomainResult<void> delete_account(const storage_sqlite::LedgerRepository& storage, std::string_view company_id,
                                        std::string_view id) {
    return storage.delete_account(company_id, id);
}

}  // namespace ledger::service
