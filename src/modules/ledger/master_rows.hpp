#pragma once
// The writes of accounts and journals on a connection the caller holds inside its write
// transaction: the repositories wrap them in transactions of their own, the appliers of approved
// changes run them inside a decision's.

#include <string_view>

#include "core/domain_error.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/records.hpp"
#include "sql/sqlite.hpp"

namespace ledger::master_rows {

// Validation "Account ID cannot be empty" / "Account description cannot be empty"; pure.
[[nodiscard]] core::DomainResult<void> check_new_account(const ledger::LedgerAccount& account);
// Inserts the account with all its fields; an existing key is Storage with SQLite's message.
[[nodiscard]] core::DomainResult<void> insert_account(sqlite::Connection& connection,
                                                      const ledger::LedgerAccount& account);
// Rewrites every field of the account and its updated_at; NotFound ("LedgerAccount") when no row matches.
[[nodiscard]] core::DomainResult<void> update_account(sqlite::Connection& connection,
                                                      const ledger::LedgerAccount& account);
// Deletes the account unless transaction lines use it (Validation "Cannot delete account ...") or
// a row of another module names it (api::still_named); NotFound ("LedgerAccount") when there is none.
[[nodiscard]] core::DomainResult<void> delete_account(sqlite::Connection& connection, std::string_view company_id,
                                                      std::string_view id);

// Inserts the journal; an existing key is Storage with SQLite's message.
[[nodiscard]] core::DomainResult<void> insert_journal(sqlite::Connection& connection, const ledger::Journal& journal);
// Rewrites description and type; NotFound ("Journal") when no row matches.
[[nodiscard]] core::DomainResult<void> update_journal(sqlite::Connection& connection, const ledger::Journal& journal);
// Deletes the journal unless transactions use it (Validation "Cannot delete journal ...") or a row
// of another module names it (api::still_named); NotFound ("Journal") when there is none.
[[nodiscard]] core::DomainResult<void> delete_journal(sqlite::Connection& connection, std::string_view company_id,
                                                      std::string_view id);

// Carries out an approved change of a ledger account (all fields of its payload's account;
// update and delete name the row by the change's entity id) on the caller's connection.
[[nodiscard]] core::DomainResult<void> apply_account_change(sqlite::Connection& connection,
                                                            const MasterDataChange& change);
// As apply_account_change, for journals.
[[nodiscard]] core::DomainResult<void> apply_journal_change(sqlite::Connection& connection,
                                                            const MasterDataChange& change);

}  // namespace ledger::master_rows
