#pragma once
// What other modules read of a user account: the names shown beside what the user did.

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/row_reader.hpp"
#include "sql/sqlite.hpp"

namespace routes::auth {

// A user's sign-in name and display name.
struct UserNames {
    std::string username;
    std::string display_name;
};
constexpr auto describe_columns(sql::ColumnsTag<UserNames>) {
    using R = UserNames;
    return sql::columns<R>(sql::column("username", &R::username), sql::column("display_name", &R::display_name));
}

// Returns the user's names; nullopt for an unknown id. Storage on failure.
[[nodiscard]] core::DomainResult<std::optional<UserNames>> user_names(sqlite::Pool& pool, std::string_view user_id);

// Returns the names of those of the users that exist, by id (unknown ids are left out). Storage on failure.
[[nodiscard]] core::DomainResult<std::map<std::string, UserNames, std::less<>>> names_of_users(
    sqlite::Pool& pool, std::span<const std::string> user_ids);

// Returns how many of the ids name an active user, on the given connection (and its transaction).
// Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> count_active_users(sqlite::Connection& connection,
                                                                  std::span<const std::string> user_ids);

// Returns the distinct e-mail addresses of those of the users that exist, are active and have
// a non-empty address, in byte order. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<std::string>> active_user_emails(sqlite::Pool& pool,
                                                                              std::span<const std::string> user_ids);

// Returns the ids of the active users whose e-mail address is `email` but for the case of ASCII
// letters, in database order. Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<std::string>> active_user_ids_by_email(sqlite::Pool& pool,
                                                                                    std::string_view email);

// Returns whether the company is among the user's listed companies (its user_companies rows).
// Storage on failure.
[[nodiscard]] core::DomainResult<bool> user_lists_company(sqlite::Pool& pool, std::string_view user_id,
                                                          std::string_view company_id);

// Puts the company on the user's list (his user_companies rows) beside the companies he opens
// now: a user without rows opens "default" alone, which is listed first so that he keeps it. On
// the caller's connection (and its transaction); Storage on failure.
[[nodiscard]] core::DomainResult<void> list_company_for_user(sqlite::Connection& connection, std::string_view user_id,
                                                             std::string_view company_id);

// Returns the number of rows of `users` (deactivated included); Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> count_users(sqlite::Pool& pool);

// A user account to store.
struct NewUser {
    std::string id;
    std::string username;
    std::string password_hash;
    std::string display_name;
    std::string role;  // the legacy `role` column's value ("Admin", "Boekhouder", "Readonly" or "Api")
};

// Inserts the user's row on the caller's connection (and its transaction), writing `role` only
// where the legacy column still exists. Storage on failure (a username in use included).
[[nodiscard]] core::DomainResult<void> insert_user(sqlite::Connection& connection, const NewUser& user);

// Creates the installation's first administrator when there is no user yet: the user (display
// name "Administrator"), listed in company "default" and a member of its Admin system group, all
// in one transaction, so none of it is kept when a part fails. Returns whether it was created
// (false when a user exists). Storage on failure.
[[nodiscard]] core::DomainResult<bool> create_first_administrator(sqlite::Pool& pool, std::string_view username,
                                                                  std::string_view password_hash);

namespace detail {
inline const std::string* user_id_of(const std::string& id) { return &id; }
inline const std::string* user_id_of(const std::optional<std::string>& id) { return id ? &*id : nullptr; }
}  // namespace detail

// Sets each row's `username` and `display_name` from the user its `user_id` names, and leaves
// both empty for a row without user or with an unknown one. Storage on failure (rows unchanged).
template <class Row, class Id>
[[nodiscard]] core::DomainResult<void> attach_user_names(sqlite::Pool& pool, std::vector<Row>& rows, Id Row::*user_id,
                                                         std::optional<std::string> Row::*username,
                                                         std::optional<std::string> Row::*display_name) {
    std::vector<std::string> ids;
    for (const Row& row : rows) {
        if (const std::string* id = detail::user_id_of(row.*user_id)) ids.push_back(*id);
    }
    if (ids.empty()) return {};
    auto names = names_of_users(pool, ids);
    if (!names) return std::unexpected(std::move(names.error()));
    for (Row& row : rows) {
        const std::string* id = detail::user_id_of(row.*user_id);
        const auto found = id ? names->find(*id) : names->end();
        if (found == names->end()) continue;
        row.*username = found->second.username;
        row.*display_name = found->second.display_name;
    }
    return {};
}

}  // namespace routes::auth
