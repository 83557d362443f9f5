/*
 * Settles at start-up whether an installation still needs its first user. With a password given or
 * in single-user mode, a secret is hashed and passed on to create "admin"; otherwise the users are
 * only counted, and a hint is logged when there are none. An error is returned before the line
 * that reports the database as initialized.
 */
#include "server/first_admin.hpp"

#include <vector>

#include "core/crypto.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/auth/public/password.hpp"
#include "modules/auth/public/users.hpp"
#include "server/config.hpp"
#include "server/logging.hpp"

namespace server {

core::DomainResult<bool> ensure_admin_user(sqlite::Pool& pool, std::string_view username,
                                           std::string_view password_hash) {
    return routes::auth::create_first_administrator(pool, username, password_hash);
}

std::expected<bool, StartupError> run_first_admin_step(sqlite::Pool& pool, std::string_view database_url) {
    const auto password = admin_password();
    const bool single_user = single_user_enabled();
    const std::string shown_url = core::escape_control(database_url);

    // A given password wins when both are set; the random one is used in single-user mode alone.
    if (password || single_user) {
        // In single-user mode nobody is told the password: it only has to be unguessable.
        const std::string secret = password ? *password : core::uuid_v4();
        // Hashed on each start that takes this branch, since only the creation step finds out
        // whether users exist already.
        auto hash = routes::auth::hash_password(secret);
        if (!hash) return std::unexpected(StartupError{"Failed to hash admin password", hash.error().to_string()});
        auto created = ensure_admin_user(pool, "admin", *hash);
        if (!created) return std::unexpected(StartupError{"Failed to create admin user", created.error().to_string()});
        core::log::info(log_target, "Database initialized at {}", shown_url);
        // False means there were users already: a different ADMIN_PASSWORD on a later start
        // changes no existing account.
        if (*created) {
            core::log::info(log_target, "{}",
                            password ? "Admin account aangemaakt met het opgegeven wachtwoord"
                                     : "Single-user kiosk: lokale admin aangemaakt (willekeurig wachtwoord)");
        }
        return false;
    }

    core::log::info(log_target, "Database initialized at {}", shown_url);
    auto count = routes::auth::count_users(pool);
    if (count && *count == 0) {
        // The doubled braces are format escapes and print as single ones.
        core::log::info(log_target,
                        "Geen ADMIN_PASSWORD gezet en geen users — maak de eerste beheerder aan met POST "
                        "/api/v1/auth/setup en {{\"username\": ..., \"password\": ...}}, of start opnieuw met "
                        "ADMIN_PASSWORD=... of CORVANTA_SINGLE_USER=1");
        return true;
    }
    // Users that cannot be counted are not known to be missing: no first steps are announced.
    return false;
}

}  // namespace server
