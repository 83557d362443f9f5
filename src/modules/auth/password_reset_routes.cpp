// Password reset by a mailed one-hour code; only the code's digest is stored.
#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "modules/auth/failures.hpp"
#include "modules/auth/routes.hpp"
#include "shared/audit_chain.hpp"
#include "shared/mail.hpp"

namespace routes::auth {

namespace {

constexpr std::string_view reset_log_target = "corvanta::auth";

// The limiter counts per client address as the framework resolves it (forwarding headers only
// from a local proxy): a header the client writes itself would give it a fresh count per guess.
std::string limiter_address(const api::Context& ctx) {
    return routes::client_ip(ctx.headers(), ctx.request().peer_address);
}

}  // namespace

// Puts the user name and the code into the text as given. The stated one hour is fixed wording, so
// it has to change together with the lifetime that forgot_password stores.
std::string password_reset_mail_body(std::string_view username, std::string_view code) {
    return "Dear " + std::string(username) +
           ",\n\nA password reset was requested for your account.\n\nUse the following code to reset your "
           "password:\n\n" +
           std::string(code) +
           "\n\nThis code is valid for 1 hour.\n\nIf you did not request this, you can ignore this message.\n\nKind "
           "regards,\nCorvanta";
}

// Runs from normalising the address through user lookup, retiring old codes, storing the new one
// and mailing it. A database failure up to the insert ends the request with an error, while a
// failed mail is only logged.
api::HandlerResult forgot_password(api::Context& ctx, api::Json<ForgotPasswordBody> body) {
    sqlite::Pool& pool = ctx.pool();
    api::RateLimiter& limiter = *ctx.state().login_limiter;
    const std::string key = "forgot:" + limiter_address(ctx);
    // A true result means the attempt is refused. The "forgot:" prefix keeps this count apart from
    // the "reset:" count, although both routes share login_limiter.
    if (limiter.try_attempt(key))
        return fail(core::DomainError::rate_limited("error.auth.rate_limited", limiter.retry_after_seconds(key)));

    // Built before the lookup because an empty address, an unknown one, an undelivered mail and a
    // delivered one all return this same object. A reply that differed would tell the caller which
    // addresses have an account.
    json::Value out = json::Value::object();
    out["status"] = "ok";
    out["message"] = "If the email address is known to us, you will receive a password reset link.";

    const std::string email = core::to_lower(core::trim(body->email));
    if (email.empty()) return api::json_response(out);
    auto row = pool.query_optional("SELECT id, username FROM users WHERE LOWER(email) = ?1 AND active = 1", email);
    if (!row) return fail_db(row.error());
    if (!*row) {
        core::log::debug(reset_log_target, "Password reset requested for unknown email: {}",
                         core::escape_control(audit_chain::clip_text(email)));
        return api::json_response(out);
    }
    auto user_id = (*row)->get_at<std::string>(0);
    auto username = (*row)->get_at<std::string>(1);
    if (!user_id) return fail_db(user_id.error());
    if (!username) return fail_db(username.error());

    // The plain code exists only in this variable and in the mail; the table gets
    // hash_token(code), so a lost mail can only be answered with a new code.
    const std::string code = core::uuid_v4() + "-" + core::uuid_v4();
    const std::string expires_at = core::clock::now().add_seconds(3600).to_rfc3339();
    // An older code must not stay usable beside the new one: failing to retire it fails the request.
    auto superseded =
        pool.execute("UPDATE password_reset_tokens SET used = 1 WHERE user_id = ?1 AND used = 0", *user_id);
    if (!superseded) return fail_db(superseded.error());
    auto stored = pool.execute("INSERT INTO password_reset_tokens (token, user_id, expires_at) VALUES (?1, ?2, ?3)",
                               hash_token(code), *user_id, expires_at);
    if (!stored) return fail_db(stored.error());
    // Sent after the insert, so a code that reaches the user can already be redeemed.
    auto sent =
        routes::email::send_mail(pool, email, "Corvanta - Password Reset", password_reset_mail_body(*username, code));
    if (!sent) {
        core::log::warn(reset_log_target, "Failed to send password reset email to {}: {}", core::escape_control(email),
                        core::escape_control(sent.error()));
    }
    audit_chain::append_entry(pool, "system", "password_reset_requested", "user", *user_id, email);
    return api::json_response(out);
}

// Checks the code with plain reads first, then claims it again inside the transaction. The early
// checks give the precise error; the claim is what decides.
api::HandlerResult reset_password_with_token(api::Context& ctx, api::Json<ResetPasswordTokenBody> body) {
    sqlite::Pool& pool = ctx.pool();
    api::RateLimiter& limiter = *ctx.state().login_limiter;
    const std::string key = "reset:" + limiter_address(ctx);
    if (limiter.try_attempt(key))
        return fail(core::DomainError::rate_limited("error.auth.rate_limited", limiter.retry_after_seconds(key)));
    // Checked before the code is touched, so a password that is too short does not use the code
    // up.
    if (!long_enough(body->new_password, 6))
        return fail(core::DomainError::validation("error.auth.password_min_length"));

    // Must be the same digest function that forgot_password stores with, otherwise no code would
    // ever be found.
    const std::string stored_key = hash_token(body->token);
    auto row = pool.query_optional(
        "SELECT token, user_id, expires_at, used FROM password_reset_tokens WHERE token = ?1", stored_key);
    if (!row) return fail_db(row.error());
    if (!*row) return fail(core::DomainError::auth_failed("error.auth.invalid_reset_code"));
    auto user_id = (*row)->get<std::string>("user_id");
    auto expires_at = (*row)->get<std::string>("expires_at");
    auto used = (*row)->get<bool>("used");
    if (!user_id) return fail_db(user_id.error());
    if (!expires_at) return fail_db(expires_at.error());
    if (!used) return fail_db(used.error());
    // Tested before the expiry, so a code that is both used and expired is reported as used.
    if (*used) return fail(core::DomainError::auth_failed("error.auth.reset_code_used"));
    // The times are compared as text, which matches their order in time only while both are
    // written in the same format and offset. An expiry equal to the current time still passes.
    if (*expires_at < api::current_time_text())
        return fail(core::DomainError::auth_failed("error.auth.invalid_reset_code"));
    // Hashed before the transaction begins, because an Argon2 run is slow on purpose and would
    // otherwise hold SQLite's write lock for its whole length.
    auto hash = hash_password(body->new_password);
    if (!hash) return fail(std::move(hash.error()));

    // Claiming the code and storing the password happen in one transaction, and the claim only
    // succeeds for an unused code: two concurrent resets with one code cannot both win.
    auto connection = pool.acquire();
    if (!connection) return fail_db(connection.error());
    // An immediate transaction takes the write lock at its start, so a second reset with the same
    // code cannot write between this claim and the commit.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return fail_db(transaction.error());
    auto claimed = transaction->connection().execute(
        "UPDATE password_reset_tokens SET used = 1 WHERE token = ?1 AND used = 0", stored_key);
    if (!claimed) return fail_db(claimed.error());
    // Zero changed rows means another request used the code after it was read above, since that
    // read lies outside this transaction.
    if (*claimed == 0) return fail(core::DomainError::auth_failed("error.auth.reset_code_used"));
    auto updated =
        transaction->connection().execute("UPDATE users SET password_hash = ?2 WHERE id = ?1", *user_id, *hash);
    if (!updated) return fail_db(updated.error());
    // Ends all of the user's sessions along with the old password, so whoever was signed in with
    // it has to log in again. Being in the same transaction, the new password is not stored
    // without this.
    auto ended = transaction->connection().execute("DELETE FROM sessions WHERE user_id = ?1", *user_id);
    if (!ended) return fail_db(ended.error());
    auto committed = transaction->commit();
    if (!committed) return fail_db(committed.error());

    // Written after the commit, so the entry describes a change that has really been stored.
    audit_chain::append_entry(pool, "system", "password_reset_completed", "user", *user_id, std::nullopt);
    json::Value out = json::Value::object();
    out["status"] = "ok";
    out["message"] = "Password has been changed successfully. You can now log in.";
    return api::json_response(out);
}

}  // namespace routes::auth
