#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

// What other modules ask of a company's groups before they place users in them. Each check runs
// one query; safe to call from any thread; database failures come back as Storage.
namespace permissions::groups_store {

// Returns whether the group of the company is the seeded Admin group (system flag and name).
[[nodiscard]] core::DomainResult<bool> is_admin_system_group(sqlite::Connection& connection,
                                                             std::string_view company_id, std::string_view group_id);

// Returns whether the id names a group of the company.
[[nodiscard]] core::DomainResult<bool> group_in_company(sqlite::Connection& connection, std::string_view company_id,
                                                        std::string_view group_id);

// Returns nothing when the id names a group of the company, else the refusal of a write naming it
// at `member` (api::unknown_reference); on the caller's connection.
[[nodiscard]] core::DomainResult<void> require_group(sqlite::Connection& connection, std::string_view company_id,
                                                     std::string_view member, std::string_view group_id);

// Returns the keys the group holds in the company: its group_permissions rows in database order,
// whether or not a group row of that id exists.
[[nodiscard]] core::DomainResult<std::vector<std::string>> group_permission_keys(sqlite::Connection& connection,
                                                                                 std::string_view company_id,
                                                                                 std::string_view group_id);

// Returns whether the user is a member of the company's Admin, Boekhouder or Api group: the
// groups that keep the books, as against those that look at them.
[[nodiscard]] core::DomainResult<bool> in_bookkeeping_group(sqlite::Pool& pool, std::string_view company_id,
                                                            std::string_view user_id);

// Returns whether the user is a member of the company's group; on the caller's connection (and
// its transaction).
[[nodiscard]] core::DomainResult<bool> is_group_member(sqlite::Connection& connection, std::string_view company_id,
                                                       std::string_view user_id, std::string_view group_id);

// Returns the ids of the company's groups the user is a member of, in database order.
[[nodiscard]] core::DomainResult<std::vector<std::string>> user_group_ids(sqlite::Pool& pool,
                                                                          std::string_view company_id,
                                                                          std::string_view user_id);

// Returns the ids of the members of the company's group (its user_groups rows, whether or not
// the users exist), in database order.
[[nodiscard]] core::DomainResult<std::vector<std::string>> group_member_ids(sqlite::Pool& pool,
                                                                            std::string_view company_id,
                                                                            std::string_view group_id);

// Returns the names of those of the company's groups that exist, by id (a name stored as
// another type than text is left out).
[[nodiscard]] core::DomainResult<std::map<std::string, std::string, std::less<>>> group_names(
    sqlite::Pool& pool, std::string_view company_id, std::span<const std::string> group_ids);

// Creates each of the five system groups the company lacks (by name), with its default keys, and
// leaves existing ones as they are; on the caller's connection (and its transaction). Stops at the
// first failing statement.
[[nodiscard]] core::DomainResult<void> create_missing_system_groups(sqlite::Connection& connection,
                                                                    std::string_view company_id);

// Adds the user to the company's group unless already a member; on the caller's connection (and
// its transaction). Returns the rows added (0 or 1).
[[nodiscard]] core::DomainResult<std::size_t> add_group_member(sqlite::Connection& connection,
                                                               std::string_view company_id, std::string_view user_id,
                                                               std::string_view group_id);

// Makes the user a member of each group of `to_company` whose name is that of a group of
// `from_company` he is a member of (the system groups every company has, with their same keys);
// on the caller's connection (and its transaction). Returns the rows added.
[[nodiscard]] core::DomainResult<std::size_t> copy_named_memberships(sqlite::Connection& connection,
                                                                     std::string_view user_id,
                                                                     std::string_view from_company,
                                                                     std::string_view to_company);

// Adds the user to the company's system group of that exact name, when there is one and the user
// is no member yet; on the caller's connection (and its transaction). Returns the rows added.
[[nodiscard]] core::DomainResult<std::size_t> join_system_group(sqlite::Connection& connection,
                                                                std::string_view company_id, std::string_view user_id,
                                                                std::string_view group_name);

// Removes the user from every group of the company; on the caller's connection (and its
// transaction). Returns the rows removed.
[[nodiscard]] core::DomainResult<std::size_t> leave_company_groups(sqlite::Connection& connection,
                                                                   std::string_view company_id,
                                                                   std::string_view user_id);

// Returns the id of the company's system group of that exact name (the first in database order);
// nullopt when there is none.
[[nodiscard]] core::DomainResult<std::optional<std::string>> system_group_id(sqlite::Pool& pool,
                                                                             std::string_view company_id,
                                                                             std::string_view group_name);

// Returns the distinct ids of the members of a group of that exact name in any company (of a
// system group only, when `system_only`), in byte order; on the caller's connection (and its
// transaction).
[[nodiscard]] core::DomainResult<std::vector<std::string>> members_of_groups_named(sqlite::Connection& connection,
                                                                                   std::string_view group_name,
                                                                                   bool system_only);

// Returns the distinct ids of the members of the system Admin group of "default", the accounts
// that administer users (active or not), in byte order; on the caller's connection (and its
// transaction).
[[nodiscard]] core::DomainResult<std::vector<std::string>> installation_administrators(sqlite::Connection& connection);

// One group a user is a member of.
struct Membership {
    std::string group_id;
    std::string name;
    std::string company_id;
};

// Returns the user's distinct memberships of groups that exist, in any company, ordered by the
// group's name (byte order).
[[nodiscard]] core::DomainResult<std::vector<Membership>> user_memberships(sqlite::Pool& pool,
                                                                           std::string_view user_id);

// Returns the distinct names of the user's groups over all companies, in byte order.
[[nodiscard]] core::DomainResult<std::vector<std::string>> user_group_names(sqlite::Pool& pool,
                                                                            std::string_view user_id);

}  // namespace permissions::groups_store
