/*
 * Serves single sign-on over HTTP: administrators manage providers, and visitors sign in through
 * one of them. A login takes two requests that share no handler state: the first stores a pending
 * login, sets a binding cookie and redirects to the provider; the second takes that record back by
 * its state, exchanges the code and opens a session. Both read the provider row and build a fresh
 * OIDC client, so whatever must match between them travels in the pending record. Client secrets
 * are sealed before they are stored and opened just before use.
 */
#include "modules/sso/routes.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "core/crypto.hpp"
#include "core/encoding.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/guards.hpp"
#include "json/encode.hpp"
#include "json/output.hpp"
#include "modules/auth/public/password.hpp"
#include "modules/auth/public/sessions.hpp"
#include "modules/auth/public/users.hpp"
#include "modules/sso/browser_binding.hpp"
#include "modules/sso/oidc_client.hpp"
#include "modules/sso/pending_logins.hpp"
#include "modules/sso/store.hpp"
#include "shared/audit_chain.hpp"
#include "shared/records.hpp"
#include "shared/seal.hpp"
#include "shared/settings.hpp"

namespace routes::oauth {

namespace {

constexpr std::string_view log_target = "corvanta::sso";
// A save with this text as the client secret keeps the stored one, so a form can be saved without
// knowing the secret.
constexpr std::string_view keep_marker = "__KEEP__";
// One answer for a missing state, an unknown or expired one, a foreign browser and a provider that
// is gone or disabled, so the caller cannot tell these cases apart.
constexpr std::string_view invalid_state = "Invalid OAuth provider in state";
// Only parsed by the discovery test of a save, never sent anywhere.
constexpr std::string_view placeholder_redirect = "http://localhost/api/v1/oauth/callback";

api::HandlerResult fail_db(const sqlite::Error& error) { return std::unexpected(storage_error_from_db(error)); }

// Sealing and opening must pass the same text, so both build it here. For the provider "acme" it
// is "oauth_client_secret:acme"; changing the prefix affects every secret already stored sealed.
std::string secret_associated_data(std::string_view provider_id) {
    return "oauth_client_secret:" + std::string(provider_id);
}

core::DomainResult<std::string> seal_secret(const api::AppState& state, std::string_view provider_id,
                                            std::string_view secret) {
    // The master key lives in the integrations context. Without one the save fails here, rather
    // than storing the secret in the clear.
    if (!state.integrations_context) return std::unexpected(core::DomainError::internal("Sealing key unavailable"));
    auto sealed =
        routes::auth::seal_text(state.integrations_context->master_key, secret, secret_associated_data(provider_id));
    if (!sealed) return std::unexpected(core::DomainError::internal("Client secret sealing failed: " + sealed.error()));
    return std::move(*sealed);
}

// Secrets saved before sealing existed are clear text and are used as they are.
core::DomainResult<std::string> open_secret(const api::AppState& state, std::string_view provider_id,
                                            std::string_view stored) {
    // This test comes before the key check, so a clear-text secret can be used even when no
    // sealing key is available.
    if (!routes::auth::is_sealed_text(stored)) return std::string(stored);
    if (!state.integrations_context) return std::unexpected(core::DomainError::internal("Sealing key unavailable"));
    auto plain =
        routes::auth::open_text(state.integrations_context->master_key, stored, secret_associated_data(provider_id));
    if (!plain) return std::unexpected(core::DomainError::internal("Client secret unreadable: " + plain.error()));
    return std::move(*plain);
}

// Changes only A to Z, whatever the locale; all other bytes pass through as they are.
std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// 172.16.0.0/12: the second part read as a number from 16 to 31 (leading zeros allowed).
bool private_172(std::string_view host) {
    if (!host.starts_with("172.")) return false;
    std::string_view second = host.substr(4);
    // Without a further dot, find gives npos and the whole remainder is taken as the second part.
    second = second.substr(0, second.find('.'));
    unsigned value = 0;
    const auto [end, error] = std::from_chars(second.data(), second.data() + second.size(), value);
    if (second.empty() || error != std::errc() || end != second.data() + second.size()) return false;
    return value >= 16 && value <= 31;
}

// The host the browser addressed, with the default port of the scheme left out.
std::string own_authority(const api::Context& ctx) {
    std::optional<std::string_view> host = ctx.request().header("host");
    // The forwarded header is believed only when the peer is this machine, because any remote
    // client could send one and so choose which host counts as our own.
    if (routes::is_loopback_address(ctx.request().peer_address)) {
        // A reverse proxy on this machine names the host the browser used.
        if (auto forwarded = ctx.request().header("x-forwarded-host")) host = forwarded;
    }
    return host ? std::string(*host) : std::string("localhost");
}

// Gives "http" unless a proxy on this machine names the scheme in exactly one of the two accepted
// spellings; a list such as "https, http" is ignored. The result goes into the default redirect
// URI and into the cookies that bind the browser.
std::string own_scheme(const api::Context& ctx) {
    if (routes::is_loopback_address(ctx.request().peer_address)) {
        if (auto proto = ctx.request().header("x-forwarded-proto"); proto && (*proto == "https" || *proto == "http")) {
            return std::string(*proto);
        }
    }
    return "http";
}

// A provider may send the browser back only to this installation's own callback: another
// target would receive the authorization code.
bool is_own_callback(const Url& redirect, const api::Context& ctx) {
    if (redirect.scheme != "http" && redirect.scheme != "https") return false;
    // The path must match exactly. A fragment or a user name before the host is refused, as
    // neither belongs in a callback address.
    if (redirect.path != callback_path || redirect.fragment || !redirect.userinfo.empty()) return false;
    // Our own address is parsed with the redirect's scheme by the same parser, so both sides get
    // the same treatment of host and port before they are compared. The scheme itself is therefore
    // not compared with own_scheme.
    auto own = parse_absolute_url(redirect.scheme + "://" + own_authority(ctx) + "/");
    if (!own) return false;
    return own->host == redirect.host && own->port == redirect.port;
}

std::optional<std::string> claim_text(const nlohmann::json& claims, const char* name) {
    const auto found = claims.find(name);
    // A claim of another type, such as a number, counts as absent; asking the JSON library for a
    // string there would throw.
    if (found == claims.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::string callback_page(std::string_view session_id, std::string_view user_json) {
    std::string page =
        "<!DOCTYPE html><html><head><title>Logging in...</title></head><body><script>localStorage.setItem("
        "'sessionId','";
    page += session_id;
    page += "');localStorage.setItem('currentUser','";
    // The JSON lands inside a single-quoted script string, so an unescaped apostrophe in a display
    // name would end that string early.
    page += escape_script_string(user_json);
    page += "');window.location.href='/';</script><p>Logging in... <a href=";
    page += "\"/\"";
    page += ">Click here</a> if you are not redirected.</p></body></html>";
    return page;
}

}  // namespace

core::DomainResult<void> validate_issuer_url(std::string_view issuer_url) {
    const auto refused = [] {
        return std::unexpected(core::DomainError::validation("error.oauth.invalid_issuer_url"));
    };
    constexpr std::string_view scheme = "https://";
    if (!issuer_url.starts_with(scheme)) return refused();
    std::string_view rest = issuer_url.substr(scheme.size());
    const std::string host = lower_ascii(rest.substr(0, rest.find_first_of("/?:#")));
    if (host.empty()) return refused();
    // IPv6 literals are refused as a whole: loopback, link-local and unique-local forms are many.
    if (host.front() == '[') return refused();
    // The suffixes include their dot, so "app.localhost" is refused while "mylocalhost" is not
    // caught by this test.
    if (host == "localhost" || host.ends_with(".localhost") || host.ends_with(".local") ||
        host.ends_with(".internal")) {
        return refused();
    }
    // These are text prefixes, so a host name that begins with one, such as "10.example.com", is
    // refused as well.
    for (std::string_view prefix : {"127.", "10.", "0.", "192.168.", "169.254."}) {
        if (host.starts_with(prefix)) return refused();
    }
    if (private_172(host)) return refused();
    return {};
}

std::string no_linked_account_message(std::string_view subject) {
    return "No local account linked to this SSO account (" + std::string(subject) +
           "). Ask the administrator to link your account.";
}

// Collapses each run of whitespace into one space and drops it at the ends, keeping order and
// duplicates: "  email \t profile " becomes "email profile" before the openid step.
std::string normalise_scope(std::string_view scopes) {
    std::string joined;
    std::size_t i = 0;
    const auto is_space = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (i < scopes.size()) {
        while (i < scopes.size() && is_space(scopes[i])) ++i;
        const std::size_t start = i;
        while (i < scopes.size() && !is_space(scopes[i])) ++i;
        // Whitespace at the end leaves start equal to i; without this test an empty word would add
        // a stray space.
        if (i > start) {
            if (!joined.empty()) joined += ' ';
            joined.append(scopes.substr(start, i - start));
        }
    }
    // OpenID Connect providers issue an ID token for requests with the openid scope, and the
    // callback refuses an answer without one. "email profile" becomes "openid email profile".
    if (joined.find("openid") == std::string::npos) joined = "openid " + joined;
    return joined;
}

// Makes one pass over the input, so the backslashes it adds are not escaped again: O'Brien becomes
// O\'Brien. Line breaks need no case because JSON text already writes them as escapes.
std::string escape_script_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\'') {
            out += "\\'";
        } else if (c == '<') {
            // Keeps a "</script>" inside a name from closing the script element; the script engine
            // turns the escape back into the same character.
            out += "\\u003c";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

api::HandlerResult list_providers(api::Context& ctx) {
    auto providers = store::list_providers(ctx.pool());
    if (!providers) return fail_db(providers.error());
    return api::record_response(storage_sqlite::ItemsAnswer<store::ProviderItem>{std::move(*providers)});
}

// The row is written as the last step, after permission, issuer, secret, discovery and sealing
// have all passed, so a failure in any of them leaves the stored provider as it was.
api::HandlerResult save_provider(api::Context& ctx, api::Json<SaveProviderBody> body) {
    auto admin = routes::auth::require_admin_permission(ctx, "admin.settings");
    if (!admin) return std::unexpected(std::move(admin.error()));
    const SaveProviderBody& b = *body;
    // Must come before the client is built, because building it makes this server fetch from the
    // given URL.
    if (auto valid = validate_issuer_url(b.issuer_url); !valid) return std::unexpected(std::move(valid.error()));

    std::string secret = b.client_secret;
    // The kept secret is opened here and sealed again below, so a secret still stored as clear
    // text becomes sealed on such a save.
    if (b.client_secret == keep_marker) {
        auto stored = store::stored_secret(ctx.pool(), b.id);
        if (!stored) return fail_db(stored.error());
        // There is nothing to keep when no secret is stored under this id, as for a new provider.
        if (!*stored) return std::unexpected(core::DomainError::validation("error.oauth.provider_needs_secret"));
        auto opened = open_secret(ctx.state(), b.id, **stored);
        if (!opened) return std::unexpected(std::move(opened.error()));
        secret = std::move(*opened);
    }
    // Only the success of building matters; the client is then dropped. This fetches the discovery
    // document and key set but does not use the secret, so a wrong secret shows up only at a code
    // exchange.
    auto client = build_oidc_client(b.issuer_url, b.client_id, secret, placeholder_redirect);
    if (!client) {
        // The URL and the error text come from outside, so control characters are escaped to keep
        // them from forging log lines. The caller gets just the general error.
        core::log::warn(log_target, "OIDC discovery failed for '{}': {}", core::escape_control(b.issuer_url),
                        core::escape_control(client.error()));
        return std::unexpected(core::DomainError::validation("error.oauth.discovery_failed"));
    }
    auto sealed = seal_secret(ctx.state(), b.id, secret);
    if (!sealed) return std::unexpected(std::move(sealed.error()));

    store::ProviderRow row;
    row.id = b.id;
    row.name = b.name;
    row.enabled = b.enabled;
    row.issuer_url = b.issuer_url;
    row.client_id = b.client_id;
    row.client_secret = std::move(*sealed);
    // An omitted optional field gets its default here, not the value stored earlier, so a client
    // that edits a provider has to send all the fields it wants to keep.
    row.scopes = b.scopes.value_or("openid email profile");
    row.auto_create_users = b.auto_create_users.value_or(false);
    row.default_role = b.default_role.value_or("Boekhouder");
    if (auto saved = store::save_provider(ctx.pool(), row); !saved) return fail_db(saved.error());
    return api::record_response(storage_sqlite::StatusIdAnswer{"saved", b.id});
}

api::HandlerResult delete_provider(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    auto admin = routes::auth::require_admin_permission(ctx, "admin.settings");
    if (!admin) return std::unexpected(std::move(admin.error()));
    const std::string id = query->id;
    auto deleted = store::delete_provider(ctx.pool(), id);
    if (!deleted) return fail_db(deleted.error());
    // No deleted row means the id was unknown, so repeating a delete answers "not found" the
    // second time.
    if (*deleted == 0) return std::unexpected(core::DomainError::not_found("OAuthProvider", id));
    return api::status_response("deleted");
}

api::HandlerResult login(api::Context& ctx, api::Query<OAuthLoginQuery> query) {
    // Counted before any work: every start costs a discovery fetch and a pending record, and a
    // flood of starts from one place must neither hammer the provider nor crowd out the logins
    // of others.
    const std::string origin = login_origin(routes::client_ip(ctx.headers(), ctx.request().peer_address));
    api::RateLimiter& limiter = login_start_limiter();
    // A true result means the attempt is refused. The warning is tied to the first refusal, so a
    // flood does not write a log line for each request.
    if (limiter.try_attempt(origin)) {
        if (limiter.first_refusal(origin)) {
            core::log::warn(log_target, "SSO login starts rate-limited for {}", core::escape_control(origin));
        }
        return std::unexpected(
            core::DomainError::rate_limited("error.auth.rate_limited", limiter.retry_after_seconds(origin)));
    }

    auto provider = store::find_enabled_provider(ctx.pool(), query->provider);
    if (!provider) return fail_db(provider.error());
    if (!*provider) return std::unexpected(core::DomainError::not_found("OAuth provider", query->provider));

    // A redirect URI from the query and one built from the request's own host go through the same
    // parsing and callback check below.
    const std::string redirect_uri = query->redirect_uri
                                         ? *query->redirect_uri
                                         : own_scheme(ctx) + "://" + own_authority(ctx) + std::string(callback_path);
    auto redirect = parse_absolute_url(redirect_uri);
    if (!redirect)
        return std::unexpected(
            core::DomainError::auth_failed("OIDC client error: Invalid redirect URI: " + redirect.error()));
    if (!is_own_callback(*redirect, ctx))
        return std::unexpected(core::DomainError::validation("error.oauth.invalid_redirect_uri"));

    auto secret = open_secret(ctx.state(), (*provider)->id, (*provider)->client_secret);
    if (!secret) return std::unexpected(std::move(secret.error()));
    auto client = build_oidc_client((*provider)->issuer_url, (*provider)->client_id, *secret, redirect_uri);
    if (!client) return std::unexpected(core::DomainError::auth_failed("OIDC client error: " + client.error()));

    const std::string scope = normalise_scope((*provider)->scopes);
    // For the provider "acme" the state is "acme|" followed by a random UUID. The callback does
    // not split it; it reads the provider id from the pending record.
    const std::string state = (*provider)->id + "|" + core::uuid_v4();
    // The nonce goes both to the provider and into the pending record, so the exchange can tell
    // that the ID token was issued for this login. The 32 bytes give 43 characters.
    const std::string nonce = core::base64url_encode_unpadded(core::random_bytes(32));
    PendingOAuthLogin pending;
    pending.state = state;
    pending.provider_id = (*provider)->id;
    // The client's serialised form is kept, not the text from the query, because OAuth requires
    // the code exchange to repeat the redirect URI of the authorization request.
    pending.redirect_uri = client->redirect_uri();
    // The callback works with another client object, so the verifier behind this challenge has to
    // be carried over in the record.
    pending.pkce_verifier = client->pkce().verifier;
    pending.nonce = nonce;
    pending.origin = origin;
    // A browser that already holds a login cookie keeps its value, so a login it started
    // earlier (another tab, a step back from the provider) stays good, as a new start must not
    // spend it.
    const std::vector<std::string> presented = presented_binding_values(ctx.headers());
    const std::string binding = presented.empty() ? new_binding_value() : presented.front();
    // Only the digest is kept on the server; the value itself stays in the browser's cookie.
    pending.browser_digest = binding_digest(binding);
    pending.issued_at = PendingLoginStore::Clock::now();
    PendingLoginStore& store = pending_logins();
    const auto max_age = std::chrono::duration_cast<std::chrono::seconds>(store.lifetime());
    // The record is in place before the redirect is answered, so the provider's return can find
    // it. The pending login is moved away here, which is why the redirect below uses the separate
    // state and nonce.
    store.add(std::move(pending));

    api::Response response = api::Response::empty(307);
    response.headers.set("location", client->authorization_url(scope, state, nonce));
    // The cookie gets the same lifetime as the record, since it is of no use to this login after
    // that.
    response.headers.set("set-cookie", binding_cookie(binding, own_scheme(ctx) == "https", max_age));
    return response;
}

api::HandlerResult callback(api::Context& ctx, api::Query<OAuthCallbackQuery> query) {
    if (!query->state) return std::unexpected(core::DomainError::auth_failed(std::string(invalid_state)));
    // Only the browser that started the login may finish it; another one gets the answer of an
    // unknown state and learns nothing more.
    std::vector<BrowserDigest> presented;
    for (const std::string& value : presented_binding_values(ctx.headers())) presented.push_back(binding_digest(value));
    // A successful take spends the state: if a later step fails, such as the code exchange, the
    // user has to start a new login.
    auto pending = pending_logins().take(*query->state, presented);
    if (!pending) return std::unexpected(core::DomainError::auth_failed(std::string(invalid_state)));
    sqlite::Pool& pool = ctx.pool();

    // The provider is read again because it may have been disabled or deleted while the user was
    // at the sign-in page.
    auto provider = store::find_enabled_provider(pool, pending->provider_id);
    if (!provider) return fail_db(provider.error());
    if (!*provider) return std::unexpected(core::DomainError::auth_failed(std::string(invalid_state)));
    const store::ProviderRow& p = **provider;

    auto secret = open_secret(ctx.state(), p.id, p.client_secret);
    if (!secret) return std::unexpected(std::move(secret.error()));
    auto client = build_oidc_client(p.issuer_url, p.client_id, *secret, pending->redirect_uri);
    if (!client) return std::unexpected(core::DomainError::auth_failed("OIDC client error: " + client.error()));
    auto tokens = client->exchange(query->code, pending->pkce_verifier, pending->nonce);
    if (!tokens) return std::unexpected(core::DomainError::auth_failed("Token exchange failed: " + tokens.error()));
    // The user's identity is read from verified claims alone, so a token response without an ID
    // token cannot sign anyone in.
    if (!tokens->claims) return std::unexpected(core::DomainError::auth_failed("No ID token in response"));

    const nlohmann::json& claims = *tokens->claims;
    const std::string subject = claim_text(claims, "sub").value_or("");
    const std::optional<std::string> email = claim_text(claims, "email");
    // Falls back from name to preferred_username and then to the subject, because providers may
    // leave out the first two.
    const std::string display_name =
        claim_text(claims, "name").value_or(claim_text(claims, "preferred_username").value_or(subject));

    // Accounts are matched by provider and subject, not by email: a subject is unique only within
    // its issuer, while an email address can change or be reassigned.
    auto linked = store::find_linked_user(pool, p.id, subject);
    if (!linked) return fail_db(linked.error());
    std::string user_id;
    if (*linked) {
        user_id = **linked;
    } else {
        // Without automatic creation, an unlinked user is refused with the subject in the message,
        // which the administrator needs to make the link.
        if (!p.auto_create_users)
            return std::unexpected(core::DomainError::auth_failed(no_linked_account_message(subject)));
        store::NewLinkedUser user;
        user.id = core::uuid_v4();
        // The email becomes the username when the provider sent one, otherwise the subject does.
        user.username = email.value_or(subject);
        // A random password nobody learns: the account signs in through its provider only.
        auto hash = routes::auth::hash_password(core::uuid_v4());
        if (!hash) return std::unexpected(std::move(hash.error()));
        user.password_hash = std::move(*hash);
        user.display_name = display_name;
        user.group_name = p.default_role;
        user.provider_id = p.id;
        user.subject = subject;
        user.email = email;
        if (auto created = store::create_linked_user(pool, user); !created)
            return std::unexpected(std::move(created.error()));
        // Written only after the account was created, so the audit chain does not report one that
        // failed.
        audit_chain::append_entry(pool, "system", "oauth_create", "user", user.id,
                                  "Auto-created via " + p.id + ": " + display_name);
        user_id = user.id;
    }

    // Existing and newly created accounts meet here and get their session in the same way.
    auto expires_at = routes::auth::new_session_expiry(pool);
    if (!expires_at) return std::unexpected(std::move(expires_at.error()));
    auto session_id = routes::auth::insert_session(pool, user_id, *expires_at, true);
    if (!session_id) return std::unexpected(std::move(session_id.error()));
    auto names = routes::auth::user_names(pool, user_id);
    if (!names) return std::unexpected(std::move(names.error()));
    // The query itself succeeded but found no user row for this id, which is reported as a storage
    // error.
    if (!*names) return std::unexpected(core::DomainError::storage("Query returned no rows"));
    auto user = routes::auth::signed_in_user(pool, user_id, (*names)->username, (*names)->display_name, std::nullopt);
    if (!user) return std::unexpected(std::move(user.error()));
    // Comes after the last step that can refuse the login, so a failed attempt leaves no
    // "oauth_login" entry.
    audit_chain::append_entry(pool, "system", "oauth_login", "user", user_id, "via " + p.id);

    api::Response response = api::Response::text(200, callback_page(*session_id, json::to_json_string(*user)));
    // The browser has to receive the page as HTML, or its script would not run and the session id
    // would not be stored.
    response.headers.set("content-type", "text/html; charset=utf-8");
    // The login is done: its binding has no further use in this browser.
    response.headers.set("set-cookie", cleared_binding_cookie(own_scheme(ctx) == "https"));
    return response;
}

}  // namespace routes::oauth

api::Router routes::oauth::router() {
    api::Router r;
    r.get("/providers", &list_providers)
        .open_without_credentials()
        .describe("The single sign-on providers, enabled or not, by name; never their client secrets.")
        .answers<storage_sqlite::ItemsAnswer<store::ProviderItem>>();
    // The permission named here is also checked inside the handler, as it is for the delete route;
    // change both places together.
    r.post("/providers", &save_provider)
        .needs_administrator("admin.settings")
        .describe(
            "Adds or replaces a single sign-on provider after checking its issuer's discovery; stores the secret "
            "sealed.")
        .answers<storage_sqlite::StatusIdAnswer>();
    r.del("/providers/delete", &delete_provider)
        .needs_administrator("admin.settings")
        .describe("Deletes one single sign-on provider and answers `{\"status\": \"deleted\"}`.");
    // Open like the callback, because a visitor who is signing in has no session yet.
    r.get("/login", &login)
        .open_without_credentials()
        .describe(
            "Starts a single sign-on login: answers a redirect (307) to the provider's sign-in page and sets a browser "
            "cookie.");
    // The redirect check accepts just callback_path, so this route has to stay reachable under
    // exactly that path.
    r.get("/callback", &callback)
        .open_without_credentials()
        .describe(
            "Finishes a single sign-on login on the provider's return: opens a session and answers an HTML page that "
            "signs the browser in.");
    return r;
}
