/*
 * Carries out the provider side of an authorization-code login with PKCE. build_oidc_client
 * fetches the discovery document and, where one is named, the key set, and puts them into a client
 * with a fresh PKCE pair. authorization_url gives the address to send the browser to; after the
 * callback, exchange trades the code at the token endpoint and has jose::verify_id_token check a
 * returned ID token. The state is only written into the URL; no method here compares it on return.
 */
#include "modules/sso/oidc_client.hpp"

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/encoding.hpp"
#include "modules/sso/http_client.hpp"

namespace routes::oauth {

namespace {

using Json = nlohmann::json;

// Removes one slash at most. The result views the caller's text, so a temporary passed in must
// outlive its use.
std::string_view without_trailing_slash(std::string_view text) {
    if (text.ends_with('/')) text.remove_suffix(1);
    return text;
}

std::optional<std::string> text_member(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::expected<Json, std::string> fetch_json(const std::string& url) {
    auto answer = http_get(url);
    if (!answer) return std::unexpected("request to " + url + " failed: " + answer.error());
    // http_get follows no redirects, so a 302 ends here as an error too.
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected("server at " + url + " answered HTTP " + std::to_string(answer->status));
    }
    // JSON that is not an object still passes; parse_configuration and parse_key_set check the
    // shape.
    Json document = Json::parse(answer->body, nullptr, false);
    if (document.is_discarded()) return std::unexpected("answer of " + url + " is no JSON");
    return document;
}

std::int64_t now_seconds() { return core::clock::now().unix_seconds(); }

}  // namespace

std::string pkce_challenge(std::string_view verifier) {
    // Hashes the verifier's characters, not the random bytes behind them, since the provider
    // recomputes the challenge from the text it receives as code_verifier.
    const auto digest = core::sha256(verifier);
    return core::base64url_encode_unpadded(digest);
}

Pkce make_pkce() {
    Pkce pair;
    pair.verifier = core::base64url_encode_unpadded(core::random_bytes(32));
    pair.challenge = pkce_challenge(pair.verifier);
    return pair;
}

// Only the issuer and the authorization endpoint are required. A token endpoint or key set address
// that is not text counts as absent, and exchange then refuses what depends on it.
std::expected<ProviderConfiguration, std::string> parse_configuration(const Json& document) {
    if (!document.is_object()) return std::unexpected("discovery document is no JSON object");
    ProviderConfiguration configuration;
    auto issuer = text_member(document, "issuer");
    auto authorization = text_member(document, "authorization_endpoint");
    if (!issuer) return std::unexpected("discovery document lacks \"issuer\"");
    if (!authorization) return std::unexpected("discovery document lacks \"authorization_endpoint\"");
    configuration.issuer = std::move(*issuer);
    configuration.authorization_endpoint = std::move(*authorization);
    configuration.token_endpoint = text_member(document, "token_endpoint");
    configuration.jwks_uri = text_member(document, "jwks_uri");
    return configuration;
}

std::string OidcClient::authorization_url(std::string_view scope, std::string_view state,
                                          std::string_view nonce) const {
    std::string url = configuration_.authorization_endpoint;
    // The endpoint may have a query of its own: "/auth?tenant=a" continues with '&', plain "/auth"
    // with '?'.
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "response_type=code";
    url += "&client_id=" + form_encode(client_id_);
    url += "&redirect_uri=" + form_encode(redirect_uri_);
    // Only the challenge passes through the browser; the verifier must be kept until exchange.
    url += "&code_challenge=" + form_encode(pkce_.challenge);
    url += "&code_challenge_method=S256";
    url += "&scope=" + form_encode(scope);
    url += "&state=" + form_encode(state);
    url += "&nonce=" + form_encode(nonce);
    return url;
}

// The verifier is an argument and not read from pkce_, because a client built anew holds another
// pair; it must belong to the challenge that was sent. A nonce of nullopt skips the nonce
// comparison.
std::expected<TokenResult, std::string> OidcClient::exchange(std::string_view code, std::string_view verifier,
                                                             std::optional<std::string> nonce) const {
    if (!configuration_.token_endpoint) return std::unexpected("provider names no token endpoint");
    // redirect_uri repeats the text sent by authorization_url, which the provider compares with
    // the first request.
    const std::string body = "grant_type=authorization_code&code=" + form_encode(code) +
                             "&code_verifier=" + form_encode(verifier) + "&redirect_uri=" + form_encode(redirect_uri_);
    // Client credentials are form-encoded before they are joined for Basic authentication.
    const std::string credentials = form_encode(client_id_) + ":" + form_encode(client_secret_);
    auto answer = http_post_form(*configuration_.token_endpoint, body,
                                 {{"Authorization", "Basic " + core::base64_encode(credentials)}});
    if (!answer) return std::unexpected("Request failed: " + answer.error());
    // Parsed before the status is judged, because a refusal may carry "error" and
    // "error_description" to report. A discarded value matters only once the status is a success.
    Json response = Json::parse(answer->body, nullptr, false);
    if (answer->status < 200 || answer->status > 299) {
        if (!response.is_discarded() && response.is_object() && text_member(response, "error")) {
            std::string text = "Server returned error response: " + *text_member(response, "error");
            if (auto description = text_member(response, "error_description")) text += ": " + *description;
            return std::unexpected(text);
        }
        return std::unexpected("Server returned HTTP " + std::to_string(answer->status));
    }
    if (response.is_discarded() || !response.is_object()) return std::unexpected("Failed to parse server response");
    if (!text_member(response, "access_token") || !text_member(response, "token_type")) {
        return std::unexpected("Failed to parse server response: access_token or token_type missing");
    }
    TokenResult result;
    const auto id_token = text_member(response, "id_token");
    // Without an ID token the call still succeeds, but it sets no claims and compares no nonce.
    if (id_token) {
        // keys_ is nullopt when discovery named no jwks_uri. A set that is present but empty is
        // refused inside verify_id_token instead.
        if (!keys_) return std::unexpected("ID token present but the provider publishes no key set");
        jose::Expectations expected;
        // Taken from the discovery document as written, so "iss" must match it exactly, a trailing
        // slash included.
        expected.issuer = configuration_.issuer;
        expected.client_id = client_id_;
        expected.nonce = std::move(nonce);
        expected.now = now_seconds();
        auto claims = jose::verify_id_token(*id_token, *keys_, expected);
        if (!claims) return std::unexpected(claims.error());
        result.claims = std::move(*claims);
    }
    result.response = std::move(response);
    return result;
}

std::expected<OidcClient, std::string> build_oidc_client(std::string_view issuer_url, std::string_view client_id,
                                                         std::string_view client_secret,
                                                         std::string_view redirect_uri) {
    auto issuer = parse_absolute_url(issuer_url);
    if (!issuer) return std::unexpected("Invalid issuer URL: " + issuer.error());
    auto redirect = parse_absolute_url(redirect_uri);
    if (!redirect) return std::unexpected("Invalid redirect URI: " + redirect.error());

    // Stripping the slash avoids a double one: issuer paths "/realm/" and "/realm" lead to the
    // same discovery address.
    std::string discovery_url(without_trailing_slash(issuer->serialise()));
    discovery_url += "/.well-known/openid-configuration";
    auto document = fetch_json(discovery_url);
    if (!document) return std::unexpected("OIDC discovery error: " + document.error());
    auto configuration = parse_configuration(*document);
    if (!configuration) return std::unexpected("OIDC discovery error: " + configuration.error());
    // A document that names another issuer would let that issuer's tokens pass as this one's.
    if (without_trailing_slash(configuration->issuer) != without_trailing_slash(issuer->serialise()) &&
        without_trailing_slash(configuration->issuer) != without_trailing_slash(issuer_url)) {
        // Reached when the document's issuer equals neither the serialised URL nor the text as
        // configured, one trailing slash aside.
        return std::unexpected("OIDC discovery error: issuer mismatch: " + configuration->issuer);
    }
    std::optional<std::vector<jose::PublicKey>> keys;
    // A named key set that cannot be fetched or parsed fails the whole build, so keys stays
    // nullopt only where no address was given.
    if (configuration->jwks_uri) {
        auto set = fetch_json(*configuration->jwks_uri);
        if (!set) return std::unexpected("OIDC discovery error: " + set.error());
        auto parsed = jose::parse_key_set(*set);
        if (!parsed) return std::unexpected("OIDC discovery error: " + parsed.error());
        keys = std::move(*parsed);
    }
    // Storing the redirect URI once, in serialised form, makes both requests of a login send
    // identical text. make_pkce runs per build, so two clients do not share a verifier.
    return OidcClient(std::move(*issuer), std::string(client_id), std::string(client_secret), redirect->serialise(),
                      std::move(*configuration), std::move(keys), make_pkce());
}

}  // namespace routes::oauth
