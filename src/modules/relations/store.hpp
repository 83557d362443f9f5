#pragma once
// Relations (customers and suppliers) with their bank accounts (tables relations and
// relation_bank_accounts): the row forms behind the repository of public/repository.hpp.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "modules/relations/public/records.hpp"
#include "modules/relations/public/repository.hpp"
#include "sql/paging.hpp"
#include "sql/pool.hpp"
#include "sql/row_reader.hpp"
#include "sql/sqlite.hpp"

namespace storage_sqlite {

namespace relations {
// Decodes a relations row with an empty bank-account list; Storage when the row breaks the
// schema (a missing column or NULL in a required one).
[[nodiscard]] core::DomainResult<Relation> row_to_relation(const sqlite::Row& row);

// The writes of a relation on a connection the caller holds inside its write transaction (the
// repository wraps each in an IMMEDIATE transaction of its own; an approved change runs them in
// its decision's). Storage with SQLite's message on failure. insert_on and exists_on are on the
// public face (public/repository.hpp).
// Rewrites the relation's fields and replaces its bank accounts.
[[nodiscard]] core::DomainResult<void> update_on(sqlite::Connection& connection, const Relation& relation);
// Deletes the relation unless transaction lines name it (Validation "Cannot delete relation ...")
// or a row of another module does (api::still_named).
[[nodiscard]] core::DomainResult<void> delete_on(sqlite::Connection& connection, std::string_view company_id,
                                                 std::string_view id);
}  // namespace relations

// relation_bank_accounts: the account number and the optional bank id.
constexpr auto describe_columns(sql::ColumnsTag<BankAccount>) {
    using R = BankAccount;
    return sql::columns<R>(sql::column("account_nr", &R::account_nr), sql::column("bank_id", &R::bank_id));
}

}  // namespace storage_sqlite
