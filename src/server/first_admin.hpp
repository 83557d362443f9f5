#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

// The first administrator of an installation: from `ADMIN_PASSWORD`, or a local administrator
// with a random password in single-user mode, or nobody (the browser's first-run setup).
namespace server {

// Creates user `username` with the hash, linked to company "default" and its system group
// "Admin", only while `users` is empty, in one transaction; returns whether it created the
// user, or the first error (then nothing is written).
[[nodiscard]] core::DomainResult<bool> ensure_admin_user(sqlite::Pool& pool, std::string_view username,
                                                         std::string_view password_hash);

// A failure that stops start-up: fixed message and the underlying error's text.
struct StartupError {
    std::string message;
    std::string detail;
};

// Runs the first-administrator step for the environment's `ADMIN_PASSWORD` and single-user flag
// and logs its lines; `database_url` names the database in the log. Returns whether the
// installation is left without users (its first user still to be made in the browser). Errors:
// "Failed to hash admin password", "Failed to create admin user".
[[nodiscard]] std::expected<bool, StartupError> run_first_admin_step(sqlite::Pool& pool, std::string_view database_url);

}  // namespace server
