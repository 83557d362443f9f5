#pragma once
// The chart-of-accounts service: the field rules an account must meet before it is created.

#include <optional>
#include <string_view>

#include "core/domain_error.hpp"
#include "modules/ledger/public/accounts.hpp"

namespace ledger::service {

// Returns the account or nullopt; repository errors unchanged. Thread-safe as the repository.
[[nodiscard]] core::DomainResult<std::optional<ledger::LedgerAccount>> get_account(
    const ledger::LedgerRepository& storage, std::string_view company_id, std::string_view id);

// Returns the repository's page unchanged.
[[nodiscard]] core::DomainResult<storage_sqlite::PaginatedResult<ledger::LedgerAccount>> list_accounts(
    const ledger::LedgerRepository& storage, std::string_view company_id, const ledger::AccountFilter& filter,
    const storage_sqlite::PaginationParams& params);

// Validation "Account ID cannot be empty" / "Account description cannot be empty" for blank
// fields (nothing written), else the repository's create (a duplicate id is Storage).
[[nodiscard]] core::DomainResult<void> create_account(const ledger::LedgerRepository& storage,
                                                      const ledger::LedgerAccount& account);

// The repository's update, unchanged; applies no rules.
[[nodiscard]] core::DomainResult<void> update_account(const ledger::LedgerRepository& storage,
                                                      const ledger::LedgerAccount& account);

// The repository's guarded delete (Validation while transaction lines use the account).
[[nodiscard]] core::DomainResult<void> delete_account(const ledger::LedgerRepository& storage,
                                                      std::string_view company_id, std::string_view id);

}  // namespace ledger::service
