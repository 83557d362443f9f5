#include "modules/sso/store.hpp"

#include <array>

namespace routes::oauth::store {

namespace {

// The values the legacy `role` column's check admits.
constexpr std::array<std::string_view, 4> legacy_roles = {"Admin", "Boekhouder", "Readonly", "Api"};

sqlite::Result<bool> has_role_column(sqlite::Connection& connection) {
    auto row = connection.query_optional("SELECT COUNT(*) FROM pragma_table_info('users') WHERE name = 'role'");
    if (!row) return std::unexpected(std::move(row.error()));
    auto count = sql::read_value<std::int64_t>(*row);
    if (!count) return std::unexpected(std::move(count.error()));
    return *count > 0;
}

}  // namespace

sqlite::Result<std::vector<ProviderItem>> list_providers(sqlite::Pool& pool) {
    static const std::string sql =
        "SELECT " + std::string(sql::select_list<ProviderItem>()) + " FROM oauth_providers ORDER BY name";
    auto rows = pool.query(sql);
    if (!rows) return std::unexpected(std::move(rows.error()));
    return sql::read_rows<ProviderItem>(*rows);
}

sqlite::Result<std::optional<ProviderRow>> find_enabled_provider(sqlite::Pool& pool, std::string_view id) {
    static const std::string sql = "SELECT " + std::string(sql::select_list<ProviderRow>()) +
                                   " FROM oauth_providers WHERE id = ?1 AND enabled = 1";
    auto row = pool.query_optional(sql, id);
    if (!row) return std::unexpected(std::move(row.error()));
    return sql::read_optional_row<ProviderRow>(*row);
}

sqlite::Result<std::optional<std::string>> stored_secret(sqlite::Pool& pool, std::string_view id) {
    auto row = pool.query_optional("SELECT client_secret FROM oauth_providers WHERE id = ?1", id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::string>{};
    auto secret = sql::read_value<std::string>(**row);
    if (!secret) return std::unexpected(std::move(secret.error()));
    return std::optional<std::string>{std::move(*secret)};
}

sqlite::Result<void> save_provider(sqlite::Pool& pool, const ProviderRow& row) {
    auto done = pool.execute(
        "INSERT OR REPLACE INTO oauth_providers (id, name, enabled, issuer_url, client_id, client_secret, scopes, "
        "auto_create_users, default_role) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        row.id, row.name, static_cast<std::int64_t>(row.enabled ? 1 : 0), row.issuer_url, row.client_id,
        row.client_secret, row.scopes, static_cast<std::int64_t>(row.auto_create_users ? 1 : 0), row.default_role);
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
}

sqlite::Result<std::size_t> delete_provider(sqlite::Pool& pool, std::string_view id) {
    return pool.execute("DELETE FROM oauth_providers WHERE id = ?1", id);
}

sqlite::Result<std::optional<std::string>> find_linked_user(sqlite::Pool& pool, std::string_view provider_id,
                                                            std::string_view subject) {
    auto row = pool.query_optional("SELECT user_id FROM oauth_user_links WHERE provider_id = ?1 AND subject = ?2",
                                   provider_id, subject);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::string>{};
    auto user = sql::read_value<std::string>(**row);
    if (!user) return std::unexpected(std::move(user.error()));
    return std::optional<std::string>{std::move(*user)};
}

sqlite::Result<void> create_linked_user(sqlite::Pool& pool, const NewLinkedUser& user) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    sqlite::Connection& db = transaction->connection();
    auto role_column = has_role_column(db);
    if (!role_column) return std::unexpected(std::move(role_column.error()));
    sqlite::Result<std::size_t> inserted;
    if (*role_column) {
        // The legacy column no longer grants anything (groups do) but still checks its values.
        const bool legacy = std::find(legacy_roles.begin(), legacy_roles.end(), user.group_name) != legacy_roles.end();
        inserted = db.execute(
            "INSERT INTO users (id, username, password_hash, display_name, role) VALUES (?1, ?2, ?3, ?4, ?5)", user.id,
            user.username, user.password_hash, user.display_name, legacy ? user.group_name : std::string("Readonly"));
    } else {
        inserted = db.execute("INSERT INTO users (id, username, password_hash, display_name) VALUES (?1, ?2, ?3, ?4)",
                              user.id, user.username, user.password_hash, user.display_name);
    }
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    auto member = db.execute(
        "INSERT OR IGNORE INTO user_groups (company_id, user_id, group_id) SELECT 'default', ?1, id FROM groups "
        "WHERE company_id = 'default' AND is_system = 1 AND name = ?2",
        user.id, user.group_name);
    if (!member) return std::unexpected(std::move(member.error()));
    auto linked =
        db.execute("INSERT INTO oauth_user_links (provider_id, subject, user_id, email) VALUES (?1, ?2, ?3, ?4)",
                   user.provider_id, user.subject, user.id, user.email);
    if (!linked) return std::unexpected(std::move(linked.error()));
    return transaction->commit();
}

}  // namespace routes::oauth::store
