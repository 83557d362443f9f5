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
}  // namespace relations

// relation_bank_accounts: the account number and the optional bank id.
constexpr auto describe_columns(sql::ColumnsTag<BankAccount>) {
    using R = BankAccount;
    return sql::columns<R>(sql::column("account_nr", &R::account_nr), sql::column("bank_id", &R::bank_id));
}

}  // namespace storage_sqlite
