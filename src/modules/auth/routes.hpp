#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/lib.hpp"
#include "json/query.hpp"
#include "json/record.hpp"
#include "modules/auth/accounts.hpp"
#include "modules/auth/public/password.hpp"
#include "modules/auth/totp.hpp"

// The auth route module under "/api/v1/auth": login with lockout and second factor, sessions,
// first-run setup, users with their groups and companies, passwords, API keys and client
// invitations. Bearer secrets (session ids, API keys, invitation tokens, reset codes) are stored
// only as their SHA-256 digests; TOTP secrets are stored sealed under the master key.
namespace routes::auth {

// ---- Request bodies and queries (member tables in declaration order) -------------------------

struct LoginRequest {
    std::string username;
    std::string password;
};
constexpr auto describe(json::Tag<LoginRequest>) {
    using R = LoginRequest;
    return json::record<R>("LoginRequest", json::required("username", &R::username),
                           json::required("password", &R::password));
}

struct SetupBody {
    std::string username;
    std::string password;
    std::optional<std::string> display_name;
};
constexpr auto describe(json::Tag<SetupBody>) {
    using R = SetupBody;
    return json::record<R>("SetupBody", json::required("username", &R::username),
                           json::required("password", &R::password),
                           json::optional("display_name", &R::display_name).omissible());
}

struct TotpLoginBody {
    std::string session_id;
    std::string code;
};
constexpr auto describe(json::Tag<TotpLoginBody>) {
    using R = TotpLoginBody;
    return json::record<R>("TotpLoginBody", json::required("session_id", &R::session_id),
                           json::required("code", &R::code));
}

// The body of "/totp/setup": an object without members. Decoded in its optional form: any
// body, or none, leads to the same processing.
// The proof a user whose second factor is on gives before it is replaced: the password or a
// current code of the live secret. Unused while the second factor is off.
struct TotpSetupBody {
    std::optional<std::string> password;
    std::optional<std::string> code;
};
constexpr auto describe(json::Tag<TotpSetupBody>) {
    using R = TotpSetupBody;
    return json::record<R>("TotpSetupBody", json::optional("password", &R::password), json::optional("code", &R::code));
}

struct TotpVerifyBody {
    std::string code;
};
constexpr auto describe(json::Tag<TotpVerifyBody>) {
    return json::record<TotpVerifyBody>("TotpVerifyBody", json::required("code", &TotpVerifyBody::code));
}

struct TotpDisableBody {
    std::string password;
};
constexpr auto describe(json::Tag<TotpDisableBody>) {
    return json::record<TotpDisableBody>("TotpDisableBody", json::required("password", &TotpDisableBody::password));
}

struct CreateUserBody {
    std::string username;
    std::string password;
    std::string display_name;
    std::optional<std::vector<std::string>> companies;
    std::vector<std::string> groups;
};
constexpr auto describe(json::Tag<CreateUserBody>) {
    using R = CreateUserBody;
    return json::record<R>("CreateUserBody", json::required("username", &R::username),
                           json::required("password", &R::password), json::required("display_name", &R::display_name),
                           json::optional("companies", &R::companies)
                               .omissible()
                               .noted("company ids the user may open; left out: [\"default\"]"),
                           json::defaulted("groups", &R::groups)
                               .noted("group ids (the `id` of `GET /api/v1/groups/list`, not names), each joined in "
                                      "the listed company that has it; at least one"));
}

struct UpdateUserBody {
    std::string id;
    std::optional<std::string> display_name;
    std::optional<bool> active;
    std::optional<std::string> email;
};
constexpr auto describe(json::Tag<UpdateUserBody>) {
    using R = UpdateUserBody;
    return json::record<R>("UpdateUserBody", json::required("id", &R::id),
                           json::optional("display_name", &R::display_name), json::optional("active", &R::active),
                           json::optional("email", &R::email));
}

struct SetUserGroupsBody {
    std::string user_id;
    std::string company_id;
    std::vector<std::string> groups;
};
constexpr auto describe(json::Tag<SetUserGroupsBody>) {
    using R = SetUserGroupsBody;
    return json::record<R>("SetUserGroupsBody", json::required("user_id", &R::user_id),
                           json::defaulted("company_id", &R::company_id, "default"),
                           json::required("groups", &R::groups));
}

struct SetCompaniesBody {
    std::string user_id;
    std::vector<std::string> companies;
};
constexpr auto describe(json::Tag<SetCompaniesBody>) {
    using R = SetCompaniesBody;
    return json::record<R>("SetCompaniesBody", json::required("user_id", &R::user_id),
                           json::required("companies", &R::companies));
}

struct ChangePasswordBody {
    std::string user_id;
    std::string new_password;
};
constexpr auto describe(json::Tag<ChangePasswordBody>) {
    using R = ChangePasswordBody;
    return json::record<R>("ChangePasswordBody", json::required("user_id", &R::user_id),
                           json::required("new_password", &R::new_password));
}

struct AdminResetPasswordBody {
    std::string user_id;
};
constexpr auto describe(json::Tag<AdminResetPasswordBody>) {
    return json::record<AdminResetPasswordBody>("AdminResetPasswordBody",
                                                json::required("user_id", &AdminResetPasswordBody::user_id));
}

struct ChangeOwnPasswordBody {
    std::string current_password;
    std::string new_password;
};
constexpr auto describe(json::Tag<ChangeOwnPasswordBody>) {
    using R = ChangeOwnPasswordBody;
    return json::record<R>("ChangeOwnPasswordBody", json::required("current_password", &R::current_password),
                           json::required("new_password", &R::new_password));
}

struct ChangeLocaleBody {
    std::string locale;
};
constexpr auto describe(json::Tag<ChangeLocaleBody>) {
    return json::record<ChangeLocaleBody>("ChangeLocaleBody", json::required("locale", &ChangeLocaleBody::locale));
}

struct CreateApiKeyBody {
    std::string name;
    std::string company_id;
    std::optional<std::string> user_id;
};
constexpr auto describe(json::Tag<CreateApiKeyBody>) {
    using R = CreateApiKeyBody;
    return json::record<R>(
        "CreateApiKeyBody", json::required("name", &R::name),
        json::required("company_id", &R::company_id)
            .noted("the one company the key works in; it holds there the permission keys its owner's groups hold "
                   "in that company (an administrator's key too: with its owner in no group there it can only read)"),
        json::optional("user_id", &R::user_id).noted("the key's owner; left out: the caller"));
}

struct ForgotPasswordBody {
    std::string email;
};
constexpr auto describe(json::Tag<ForgotPasswordBody>) {
    return json::record<ForgotPasswordBody>("ForgotPasswordBody", json::required("email", &ForgotPasswordBody::email));
}

struct ResetPasswordTokenBody {
    std::string token;
    std::string new_password;
};
constexpr auto describe(json::Tag<ResetPasswordTokenBody>) {
    using R = ResetPasswordTokenBody;
    return json::record<R>("ResetPasswordTokenBody", json::required("token", &R::token),
                           json::required("new_password", &R::new_password));
}

struct InviteClientBody {
    std::string company_id;
    std::string email;
    std::string display_name;
    std::optional<std::vector<std::string>> group_ids;
};
constexpr auto describe(json::Tag<InviteClientBody>) {
    using R = InviteClientBody;
    return json::record<R>("InviteClientBody", json::required("company_id", &R::company_id),
                           json::required("email", &R::email), json::required("display_name", &R::display_name),
                           json::optional("group_ids", &R::group_ids).omissible());
}

struct AcceptInviteBody {
    std::string token;
    std::string password;
};
constexpr auto describe(json::Tag<AcceptInviteBody>) {
    using R = AcceptInviteBody;
    return json::record<R>("AcceptInviteBody", json::required("token", &R::token),
                           json::required("password", &R::password));
}

struct InviteInfoQuery {
    std::string token;
};
constexpr auto describe(json::Tag<InviteInfoQuery>) {
    return json::record<InviteInfoQuery>("InviteInfoQuery", json::required("token", &InviteInfoQuery::token));
}

// ---- Session and login -------------------------------------------------------------------------

// The answer of "/me": who the session belongs to.
struct SessionProfile {
    bool valid = true;
    std::string user_id;
    std::string username;
    std::string display_name;
    std::vector<std::string> groups;  // distinct names over all companies, byte order
    std::string locale;               // "nl-NL" when none is stored
};
constexpr auto describe(json::Tag<SessionProfile>) {
    using R = SessionProfile;
    return json::record<R>("SessionProfile", json::required("valid", &R::valid), json::required("user_id", &R::user_id),
                           json::required("username", &R::username), json::required("display_name", &R::display_name),
                           json::required("groups", &R::groups), json::required("locale", &R::locale));
}

// Returns the profile of the user of a valid session (one query); AuthFailed
// "error.auth.invalid_session" when the user is gone, or Storage. Reads only.
[[nodiscard]] core::DomainResult<SessionProfile> session_profile(sqlite::Pool& pool, std::string_view user_id);

// Returns the profile of the session the request's token names (the bearer value before
// x-session-id), or AuthFailed "error.auth.no_session" / "invalid_session" / "session_expired" /
// "account_deactivated" / "2fa_required" (in that order of tests), or Storage. Reads only.
[[nodiscard]] core::DomainResult<SessionProfile> check_session(const api::AppState& state, const api::Headers& headers);

// POST "/login": password login with limiter, account lock and second factor.
[[nodiscard]] api::HandlerResult login(api::Context& ctx, api::Json<LoginRequest> body);
// POST "/logout": deletes the session the request names; {"status":"ok"}, Storage when the delete fails.
[[nodiscard]] api::HandlerResult logout(api::Context& ctx);
// GET "/me": the profile of the caller's session (the session check for any other caller).
[[nodiscard]] api::HandlerResult me(api::Context& ctx);
// GET "/check": the same session check as "/me".
[[nodiscard]] api::HandlerResult check(api::Context& ctx);
// GET "/mode": {"mode": "single_user" | "multi_user"}; no I/O.
[[nodiscard]] api::HandlerResult mode(api::Context& ctx);
// POST "/auto-login": single-user login as the earliest active administrator, loopback only.
[[nodiscard]] api::HandlerResult auto_login(api::Context& ctx);
// GET "/needs-setup": {"needs_setup": no user row exists}.
[[nodiscard]] api::HandlerResult needs_setup(api::Context& ctx);
// POST "/setup": creates the first administrator once.
[[nodiscard]] api::HandlerResult setup(api::Context& ctx, api::Json<SetupBody> body);

// ---- Second factor -----------------------------------------------------------------------------

// POST "/totp/login": completes a pending session with a code.
[[nodiscard]] api::HandlerResult totp_login(api::Context& ctx, api::Json<TotpLoginBody> body);
// POST "/totp/setup": new pending secret with otpauth URI and QR image; replacing an active
// second factor asks for the password or a current code, and the live secret stays until the
// new one is verified.
[[nodiscard]] api::HandlerResult totp_setup(api::Context& ctx);
// POST "/totp/verify": switches the second factor on after a right code (of the pending secret,
// when there is one, which then takes the live one's place); a wrong code counts against the
// user as a wrong two-factor login does, 429 "error.auth.rate_limited" past five.
[[nodiscard]] api::HandlerResult totp_verify(api::Context& ctx, api::Json<TotpVerifyBody> body);
// POST "/totp/disable": switches it off after the password.
[[nodiscard]] api::HandlerResult totp_disable(api::Context& ctx, api::Json<TotpDisableBody> body);

// ---- Users -------------------------------------------------------------------------------------

// GET "/users": every user with companies and groups (guard "admin.users").
[[nodiscard]] api::HandlerResult list_users(api::Context& ctx);
// POST "/users": creates a user with companies and groups (guard "admin.users").
[[nodiscard]] api::HandlerResult create_user(api::Context& ctx, api::Json<CreateUserBody> body);
// PUT "/users/update": display name, active flag, e-mail, under the last-administrator rule.
[[nodiscard]] api::HandlerResult update_user(api::Context& ctx, api::Json<UpdateUserBody> body);
// PUT "/users/groups": replaces the user's groups in one company, in one transaction.
[[nodiscard]] api::HandlerResult set_user_groups(api::Context& ctx, api::Json<SetUserGroupsBody> body);
// DELETE "/users/delete": deletes a user, never the last administrator.
[[nodiscard]] api::HandlerResult delete_user(api::Context& ctx, api::Query<json::IdQuery> query);
// PUT "/users/password": an administrator sets a user's password.
[[nodiscard]] api::HandlerResult set_user_password(api::Context& ctx, api::Json<ChangePasswordBody> body);
// PUT "/users/reset-password": an administrator hands out a temporary password.
[[nodiscard]] api::HandlerResult admin_reset_password(api::Context& ctx, api::Json<AdminResetPasswordBody> body);
// PUT "/users/companies": replaces the user's companies, in one transaction.
[[nodiscard]] api::HandlerResult set_user_companies(api::Context& ctx, api::Json<SetCompaniesBody> body);
// PUT "/change-own-password": the caller's own password after the current one.
[[nodiscard]] api::HandlerResult change_own_password(api::Context& ctx, api::Json<ChangeOwnPasswordBody> body);
// PUT "/change-own-locale": the caller's own language.
[[nodiscard]] api::HandlerResult change_own_locale(api::Context& ctx, api::Json<ChangeLocaleBody> body);

// ---- API keys ----------------------------------------------------------------------------------

// Query of the API key list: `company_id` filters the keys by the company they are pinned to
// (absent: every company); it is what the administrator looks for, not the request's company.
struct ApiKeyListQuery {
    std::optional<std::string> company_id;
};
constexpr auto describe(json::Tag<ApiKeyListQuery>) {
    return json::record<ApiKeyListQuery>("ApiKeyListQuery", json::optional("company_id", &ApiKeyListQuery::company_id));
}

// GET "/api-keys": keys without secrets, newest first (guard "admin.api_keys"); only those of
// companies the caller may open unless it is an installation administrator.
[[nodiscard]] api::HandlerResult list_api_keys(api::Context& ctx, api::Query<ApiKeyListQuery> query);
// POST "/api-keys": a new key pinned to a company the caller may open, shown once; owned by the
// caller, or by a named user that may open the company when an installation administrator asks;
// else AccessDenied "error.access_denied.company" or "error.access_denied.admin_only".
[[nodiscard]] api::HandlerResult create_api_key(api::Context& ctx, api::Json<CreateApiKeyBody> body);
// DELETE "/api-keys/revoke": deactivates a key; a key of a company the caller may not open
// (installation administrators excepted): AccessDenied "error.access_denied.company".
[[nodiscard]] api::HandlerResult revoke_api_key(api::Context& ctx, api::Query<json::RequiredItemQuery> query);

// ---- Password reset by mailed code ------------------------------------------------------------

// POST "/forgot-password": stores and mails a one-hour code; same answer for unknown addresses.
[[nodiscard]] api::HandlerResult forgot_password(api::Context& ctx, api::Json<ForgotPasswordBody> body);
// POST "/reset-password-token": sets a new password with an unused, unexpired code.
[[nodiscard]] api::HandlerResult reset_password_with_token(api::Context& ctx, api::Json<ResetPasswordTokenBody> body);

// ---- Client invitations ------------------------------------------------------------------------

// POST "/invite-client": stores and mails a seven-day invitation (guard "admin.users").
[[nodiscard]] api::HandlerResult invite_client(api::Context& ctx, api::Json<InviteClientBody> body);
// POST "/accept-invite": creates the invited user with its company and groups.
[[nodiscard]] api::HandlerResult accept_invite(api::Context& ctx, api::Json<AcceptInviteBody> body);
// GET "/invite-info": what an unused, unexpired invitation is for.
[[nodiscard]] api::HandlerResult invite_info(api::Context& ctx, api::Query<InviteInfoQuery> query);

// ---- Mail texts ----------------------------------------------------------------------------------

// Returns the plain-text body of the password-reset mail for the account's username and the
// code (no trailing line feed). Pure.
[[nodiscard]] std::string password_reset_mail_body(std::string_view username, std::string_view code);

// Returns the invitation link: `public_base_url` without trailing "/" followed by
// "/klant-accept.html?token=" and the token (a relative path when the base is empty). Pure.
[[nodiscard]] std::string invitation_link(std::string_view public_base_url, std::string_view token);

// Returns the subject of the invitation mail for the company name. Pure.
[[nodiscard]] std::string invitation_mail_subject(std::string_view company_name);

// Returns the 15-line body of the invitation mail, each line ended by a line feed. Pure.
[[nodiscard]] std::string invitation_mail_body(std::string_view name, std::string_view company_name,
                                               std::string_view link);

// Returns the login limiter's key of a user name: "user:" and the name, or "user:sha256:" and its
// digest for a name longer than the audit log keeps, so the limiter never holds megabytes. Pure.
[[nodiscard]] std::string login_limiter_key(std::string_view username);

// Checks the password a signed-in user gives again (own password change, second factor off) as a
// login checks one: counted under the user's login limiter key before the check, RateLimited
// "error.auth.rate_limited" (429) once that key is limited, AuthFailed "error.auth.wrong_password"
// when wrong; a right one clears the key's count, as a login does. Storage when the user cannot
// be read.
[[nodiscard]] core::DomainResult<void> check_own_password(const api::AppState& state, sqlite::Pool& pool,
                                                          std::string_view user_id, std::string_view password);

// Returns true when the request may use the single-user automatic login: the TCP peer is a
// loopback address and the Host header names a loopback host (localhost, 127.0.0.1, [::1], any
// port). Pure.
[[nodiscard]] bool is_local_request(const api::Request& request);

// Returns the router nested at "/api/v1/auth".
[[nodiscard]] api::Router router();

// Refuses (validation) a blank user name, one with control characters, and control characters
// in a display name (which may be blank); nullopt skips that name.
[[nodiscard]] std::expected<void, api::ApiError> check_user_names(std::optional<std::string_view> username,
                                                                  std::optional<std::string_view> display_name);

// Refuses (access denied) putting a user into an Admin system group unless the caller is an
// installation administrator (or the installation is single-user); storage errors as such.
[[nodiscard]] std::expected<void, api::ApiError> may_join_group(const api::Context& ctx, sqlite::Connection& connection,
                                                                std::string_view company_id, std::string_view group_id);

}  // namespace routes::auth
