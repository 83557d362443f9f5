#include "modules/groups/store.hpp"

#include <algorithm>
#include <utility>

#include "core/clock.hpp"
#include "modules/groups/seed.hpp"
#include "sql/repository_support.hpp"

namespace permissions {

bool is_known_permission(std::string_view key) noexcept {
    for (const auto& entry : seed::all_permissions()) {
        if (entry.key == key) return true;
    }
    return false;
}

}  // namespace permissions

namespace permissions::groups_store {

namespace {

// Columns that are NOT NULL in the schema but may hold a value of another type in a database
// written by hand; the list and the detail show a neutral value rather than failing.
std::string text_or_empty(const sqlite::Row& row, std::size_t index) {
    auto value = row.get_at<std::string>(index);
    return value ? std::move(*value) : std::string();
}

bool flag_or_false(const sqlite::Row& row, std::size_t index) {
    auto value = row.get_at<std::int64_t>(index);
    return value && *value == 1;
}

std::int64_t count_or_zero(const sqlite::Row& row, std::size_t index) {
    auto value = row.get_at<std::int64_t>(index);
    return value ? *value : 0;
}

// Inserts the known keys in request order; a repeated known key hits the primary key and fails.
sqlite::Result<void> insert_known_keys(sqlite::Connection& connection, std::string_view company_id,
                                       std::string_view group_id, std::span<const std::string> keys) {
    for (const auto& key : keys) {
        if (!is_known_permission(key)) continue;
        auto inserted = connection.execute(
            "INSERT INTO group_permissions (company_id, group_id, permission_key) VALUES (?1, ?2, ?3)", company_id,
            group_id, key);
        if (!inserted) return std::unexpected(std::move(inserted.error()));
    }
    return {};
}

// Returns the number of active users in an Admin system group of any company: the
// installation's administrators.
sqlite::Result<std::int64_t> active_administrators(sqlite::Connection& connection) {
    auto row = connection.query_optional(
        "SELECT COUNT(DISTINCT u.id) FROM users u JOIN user_groups ug ON ug.user_id = u.id JOIN groups g "
        "ON g.company_id = ug.company_id AND g.id = ug.group_id WHERE u.active = 1 AND g.name = 'Admin' "
        "AND g.is_system = 1");
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return 0;
    return (*row)->get_at<std::int64_t>(0);
}

}  // namespace

sqlite::Result<std::vector<GroupSummary>> list_groups(sqlite::Pool& pool, std::string_view company_id) {
    auto rows = pool.query(
        "SELECT g.id, g.name, g.description, g.is_system, g.created_at, "
        "(SELECT COUNT(*) FROM user_groups ug WHERE ug.company_id = g.company_id AND ug.group_id = g.id) "
        "AS member_count, "
        "(SELECT COUNT(*) FROM group_permissions gp WHERE gp.company_id = g.company_id AND gp.group_id = g.id) "
        "AS perm_count "
        "FROM groups g WHERE g.company_id = ?1 ORDER BY g.is_system DESC, g.name ASC",
        company_id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<GroupSummary> groups;
    groups.reserve(rows->size());
    for (const auto& row : *rows) {
        GroupSummary group;
        group.id = text_or_empty(row, 0);
        group.name = text_or_empty(row, 1);
        group.description = text_or_empty(row, 2);
        group.is_system = flag_or_false(row, 3);
        group.created_at = text_or_empty(row, 4);
        group.member_count = count_or_zero(row, 5);
        group.permission_count = count_or_zero(row, 6);
        groups.push_back(std::move(group));
    }
    return groups;
}

sqlite::Result<std::optional<GroupDetail>> find_group(sqlite::Pool& pool, std::string_view company_id,
                                                      std::string_view group_id) {
    auto row = pool.query_optional(
        "SELECT id, name, description, is_system, created_at FROM groups WHERE company_id = ?1 AND id = ?2", company_id,
        group_id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<GroupDetail>();
    GroupDetail group;
    group.id = text_or_empty(**row, 0);
    group.name = text_or_empty(**row, 1);
    group.description = text_or_empty(**row, 2);
    group.is_system = flag_or_false(**row, 3);
    group.created_at = text_or_empty(**row, 4);

    auto keys = pool.query("SELECT permission_key FROM group_permissions WHERE company_id = ?1 AND group_id = ?2",
                           company_id, group_id);
    if (!keys) return std::unexpected(std::move(keys.error()));
    for (const auto& key : *keys) {
        auto text = key.get_at<std::string>(0);
        if (!text) return std::unexpected(std::move(text.error()));
        group.permissions.push_back(std::move(*text));
    }

    auto members = pool.query(
        "SELECT u.id, u.username, u.display_name FROM user_groups ug JOIN users u ON u.id = ug.user_id "
        "WHERE ug.company_id = ?1 AND ug.group_id = ?2 ORDER BY u.display_name",
        company_id, group_id);
    if (!members) return std::unexpected(std::move(members.error()));
    for (const auto& member : *members) {
        auto id = member.get_at<std::string>(0);
        auto username = member.get_at<std::string>(1);
        auto display_name = member.get_at<std::string>(2);
        if (!id) return std::unexpected(std::move(id.error()));
        if (!username) return std::unexpected(std::move(username.error()));
        if (!display_name) return std::unexpected(std::move(display_name.error()));
        group.members.push_back({std::move(*id), std::move(*username), std::move(*display_name)});
    }
    return std::optional<GroupDetail>(std::move(group));
}

sqlite::Result<void> create_group(sqlite::Pool& pool, std::string_view company_id, std::string_view group_id,
                                  std::string_view name, std::string_view description,
                                  std::span<const std::string> keys) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto inserted =
        (*connection)
            ->execute("INSERT INTO groups (id, company_id, name, description, is_system) VALUES (?1, ?2, ?3, ?4, 0)",
                      group_id, company_id, name, description);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    if (auto granted = insert_known_keys(**connection, company_id, group_id, keys); !granted) return granted;
    return transaction->commit();
}

sqlite::Result<UpdateOutcome> update_group(sqlite::Pool& pool, std::string_view company_id, std::string_view group_id,
                                           std::optional<std::string_view> name,
                                           std::optional<std::string_view> description) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // The system flag is read under the write lock, like a delete.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    if (name) {
        // A system group's name is what the rules know it by (the administrator test among
        // them): renaming it, even to its own name in other letters, is refused.
        auto row = (*connection)
                       ->query_optional(
                           "SELECT 1 FROM groups WHERE company_id = ?1 AND id = ?2 AND is_system = 1 "
                           "AND name != ?3",
                           company_id, group_id, *name);
        if (!row) return std::unexpected(std::move(row.error()));
        if (*row) return UpdateOutcome::SystemProtected;
    }
    auto updated = (*connection)
                       ->execute(
                           "UPDATE groups SET name = COALESCE(?1, name), description = COALESCE(?2, description), "
                           "updated_at = ?5 WHERE company_id = ?3 AND id = ?4",
                           name, description, company_id, group_id, core::clock::now_sql_text());
    if (!updated) return std::unexpected(std::move(updated.error()));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return UpdateOutcome::Updated;
}

