#include "modules/sso/store.hpp"

#include <array>

#include "modules/auth/public/users.hpp"
#include "modules/groups/public/group_checks.hpp"
#include "sql/repository_support.hpp"

namespace routes::oauth::store {

namespace {

using storage_sqlite::support::storage_error;

// The values the legacy `role` column's check admits.
constexpr std::array<std::string_view, 4> legacy_roles = {"Admin", "Boekhouder", "Readonly", "Api"};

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

core::DomainResult<void> create_linked_user(sqlite::Pool& pool, const NewLinkedUser& user) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    sqlite::Connection& db = transaction->connection();
    // The legacy role column no longer grants anything (groups do) but still checks its values.
    const bool legacy = std::find(legacy_roles.begin(), legacy_roles.end(), user.group_name) != legacy_roles.end();
    const routes::auth::NewUser account{user.id, user.username, user.password_hash, user.display_name,
                                        legacy ? user.group_name : std::string("Readonly")};
    if (auto inserted = routes::auth::insert_user(db, account); !inserted) {
        return std::unexpected(std::move(inserted.error()));
    }
    auto member = permissions::groups_store::join_system_group(db, "default", user.id, user.group_name);
    if (!member) return std::unexpected(std::move(member.error()));
    auto linked =
        db.execute("INSERT INTO oauth_user_links (provider_id, subject, user_id, email) VALUES (?1, ?2, ?3, ?4)",
                   user.provider_id, user.subject, user.id, user.email);
    if (!linked) return std::unexpected(storage_error(linked.error()));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    return {};
}

}  // namespace routes::oauth::store
