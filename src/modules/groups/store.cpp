/*
 * Reads and writes groups, their permission keys and their memberships in SQLite, keyed by
 * company. Writes that must judge before they change anything take one pooled connection, begin an
 * immediate transaction, read, decide, write and commit on it; an early return leaves the
 * transaction uncommitted. Functions that take a connection open no transaction and join the one
 * the caller may hold. Accounts are reached through two hooks, which install_account_reads must
 * fill first, and permission keys are checked against the seeded catalogue. Some functions keep
 * the SQL layer's error type, while others lift it to domain errors.
 */
#include "modules/groups/store.hpp"

#include <algorithm>
#include <utility>

#include "core/clock.hpp"
#include "core/hook.hpp"
#include "http/error.hpp"
#include "modules/groups/public/account_reads.hpp"
#include "modules/groups/seed.hpp"
#include "sql/repository_support.hpp"
#include "sql/row_reader.hpp"

namespace permissions {

// Scans the catalogue for an exact, case-sensitive match. Until the catalogue has been handed over
// the span is empty, so each key is unknown and insert_known_keys would insert nothing.
bool is_known_permission(std::string_view key) noexcept {
    for (const auto& entry : seed::all_permissions()) {
        if (entry.key == key) return true;
    }
    return false;
}

}  // namespace permissions

namespace permissions::accounts {

namespace {

// The starting value of both hooks: the error an account read reports as long as
// install_account_reads has not supplied the real functions.
core::DomainError no_account_reads() { return core::DomainError::internal("the user accounts cannot be read"); }

// Taken at start, before any request; read-only after that.
core::Hook<decltype(AccountReads::count_active)> count_active{&no_account_reads};
// The result is looked up by account id. Callers rely on an id without an account being absent
// from it: user_exists reports false for it and find_group drops that member.
core::Hook<decltype(AccountReads::names)> names{&no_account_reads};

}  // namespace

// Fills both hooks without any locking, so it has to be finished before the first request can read
// them.
void install_account_reads(AccountReads reads) {
    count_active.install(std::move(reads.count_active));
    names.install(std::move(reads.names));
}

}  // namespace permissions::accounts

namespace permissions::groups_store {

namespace {

// Columns that are NOT NULL in the schema but may hold a value of another type in a database
// written by hand; the list and the detail show a neutral value rather than failing.
std::string text_or_empty(const sqlite::Row& row, std::size_t index) {
    // The index is the zero-based position in the SELECT list, so reordering the columns of a
    // query means renumbering its reads as well. A failed read becomes an empty string, and its
    // error is dropped.
    auto value = row.get_at<std::string>(index);
    return value ? std::move(*value) : std::string();
}

bool flag_or_false(const sqlite::Row& row, std::size_t index) {
    auto value = row.get_at<std::int64_t>(index);
    // Only a stored integer 1 counts as set: 0, 2 or a text value all read as false.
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
        // The catalogue test comes before the insert, so unknown keys are dropped without an
        // error, even repeated ones. With "a" known and "x" not, the request a, x, x inserts one
        // row, while a, a fails on the second insert. The caller must then leave its transaction
        // uncommitted, or the first row would stay.
        if (!is_known_permission(key)) continue;
        auto inserted = connection.execute(
            "INSERT INTO group_permissions (company_id, group_id, permission_key) VALUES (?1, ?2, ?3)", company_id,
            group_id, key);
        if (!inserted) return std::unexpected(std::move(inserted.error()));
    }
    return {};
}

// The first column of every row, as text.
sqlite::Result<std::vector<std::string>> first_texts(sqlite::Result<std::vector<sqlite::Row>> rows) {
    // Takes the query's result whole, error included, so a caller can wrap the query directly and
    // check for failure once.
    if (!rows) return std::unexpected(std::move(rows.error()));
    return ::sql::read_values<std::string>(*rows);
}

// The members of the system Admin group of "default": the accounts that administer the
// installation's users. An Admin of another company is refused that (admin_only), so it does not
// count towards keeping one.
constexpr std::string_view installation_administrators_sql =
    "SELECT DISTINCT ug.user_id FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id AND g.id = "
    "ug.group_id WHERE g.company_id = 'default' AND g.name = 'Admin' AND g.is_system = 1 ORDER BY ug.user_id";

// Returns the number of active installation administrators.
sqlite::Result<std::int64_t> active_administrators(sqlite::Connection& connection) {
    // Runs on the caller's connection so that it sees that connection's own uncommitted changes.
    // remove_member depends on this when it counts again after its delete.
    auto members = first_texts(connection.query(installation_administrators_sql));
    if (!members) return std::unexpected(std::move(members.error()));
    std::vector<std::string>& ids = *members;
    // With no members the answer is known, so the account hook is not called at all.
    if (ids.empty()) return 0;
    auto active = accounts::count_active.call(connection, ids);
    // The hook reports a domain error, while the callers here speak the SQL layer's type; only the
    // text of the error is carried over.
    if (!active) return std::unexpected(sqlite::Error::other(active.error().to_string()));
    return *active;
}

}  // namespace

