#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "http/lib.hpp"
#include "json/query.hpp"
#include "json/record.hpp"

// Single sign-on under "/api/v1/oauth": the configured OpenID Connect providers (list is public,
// save and delete need "admin.settings"), the login redirect with PKCE and a nonce, and the
// callback that exchanges the code, finds or creates the linked user and opens a session.
// Provider secrets are stored sealed under the master key and never returned.
namespace routes::oauth {

// Body of POST "/providers".
struct SaveProviderBody {
    std::string id;
    std::string name;
    bool enabled = false;
    std::string issuer_url;
    std::string client_id;
    std::string client_secret;  // or "__KEEP__": keep the stored secret
    std::optional<std::string> scopes;
    std::optional<bool> auto_create_users;
    std::optional<std::string> default_role;
};
constexpr auto describe(json::Tag<SaveProviderBody>) {
    using R = SaveProviderBody;
    return json::record<R>("SaveProviderBody", json::required("id", &R::id), json::required("name", &R::name),
                           json::required("enabled", &R::enabled), json::required("issuer_url", &R::issuer_url),
                           json::required("client_id", &R::client_id),
                           json::required("client_secret", &R::client_secret),
                           json::optional("scopes", &R::scopes).omissible(),
                           json::optional("auto_create_users", &R::auto_create_users).omissible(),
                           json::optional("default_role", &R::default_role).omissible());
}

// Query of GET "/login".
struct OAuthLoginQuery {
    std::string provider;
    std::optional<std::string> redirect_uri;
};
constexpr auto describe(json::Tag<OAuthLoginQuery>) {
    using R = OAuthLoginQuery;
    return json::record<R>("OAuthLoginQuery", json::required("provider", &R::provider),
                           json::optional("redirect_uri", &R::redirect_uri));
}

// Query of GET "/callback".
struct OAuthCallbackQuery {
    std::string code;
    std::optional<std::string> state;
};
constexpr auto describe(json::Tag<OAuthCallbackQuery>) {
    using R = OAuthCallbackQuery;
    return json::record<R>("OAuthCallbackQuery", json::required("code", &R::code), json::optional("state", &R::state));
}

// The path of the callback route, the one place a provider may send the browser back to.
inline constexpr std::string_view callback_path = "/api/v1/oauth/callback";

// Passes an "https://" issuer URL whose host is no loopback, private, link-local, ".local" or
// ".internal" name or address (textual test, no name is resolved); else Validation
// "error.oauth.invalid_issuer_url".
[[nodiscard]] core::DomainResult<void> validate_issuer_url(std::string_view issuer_url);

// Returns "No local account linked to this SSO account (<subject>). Ask the administrator to link your account."
[[nodiscard]] std::string no_linked_account_message(std::string_view subject);

// Returns the normalised scope: white-space separated pieces joined by one space, with "openid "
// in front when the text holds no "openid". Pure.
[[nodiscard]] std::string normalise_scope(std::string_view scopes);

// Returns the text escaped for a single-quoted script string: '\' doubled, '\'' escaped, '<' as \u003c. Pure.
[[nodiscard]] std::string escape_script_string(std::string_view text);

// GET "/providers": {"items": [provider, ...]} by name; never a secret.
[[nodiscard]] api::HandlerResult list_providers(api::Context& ctx);
// POST "/providers": validates, proves discovery, seals the secret and writes; {"status": "saved", "id"}.
[[nodiscard]] api::HandlerResult save_provider(api::Context& ctx, api::Json<SaveProviderBody> body);
// DELETE "/providers/delete": {"status": "deleted"}; NotFound "OAuthProvider".
[[nodiscard]] api::HandlerResult delete_provider(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// GET "/login": 307 to the provider's authorization endpoint; records the pending login bound to
// the browser's login cookie, which it sets. RateLimited "error.auth.rate_limited" beyond the
// starts allowed per client address.
[[nodiscard]] api::HandlerResult login(api::Context& ctx, api::Query<OAuthLoginQuery> query);
// GET "/callback": finishes the sign-in of the browser that started it and answers the page that
// hands the session to the browser, clearing the login cookie; without that browser's cookie the
// state counts as unknown.
[[nodiscard]] api::HandlerResult callback(api::Context& ctx, api::Query<OAuthCallbackQuery> query);

// Returns the router the module nests at "/api/v1/oauth".
[[nodiscard]] api::Router router();

}  // namespace routes::oauth
