#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "http/row_holders.hpp"
#include "json/record.hpp"
#include "modules/groups/public/group_checks.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

namespace permissions {

// Returns true exactly when `key` is one of the catalogue's keys (byte for byte, no trimming). Pure.
[[nodiscard]] bool is_known_permission(std::string_view key) noexcept;

}  // namespace permissions

// The storage of a company's groups: the groups themselves, the keys each holds and the users
// placed in them. Rows are tied together by (company_id, group_id) only; nothing here looks a
// user or a catalogue key up. Every function borrows pool connections for its own duration and
// is safe to call from any thread; database failures come back as the SQL layer's error.
namespace permissions::groups_store {

// One group as the group list shows it.
struct GroupSummary {
    std::string id;
    std::string name;
    std::string description;
    bool is_system = false;
    std::string created_at;
    std::int64_t member_count = 0;
    std::int64_t permission_count = 0;
};
constexpr auto describe(json::Tag<GroupSummary>) {
    using R = GroupSummary;
    return json::record<R>("GroupSummary", json::required("id", &R::id), json::required("name", &R::name),
                           json::required("description", &R::description), json::required("is_system", &R::is_system),
                           json::required("created_at", &R::created_at),
                           json::required("member_count", &R::member_count),
                           json::required("permission_count", &R::permission_count));
}

// One member of a group: the user's id and names.
struct GroupMember {
    std::string id;
    std::string username;
    std::string display_name;
};
constexpr auto describe(json::Tag<GroupMember>) {
    using R = GroupMember;
    return json::record<R>("GroupMember", json::required("id", &R::id), json::required("username", &R::username),
                           json::required("display_name", &R::display_name));
}

// One group with its keys (in the order the database gives them) and its members (by display name).
struct GroupDetail {
    std::string id;
    std::string name;
    std::string description;
    bool is_system = false;
    std::string created_at;
    std::vector<std::string> permissions;
    std::vector<GroupMember> members;
};
constexpr auto describe(json::Tag<GroupDetail>) {
    using R = GroupDetail;
    return json::record<R>("GroupDetail", json::required("id", &R::id), json::required("name", &R::name),
                           json::required("description", &R::description), json::required("is_system", &R::is_system),
                           json::required("created_at", &R::created_at), json::required("permissions", &R::permissions),
                           json::required("members", &R::members));
}

// Returns the company's groups, system groups first, then by name in byte order; database error as is.
[[nodiscard]] sqlite::Result<std::vector<GroupSummary>> list_groups(sqlite::Pool& pool, std::string_view company_id);

// Returns whether a user account has the id (deactivated ones included).
[[nodiscard]] sqlite::Result<bool> user_exists(sqlite::Pool& pool, std::string_view user_id);

// Returns the group with its keys and its members whose user exists; nullopt when the company has no such group.
[[nodiscard]] sqlite::Result<std::optional<GroupDetail>> find_group(sqlite::Pool& pool, std::string_view company_id,
                                                                    std::string_view group_id);

// Inserts a custom group with its known keys (unknown skipped; a repeated known key fails) in one transaction.
[[nodiscard]] sqlite::Result<void> create_group(sqlite::Pool& pool, std::string_view company_id,
                                                std::string_view group_id, std::string_view name,
                                                std::string_view description, std::span<const std::string> keys);

// The outcome of an update request.
enum class UpdateOutcome { Updated, SystemProtected };

// Sets the given name/description (nullopt keeps it) and `updated_at` in one statement; unknown id: no change.
// A system group keeps its name: a new name for it changes nothing and answers SystemProtected.
[[nodiscard]] sqlite::Result<UpdateOutcome> update_group(sqlite::Pool& pool, std::string_view company_id,
                                                         std::string_view group_id,
                                                         std::optional<std::string_view> name,
                                                         std::optional<std::string_view> description);

// is_admin_system_group (public/group_checks.hpp) on a connection of the pool.
[[nodiscard]] core::DomainResult<bool> is_admin_system_group(sqlite::Pool& pool, std::string_view company_id,
                                                             std::string_view group_id);

// The outcome of a delete request.
enum class DeleteOutcome { Deleted, NotFound, SystemProtected, Named };

// A delete's outcome with, for Named, the row that still names the group.
struct DeleteResult {
    DeleteOutcome outcome = DeleteOutcome::Deleted;
    api::RowHolder named_by;
};

// Deletes a custom group with its keys and members in one transaction; a missing or system group,
// or one a row of another module names (api::first_row_holder, asked under the write lock), is left. Storage on
// failure.
[[nodiscard]] core::DomainResult<DeleteResult> delete_group(sqlite::Pool& pool, std::string_view company_id,
                                                            std::string_view group_id);

// Answers whether the caller may grant a permission key; asked under the write lock, so it must
// not touch the database.
using KeyJudge = std::function<bool(std::string_view key)>;

// The outcome of a change that grants keys: done, or refused because the judge refused a key.
enum class GrantOutcome { Done, Refused };

// Replaces the group's keys by the known ones of `keys` in one transaction (a repeat fails, keeping
// the old). Each known key the group does not hold yet is put to `may_add` under the write lock;
// one refusal changes nothing and answers Refused.
[[nodiscard]] sqlite::Result<GrantOutcome> replace_group_permissions(sqlite::Pool& pool, std::string_view company_id,
                                                                     std::string_view group_id,
                                                                     std::span<const std::string> keys,
                                                                     const KeyJudge& may_add);

// Adds the membership unless it exists (the first `assigned_at` stays), in one transaction. A new
// membership grants every key the group holds: each is put to `may_grant` under the write lock, and
// one refusal adds nothing and answers Refused.
[[nodiscard]] sqlite::Result<GrantOutcome> add_member(sqlite::Pool& pool, std::string_view company_id,
                                                      std::string_view user_id, std::string_view group_id,
                                                      const KeyJudge& may_grant);

// The outcome of a membership removal.
enum class RemoveOutcome { Removed, LastAdministrator };

// Removes the membership when it exists (a missing one is no error), in one transaction. A removal
// from an Admin system group that leaves no active member in any Admin system group, where there
// was one, is undone and answers LastAdministrator.
[[nodiscard]] sqlite::Result<RemoveOutcome> remove_member(sqlite::Pool& pool, std::string_view company_id,
                                                          std::string_view user_id, std::string_view group_id);

}  // namespace permissions::groups_store