sqlite::Result<std::vector<GroupSummary>> list_groups(sqlite::Pool& pool, std::string_view company_id) {
    // The two counts are subqueries because joining both tables would multiply them: a group with
    // 3 members and 4 keys would give 12 joined rows. member_count counts membership rows,
    // including those whose account no longer exists, so it can be higher than the number of
    // members find_group lists. System groups come first, then the others, each part by name.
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

sqlite::Result<bool> user_exists(sqlite::Pool& pool, std::string_view user_id) {
    // The names hook takes a list of ids, so the single id is wrapped in an array of one.
    // Existence is then whether the result holds that id.
    const std::string ids[] = {std::string(user_id)};
    auto names = accounts::names.call(pool, ids);
    if (!names) return std::unexpected(sqlite::Error::other(names.error().to_string()));
    return names->contains(user_id);
}

// Builds the detail in three steps: the group row, its permission keys, then its members joined
// with their account names. A missing group gives an empty optional, which callers can tell apart
// from a failed read.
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
        // Stricter than the group's own columns: a key that cannot be read as text fails the whole
        // call, since leaving it out would show the group with fewer permissions than it has rows.
        if (!text) return std::unexpected(std::move(text.error()));
        group.permissions.push_back(std::move(*text));
    }

    // The members whose accounts exist, by display name in byte order (as SQLite's binary
    // collation sorts), members of one name in membership order.
    auto members = first_texts(
        pool.query("SELECT user_id FROM user_groups WHERE company_id = ?1 AND group_id = ?2", company_id, group_id));
    if (!members) return std::unexpected(std::move(members.error()));
    std::vector<std::string>& ids = *members;
    // A group without members needs no account read, and is returned with an empty member list.
    if (!ids.empty()) {
        auto names = accounts::names.call(pool, ids);
        if (!names) return std::unexpected(sqlite::Error::other(names.error().to_string()));
        for (auto& id : ids) {
            const auto found = names->find(id);
            // A membership whose account is gone is skipped here but stays in the table.
            if (found == names->end()) continue;
            // The lookup above must come before this move, which empties the id in the list. The
            // iterator points into the names, not into the ids, so it stays valid.
            group.members.push_back({std::move(id), found->second.username, found->second.display_name});
        }
        // Byte order puts capitals before small letters: "Zoe" comes before "anna". The sort has
        // to be stable to keep members with equal display names in the order they were read.
        std::ranges::stable_sort(group.members, std::less<>(), &GroupMember::display_name);
    }
    return std::optional<GroupDetail>(std::move(group));
}

