/*
 * Answers the framework's questions about a caller's groups and permission keys with direct SQL on
 * the group tables. `provide` hands the readers over as function pointers; each one works on the
 * pool it is given and keeps no state between calls. The yes-or-no readers go through `finds` and
 * the key lists through `texts`, so a database error comes back as an error and never as "no" or
 * an empty list. A reader that starts using another table needs that table in `read_tables` too.
 */
#include "modules/groups/caller_readers.hpp"

#include <array>
#include <string_view>

#include "http/caller_directory.hpp"

namespace permissions::caller_readers {

namespace {

// The tables the readers below read, every one of which the access generation's triggers watch.
constexpr std::array<std::string_view, 4> read_tables{"groups", "user_groups", "group_permissions", "permissions"};

// The inner join leaves out a `user_groups` row whose group does not exist. One unreadable column
// fails the whole call, so a caller never gets a partial list.
sqlite::Result<std::vector<api::Membership>> memberships(sqlite::Pool& pool, std::string_view user_id) {
    auto rows = pool.query(
        "SELECT ug.company_id, g.name, g.is_system FROM user_groups ug JOIN groups g ON g.company_id = "
        "ug.company_id AND g.id = ug.group_id WHERE ug.user_id = ?1",
        user_id);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<api::Membership> found;
    found.reserve(rows->size());
    for (const auto& row : *rows) {
        auto company = row.get_at<std::string>(0);
        if (!company) return std::unexpected(std::move(company.error()));
        auto name = row.get_at<std::string>(1);
        if (!name) return std::unexpected(std::move(name.error()));
        // Read as optional so that a NULL flag is accepted; it becomes 0 below, and only a stored
        // 1 marks a system group.
        auto system = row.get_at<std::optional<std::int64_t>>(2);
        if (!system) return std::unexpected(std::move(system.error()));
        found.push_back(api::Membership{std::move(*company), std::move(*name), system->value_or(0) == 1});
    }
    return found;
}

// Whether the query finds a row.
template <class... P>
sqlite::Result<bool> finds(sqlite::Pool& pool, std::string_view sql, const P&... params) {
    // Two layers: the outer result tells whether the query ran, the inner optional whether there
    // was a row.
    auto row = pool.query_optional(sql, params...);
    if (!row) return std::unexpected(std::move(row.error()));
    return row->has_value();
}

// The first column of every row, as text.
template <class... P>
sqlite::Result<std::vector<std::string>> texts(sqlite::Pool& pool, std::string_view sql, const P&... params) {
    auto rows = pool.query(sql, params...);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::string> found;
    found.reserve(rows->size());
    for (const auto& row : *rows) {
        // The row's type depends on the template parameters, so `template` is needed for `<` to be
        // parsed as an argument list.
        auto text = row.template get_at<std::string>(0);
        if (!text) return std::unexpected(std::move(text.error()));
        found.push_back(std::move(*text));
    }
    return found;
}

// An installation administrator is a member of the seeded Admin group of "default": the system
// flag, not the name alone, decides, since any holder of "admin.groups" may name a group of its
// own company; an Admin of another company administers that company only.
sqlite::Result<bool> in_installation_admin_group(sqlite::Pool& pool, std::string_view user_id) {
    return finds(pool,
                 "SELECT 1 FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id AND g.id = ug.group_id "
                 "WHERE ug.user_id = ?1 AND ug.company_id = 'default' AND g.name = 'Admin' AND g.is_system = 1 "
                 "LIMIT 1",
                 user_id);
}

// Joins on company as well as group id, so a key held in company A never counts in company B, even
// if both have a group with the same id. The `groups` table is not consulted: membership and key
// rows are enough. The SQL numbers the company first, so the arguments are passed in another order
// than the signature's.
sqlite::Result<bool> holds_in(sqlite::Pool& pool, std::string_view user_id, std::string_view company_id,
                              std::string_view key) {
    return finds(pool,
                 "SELECT 1 FROM user_groups ug JOIN group_permissions gp ON gp.company_id = ug.company_id AND "
                 "gp.group_id = ug.group_id WHERE ug.company_id = ?1 AND ug.user_id = ?2 AND gp.permission_key = ?3 "
                 "LIMIT 1",
                 company_id, user_id, key);
}

// The company is left free, but the join still ties each membership to the keys of a group in the
// same company.
sqlite::Result<bool> holds_anywhere(sqlite::Pool& pool, std::string_view user_id, std::string_view key) {
    return finds(pool,
                 "SELECT 1 FROM user_groups ug JOIN group_permissions gp ON gp.company_id = ug.company_id "
                 "AND gp.group_id = ug.group_id WHERE ug.user_id = ?1 AND gp.permission_key = ?2 LIMIT 1",
                 user_id, key);
}

// DISTINCT matters when groups overlap: a user in two groups that both hold "admin.groups" gets
// that key once. A user without groups gets an empty list, not an error.
sqlite::Result<std::vector<std::string>> keys_in(sqlite::Pool& pool, std::string_view user_id,
                                                 std::string_view company_id) {
    return texts(pool,
                 "SELECT DISTINCT gp.permission_key FROM user_groups ug JOIN group_permissions gp ON gp.company_id = "
                 "ug.company_id AND gp.group_id = ug.group_id WHERE ug.company_id = ?1 AND ug.user_id = ?2",
                 company_id, user_id);
}

// Tells whether the key exists at all, regardless of whether any group holds it.
sqlite::Result<bool> in_catalogue(sqlite::Pool& pool, std::string_view key) {
    return finds(pool, "SELECT 1 FROM permissions WHERE key = ?1", key);
}

sqlite::Result<std::vector<std::string>> catalogue(sqlite::Pool& pool) {
    return texts(pool, "SELECT key FROM permissions");
}

}  // namespace

// `read_tables` and the functions have static storage, so what is handed over here stays valid for
// the whole run.
void provide() {
    api::provide_group_readers(api::GroupReaders{
        .memberships = &memberships,
        .in_installation_admin_group = &in_installation_admin_group,
        .holds_in = &holds_in,
        .holds_anywhere = &holds_anywhere,
        .keys_in = &keys_in,
        .in_catalogue = &in_catalogue,
        .catalogue = &catalogue,
        .tables = read_tables,
    });
}

}  // namespace permissions::caller_readers
