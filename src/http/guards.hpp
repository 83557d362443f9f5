#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/app_state.hpp"
#include "http/caller.hpp"
#include "http/error.hpp"
#include "http/http.hpp"
#include "sql/pool.hpp"

namespace api {
class Context;
struct Access;
}  // namespace api

// How a request's caller is resolved (once, by the gate) and judged (by the guards, from the
// request context): company access, session user, permission keys and the administrator guard.
// The guards only read the database (permission keys and company lists, cached in the
// context); nothing is logged. Session ids and API keys are stored as their SHA-256 (lower-case
// hex) and are looked up by that digest.
namespace api {

// Returns the error of a failed guard as a handler's early return, so a guard stays one line:
//     if (auto allowed = check::require_permission(ctx, company, key); !allowed) return api::refused(allowed);
template <class T>
[[nodiscard]] std::unexpected<ApiError> refused(const std::expected<T, ApiError>& failed) {
    return std::unexpected(failed.error());
}

// Returns the current UTC time as RFC 3339 text with "+00:00" (fraction only when non-zero),
// the form every session expiry is written and compared in.
[[nodiscard]] std::string current_time_text();

// Returns the digest under which a session id or API key is stored: SHA-256, lower-case hex.
[[nodiscard]] std::string credential_digest(std::string_view secret);

// Returns the API key presented as "Bearer <key>" in a readable `authorization` (non-empty key
// only); nullopt otherwise. The gate treats a request as an API-key request exactly when this holds.
[[nodiscard]] std::optional<std::string_view> presented_api_key(const Headers& headers);

// What a session id names. A session is valid when its row exists, it has not expired, its
// second factor is verified and its user is active; the states say which test failed first
// (expiry, then the user, then the second factor).
struct SessionLookup {
    enum class State { Unknown, Expired, Deactivated, Unverified, Valid };
    State state = State::Unknown;
    std::string user_id;  // the row's user whenever the row exists
    Caller caller;        // Session (SingleUser when asked) with its flags, only when Valid
    // The access generation read before the session (see http/caller_cache.hpp), when it could be.
    std::optional<std::int64_t> generation;
};

// Returns what the session stored under the digest of `session_id` is, in one query by the
// sessions key: the one definition of a valid session. `single_user` makes a valid caller
// SingleUser; its read-only flag is judged in `company`. Database error as is.
[[nodiscard]] sqlite::Result<SessionLookup> look_up_session(sqlite::Pool& pool, std::string_view session_id,
                                                            bool single_user, std::string_view company = "default");

// Returns the caller of an API key: ApiKey with key id, pinned company, owner, read-only flag (in
// that company) and whether the owner may open that company by the company rule (a key whose
// owner may not opens nothing) when an active key of an active user is stored under its digest;
// nullopt when none. Database error as is.
[[nodiscard]] sqlite::Result<std::optional<Caller>> resolve_key_caller(sqlite::Pool& pool, std::string_view key);

// Returns the company ids of the user's `user_companies` rows in database order: the one query
// of a user's company list. Database error as is.
[[nodiscard]] sqlite::Result<std::vector<std::string>> user_company_ids(sqlite::Pool& pool, std::string_view user_id);

// Returns the company list of the caller's user, loaded into `cache` on first use (empty without
// a user) and read from it afterwards; the pointer lives as long as `cache`. Database error as is
// (nothing cached then).
[[nodiscard]] sqlite::Result<const std::vector<std::string>*> cached_company_list(
    sqlite::Pool& pool, const Caller& caller, std::optional<std::vector<std::string>>& cache);

// Gives the caller's company list when the company rule asks for it.
using CompanyListSource = std::function<sqlite::Result<const std::vector<std::string>*>()>;

// The one company-access rule; the gate and every company guard ask it. Returns whether `caller`
// may work on `company`, compared exactly as given: an API key on its pinned company only (none
// when it has none); an installation administrator's session on any; another session (an Admin of
// another company included) on the companies of its user's list, "default" alone when that list
// is empty; an anonymous caller on none. `listed` is asked only for a session that is no
// installation administrator's; its database error is returned as is.
[[nodiscard]] sqlite::Result<bool> may_open_company(const Caller& caller, std::string_view company,
                                                    const CompanyListSource& listed);

// Returns true when the user belongs to the system Admin group of "default" (an installation
// administrator); a failed query counts as false. For callers the gate resolved,
// Caller::installation_administrator holds the same.
[[nodiscard]] bool is_installation_administrator(sqlite::Pool& pool, std::string_view user_id);

}  // namespace api

