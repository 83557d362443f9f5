#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/sso/jose.hpp"
#include "modules/sso/url.hpp"

// The OpenID Connect client of single sign-on: discovery, the authorization URL with PKCE
// ("S256") and a nonce, and the code exchange with the ID-token checks. A client is built for one
// request (fetching the discovery document and key set anew) and dropped with it; it is never
// shared between threads.
namespace routes::oauth {

// A PKCE pair: 32 random bytes as unpadded base64url (43 characters) and its S256 challenge.
struct Pkce {
    std::string verifier;
    std::string challenge;
};

// Returns a fresh PKCE pair from the secure random source.
[[nodiscard]] Pkce make_pkce();

// Returns the S256 challenge of a verifier: unpadded base64url of its SHA-256. Pure.
[[nodiscard]] std::string pkce_challenge(std::string_view verifier);

// The members of a provider's discovery document that sign-in uses.
struct ProviderConfiguration {
    std::string issuer;
    std::string authorization_endpoint;
    std::optional<std::string> token_endpoint;
    std::optional<std::string> jwks_uri;
};

// The outcome of a code exchange: the token response and, when it carried an ID token, the
// token's verified claims.
struct TokenResult {
    nlohmann::json response;
    std::optional<nlohmann::json> claims;
};

class OidcClient {
public:
    OidcClient(Url issuer, std::string client_id, std::string client_secret, std::string redirect_uri,
               ProviderConfiguration configuration, std::optional<std::vector<jose::PublicKey>> keys, Pkce pkce)
        : issuer_(std::move(issuer)),
          client_id_(std::move(client_id)),
          client_secret_(std::move(client_secret)),
          redirect_uri_(std::move(redirect_uri)),
          configuration_(std::move(configuration)),
          keys_(std::move(keys)),
          pkce_(std::move(pkce)) {}

    // The redirect URI in its serialised form.
    [[nodiscard]] const std::string& redirect_uri() const noexcept { return redirect_uri_; }
    [[nodiscard]] const Pkce& pkce() const noexcept { return pkce_; }
    [[nodiscard]] const ProviderConfiguration& configuration() const noexcept { return configuration_; }

    // Returns the authorization endpoint with, form-encoded and in this order: response_type=code,
    // client_id, redirect_uri, code_challenge, code_challenge_method=S256, scope, state, nonce.
    [[nodiscard]] std::string authorization_url(std::string_view scope, std::string_view state,
                                                std::string_view nonce) const;

    // Exchanges the code at the token endpoint (HTTP Basic client authentication, the given PKCE
    // verifier, this client's redirect URI) and verifies the ID token, when one came, against the
    // key set with the expected nonce. Error text on a transport failure, an error answer, an
    // undecodable answer or a failed ID-token check.
    [[nodiscard]] std::expected<TokenResult, std::string> exchange(std::string_view code, std::string_view verifier,
                                                                   std::optional<std::string> nonce) const;

private:
    Url issuer_;
    std::string client_id_;
    std::string client_secret_;
    std::string redirect_uri_;
    ProviderConfiguration configuration_;
    std::optional<std::vector<jose::PublicKey>> keys_;
    Pkce pkce_;
};

// Builds a client: parses the issuer URL ("Invalid issuer URL: ...") and the redirect URI
// ("Invalid redirect URI: ..."), fetches and decodes the discovery document and, when it names
// one, the key set ("OIDC discovery error: ..."). The document's issuer must equal the issuer URL
// (a trailing "/" aside). Blocking network I/O.
[[nodiscard]] std::expected<OidcClient, std::string> build_oidc_client(std::string_view issuer_url,
                                                                       std::string_view client_id,
                                                                       std::string_view client_secret,
                                                                       std::string_view redirect_uri);

// Returns the configuration in a discovery document; error when a required member is missing. Pure.
[[nodiscard]] std::expected<ProviderConfiguration, std::string> parse_configuration(const nlohmann::json& document);

}  // namespace routes::oauth
