/*
 * Signs users in and out over HTTP, runs the first-run setup and the second factor, and binds
 * these and the account, API key and invitation handlers to their paths. A login goes from the
 * rate limiter through the user row and the password check to a session row; with the second
 * factor on, that session stays pending until totp_login accepts a code. The client holds the
 * session token, while the sessions table is searched by its digest. The limiter in AppState is
 * shared, so guesses made inside a session count together with guesses made at login. Guesses are
 * counted before the secret is checked and given back on success.
 */
#include "modules/auth/routes.hpp"

#include <algorithm>

#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/caller_cache.hpp"
#include "http/caller_directory.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "modules/auth/failures.hpp"
#include "modules/auth/qr.hpp"
#include "modules/auth/records.hpp"
#include "modules/groups/public/group_checks.hpp"
#include "shared/audit_chain.hpp"
#include "shared/records.hpp"
#include "sql/id_list.hpp"

namespace routes::auth {

namespace {

constexpr std::string_view log_target = "corvanta::auth";

// Stores the switch of the user's second factor, audits it under `action` and answers
// {"status":"ok","message":...}.
api::HandlerResult switch_second_factor(sqlite::Pool& pool, std::string_view update_sql, const std::string& user_id,
                                        std::string_view action, std::string_view message) {
    // The statement gets the user id as ?1 and nothing else, so any other value it sets has to be
    // written into the SQL itself, as both callers do.
    auto updated = pool.execute(update_sql, user_id);
    if (!updated) return fail_db(updated.error());
    // Audited after the update went through, so the log does not claim a switch the database
    // refused. The actor is the fixed text "system"; the account concerned is found by the id in
    // the entry.
    audit_chain::append_entry(pool, "system", action, "user", user_id, std::nullopt);
    return api::record_response(storage_sqlite::StatusMessageAnswer{"ok", std::string(message)});
}

bool loopback_host(std::string_view host) {
    // "[::1]" with or without port; names with an optional ":port".
    if (host.starts_with("[::1]")) {
        // Five is the length of "[::1]". From "[::1]:8080" this leaves ":8080", then "8080" once
        // the colon is dropped, and the digits decide. "[::1]:" fails for its empty port and
        // "[::1]x" for the missing colon.
        const std::string_view rest = host.substr(5);
        if (rest.empty()) return true;
        host = rest;
        // front() needs at least one character, which holds because an empty rest has already
        // returned.
        if (host.front() != ':') return false;
        host.remove_prefix(1);
        if (host.empty()) return false;
        for (char c : host) {
            if (c < '0' || c > '9') return false;
        }
        return true;
    }
    // The first colon splits the text, so a second one lands in the port and fails the digit test,
    // as in "localhost:80:90". Without a colon, substr(0, npos) takes the whole text as the name.
    // The port is tested for digits, not for its range.
    const std::size_t colon = host.find(':');
    std::string_view name = host.substr(0, colon);
    if (colon != std::string_view::npos) {
        const std::string_view port = host.substr(colon + 1);
        if (port.empty()) return false;
        for (char c : port) {
            if (c < '0' || c > '9') return false;
        }
    }
    return core::ascii_lower(name) == "localhost" || name == "127.0.0.1";
}

}  // namespace

// Both halves are needed. The peer address shows that the connection comes from this machine, but
// a browser here can be led to it by a foreign page; that page's own name then stands in the Host
// header. A loopback peer with Host "example.org" is therefore refused.
bool is_local_request(const api::Request& request) {
    // Takes the address of the connection itself and not client_ip, which is also given the
    // request headers. An empty address counts as not local.
    if (request.peer_address.empty() || !routes::is_loopback_address(request.peer_address)) return false;
    auto host = api::readable_header(request.headers, "host");
    // A request without a readable Host header is refused, since nothing then shows which name the
    // client used.
    if (!host) return false;
    return loopback_host(core::trim(*host));
}

// ---- Login ---------------------------------------------------------------------------------------

std::string login_limiter_key(std::string_view username) {
    // A long name is counted under its digest: the limiter keeps up to ten thousand keys, and
    // must not keep megabytes each.
    return "user:" + (username.size() > audit_chain::max_client_text_chars ? "sha256:" + core::sha256_hex(username)
                                                                           : std::string(username));
}

// Success is an empty result; a wrong password is AuthFailed and used-up guesses are RateLimited,
// even when the password is right. Both prove_owner and totp_disable go through here, so switching
// between those two routes gives no extra guesses.
core::DomainResult<void> check_own_password(const api::AppState& state, sqlite::Pool& pool, std::string_view user_id,
                                            std::string_view password) {
    // A session is no licence to guess: whoever holds one gets the guesses a login would give at
    // the account's password, and they count against the logins as well.
    auto username = stored_username(pool, user_id);
    // The limiter key is built from the stored user name and not from the id, because login has
    // just the typed name to count under. Both must give the same key for the counts to add up.
    if (!username) return std::unexpected(std::move(username.error()));
    const std::string user_key = login_limiter_key(*username);
    api::RateLimiter& limiter = *state.login_limiter;
    // try_attempt counts the guess and answers true when it is refused. It comes before the hash
    // is read, so a refused guess costs no password hashing. The refusal is logged and audited
    // once, under first_refusal, while each refused call still gets its waiting time.
    if (limiter.try_attempt(user_key)) {
        if (limiter.first_refusal(user_key)) {
            core::log::warn(log_target, "Password check rate-limited for user {}",
                            core::escape_control(audit_chain::clip_text(*username)));
            audit_chain::append_entry(pool, "system", "login_blocked", "user", audit_chain::clip_text(*username),
                                      "rate limited");
        }
        return std::unexpected(
            core::DomainError::rate_limited("error.auth.rate_limited", limiter.retry_after_seconds(user_key)));
    }
    auto hash = stored_password_hash(pool, user_id);
    if (!hash) return std::unexpected(std::move(hash.error()));
    auto verified = verify_password(password, *hash);
    // An error here means the check could not be made, not that the password was wrong. The
    // attempt stays counted in both cases, because the reset below is reached by a match alone.
    if (!verified) return std::unexpected(std::move(verified.error()));
    if (!*verified) return std::unexpected(core::DomainError::auth_failed("error.auth.wrong_password"));
    // Clears the whole count of the name, including failed logins made elsewhere, just as a
    // successful login does.
    limiter.reset(user_key);
    return {};
}

// Runs in a fixed order: address limit, name limit, user row, lock, active flag, password,
// session. The limits stand first so that a flood is turned away before it costs a query or an
// Argon2 run. The raw user name goes into the query and the limiter key; logs and audit entries
// get the clipped one.
api::HandlerResult login(api::Context& ctx, api::Json<LoginRequest> body) {
    const api::AppState& state = ctx.state();
    sqlite::Pool& pool = ctx.pool();
    const std::string& username = body->username;
    // Whatever the client sent as a name reaches the (append-only) audit log and the log file
    // only cut to a bounded length.
    const std::string shown_name = audit_chain::clip_text(username);
    // The clipped address is used both as limiter key and as audit text, so a long value from a
    // header stays bounded in both places.
    const std::string ip = audit_chain::clip_text(routes::client_ip(ctx.headers(), ctx.request().peer_address));
    const std::string user_key = login_limiter_key(username);
    api::RateLimiter& limiter = *state.login_limiter;

    // Every attempt is counted before the password is checked, so parallel guesses cannot all
    // pass the test first. A refused attempt is reported once per window per key: a flood of
    // them must not grow the audit log and the log file without bound.
    if (limiter.try_attempt(ip)) {
        if (limiter.first_refusal("ip:" + ip)) {
            core::log::warn(log_target, "Login rate-limited for IP {}", core::escape_control(ip));
            audit_chain::append_entry(pool, "system", "login_blocked", "ip", ip, "rate limited");
        }
        return fail(core::DomainError::rate_limited("error.auth.rate_limited", limiter.retry_after_seconds(ip)));
    }
    if (limiter.try_attempt(user_key)) {
        if (limiter.first_refusal(user_key)) {
            core::log::warn(log_target, "Login rate-limited for user {}", core::escape_control(shown_name));
            audit_chain::append_entry(pool, "system", "login_blocked", "user", shown_name, "rate limited");
        }
        return fail(core::DomainError::rate_limited("error.auth.rate_limited", limiter.retry_after_seconds(user_key)));
    }

    auto row = pool.query_optional(
        "SELECT id, username, password_hash, display_name, active, failed_login_attempts, locked_until, "
        "totp_enabled, locale FROM users WHERE username = ?1",
        username);
    // Two levels of result: the outer one fails on a database error, the inner optional is empty
    // when no user has that name. An error must not pass for an unknown user.
    if (!row) return fail_db(row.error());
    if (!*row) {
        // The same Argon2 run as for a known user, so the time taken does not tell the two apart.
        auto burnt = verify_password_or_dummy(body->password, std::nullopt);
        if (!burnt) return fail(std::move(burnt.error()));
        audit_chain::append_entry(pool, "system", "login_failed", "user", shown_name, "unknown user, ip=" + ip);
        // The same error key as for a wrong password, so the answer does not say whether the name
        // exists. The difference is kept in the audit entry, which says "unknown user".
        return fail(core::DomainError::auth_failed("error.auth.invalid_credentials"));
    }
    const sqlite::Row& user = **row;
    auto id = user.get<std::string>("id");
    if (!id) return fail_db(id.error());
    auto locked_until = user.get<std::optional<std::string>>("locked_until");
    if (!locked_until) return fail_db(locked_until.error());
    // NULL and an empty text both mean that there is no lock. The times are compared as text,
    // which works as long as locked_until is stored in the sortable form current_time_text gives.
    // The comparison is strict: a lock that ends at exactly this moment no longer holds.
    if (*locked_until && !(*locked_until)->empty() && **locked_until > api::current_time_text()) {
        // No attempt is counted under the "locked:" key; it serves to report a locked account once
        // per window, however often it is tried. It uses the id, so the report does not depend on
        // how the name was typed.
        if (limiter.first_refusal("locked:" + *id)) {
            core::log::warn(log_target, "Login attempt for locked account {} from {}", core::escape_control(shown_name),
                            core::escape_control(ip));
            audit_chain::append_entry(pool, "system", "login_blocked", "user", *id, "account locked");
        }
        return fail(core::DomainError::auth_failed("error.auth.rate_limited"));
    }
    auto active = user.get<bool>("active");
    if (!active) return fail_db(active.error());
    // Tested before the password, so a deactivated account is refused without a hash run and
    // without adding to its failed logins.
    if (!*active) return fail(core::DomainError::auth_failed("error.auth.account_deactivated"));

    auto password_hash = user.get<std::string>("password_hash");
    if (!password_hash) return fail_db(password_hash.error());
    auto verified = verify_password(body->password, *password_hash);
    if (!verified) {
        return fail(core::DomainError::auth_failed("Password verification failed: " + verified.error().to_string()));
    }
    if (!*verified) {
        // This count is stored with the account, next to the limiter's count for the name. The
        // result carries the new number and, once the account is locked, the time until which it
        // is. The third wrong password, for example, is audited with "attempt=3", and the log
        // warning appears only when a lock time came back.
        auto counted = record_failed_login(pool, *id);
        if (!counted) return fail(std::move(counted.error()));
        if (counted->locked_until) {
            core::log::warn(log_target, "Account {} locked until {} after {} failures",
                            core::escape_control(shown_name), *counted->locked_until, counted->count);
        }
        audit_chain::append_entry(pool, "system", "login_failed", "user", *id,
                                  "wrong password, ip=" + ip + ", attempt=" + std::to_string(counted->count));
        return fail(core::DomainError::auth_failed("error.auth.invalid_credentials"));
    }

    // A success clears only this account's own count and takes back its own attempt from the
    // address: the address's other attempts (guesses at other accounts) stay counted.
    limiter.reset(user_key);
    limiter.withdraw_attempt(ip);
    auto totp = user.get<bool>("totp_enabled");
    const bool totp_enabled = totp && *totp;
    auto expiry = new_session_expiry(pool);
    if (!expiry) return fail(std::move(expiry.error()));
    // The fourth argument is the verified flag: false with the second factor on, which makes a
    // pending session that check_session answers with "error.auth.2fa_required". The session is
    // opened before the answer is built, since both kinds of answer carry its token.
    auto session_id = open_session(pool, *id, *expiry, !totp_enabled, true);
    if (!session_id) {
        // The row read above may be out of date by now, as parallel failures can lock the account
        // during the password check. An AuthFailed from open_session is audited as that lock;
        // other errors are passed on without an entry.
        if (session_id.error().kind() == core::DomainError::Kind::AuthFailed) {
            audit_chain::append_entry(pool, "system", "login_blocked", "user", *id, "account locked");
        }
        return fail(std::move(session_id.error()));
    }

    // Returns before the names and groups are put together, so somebody who knows just the
    // password learns nothing of the profile. The client sends the token in this answer back to
    // totp_login as session_id.
    if (totp_enabled) {
        audit_chain::append_entry(pool, "system", "login_2fa_pending", "user", *id, shown_name + ", ip=" + ip);
        return api::record_response(
            TwoFactorRequired{"requires_2fa", std::move(*session_id), "TOTP verification required"});
    }
    auto stored_username = user.get<std::string>("username");
    auto display_name = user.get<std::string>("display_name");
    if (!stored_username) return fail_db(stored_username.error());
    if (!display_name) return fail_db(display_name.error());
    auto locale = user.get<std::string>("locale");
    // A locale that is NULL or cannot be read falls back to "nl-NL" and does not fail the login,
    // whereas the names read above are required.
    auto signed_in = signed_in_user(pool, *id, std::move(*stored_username), std::move(*display_name),
                                    locale ? std::move(*locale) : std::string("nl-NL"));
    if (!signed_in) return fail(std::move(signed_in.error()));
    audit_chain::append_entry(pool, "system", "login", "user", *id, shown_name + ", ip=" + ip);
    return api::record_response(LoginAnswer{"ok", std::move(*session_id), std::move(*signed_in)});
}

// Can be repeated freely: without a token, or with one whose row is already gone, the answer is
// still "ok". Only a database error is reported.
api::HandlerResult logout(api::Context& ctx) {
    if (auto token = routes::session_token(ctx.headers())) {
        // The row is found by the digest of the token, as in totp_login; comparing the raw token
        // with the id column would match nothing and leave the session open.
        auto deleted = ctx.pool().execute("DELETE FROM sessions WHERE id = ?1", api::credential_digest(*token));
        if (!deleted) return fail_db(deleted.error());
    }
    return api::status_response("ok");
}

// Reads the profile afresh from the user row and the group store. It does not test whether the
// user is active or the session valid; check_session does that before calling, and me relies on
// the admitted caller.
core::DomainResult<SessionProfile> session_profile(sqlite::Pool& pool, std::string_view user_id) {
    auto row = pool.query_optional("SELECT username, display_name, locale FROM users WHERE id = ?1", user_id);
    if (!row) return std::unexpected(storage_error_from_db(row.error()));
    // A session can outlive the row of its user for a moment. A missing row is therefore answered
    // as an invalid session and not as a storage error.
    if (!*row) return std::unexpected(core::DomainError::auth_failed("error.auth.invalid_session"));
    const sqlite::Row& first = **row;
    // Columns are read by position, so 0, 1 and 2 must keep the order of the SELECT: username,
    // display_name, locale.
    auto username = first.get_at<std::string>(0);
    if (!username) return std::unexpected(storage_error_from_db(username.error()));
    auto display_name = first.get_at<std::string>(1);
    if (!display_name) return std::unexpected(storage_error_from_db(display_name.error()));
    auto locale = first.get_at<std::optional<std::string>>(2);
    if (!locale) return std::unexpected(storage_error_from_db(locale.error()));
    SessionProfile profile;
    profile.user_id = std::string(user_id);
    profile.username = std::move(*username);
    profile.display_name = std::move(*display_name);
    profile.locale = locale->value_or("nl-NL");
    auto groups = permissions::groups_store::user_group_names(pool, user_id);
    if (!groups) return std::unexpected(std::move(groups.error()));
    profile.groups = std::move(*groups);
    return profile;
}

// Turns a session token into a profile or into the reason it is refused. Each state has its own
// error key, so the client can tell an expired session from one still waiting for its code. The
// profile is read directly and not taken from the kept ones.
core::DomainResult<SessionProfile> check_session(const api::AppState& state, const api::Headers& headers) {
    auto token = routes::session_token(headers);
    if (!token) return std::unexpected(core::DomainError::auth_failed("error.auth.no_session"));
    auto found = api::look_up_session(*state.pool, *token, state.single_user);
    if (!found) return std::unexpected(storage_error_from_db(found.error()));
    using State = api::SessionLookup::State;
    // The switch has no default. State::Valid alone leaves it and goes on to the profile; the
    // others return from inside.
    switch (found->state) {
        case State::Unknown: return std::unexpected(core::DomainError::auth_failed("error.auth.invalid_session"));
        case State::Expired: return std::unexpected(core::DomainError::auth_failed("error.auth.session_expired"));
        case State::Deactivated:
            return std::unexpected(core::DomainError::auth_failed("error.auth.account_deactivated"));
        case State::Unverified: return std::unexpected(core::DomainError::auth_failed("error.auth.2fa_required"));
        case State::Valid: break;
    }
    return session_profile(*state.pool, found->user_id);
}

namespace {

// The profile of a session's user as it was read, kept like the caller it belongs to: its
// user's row and group names are all tables the access generation watches.
core::DomainResult<SessionProfile> kept_session_profile(sqlite::Pool& pool, std::optional<std::int64_t> generation,
                                                        std::string_view user_id) {
    // One store for the whole process, filled by concurrent requests and created with 4096 as its
    // size. Entries are shared pointers to const profiles, so a kept profile is not changed after
    // it is stored and a caller gets a copy.
    static api::caller_cache::Kept<std::shared_ptr<const SessionProfile>> profiles(4096);
    // Without a generation there is nothing to tell a current profile from a stale one, so the
    // store is neither searched nor filled and the tables are read each time.
    if (generation) {
        if (auto kept = profiles.find(pool, *generation, user_id)) return **kept;
    }
    // The generation is read before the profile. If a user or group changes during the read, the
    // entry is filed under the older generation and later lookups pass it by. Read afterwards, it
    // could file old data as current.
    const auto read_at = generation ? api::caller_cache::read_generation(pool) : std::nullopt;
    auto profile = session_profile(pool, user_id);
    // Failures are not kept, so a passing database error does not stick to the user.
    if (profile && read_at) profiles.keep(pool, *read_at, user_id, std::make_shared<const SessionProfile>(*profile));
    return profile;
}

}  // namespace

// Both branches give the same type, so the answer looks the same whether the profile was kept or
// read. A caller without a session, or without a user id, goes through check_session and gets its
// error for a missing, expired or pending token.
api::HandlerResult me(api::Context& ctx) {
    const api::Caller& caller = ctx.caller();
    // The gate admitted a session: the profile is the only work left. Any other caller gets the
    // check's own verdict on whatever token it sent.
    auto profile = caller.has_session() && caller.user_id
                       ? kept_session_profile(ctx.pool(), ctx.access_generation(), *caller.user_id)
                       : check_session(ctx.state(), ctx.headers());
    if (!profile) return fail(std::move(profile.error()));
    return api::record_response(*profile);
}

api::HandlerResult check(api::Context& ctx) { return me(ctx); }

api::HandlerResult mode(api::Context& ctx) {
    return api::record_response(AuthMode{ctx.state().single_user ? "single_user" : "multi_user"});
}

// Rests on the same count as the first test in setup, so a client that is told true here will find
// setup open unless somebody else makes the first user in between.
api::HandlerResult needs_setup(api::Context& ctx) {
    auto count = count_users(ctx.pool());
    if (!count) return fail(std::move(count.error()));
    return api::record_response(NeedsSetup{*count == 0});
}

// Refuses in order: wrong mode, request not local, no active administrator, second factor on. No
// password is asked, so those tests are all that stands before the session.
api::HandlerResult auto_login(api::Context& ctx) {
    const api::AppState& state = ctx.state();
    sqlite::Pool& pool = ctx.pool();
    if (!state.single_user) return fail(core::DomainError::auth_failed("error.auth.single_user_disabled"));
    // A password-less login must never be reachable from another machine, nor through a page
    // of another site that resolves its own name to this machine (DNS rebinding).
    if (!is_local_request(ctx.request()))
        return fail(core::DomainError::auth_failed("error.auth.auto_login_not_local"));
    const std::string ip = routes::client_ip(ctx.headers(), ctx.request().peer_address);
    // The first active member of a group named "Admin", read on one connection that goes back
    // to the pool before the session is written.
    sqlite::Result<std::optional<sqlite::Row>> row = std::optional<sqlite::Row>();
    {
        auto connection = pool.acquire();
        if (!connection) return fail_db(connection.error());
        // The administrators come from group membership; the query then keeps the active ones and
        // takes the one with the earliest created_at. If the oldest administrator is deactivated,
        // the next oldest is used. With no match, the answer is "error.auth.no_admin_user".
        auto admins = permissions::groups_store::members_of_groups_named(**connection, "Admin", false);
        if (!admins) return fail(std::move(admins.error()));
        row = (*connection)
                  ->query_optional(
                      "SELECT id, username, display_name, locale, totp_enabled FROM users WHERE active = 1 AND id IN "
                      "(SELECT "
                      "value FROM json_each(?1)) ORDER BY created_at ASC LIMIT 1",
                      storage_sqlite::id_list(*admins));
    }
    if (!row) return fail_db(row.error());
    if (!*row) return fail(core::DomainError::auth_failed("error.auth.no_admin_user"));
    const sqlite::Row& user = **row;
    auto totp = user.get<bool>("totp_enabled");
    // Signing in here would go round the second factor. The request is refused outright and does
    // not move on to another administrator.
    if (totp && *totp) return fail(core::DomainError::auth_failed("error.auth.single_user_totp_blocked"));
    auto id = user.get<std::string>("id");
    auto username = user.get<std::string>("username");
    auto display_name = user.get<std::string>("display_name");
    if (!id) return fail_db(id.error());
    if (!username) return fail_db(username.error());
    if (!display_name) return fail_db(display_name.error());
    auto locale = user.get<std::string>("locale");

    state.login_limiter->reset(ip);
    state.login_limiter->reset("user:" + *username);
    auto expiry = new_session_expiry(pool);
    if (!expiry) return fail(std::move(expiry.error()));
    // Opened as verified, since a second factor was ruled out above. The last argument differs
    // from the one login passes.
    auto session_id = open_session(pool, *id, *expiry, true, false);
    if (!session_id) return fail(std::move(session_id.error()));
    auto signed_in = signed_in_user(pool, *id, *username, std::move(*display_name),
                                    locale ? std::move(*locale) : std::string("nl-NL"));
    if (!signed_in) return fail(std::move(signed_in.error()));
    audit_chain::append_entry(pool, "system", "login_single_user", "user", *id, *username + ", ip=" + ip);
    return api::record_response(LoginAnswer{"ok", std::move(*session_id), std::move(*signed_in)});
}

// ---- First-run setup -----------------------------------------------------------------------------

api::HandlerResult setup(api::Context& ctx, api::Json<SetupBody> body) {
    sqlite::Pool& pool = ctx.pool();
    auto count = count_users(pool);
    if (!count) return fail(std::move(count.error()));
    // An early way out that saves the password hash when a user exists. It does not decide between
    // two setups at once; the condition in the insert does.
    if (*count > 0) return fail(core::DomainError::validation("error.auth.setup_already_done"));
    // The name is trimmed before it is tested and stored, so "  anna " becomes "anna" and a name
    // of blanks counts as missing. The password is used exactly as sent, because blanks are part
    // of it.
    const std::string username(core::trim(body->username));
    if (username.empty()) return fail(core::DomainError::validation("error.auth.username_required"));
    if (auto valid = check_user_names(username, body->display_name); !valid) return api::refused(valid);
    if (!long_enough(body->password, 6)) return fail(core::DomainError::validation("error.auth.password_too_short"));
    const std::string id = core::uuid_v4();
    auto hash = hash_password(body->password);
    if (!hash) return fail(std::move(hash.error()));
    // The display name is optional: a missing or blank one leaves the user name in its place, so
    // the column is never filled with an empty text.
    std::string display_name = username;
    if (body->display_name) {
        const std::string_view trimmed = core::trim(*body->display_name);
        if (!trimmed.empty()) display_name = std::string(trimmed);
    }
    // The insert carries its own "no user yet" condition, so of two concurrent setups one wins.
    auto inserted =
        users_have_role_column(pool)
            ? pool.execute(
                  "INSERT INTO users (id, username, password_hash, display_name, role) SELECT ?1, ?2, ?3, ?4, "
                  "'Admin' WHERE (SELECT COUNT(*) FROM users) = 0",
                  id, username, *hash, display_name)
            : pool.execute(
                  "INSERT INTO users (id, username, password_hash, display_name) SELECT ?1, ?2, ?3, ?4 "
                  "WHERE (SELECT COUNT(*) FROM users) = 0",
                  id, username, *hash, display_name);
    // Both statements carry the same "no user yet" condition and differ in the role column alone,
    // which is filled where the table has it.
    if (!inserted) return fail_db(inserted.error());
    // Zero inserted rows is no database error: it means another setup made its user after the
    // count above. This request stops here, before it could link a company or group to an id that
    // has no row.
    if (*inserted == 0) return fail(core::DomainError::validation("error.auth.setup_already_done"));
    // IGNORE lets a link that is already there pass without an error.
    auto linked = pool.execute("INSERT OR IGNORE INTO user_companies (user_id, company_id) VALUES (?1, 'default')", id);
    if (!linked) return fail_db(linked.error());
    {
        // join_system_group works on a connection and not on the pool, so one is taken for this
        // block and goes back before the audit entry is written.
        auto connection = pool.acquire();
        if (!connection) return fail_db(connection.error());
        auto grouped = permissions::groups_store::join_system_group(**connection, "default", id, "Admin");
        if (!grouped) return fail(std::move(grouped.error()));
    }
    audit_chain::append_entry(pool, "system", "setup_admin", "user", id, username);
    return api::record_response(SetupDone{"created", username});
}

// ---- Second factor -------------------------------------------------------------------------------

api::HandlerResult totp_login(api::Context& ctx, api::Json<TotpLoginBody> body) {
    const api::AppState& state = ctx.state();
    sqlite::Pool& pool = ctx.pool();
    api::RateLimiter& limiter = *state.login_limiter;
    // Guesses are counted per client address before anything else, and wrong codes per user
    // below: a fresh pending session (a new password login) must not buy five more guesses.
    const std::string ip_key = "totp:" + routes::client_ip(ctx.headers(), ctx.request().peer_address);
    if (limiter.try_attempt(ip_key))
        return fail(core::DomainError::rate_limited("error.auth.rate_limited", limiter.retry_after_seconds(ip_key)));

    auto row = pool.query_optional(
        "SELECT s.user_id, s.expires_at, s.verified, u.username, u.display_name, u.totp_secret "
        "FROM sessions s JOIN users u ON s.user_id = u.id WHERE s.id = ?1",
        api::credential_digest(body->session_id));
    // The join also drops a session whose user is gone, so that case gets the same answer as an
    // unknown token.
    if (!row) return fail_db(row.error());
    if (!*row) return fail(core::DomainError::auth_failed("error.auth.invalid_session"));
    const sqlite::Row& r = **row;
    auto user_id = r.get<std::string>("user_id");
    auto expires_at = r.get<std::string>("expires_at");
    auto verified = r.get<bool>("verified");
    auto username = r.get<std::string>("username");
    auto display_name = r.get<std::string>("display_name");
    auto stored_secret = r.get<std::optional<std::string>>("totp_secret");
    if (!user_id) return fail_db(user_id.error());
    if (!expires_at) return fail_db(expires_at.error());
    if (!verified) return fail_db(verified.error());
    if (!username) return fail_db(username.error());
    if (!display_name) return fail_db(display_name.error());
    if (!stored_secret) return fail_db(stored_secret.error());

    const std::string user_key = "totp_user:" + *user_id;
    // Just asks whether the limit is reached, without counting. The attempt is counted further
    // down, once the session has proved to be pending and the secret could be opened, so stale
    // sessions do not use up the user's guesses.
    if (limiter.is_limited(user_key))
        return fail(core::DomainError::rate_limited("error.auth.rate_limited", limiter.retry_after_seconds(user_key)));
    // Times are compared as text, so both must have the same sortable form. A session whose expiry
    // equals the current time is still accepted. The same value of now is passed on to the
    // removal, so test and removal agree on the moment.
    if (const std::string now = api::current_time_text(); *expires_at < now) {
        // Removed once found expired: a clock set back must not make it usable again.
        if (auto removed =
                api::account_readers().remove_expired_session(pool, api::credential_digest(body->session_id), now);
            !removed) {
            return fail_db(removed.error());
        }
        return fail(core::DomainError::auth_failed("error.auth.session_expired"));
    }
    // Only a pending session can be completed. Without this test, the holder of a full session
    // could go on trying codes here.
    if (*verified) return fail(core::DomainError::validation("error.auth.session_already_verified"));
    if (!*stored_secret) return fail(core::DomainError::internal("TOTP secret not found"));
    auto secret = open_totp_secret(state, *user_id, **stored_secret);
    if (!secret) return fail(std::move(secret.error()));
    // Counted before the check, like a password: parallel guesses cannot all pass the test first.
    if (limiter.try_attempt(user_key))
        return fail(core::DomainError::rate_limited("error.auth.rate_limited", limiter.retry_after_seconds(user_key)));
    auto step = matching_totp_step(*secret, body->code);
    if (!step) return fail(std::move(step.error()));
    // An empty optional means that no allowed time step gives this code. The test is on the
    // optional and not on the step number inside it.
    if (!*step) {
        audit_chain::append_entry(pool, "system", "totp_login_failed", "user", *user_id, "invalid code");
        return fail(core::DomainError::auth_failed("error.auth.invalid_totp"));
    }
    // A code is good once: one seen on the way (or sent twice) cannot open a second session, and
    // trying it counts as a wrong code.
    auto fresh = accept_totp_step(pool, *user_id, **step);
    if (!fresh) return fail(std::move(fresh.error()));
    if (!*fresh) {
        audit_chain::append_entry(pool, "system", "totp_login_failed", "user", *user_id, "code already used");
        return fail(core::DomainError::auth_failed("error.auth.invalid_totp"));
    }
    // A right code is no guess: it gives back the attempts it was counted as.
    limiter.withdraw_attempt(ip_key);
    limiter.withdraw_attempt(user_key);
    auto marked =
        pool.execute("UPDATE sessions SET verified = 1 WHERE id = ?1", api::credential_digest(body->session_id));
    if (!marked) return fail_db(marked.error());
    // The query reads no locale, so none is passed here, unlike in login, which has the column at
    // hand.
    auto signed_in = signed_in_user(pool, *user_id, *username, std::move(*display_name), std::nullopt);
    if (!signed_in) return fail(std::move(signed_in.error()));
    audit_chain::append_entry(pool, "system", "login_2fa_verified", "user", *user_id, *username);
    // Answers the token the client already sent. No new session is made; the stored row now counts
    // as verified.
    return api::record_response(LoginAnswer{"ok", body->session_id, std::move(*signed_in)});
}

namespace {

// Whether `code` is a fresh code of the sealed secret: opened, matched within the allowed steps,
// and its step taken as the user's last, so the same code does not count twice.
core::DomainResult<bool> fresh_code_of(const api::AppState& state, sqlite::Pool& pool, const std::string& user_id,
                                       std::string_view sealed, std::string_view code) {
    // The user id goes in along with the sealed text, as it does when totp_setup seals the secret,
    // so a sealed secret belongs with its own user.
    auto secret = open_totp_secret(state, user_id, sealed);
    if (!secret) return std::unexpected(std::move(secret.error()));
    auto step = matching_totp_step(*secret, code);
    if (!step) return std::unexpected(std::move(step.error()));
    // False stands for a wrong code here and for a reused one on the return below. Callers cannot
    // tell the two apart; an error is kept for a failed check.
    if (!*step) return false;
    return accept_totp_step(pool, user_id, **step);
}

// Refuses `code` unless it is a fresh code of the sealed secret, counted as a guess under the key
// the two-factor login counts it, before the check (parallel guesses cannot all pass the test
// first): RateLimited once the user's guesses are used up, the right code included, so a lucky
// guess cannot take the owner's step; AuthFailed "error.auth.invalid_totp" for a wrong one. A
// right code gives its guess back.
core::DomainResult<void> counted_fresh_code(const api::AppState& state, sqlite::Pool& pool, const std::string& user_id,
                                            std::string_view sealed, std::string_view code) {
    api::RateLimiter& limiter = *state.login_limiter;
    const std::string user_key = "totp_user:" + user_id;
    if (limiter.try_attempt(user_key)) {
        return std::unexpected(
            core::DomainError::rate_limited("error.auth.rate_limited", limiter.retry_after_seconds(user_key)));
    }
    auto fresh = fresh_code_of(state, pool, user_id, sealed, code);
    // A secret that cannot be opened, or a failed database call, leaves the attempt counted,
    // because the withdrawal below is reached by an accepted code only.
    if (!fresh) return std::unexpected(std::move(fresh.error()));
    if (!*fresh) return std::unexpected(core::DomainError::auth_failed("error.auth.invalid_totp"));
    limiter.withdraw_attempt(user_key);
    return {};
}

// The user's second factor as stored: on or off, the live secret and one waiting for its code.
struct SecondFactor {
    bool enabled = false;
    std::optional<std::string> secret;
    std::optional<std::string> pending;
};

core::DomainResult<SecondFactor> stored_second_factor(sqlite::Pool& pool, const std::string& user_id) {
    auto row =
        pool.query_optional("SELECT totp_enabled, totp_secret, totp_pending_secret FROM users WHERE id = ?1", user_id);
    if (!row) return std::unexpected(storage_error_from_db(row.error()));
    // The id comes from a session that was just admitted, so a missing row is treated as a storage
    // fault and not as something the user can put right.
    if (!*row) return std::unexpected(core::DomainError::storage("Query returned no rows"));
    auto enabled = (*row)->get_at<bool>(0);
    auto secret = (*row)->get_at<std::optional<std::string>>(1);
    auto pending = (*row)->get_at<std::optional<std::string>>(2);
    if (!enabled) return std::unexpected(storage_error_from_db(enabled.error()));
    if (!secret) return std::unexpected(storage_error_from_db(secret.error()));
    if (!pending) return std::unexpected(storage_error_from_db(pending.error()));
    return SecondFactor{*enabled, std::move(*secret), std::move(*pending)};
}

// Whoever holds a session must not take over a second factor that is on: replacing it asks for
// the password or a current code of the live secret, each counted as a guess (the code under the
// same key the two-factor login counts it).
core::DomainResult<void> prove_owner(const api::AppState& state, sqlite::Pool& pool, const std::string& user_id,
                                     const SecondFactor& factor, const std::optional<TotpSetupBody>& body) {
    // A password takes precedence: when both are sent and the password is wrong, the code is not
    // tried. The two proofs count under different keys, the name for the password and the user id
    // for the code.
    if (body && body->password) return check_own_password(state, pool, user_id, *body->password);
    // A code can only be checked against a live secret, so a factor without one leaves the
    // password as the sole proof.
    if (!body || !body->code || !factor.secret) {
        return std::unexpected(core::DomainError::validation("error.auth.totp_proof_required"));
    }
    return counted_fresh_code(state, pool, user_id, *factor.secret, *body->code);
}

}  // namespace

// Stores a new secret that does nothing until totp_verify has seen a code of it. With the factor
// off it replaces any secret of an unfinished setup, so an earlier QR code stops working. It also
// clears the pending column, because totp_verify prefers a pending secret and would otherwise
// check codes against the old one.
api::HandlerResult totp_setup(api::Context& ctx) {
    // The optional form of the body: a refusal counts as no body. Its proof matters only while
    // the second factor is on.
    auto extracted = json::extract_json_body<TotpSetupBody>(ctx.request().header("content-type"), ctx.request().body);
    const std::optional<TotpSetupBody> body =
        extracted ? std::optional<TotpSetupBody>(std::move(*extracted)) : std::nullopt;
    sqlite::Pool& pool = ctx.pool();
    auto user_id = require_session(ctx);
    if (!user_id) return api::refused(user_id);
    auto factor = stored_second_factor(pool, *user_id);
    if (!factor) return fail(std::move(factor.error()));
    // With the factor off, a session is enough, since there is no protection yet that could be
    // taken over.
    if (factor->enabled) {
        if (auto proven = prove_owner(ctx.state(), pool, *user_id, *factor, body); !proven) {
            return fail(std::move(proven.error()));
        }
    }
    auto username = stored_username(pool, *user_id);
    if (!username) return fail(std::move(username.error()));
    // The secret exists in two forms from here on: the base32 text goes into the QR code and the
    // answer, the sealed form into the table. Address, image and sealing are all done before the
    // update, so a failure in one of them leaves the stored secrets as they were.
    const std::vector<std::uint8_t> secret = new_totp_secret();
    const std::string secret_text = base32_encode(secret);
    auto uri = otpauth_uri(totp_issuer, *username, secret_text);
    if (!uri) return fail(std::move(uri.error()));
    auto image = qr_data_url(*uri);
    if (!image) return fail(core::DomainError::internal(image.error()));
    auto sealed = seal_totp_secret(ctx.state(), *user_id, secret_text);
    if (!sealed) return fail(std::move(sealed.error()));
    // An active factor keeps its live secret, which the login goes on checking, until a code of
    // the new one is verified; one that is off has nothing to keep.
    auto stored = factor->enabled
                      ? pool.execute("UPDATE users SET totp_pending_secret = ?2 WHERE id = ?1", *user_id, *sealed)
                      : pool.execute("UPDATE users SET totp_secret = ?2, totp_pending_secret = NULL WHERE id = ?1",
                                     *user_id, *sealed);
    if (!stored) return fail_db(stored.error());
    audit_chain::append_entry(pool, "system", "totp_setup_started", "user", *user_id, std::nullopt);
    return api::record_response(
        TotpSetupStarted{"ok", secret_text, std::move(*uri), std::move(*image),
                         "Scan the QR code with your authenticator app and enter the code to activate 2FA."});
}

// Serves both the first activation and the replacement of a live secret. Which one it is depends
// on the pending secret read here, and each ends in its own update.
api::HandlerResult totp_verify(api::Context& ctx, api::Json<TotpVerifyBody> body) {
    sqlite::Pool& pool = ctx.pool();
    auto user_id = require_session(ctx);
    if (!user_id) return api::refused(user_id);
    auto factor = stored_second_factor(pool, *user_id);
    if (!factor) return fail(std::move(factor.error()));
    // A waiting secret is the one a code must come from: verifying it is what makes it live.
    const std::optional<std::string>& checked = factor->pending ? factor->pending : factor->secret;
    // Neither a pending nor a live secret means that no setup was started, so there is nothing to
    // check the code against and no guess is counted.
    if (!checked) return fail(core::DomainError::validation("error.auth.totp_not_configured"));
    // A code here is a guess at the same secret the two-factor login checks: a session must not
    // buy unlimited guesses, nor take the owner's step with a lucky one.
    if (auto proved = counted_fresh_code(ctx.state(), pool, *user_id, *checked, body->code); !proved) {
        return fail(std::move(proved.error()));
    }
    // Without a pending secret the checked one already sits in totp_secret, and the flag is all
    // that is left to set.
    if (!factor->pending) {
        return switch_second_factor(pool, "UPDATE users SET totp_enabled = 1 WHERE id = ?1", *user_id, "totp_enabled",
                                    "Two-factor authentication has been activated.");
    }
    // Only the secret the code was checked against moves in: a setup in between made another.
    auto moved = pool.execute(
        "UPDATE users SET totp_secret = totp_pending_secret, totp_pending_secret = NULL, totp_enabled = 1 "
        "WHERE id = ?1 AND totp_pending_secret = ?2",
        *user_id, *factor->pending);
    // Suppose a code for secret A was accepted while another setup replaced it with B. The update
    // still asks for A, matches no row and changes nothing: B goes on waiting for its own code,
    // and a secret nobody has proved does not become live.
    if (!moved) return fail_db(moved.error());
    if (*moved == 0) return fail(core::DomainError::auth_failed("error.auth.invalid_totp"));
    audit_chain::append_entry(pool, "system", "totp_enabled", "user", *user_id, std::nullopt);
    return api::record_response(
        storage_sqlite::StatusMessageAnswer{"ok", "Two-factor authentication has been activated."});
}

api::HandlerResult totp_disable(api::Context& ctx, api::Json<TotpDisableBody> body) {
    sqlite::Pool& pool = ctx.pool();
    auto user_id = require_session(ctx);
    if (!user_id) return api::refused(user_id);
    // Asks for the password even though the caller has a session, because a session alone must not
    // be enough to remove the second factor. A code is not accepted in its place.
    if (auto checked = check_own_password(ctx.state(), pool, *user_id, body->password); !checked) {
        return fail(std::move(checked.error()));
    }
    // Clears both secrets with the flag. A secret left behind could be switched on again by
    // totp_verify without a new setup.
    return switch_second_factor(
        pool, "UPDATE users SET totp_enabled = 0, totp_secret = NULL, totp_pending_secret = NULL WHERE id = ?1",
        *user_id, "totp_disabled", "Two-factor authentication has been disabled.");
}

// ---- Invitation lookup ---------------------------------------------------------------------------

api::HandlerResult invite_info(api::Context& ctx, api::Query<InviteInfoQuery> query) {
    // The invitation is looked up by the hash of the token in the query. A token that finds no
    // open invitation ends in the error open_invitation gives.
    auto invitation = open_invitation(ctx.pool(), hash_token(query->token));
    if (!invitation) return fail(std::move(invitation.error()));
    // An invitation without a company name is answered with an empty text, so the field is there
    // in each answer.
    return api::record_response(InviteInfo{std::move(invitation->email), std::move(invitation->display_name),
                                           invitation->company_name.value_or(""), std::move(invitation->expires_at)});
}

// ---- Router --------------------------------------------------------------------------------------

// What signing in, setting up and the caller's own account settings take: names, a password, a
// code, a token. A login that could send megabytes let a few clients hold every connection with
// bodies that never end.
constexpr std::size_t credentials_body_limit = 16 * 1024;

// Binds each path to its handler and states who may call it. Three forms of access are used:
// open_without_credentials for callers who cannot have signed in yet, open_to_any_caller for a
// user's own account, and needs_administrator with a named right. They are set route by route and
// not by path, so a new route under "/users" does not take over the guard of its neighbours.
api::Router router() {
    api::Router r;
    // Login, logout, auto-login and the two-factor login stay open while a restore waits. Login
    // and "/totp/login" need this together: with one of them closed, a user with a second factor
    // could not finish signing in.
    r.post("/login", &login)
        .body_limit(credentials_body_limit)
        .open_without_credentials()
        .open_while_restore_waits()
        .describe(
            "Checks a user name and password and opens a session; with two-factor on it answers `requires_2fa` and a "
            "pending session instead.")
        .answers<LoginAnswer>();
    // Takes any caller and does not turn API keys away: the handler deletes a session only if the
    // request carries a session token and answers "ok" otherwise.
    r.post("/logout", &logout)
        .body_limit(credentials_body_limit)
        .open_to_any_caller()
        .open_while_restore_waits()
        .describe("Ends the caller's session, if any, and answers `{\"status\": \"ok\"}`.");
    r.get("/me", &me)
        .refuses_api_keys()
        .describe("The signed-in user of the session: id, names, locale and group names.")
        .answers<SessionProfile>();
    // Has the same guard and answer type as "/me" because its handler simply calls that one; a
    // change to either route should keep the two alike.
    r.get("/check", &check)
        .refuses_api_keys()
        .describe("Checks that the session is valid and answers its user, as `/me` does.")
        .answers<SessionProfile>();
    r.get("/mode", &mode)
        .open_without_credentials()
        .describe("Whether the installation runs single-user or multi-user.")
        .answers<AuthMode>();
    r.get("/needs-setup", &needs_setup)
        .open_without_credentials()
        .describe("Whether the installation still has no user and needs its first-run setup.")
        .answers<NeedsSetup>();
    r.post("/auto-login", &auto_login)
        .body_limit(credentials_body_limit)
        .open_without_credentials()
        .open_while_restore_waits()
        .describe(
            "Single-user mode only, from this machine: opens a session for the first administrator without a password.")
        .answers<LoginAnswer>();
    // Open without credentials because no account exists yet. What closes it afterwards is the
    // user count inside the handler, not a guard on the route.
    r.post("/setup", &setup)
        .body_limit(credentials_body_limit)
        .open_without_credentials()
        .describe("First-run setup: makes the first user, an administrator, while there is no user yet.")
        .answers<SetupDone>();
    r.get("/users", &list_users)
        .needs_administrator("admin.users")
        .describe("Every user account with its companies and group memberships, by user name.")
        .answers<UserList>();
    r.post("/users", &create_user)
        .needs_administrator("admin.users")
        .describe("Makes a user account with a password, its companies and at least one group; answers its id.")
        .answers<storage_sqlite::StatusIdAnswer>();
    r.put("/users/update", &update_user)
        .needs_administrator("admin.users")
        .describe(
            "Changes a user's display name, email or active flag (deactivating ends its sessions) and answers "
            "`{\"status\": \"updated\"}`.");
    r.put("/users/groups", &set_user_groups)
        .needs_administrator("admin.users")
        .describe("Replaces a user's groups in one company; never leaves the installation without an administrator.")
        .answers<UserGroupsSet>();
    r.del("/users/delete", &delete_user)
        .needs_administrator("admin.users")
        .describe("Deletes a user account (never the last administrator) and answers `{\"status\": \"deleted\"}`.");
    r.put("/users/password", &set_user_password)
        .needs_administrator("admin.users")
        .describe(
            "Sets a user's password, ending the user's sessions, and answers `{\"status\": \"password_changed\"}`.");
    r.put("/users/reset-password", &admin_reset_password)
        .needs_administrator("admin.users")
        .describe("Gives a user a new temporary password, ending the user's sessions, and answers that password.")
        .answers<PasswordReset>();
    r.put("/users/companies", &set_user_companies)
        .needs_administrator("admin.users")
        .describe("Replaces the list of companies a user may open.")
        .answers<UserCompaniesSet>();
    r.put("/change-own-password", &change_own_password)
        .body_limit(credentials_body_limit)
        .open_to_any_caller()
        .refuses_api_keys()
        .describe(
            "Changes the caller's own password after checking the current one; ends its other sessions and answers "
            "`{\"status\": \"password_changed\"}`.");
    r.put("/change-own-locale", &change_own_locale)
        .body_limit(credentials_body_limit)
        .open_to_any_caller()
        .refuses_api_keys()
        .describe("Sets the caller's own `locale` (the language and formats it sees, e.g. `nl-NL`).")
        .answers<LocaleChanged>();
    r.get("/api-keys", &list_api_keys)
        .needs_administrator("admin.api_keys")
        .describe(
            "The API keys of the companies the caller may open, newest first, optionally of one company; never the "
            "keys themselves.")
        .answers<ApiKeyList>();
    r.post("/api-keys", &create_api_key)
        .needs_administrator("admin.api_keys")
        .describe("Makes an API key that acts for a user in one company; answers the key itself, shown only this once.")
        .answers<ApiKeyCreated>();
    r.del("/api-keys/revoke", &revoke_api_key)
        .needs_administrator("admin.api_keys")
        .describe(
            "Revokes one API key, so it no longer signs in, and answers `{\"status\": \"revoked\"}`; an id no key "
            "has is answered 404.");
    r.post("/forgot-password", &forgot_password)
        .body_limit(credentials_body_limit)
        .open_without_credentials()
        .describe(
            "Mails a password reset code to the account with that email, if any; always answers `{\"status\": \"ok\", "
            "\"message\": \"...\"}`.");
    r.post("/reset-password-token", &reset_password_with_token)
        .body_limit(credentials_body_limit)
        .open_without_credentials()
        .describe(
            "Sets a new password with a mailed reset code, ending every session of the user; answers `{\"status\": "
            "\"ok\", \"message\": \"...\"}`.");
    // The three routes for a user's own second factor let any caller in but refuse API keys, and
    // their handlers ask for a session themselves through require_session. The guard here does not
    // replace that test.
    r.post("/totp/setup", &totp_setup)
        .body_limit(credentials_body_limit)
        .open_to_any_caller()
        .refuses_api_keys()
        .describe(
            "Starts two-factor setup for the caller: stores a new secret and answers it with its QR code (not yet "
            "active). With two-factor on it asks for `password` or a current `code`, and the old secret stays live "
            "until a code of the new one is verified.")
        .answers<TotpSetupStarted>();
    r.post("/totp/verify", &totp_verify)
        .body_limit(credentials_body_limit)
        .open_to_any_caller()
        .refuses_api_keys()
        .describe(
            "Turns two-factor authentication on for the caller once a code from the new secret checks out; wrong codes "
            "count as wrong two-factor logins of the user (429 past five).")
        .answers<storage_sqlite::StatusMessageAnswer>();
    r.post("/totp/disable", &totp_disable)
        .body_limit(credentials_body_limit)
        .open_to_any_caller()
        .refuses_api_keys()
        .describe("Turns the caller's two-factor authentication off after checking the password, and drops the secret.")
        .answers<storage_sqlite::StatusMessageAnswer>();
    // Must stay open without credentials, unlike the other "/totp" routes: the caller holds only a
    // pending session, which does not count as signed in. The token travels in the body as
    // session_id.
    r.post("/totp/login", &totp_login)
        .body_limit(credentials_body_limit)
        .open_without_credentials()
        .open_while_restore_waits()
        .describe("Completes a two-factor login: checks the code for the pending session and makes the session valid.")
        .answers<LoginAnswer>();
    r.post("/invite-client", &invite_client)
        .needs_administrator("admin.users")
        .describe(
            "Invites a person by email to one company with the given groups; mails the link, valid for seven days.")
        .answers<InviteSent>();
    // The invited person has no account yet, so accepting and reading an invitation are both open,
    // while sending one asks for an administrator.
    r.post("/accept-invite", &accept_invite)
        .body_limit(credentials_body_limit)
        .open_without_credentials()
        .describe("Accepts an invitation with a password: makes the account with the company and groups it names.")
        .answers<InviteAccepted>();
    r.get("/invite-info", &invite_info)
        .open_without_credentials()
        .describe("What an open invitation says (email, name, company, expiry), read by its token.")
        .answers<InviteInfo>();
    return r;
}

}  // namespace routes::auth