// Stores the group and its keys together or not at all: a failed key insert returns before the
// commit, so the new group row is not kept either.
sqlite::Result<void> create_group(sqlite::Pool& pool, std::string_view company_id, std::string_view group_id,
                                  std::string_view name, std::string_view description,
                                  std::span<const std::string> keys) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // An immediate transaction takes SQLite's write lock at the start. Each statement after it has
    // to go through this same connection, as another one would fall outside the transaction.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // is_system is written as 0, so a group made here is an ordinary one. System groups are
    // inserted by create_missing_system_groups.
    auto inserted =
        (*connection)
            ->execute("INSERT INTO groups (id, company_id, name, description, is_system) VALUES (?1, ?2, ?3, ?4, 0)",
                      group_id, company_id, name, description);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    if (auto granted = insert_known_keys(**connection, company_id, group_id, keys); !granted) return granted;
    return transaction->commit();
}

// Changes only the values that are given. The outcome does not depend on how many rows the update
// touched, so an id that matches no group also ends in Updated.
sqlite::Result<UpdateOutcome> update_group(sqlite::Pool& pool, std::string_view company_id, std::string_view group_id,
                                           std::optional<std::string_view> name,
                                           std::optional<std::string_view> description) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // The system flag is read under the write lock, like a delete.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    // Without a new name there is nothing to protect, so the description of a system group can be
    // changed. A name equal to the stored one passes too: "Admin" to "Admin" finds no row in the
    // query below, while "Admin" to "Beheer" finds one and is refused.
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
    // An absent value is bound as NULL, and COALESCE then keeps the stored column. An empty string
    // is not NULL and does replace it. The arguments follow the placeholder numbers, not their
    // order in the text: ?5, the time, is used before ?3 and ?4 but is passed last.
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
    // Both the flag and the name must match, so an ordinary group that happens to be called Admin
    // does not qualify. The company is whichever one is passed, unlike
    // installation_administrators_sql, which looks at "default" only.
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

// Borrows a connection for this one check and hands over to the overload above. Code already
// inside a transaction should use that overload, so that the answer includes its own changes.
core::DomainResult<bool> is_admin_system_group(sqlite::Pool& pool, std::string_view company_id,
                                               std::string_view group_id) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_sqlite::support::storage_error(connection.error()));
    return is_admin_system_group(**connection, company_id, group_id);
}

