#pragma once
// Who still names a row that is about to be deleted. The owner of a named row (the ledger's
// accounts and journals, the relations, the VAT codes, the dimension values, the groups) cannot
// read the tables of the modules that name its rows, which build on it; each such module
// declares, from its module.cpp, a reader of its own rows for every kind of row it names, and
// the owner's delete asks all of them on its own connection, inside its write transaction, so
// nothing comes to name the row between the question and the delete. A module whose rows only
// propose a row (a staged bank line's suggestion, say) declares instead how the delete takes them
// along: the owner's delete runs that release in the same transaction.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/sqlite.hpp"

namespace api {

// The kinds of rows that other rows name, as the holders declare them.
namespace named_kind {
inline constexpr std::string_view account = "account";
inline constexpr std::string_view journal = "journal";
inline constexpr std::string_view relation = "relation";
inline constexpr std::string_view vat_code = "vat_code";
inline constexpr std::string_view dimension = "dimension";
inline constexpr std::string_view dimension_value = "dimension_value";
inline constexpr std::string_view group = "group";
}  // namespace named_kind

// A row that names another, as a refused delete names it: its entity (e.g. "BankMatchRule") and id.
struct RowHolder {
    std::string entity;
    std::string id;
};

// Answers the first row of the declaring module's tables that names row `id` of company
// `company_id`; nullopt when none does. Runs on the caller's connection.
using HolderReader = std::function<core::DomainResult<std::optional<RowHolder>>(
    sqlite::Connection& connection, std::string_view company_id, std::string_view id)>;

// Lets go every row of the declaring module's tables that names row `id` of company
// `company_id` (clearing the name, or deleting the row), as the delete of that row takes them
// along. Runs on the caller's connection, inside its write transaction.
using HolderRelease = std::function<core::DomainResult<void>(sqlite::Connection& connection,
                                                             std::string_view company_id, std::string_view id)>;

// One kind of row naming rows of another kind, as a module declares it.
struct HolderDeclaration {
    std::string named;   // the kind of row named: one of named_kind
    std::string entity;  // the kind of row that names it, as RowHolder::entity
    HolderReader first_holder;
    std::string module;  // the module whose install declared it; filled by the registry
    // Empty: a row that names it refuses the delete. Else the delete takes such rows along
    // through it, and first_holder only tells whether one still names the row.
    HolderRelease release = {};
};

// The reader made of one statement over the declaring module's own tables, which takes the
// company as ?1 and the named id as ?2 and selects the holder's id (as text) in its first column.
[[nodiscard]] HolderReader holder_by_query(std::string entity, std::string sql);

// A setting that names a row of the kind declared, and the value it has when nothing is set.
struct SettingNaming {
    std::string_view key;
    std::string_view built_in;
};

// The reader of settings that name rows (entity "Setting", the key as id): the first of
// `settings` whose value for the company, as storage_sqlite::get_setting reads it, is the named
// id. A setting at its built-in value names nothing of the user's choosing (the shipped chart's
// row, which its users refuse to miss by naming the setting), so it holds nothing.
[[nodiscard]] HolderReader holder_by_settings(std::vector<SettingNaming> settings);

// The release made of one statement over the declaring module's own tables, which takes the
// company as ?1 and the named id as ?2.
[[nodiscard]] HolderRelease release_by_statement(std::string sql);

// Takes the declarations every delete asks from now on; start-up hands over those of the
// installed modules. Until it is called every question fails, rather than answer that nothing
// names a row. Not thread-safe against questions under way.
void use_row_holders(std::span<const HolderDeclaration> declarations);

// Returns the first row that names row `id` of kind `named` in the company, asking the holders in
// declaration order (those that the delete takes along are not asked); nullopt when none does.
// Internal before use_row_holders.
[[nodiscard]] core::DomainResult<std::optional<RowHolder>> first_row_holder(sqlite::Connection& connection,
                                                                            std::string_view named,
                                                                            std::string_view company_id,
                                                                            std::string_view id);

// The refusal of a delete of a row that `holder` still names: 400 with `key` (the route's own,
// "error.in_use" where it has none) and the holder's entity and id as error_params.
[[nodiscard]] core::DomainError still_named(const RowHolder& holder, std::string_view key = "error.in_use");

// Runs the release of every declaration of kind `named` that the delete takes along, in
// declaration order, for row `id` of the company; stops at the first failure. The owner's delete
// calls it on its write transaction once no holder refuses the delete, before its own statement.
// Internal before use_row_holders.
[[nodiscard]] core::DomainResult<void> release_named(sqlite::Connection& connection, std::string_view named,
                                                     std::string_view company_id, std::string_view id);

// first_row_holder, answered as still_named when a row names it; for the deletes that have no
// key of their own.
[[nodiscard]] core::DomainResult<void> require_unnamed(sqlite::Connection& connection, std::string_view named,
                                                       std::string_view company_id, std::string_view id);

}  // namespace api
