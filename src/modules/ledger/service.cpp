/*
 * Passes account operations on to the repository the caller hands in, keeping no state between
 * calls. Results and errors of the repository go back unchanged. Creating an account has a step of
 * its own: the new account is checked before storage sees it.
 */
#include "modules/ledger/public/account_rules.hpp"

#include "modules/ledger/master_rows.hpp"

namespace ledger::service {

core::DomainResult<std::optional<ledger::LedgerAccount>> get_account(const ledger::LedgerRepository& storage,
                                                                     std::string_view company_id, std::string_view id) {
    return storage.get_account(company_id, id);
}

core::DomainResult<storage_sqlite::PaginatedResult<ledger::LedgerAccount>> list_accounts(
    const ledger::LedgerRepository& storage, std::string_view company_id, const ledger::AccountFilter& filter,
    const storage_sqlite::PaginationParams& params) {
    return storage.list_accounts(company_id, filter, params);
}

core::DomainResult<void> create_account(const ledger::LedgerRepository& storage, const ledger::LedgerAccount& account) {
    // A rejected account returns here with the check's own error, so nothing has been written and
    // the caller can correct the account and call again.
    if (auto valid = master_rows::check_new_account(account); !valid) return valid;
    return storage.create_account(account);
}

core::DomainResult<void> update_account(const ledger::LedgerRepository& storage, const ledger::LedgerAccount& account) {
    return storage.update_account(account);
}

core::DomainResult<void> delete_account(const ledger::LedgerRepository& storage, std::string_view company_id,
                                        std::string_view id) {
    return storage.delete_account(company_id, id);
}

}  // namespace ledger::service
