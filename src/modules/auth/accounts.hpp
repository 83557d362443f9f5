#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"
#include "http/app_state.hpp"
#include "http/http.hpp"
#include "json/output.hpp"
#include "json/record.hpp"
#include "modules/auth/public/sessions.hpp"
#include "modules/auth/public/users.hpp"
#include "modules/auth/records.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

// Account helpers shared by the auth routes: counting users, group names, the last-administrator
// test, session rows and their expiry, token digests and the sealed TOTP secret. Session ids,
// invitation tokens and reset codes are bearer secrets: only their SHA-256 digests are stored.
namespace routes::auth {

// Returns the distinct names of the user's groups over all companies, sorted; empty on failure.
[[nodiscard]] std::vector<std::string> user_group_names(sqlite::Pool& pool, std::string_view user_id);

// Returns api::user_company_ids of the user (its `user_companies` rows in database order); Storage on failure.
[[nodiscard]] core::DomainResult<std::vector<std::string>> user_company_ids(sqlite::Pool& pool,
                                                                            std::string_view user_id);

// Returns the SHA-256 of the text as 64 lower-case hex digits: the stored key of a session id,
// reset code or invitation token. Pure.
[[nodiscard]] std::string hash_token(std::string_view text);

// Returns the invitation stored under the token's digest while it can still be accepted;
// Validation "error.invite.unknown_token", "error.invite.already_used" or "error.invite.expired"
// when not; Storage on failure.
[[nodiscard]] core::DomainResult<Invitation> open_invitation(sqlite::Pool& pool, std::string_view token_digest);

// Returns the number of active users but `except_user` (none when empty) in the system Admin group
// of "default": the installation's administrators, the only accounts that administer users. Runs
// on the given connection (and its transaction); Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> active_administrators(sqlite::Connection& connection,
                                                                     std::string_view except_user);

// Returns whether the user is an installation administrator (the system Admin group of
// "default") while no other active user is; Storage when either statement fails (a failure never
// reads as "no"). Runs on the given connection, so the caller can hold it in the transaction of
// its change.
[[nodiscard]] core::DomainResult<bool> is_last_admin(sqlite::Connection& connection, std::string_view user_id);

// The same on some pooled connection.
[[nodiscard]] core::DomainResult<bool> is_last_admin(sqlite::Pool& pool, std::string_view user_id);

// Returns the user's username; Storage when the read fails or no such user exists.
[[nodiscard]] core::DomainResult<std::string> stored_username(sqlite::Pool& pool, std::string_view user_id);

// Returns the user's stored password hash; Storage when the read fails or no such user exists.
[[nodiscard]] core::DomainResult<std::string> stored_password_hash(sqlite::Pool& pool, std::string_view user_id);

// Returns the hours of `session_duration_hours`: an optional sign and ASCII digits fitting a
// signed 64-bit integer, else 24. Pure.
[[nodiscard]] std::int64_t parse_session_hours(std::string_view text) noexcept;

// Returns the expiry text (RFC 3339, "+00:00") `hours` from now; Validation
// "error.auth.invalid_session_duration" when it falls outside years 1..9999. No I/O.
[[nodiscard]] core::DomainResult<std::string> session_expiry_text(std::int64_t hours);

// What counting a failed password did.
struct FailedLogin {
    std::int64_t count = 0;                   // failures in a row, this one included
    std::optional<std::string> locked_until;  // set when this failure locked the account
};

// Counts a failed password for the user and, from the fifth failure in a row, locks the account
// for 15 minutes: one UPDATE that increments the stored count, so concurrent failures all count.
// Storage on failure (nothing written then).
[[nodiscard]] core::DomainResult<FailedLogin> record_failed_login(sqlite::Pool& pool, std::string_view user_id);

// Ends the user's sessions, all of them or all but the one whose client id is
// `keep_session_id`; returns how many ended. Storage on failure.
[[nodiscard]] core::DomainResult<std::int64_t> end_sessions(sqlite::Connection& connection, std::string_view user_id,
                                                            std::optional<std::string_view> keep_session_id);
// The same on a connection of the pool.
[[nodiscard]] core::DomainResult<std::int64_t> end_sessions(sqlite::Pool& pool, std::string_view user_id,
                                                            std::optional<std::string_view> keep_session_id);

// Stores `step` as the user's last accepted second-factor step when it is later than the stored
// one and returns true; false when that step (or a later one) was already used. Atomic.
// Storage on failure.
[[nodiscard]] core::DomainResult<bool> accept_totp_step(sqlite::Pool& pool, std::string_view user_id,
                                                        std::int64_t step);

// Verifies the password against the stored hash; without one (unknown user) runs the same
// Argon2 verification against a dummy hash and returns false, so both take the same time.
// Errors as verify_password. Thread-safe.
[[nodiscard]] core::DomainResult<bool> verify_password_or_dummy(std::string_view password,
                                                                std::optional<std::string_view> stored_hash);

// Clears the user's failure count and lock and inserts a session (stored under the id's digest)
// in one immediate transaction; returns the id handed to the client. With `refuse_when_locked`,
// an account that failures locked since it was read gets AuthFailed "error.auth.rate_limited"
// and nothing is written. Storage on failure (nothing written then).
[[nodiscard]] core::DomainResult<std::string> open_session(sqlite::Pool& pool, std::string_view user_id,
                                                           std::string_view expires_at, bool verified,
                                                           bool refuse_when_locked);

// Returns true when `users` still carries the legacy `role` column; a failed probe is false.
[[nodiscard]] bool users_have_role_column(sqlite::Pool& pool);

// Returns the byte length rule check: true when the text holds at least `minimum` UTF-8 bytes.
[[nodiscard]] constexpr bool long_enough(std::string_view text, std::size_t minimum) noexcept {
    return text.size() >= minimum;
}

// Returns the stored (sealed) form of a base32 TOTP secret for the user; Internal when the key
// is unavailable or sealing fails.
[[nodiscard]] core::DomainResult<std::string> seal_totp_secret(const api::AppState& state, std::string_view user_id,
                                                               std::string_view secret_base32);

// Returns the base32 secret of a stored value: sealed values are opened (Internal "TOTP secret
// unreadable" when that fails); a clear value written before sealing existed is taken as is.
[[nodiscard]] core::DomainResult<std::string> open_totp_secret(const api::AppState& state, std::string_view user_id,
                                                               std::string_view stored);

// The answer of a successful login: {"status": "ok", "session_id", "user"}.
struct LoginAnswer {
    std::string status = "ok";
    std::string session_id;
    LoginUser user;
};
constexpr auto describe(json::Tag<LoginAnswer>) {
    using R = LoginAnswer;
    return json::record<R>("LoginAnswer", json::required("status", &R::status),
                           json::required("session_id", &R::session_id), json::required("user", &R::user));
}

}  // namespace routes::auth