namespace {

// is_admin_system_group in the SQL layer's terms, for the writes of this file.
sqlite::Result<bool> admin_system_group(sqlite::Connection& connection, std::string_view company_id,
                                        std::string_view group_id) {
    auto row = connection.query_optional(
        "SELECT 1 FROM groups WHERE company_id = ?1 AND id = ?2 AND is_system = 1 AND name = 'Admin'", company_id,
        group_id);
    if (!row) return std::unexpected(std::move(row.error()));
    return row->has_value();
}

}  // namespace

core::DomainResult<bool> is_admin_system_group(sqlite::Connection& connection, std::string_view company_id,
                                               std::string_view group_id) {
    return storage_sqlite::support::lift(admin_system_group(connection, company_id, group_id));
}

core::DomainResult<bool> is_admin_system_group(sqlite::Pool& pool, std::string_view company_id,
                                               std::string_view group_id) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    return is_admin_system_group(**connection, company_id, group_id);
}

core::DomainResult<bool> in_bookkeeping_group(sqlite::Pool& pool, std::string_view company_id,
                                              std::string_view user_id) {
    auto row = pool.query_optional(
        "SELECT 1 FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id AND g.id = ug.group_id "
        "WHERE ug.company_id = ?1 AND ug.user_id = ?2 AND g.name IN ('Admin', 'Boekhouder', 'Api') LIMIT 1",
        company_id, user_id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    return row->has_value();
}

core::DomainResult<bool> group_in_company(sqlite::Connection& connection, std::string_view company_id,
                                          std::string_view group_id) {
    auto row =
        connection.query_optional("SELECT 1 FROM groups WHERE company_id = ?1 AND id = ?2", company_id, group_id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    return row->has_value();
}

sqlite::Result<DeleteOutcome> delete_group(sqlite::Pool& pool, std::string_view company_id, std::string_view group_id) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // The system check is read under the write lock, so the rows deleted belong to the group
    // that was judged deletable.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto row =
        (*connection)
            ->query_optional("SELECT is_system FROM groups WHERE company_id = ?1 AND id = ?2", company_id, group_id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return DeleteOutcome::NotFound;
    auto is_system = (*row)->get_at<std::int64_t>(0);
    if (!is_system) return std::unexpected(std::move(is_system.error()));
    if (*is_system == 1) return DeleteOutcome::SystemProtected;
    for (const std::string_view sql : {
             "DELETE FROM group_permissions WHERE company_id = ?1 AND group_id = ?2",
             "DELETE FROM user_groups WHERE company_id = ?1 AND group_id = ?2",
             "DELETE FROM groups WHERE company_id = ?1 AND id = ?2",
         }) {
        auto deleted = (*connection)->execute(sql, company_id, group_id);
        if (!deleted) return std::unexpected(std::move(deleted.error()));
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return DeleteOutcome::Deleted;
}

namespace {

// group_permission_keys in the SQL layer's terms, for the writes of this file.
sqlite::Result<std::vector<std::string>> stored_permission_keys(sqlite::Connection& connection,
                                                                std::string_view company_id,
                                                                std::string_view group_id) {
    auto rows = connection.query("SELECT permission_key FROM group_permissions WHERE company_id = ?1 AND group_id = ?2",
                                 company_id, group_id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::string> keys;
    keys.reserve(rows->size());
    for (const auto& row : *rows) {
        auto key = row.get_at<std::string>(0);
        if (!key) return std::unexpected(std::move(key.error()));
        keys.push_back(std::move(*key));
    }
    return keys;
}

}  // namespace

core::DomainResult<std::vector<std::string>> group_permission_keys(sqlite::Connection& connection,
                                                                   std::string_view company_id,
                                                                   std::string_view group_id) {
    return storage_sqlite::support::lift(stored_permission_keys(connection, company_id, group_id));
}

sqlite::Result<GrantOutcome> replace_group_permissions(sqlite::Pool& pool, std::string_view company_id,
                                                       std::string_view group_id, std::span<const std::string> keys,
                                                       const KeyJudge& may_add) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // Only keys the group lacks are granted by the change: keeping a key someone else granted
    // gives its members nothing new. Read under the write lock, so no removal slips in between.
    auto current = stored_permission_keys(**connection, company_id, group_id);
    if (!current) return std::unexpected(std::move(current.error()));
    for (const auto& key : keys) {
        if (!is_known_permission(key)) continue;
        if (std::find(current->begin(), current->end(), key) != current->end()) continue;
        if (!may_add(key)) return GrantOutcome::Refused;
    }
    auto cleared =
        (*connection)
            ->execute("DELETE FROM group_permissions WHERE company_id = ?1 AND group_id = ?2", company_id, group_id);
    if (!cleared) return std::unexpected(std::move(cleared.error()));
    if (auto granted = insert_known_keys(**connection, company_id, group_id, keys); !granted) {
        return std::unexpected(std::move(granted.error()));
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return GrantOutcome::Done;
}

sqlite::Result<GrantOutcome> add_member(sqlite::Pool& pool, std::string_view company_id, std::string_view user_id,
                                        std::string_view group_id, const KeyJudge& may_grant) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // The group's keys are judged under the write lock, so the keys granted are the ones judged.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto existing =
        (*connection)
            ->query_optional("SELECT 1 FROM user_groups WHERE company_id = ?1 AND user_id = ?2 AND group_id = ?3",
                             company_id, user_id, group_id);
    if (!existing) return std::unexpected(std::move(existing.error()));
    if (*existing) return GrantOutcome::Done;  // nothing granted anew
    auto keys = stored_permission_keys(**connection, company_id, group_id);
    if (!keys) return std::unexpected(std::move(keys.error()));
    for (const auto& key : *keys) {
        if (!may_grant(key)) return GrantOutcome::Refused;
    }
    auto inserted =
        (*connection)
            ->execute("INSERT OR IGNORE INTO user_groups (company_id, user_id, group_id) VALUES (?1, ?2, ?3)",
                      company_id, user_id, group_id);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return GrantOutcome::Done;
}

sqlite::Result<RemoveOutcome> remove_member(sqlite::Pool& pool, std::string_view company_id, std::string_view user_id,
                                            std::string_view group_id) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // The administrator count is read under the write lock, before and after, so two removals
    // running together cannot each leave the other administrator as the last one and both pass.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    auto admin_group = admin_system_group(**connection, company_id, group_id);
    if (!admin_group) return std::unexpected(std::move(admin_group.error()));
    std::int64_t before = 0;
    if (*admin_group) {
        auto counted = active_administrators(**connection);
        if (!counted) return std::unexpected(std::move(counted.error()));
        before = *counted;
    }
    auto deleted = (*connection)
                       ->execute("DELETE FROM user_groups WHERE company_id = ?1 AND user_id = ?2 AND group_id = ?3",
                                 company_id, user_id, group_id);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    if (*admin_group && before > 0) {
        auto after = active_administrators(**connection);
        if (!after) return std::unexpected(std::move(after.error()));
        if (*after == 0) return RemoveOutcome::LastAdministrator;  // rolled back with the transaction
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return RemoveOutcome::Removed;
}

}  // namespace permissions::groups_store