namespace routes {

// Judges a company the route names, exactly as given, by api::may_open_company (with the company
// list the context keeps) and a write into it by the read-only rule there: AccessDenied
// "error.access_denied.company" or "error.access_denied.read_only", or Storage.
[[nodiscard]] std::expected<void, api::ApiError> judge_named_company(const api::Context& ctx, std::string_view company);

// Returns the company the handler is to work on when the caller may open it and holds `key` there:
// require_company_access, then permissions::check::require_permission in that company. The one
// guard of a write route whose company the body or path names.
[[nodiscard]] std::expected<std::string, api::ApiError> require_company_permission(
    const api::Context& ctx, std::optional<std::string_view> requested_company_id, std::string_view key);

// Returns the company the handler is to work on, for a company named in a body, a path or a query
// value other than the request's own (ctx.company_id()): the requested id trimmed, "default" when
// absent or blank, judged by api::may_open_company; else AccessDenied "error.access_denied.company"
// or Storage.
[[nodiscard]] std::expected<std::string, api::ApiError> require_company_access(
    const api::Context& ctx, std::optional<std::string_view> requested_company_id);

// Returns the caller's token: the text after "Bearer " in `authorization`, else the
// `x-session-id` value (possibly empty); nullopt with neither. No I/O.
[[nodiscard]] std::optional<std::string> session_token(const api::Headers& headers);

// Returns the client address: when the TCP peer is loopback (a local reverse proxy), the first
// `x-forwarded-for` entry, else `x-real-ip`, else the peer; otherwise always the peer address.
// "unknown" when nothing is known. No I/O.
[[nodiscard]] std::string client_ip(const api::Headers& headers, std::string_view peer_address);

// Returns true for an IPv4 127.0.0.0/8 address, "::1" or an IPv4-mapped loopback address.
[[nodiscard]] bool is_loopback_address(std::string_view address) noexcept;

}  // namespace routes

namespace permissions::check {

// Returns the user id of the caller's valid session; nullopt for API-key and anonymous callers.
[[nodiscard]] std::optional<std::string> session_user(const api::Context& ctx);

// Returns true when the caller holds exactly `key` in that company (permissions cached in the
// context): an installation administrator's session holds every key in every company; another
// session its user's keys; an API key its owner's keys, in its own company only. False for
// anonymous callers and on failure.
[[nodiscard]] bool has_permission(const api::Context& ctx, std::string_view company_id, std::string_view key);

// Passes in single-user mode; else Validation "error.unauthorized" without a session or API key,
// or "error.permission_denied" (param `permission`: the key) without the key in that company.
[[nodiscard]] std::expected<void, api::ApiError> require_permission(const api::Context& ctx,
                                                                    std::string_view company_id, std::string_view key);

// Passes in single-user mode and for a session caller that api::may_open_company lets work on
// `company_id` (compared as given); else Validation "error.unauthorized" without a session user,
// AccessDenied "error.access_denied.company" or Storage.
[[nodiscard]] std::expected<void, api::ApiError> require_company_member(const api::Context& ctx,
                                                                        std::string_view company_id);

// Returns the refusal of a caller that does not hold `key`, naming the key: Validation
// "error.permission_denied" with param `permission`.
[[nodiscard]] api::ApiError permission_denied(std::string_view key);

}  // namespace permissions::check

namespace api {

// Judges the route's access (Route::access) for the request in `ctx`: nothing for Unstated, Open and
// AnyCaller; the key in the route's company for Company; for HandlerCompanies the key in some
// company the caller reaches (the handler judges the named one); require_admin_permission for
// Installation; then an API key on a route for sessions only (AuthFailed
// "error.auth.invalid_session"), so a key lacking the route's key is told that key first. Runs
// before the body is read, so it never looks at it.
[[nodiscard]] std::expected<void, ApiError> check_route_access(Context& ctx, const Access& access);

}  // namespace api

namespace routes::auth {

// Returns the user id of the caller's valid session; else AuthFailed "error.auth.no_session"
// (no token sent) or "error.auth.invalid_session" (a token that is no valid session, an API
// key included). No I/O.
[[nodiscard]] std::expected<std::string, api::ApiError> require_session(const api::Context& ctx);

// Returns the user id of the caller's valid session when it holds `key` in company "default";
// else the refusals of require_session, AccessDenied "error.access_denied.admin_only" or
// Storage. Needs a session also in single-user mode.
[[nodiscard]] std::expected<std::string, api::ApiError> require_admin_permission(const api::Context& ctx,
                                                                                 std::string_view key);

// require_admin_permission with the key "admin.users".
[[nodiscard]] std::expected<std::string, api::ApiError> require_admin(const api::Context& ctx);

}  // namespace routes::auth
