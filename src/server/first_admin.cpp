#include "server/first_admin.hpp"

#include <vector>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/auth/public/password.hpp"
#include "server/config.hpp"
#include "server/logging.hpp"
#include "sql/row_reader.hpp"

namespace server {

sqlite::Result<bool> ensure_admin_user(sqlite::Pool& pool, std::string_view username, std::string_view password_hash) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    // The user and its links are written together: an administrator left without them could sign
    // in to nothing, and with users no longer empty no later start would make them.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(std::move(transaction.error()));
    sqlite::Connection& db = transaction->connection();
    auto count = db.query_optional("SELECT COUNT(*) FROM users");
    if (!count) return std::unexpected(std::move(count.error()));
    if (!*count) return std::unexpected(sqlite::Error::other("no row from the user count"));
    auto users = sql::read_value<std::int64_t>(**count);
    if (!users) return std::unexpected(std::move(users.error()));
    if (*users != 0) return false;

    const std::string id = core::uuid_v4();
    auto probe = db.query_optional("SELECT COUNT(*) FROM pragma_table_info('users') WHERE name = 'role'");
    if (!probe) return std::unexpected(std::move(probe.error()));
    bool has_role = false;
    if (*probe) {
        auto n = sql::read_value<std::int64_t>(**probe);
        if (!n) return std::unexpected(std::move(n.error()));
        has_role = *n > 0;
    }
    auto inserted =
        has_role ? db.execute(
                       "INSERT INTO users (id, username, password_hash, display_name, role) "
                       "VALUES (?1, ?2, ?3, ?4, 'Admin')",
                       id, username, password_hash, "Administrator")
                 : db.execute("INSERT INTO users (id, username, password_hash, display_name) VALUES (?1, ?2, ?3, ?4)",
                              id, username, password_hash, "Administrator");
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    auto listed = db.execute("INSERT OR IGNORE INTO user_companies (user_id, company_id) VALUES (?1, 'default')", id);
    if (!listed) return std::unexpected(std::move(listed.error()));
    auto grouped = db.execute(
        "INSERT OR IGNORE INTO user_groups (company_id, user_id, group_id) SELECT 'default', ?1, id FROM groups "
        "WHERE company_id = 'default' AND name = 'Admin' AND is_system = 1",
        id);
    if (!grouped) return std::unexpected(std::move(grouped.error()));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(std::move(committed.error()));
    return true;
}

std::expected<void, StartupError> run_first_admin_step(sqlite::Pool& pool, std::string_view database_url) {
    const auto password = admin_password();
    const bool single_user = single_user_enabled();
    const std::string shown_url = core::escape_control(database_url);

    if (password || single_user) {
        // In single-user mode nobody is told the password: it only has to be unguessable.
        const std::string secret = password ? *password : core::uuid_v4();
        auto hash = routes::auth::hash_password(secret);
        if (!hash) return std::unexpected(StartupError{"Failed to hash admin password", hash.error().to_string()});
        auto created = ensure_admin_user(pool, "admin", *hash);
        if (!created) return std::unexpected(StartupError{"Failed to create admin user", created.error().to_string()});
        core::log::info(log_target, "Database initialized at {}", shown_url);
        if (*created) {
            core::log::info(log_target, "{}",
                            password ? "Admin account aangemaakt met het opgegeven wachtwoord"
                                     : "Single-user kiosk: lokale admin aangemaakt (willekeurig wachtwoord)");
        }
        return {};
    }

    core::log::info(log_target, "Database initialized at {}", shown_url);
    auto count = pool.query_optional("SELECT COUNT(*) FROM users");
    bool no_users = false;
    if (count && *count) {
        auto n = sql::read_value<std::int64_t>(**count);
        no_users = n && *n == 0;
    }
    if (no_users) {
        core::log::info(log_target,
                        "Geen ADMIN_PASSWORD gezet en geen users — de first-run setup-wizard verschijnt bij het "
                        "openen van de loginpagina");
    }
    return {};
}

}  // namespace server