core::DomainResult<bool> in_bookkeeping_group(sqlite::Pool& pool, std::string_view company_id,
                                              std::string_view user_id) {
    // Matches the group by name within the one company. Only whether a row exists matters, so
    // LIMIT 1 stops at the first hit for a user who is in several of these groups.
    auto row = pool.query_optional(
        "SELECT 1 FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id AND g.id = ug.group_id "
        "WHERE ug.company_id = ?1 AND ug.user_id = ?2 AND g.name IN ('Admin', 'Boekhouder', 'Api') LIMIT 1",
        company_id, user_id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    return row->has_value();
}

// Reads on the caller's connection, so a membership added or removed earlier in the same
// transaction is already taken into account.
core::DomainResult<bool> is_group_member(sqlite::Connection& connection, std::string_view company_id,
                                         std::string_view user_id, std::string_view group_id) {
    auto row =
        connection.query_optional("SELECT 1 FROM user_groups WHERE company_id = ?1 AND user_id = ?2 AND group_id = ?3",
                                  company_id, user_id, group_id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    return row->has_value();
}

namespace {

// Joins the two conversions most list reads need: rows to their first column, and SQL errors to
// domain errors.
core::DomainResult<std::vector<std::string>> texts_of(sqlite::Result<std::vector<sqlite::Row>> rows) {
    return storage_sqlite::support::lift(first_texts(std::move(rows)));
}

}  // namespace

// Reads the membership table alone: the order is unspecified, and a user without groups gives an
// empty list rather than an error.
core::DomainResult<std::vector<std::string>> user_group_ids(sqlite::Pool& pool, std::string_view company_id,
                                                            std::string_view user_id) {
    return texts_of(
        pool.query("SELECT group_id FROM user_groups WHERE company_id = ?1 AND user_id = ?2", company_id, user_id));
}

// Returns ids straight from the memberships, without asking whether the accounts exist or are
// active. Unlike find_group, it therefore includes members whose account is gone.
core::DomainResult<std::vector<std::string>> group_member_ids(sqlite::Pool& pool, std::string_view company_id,
                                                              std::string_view group_id) {
    return texts_of(
        pool.query("SELECT user_id FROM user_groups WHERE company_id = ?1 AND group_id = ?2", company_id, group_id));
}

// Maps each id to its name with one query per id. Ids that are not groups of this company are left
// out of the map, so callers must expect fewer entries than they asked for.
core::DomainResult<std::map<std::string, std::string, std::less<>>> group_names(
    sqlite::Pool& pool, std::string_view company_id, std::span<const std::string> group_ids) {
    std::map<std::string, std::string, std::less<>> names;
    for (const std::string& id : group_ids) {
        // A repeated id is answered from the map. Only ids with a name are remembered, so a
        // repeated unknown id is queried again.
        if (names.contains(id)) continue;
        auto row = pool.query_optional("SELECT name FROM groups WHERE company_id = ?1 AND id = ?2", company_id, id);
        if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
        if (!*row) continue;
        // A name of another type reads as no name, as the listings show it.
        auto name = (*row)->get_at<std::string>(0);
        if (name) names.emplace(id, std::move(*name));
    }
    return names;
}

// Can be run repeatedly: a group that exists under its name is passed over. It opens no
// transaction, so when it fails halfway the groups already inserted stay unless the caller rolls
// back.
core::DomainResult<void> create_missing_system_groups(sqlite::Connection& connection, std::string_view company_id) {
    for (const auto& group : seed::system_groups()) {
        auto found = connection.query_optional("SELECT id FROM groups WHERE company_id = ?1 AND name = ?2", company_id,
                                               group.name);
        if (!found) return std::unexpected(storage_sqlite::support::storage_error(found.error()));
        // The test is on the name alone. A group already there keeps its flag, description and
        // permissions, so defaults that an administrator took away are not granted again.
        if (*found) continue;
        const std::string group_id = seed::new_group_id();
        auto created = connection.execute(
            "INSERT INTO groups (id, company_id, name, description, is_system) VALUES (?1, ?2, ?3, ?4, 1)", group_id,
            company_id, group.name, group.description);
        if (!created) return std::unexpected(storage_sqlite::support::storage_error(created.error()));
        // The defaults are inserted as they come, without the catalogue test that
        // insert_known_keys applies. The group row goes in first because these rows carry its new
        // id.
        for (const auto key : seed::group_default_permissions(group.name)) {
            auto granted = connection.execute(
                "INSERT INTO group_permissions (company_id, group_id, permission_key) VALUES (?1, ?2, ?3)", company_id,
                group_id, key);
            if (!granted) return std::unexpected(storage_sqlite::support::storage_error(granted.error()));
        }
    }
    return {};
}

// Group ids differ between companies, so memberships are carried over by group name. If the user
// is in Admin and Sales in the first company and the second has only Admin, one membership results
// and Sales is skipped. A membership the user already has in the target is ignored, not an error.
core::DomainResult<std::size_t> copy_named_memberships(sqlite::Connection& connection, std::string_view user_id,
                                                       std::string_view from_company, std::string_view to_company) {
    return storage_sqlite::support::lift(connection.execute(
        "INSERT OR IGNORE INTO user_groups (company_id, user_id, group_id) SELECT ?3, ug.user_id, tg.id FROM "
        "user_groups ug JOIN groups fg ON fg.company_id = ug.company_id AND fg.id = ug.group_id JOIN groups tg ON "
        "tg.company_id = ?3 AND tg.name = fg.name WHERE ug.company_id = ?2 AND ug.user_id = ?1",
        user_id, from_company, to_company));
}

// Adds the row without judging what the group grants, which add_member does do; a caller that
// needs that judgement has to make it first. An existing membership is left as it is.
core::DomainResult<std::size_t> add_group_member(sqlite::Connection& connection, std::string_view company_id,
                                                 std::string_view user_id, std::string_view group_id) {
    return storage_sqlite::support::lift(
        connection.execute("INSERT OR IGNORE INTO user_groups (company_id, user_id, group_id) VALUES (?1, ?2, ?3)",
                           company_id, user_id, group_id));
}

// Finds the group by name and inserts in one statement. When the company has no system group of
// that name the SELECT yields no row, so nothing is inserted and no error is raised; the returned
// count tells the difference.
core::DomainResult<std::size_t> join_system_group(sqlite::Connection& connection, std::string_view company_id,
                                                  std::string_view user_id, std::string_view group_name) {
    return storage_sqlite::support::lift(connection.execute(
        "INSERT OR IGNORE INTO user_groups (company_id, user_id, group_id) SELECT ?1, ?2, id FROM groups WHERE "
        "company_id = ?1 AND name = ?3 AND is_system = 1",
        company_id, user_id, group_name));
}

// Removes all the user's memberships in this company and leaves those in other companies alone. It
// takes no administrator count as remove_member does.
core::DomainResult<std::size_t> leave_company_groups(sqlite::Connection& connection, std::string_view company_id,
                                                     std::string_view user_id) {
    return storage_sqlite::support::lift(
        connection.execute("DELETE FROM user_groups WHERE company_id = ?1 AND user_id = ?2", company_id, user_id));
}

core::DomainResult<std::optional<std::string>> system_group_id(sqlite::Pool& pool, std::string_view company_id,
                                                               std::string_view group_name) {
    auto row = pool.query_optional(
        "SELECT id FROM groups WHERE company_id = ?1 AND name = ?2 AND is_system = 1 LIMIT 1", company_id, group_name);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    // No such group is a normal answer and gives an empty optional; a row whose id is not text is
    // an error.
    if (!*row) return std::optional<std::string>();
    auto id = (*row)->get_at<std::string>(0);
    if (!id) return std::unexpected(storage_sqlite::support::storage_error(id.error()));
    return std::optional<std::string>(std::move(*id));
}

core::DomainResult<std::vector<std::string>> members_of_groups_named(sqlite::Connection& connection,
                                                                     std::string_view group_name, bool system_only) {
    // Searches all companies; DISTINCT keeps a user who is in a group of this name in two of them
    // from appearing twice. With system_only false ?2 is 0, which makes the bracketed condition
    // true for every row; with 1 the is_system test decides.
    return texts_of(connection.query(
        "SELECT DISTINCT ug.user_id FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id AND g.id = "
        "ug.group_id WHERE g.name = ?1 AND (?2 = 0 OR g.is_system = 1) ORDER BY ug.user_id",
        group_name, system_only ? 1 : 0));
}

// Lists the members whether or not their accounts are active; active_administrators narrows the
// same query down to the active ones.
core::DomainResult<std::vector<std::string>> installation_administrators(sqlite::Connection& connection) {
    return texts_of(connection.query(installation_administrators_sql));
}

// Covers all companies, so groups of the same name in two companies give two entries that differ
// in id or company. One value that is not text fails the whole call instead of leaving that
// membership out.
core::DomainResult<std::vector<Membership>> user_memberships(sqlite::Pool& pool, std::string_view user_id) {
    auto rows = pool.query(
        "SELECT DISTINCT ug.group_id, g.name, g.company_id FROM user_groups ug JOIN groups g ON g.company_id = "
        "ug.company_id AND g.id = ug.group_id WHERE ug.user_id = ?1 ORDER BY g.name",
        user_id);
    if (!rows) return std::unexpected(storage_sqlite::support::storage_error(rows.error()));
    std::vector<Membership> memberships;
    for (const auto& row : *rows) {
        auto group_id = row.get_at<std::string>(0);
        auto name = row.get_at<std::string>(1);
        auto company_id = row.get_at<std::string>(2);
        if (!group_id) return std::unexpected(storage_sqlite::support::storage_error(group_id.error()));
        if (!name) return std::unexpected(storage_sqlite::support::storage_error(name.error()));
        if (!company_id) return std::unexpected(storage_sqlite::support::storage_error(company_id.error()));
        memberships.push_back({std::move(*group_id), std::move(*name), std::move(*company_id)});
    }
    return memberships;
}

core::DomainResult<std::vector<std::string>> user_group_names(sqlite::Pool& pool, std::string_view user_id) {
    // Sorted and made distinct here, in byte order as SQLite's binary collation would: DISTINCT
    // and ORDER BY in the query made SQLite build and free a temporary b-tree on every request.
    auto names = texts_of(pool.query(
        "SELECT g.name FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id AND g.id = ug.group_id "
        "WHERE ug.user_id = ?1",
        user_id));
    if (!names) return names;
    std::ranges::sort(*names);
    // std::unique only drops equal neighbours, so the sort has to come first: Api, Admin, Api
    // becomes Admin, Api, Api and then Admin, Api.
    names->erase(std::unique(names->begin(), names->end()), names->end());
    return names;
}

// A group of another company counts as not found, because the id is looked up together with the
// company.
core::DomainResult<bool> group_in_company(sqlite::Connection& connection, std::string_view company_id,
                                          std::string_view group_id) {
    auto row =
        connection.query_optional("SELECT 1 FROM groups WHERE company_id = ?1 AND id = ?2", company_id, group_id);
    if (!row) return std::unexpected(storage_sqlite::support::storage_error(row.error()));
    return row->has_value();
}

// Turns the yes or no of group_in_company into success or an unknown-reference error that carries
// the member and id passed in. A failed read keeps its own error.
core::DomainResult<void> require_group(sqlite::Connection& connection, std::string_view company_id,
                                       std::string_view member, std::string_view group_id) {
    auto found = group_in_company(connection, company_id, group_id);
    if (!found) return std::unexpected(std::move(found.error()));
    if (!*found) return std::unexpected(api::unknown_reference(member, group_id));
    return {};
}

// Judges in a fixed order: not found, system group, still named by a row elsewhere, then deletion.
// The outcomes other than Deleted return without a commit, so the group and its rows stay as they
// were.
core::DomainResult<DeleteResult> delete_group(sqlite::Pool& pool, std::string_view company_id,
                                              std::string_view group_id) {
    using storage_sqlite::support::storage_error;
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    // The system check and the rows naming the group are read under the write lock, so the rows
    // deleted belong to the group that was judged deletable and nothing comes to name it between.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    auto row =
        (*connection)
            ->query_optional("SELECT is_system FROM groups WHERE company_id = ?1 AND id = ?2", company_id, group_id);
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!*row) return DeleteResult{DeleteOutcome::NotFound, {}};
    auto is_system = (*row)->get_at<std::int64_t>(0);
    // An unreadable flag is an error here, not false as in the listings: taking it for false would
    // let the group be deleted.
    if (!is_system) return std::unexpected(storage_error(is_system.error()));
    if (*is_system == 1) return DeleteResult{DeleteOutcome::SystemProtected, {}};
    // A holder found here stops the deletion and is handed back, so the caller can say what still
    // names the group.
    auto named = api::first_row_holder(**connection, api::named_kind::group, company_id, group_id);
    if (!named) return std::unexpected(std::move(named.error()));
    if (*named) return DeleteResult{DeleteOutcome::Named, std::move(**named)};
    // Reached only when no holder was found. It works on the transaction's connection, so what it
    // changes is committed or dropped together with the deletes below.
    if (auto released = api::release_named(**connection, api::named_kind::group, company_id, group_id); !released) {
        return std::unexpected(std::move(released.error()));
    }
    // The rows that refer to the group go first and the group itself last, so no statement leaves
    // permissions or memberships pointing at a group already removed. The three statements share
    // the same two parameters.
    for (const std::string_view sql : {
             "DELETE FROM group_permissions WHERE company_id = ?1 AND group_id = ?2",
             "DELETE FROM user_groups WHERE company_id = ?1 AND group_id = ?2",
             "DELETE FROM groups WHERE company_id = ?1 AND id = ?2",
         }) {
        auto deleted = (*connection)->execute(sql, company_id, group_id);
        if (!deleted) return std::unexpected(storage_error(deleted.error()));
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    return DeleteResult{DeleteOutcome::Deleted, {}};
}

namespace {

// group_permission_keys in the SQL layer's terms, for the writes of this file.
sqlite::Result<std::vector<std::string>> stored_permission_keys(sqlite::Connection& connection,
                                                                std::string_view company_id,
                                                                std::string_view group_id) {
    return first_texts(connection.query(
        "SELECT permission_key FROM group_permissions WHERE company_id = ?1 AND group_id = ?2", company_id, group_id));
}

}  // namespace

core::DomainResult<std::vector<std::string>> group_permission_keys(sqlite::Connection& connection,
                                                                   std::string_view company_id,
                                                                   std::string_view group_id) {
    return storage_sqlite::support::lift(stored_permission_keys(connection, company_id, group_id));
}

// Makes the stored keys equal to the known keys requested, after may_add has passed each one that
// is new. With a and b stored and b, c and an unknown x requested, only c is judged; a is removed,
// and b and c are stored.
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
        // The whole request is judged before the first write, and one refusal rejects all of it.
        // The judge runs while the write lock is held, so one that wrote through another
        // connection would have to wait for this transaction.
        if (!may_add(key)) return GrantOutcome::Refused;
    }
    // Clearing must come before the insert, because a kept key would otherwise meet its own row
    // and fail on the primary key. An empty request ends here with no permissions left.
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

// Joining a group gives the user all its keys, so may_grant has to pass each stored one before the
// row is written.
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
    // An existing member is reported as done before any key is judged, so repeating the call
    // succeeds even for a caller who could not grant the group's keys.
    if (*existing) return GrantOutcome::Done;  // nothing granted anew
    auto keys = stored_permission_keys(**connection, company_id, group_id);
    if (!keys) return std::unexpected(std::move(keys.error()));
    // Judges the keys as stored, without the catalogue test used in replace_group_permissions. A
    // group without keys has nothing to judge, and the member is added.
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

// Deletes first and counts afterwards, undoing the delete if it took away the last active
// administrator. Removing someone who is not a member deletes nothing and still gives Removed.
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
    // For groups other than a system Admin group both counts are skipped. The Admin group of
    // another company is counted too, but the count covers "default" only, so the delete does not
    // change it and the removal passes.
    if (*admin_group) {
        auto counted = active_administrators(**connection);
        if (!counted) return std::unexpected(std::move(counted.error()));
        before = *counted;
    }
    auto deleted = (*connection)
                       ->execute("DELETE FROM user_groups WHERE company_id = ?1 AND user_id = ?2 AND group_id = ?3",
                                 company_id, user_id, group_id);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    // The count is compared only if there was an administrator to lose; with none before, the
    // removal is not held back. With two active administrators it goes from 2 to 1 and commits;
    // with one, from 1 to 0 and is refused. Removing an inactive member beside one active
    // administrator stays at 1 and passes.
    if (*admin_group && before > 0) {
        auto after = active_administrators(**connection);
        if (!after) return std::unexpected(std::move(after.error()));
        if (*after == 0) return RemoveOutcome::LastAdministrator;  // rolled back with the transaction
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return RemoveOutcome::Removed;
}

}  // namespace permissions::groups_store
