#pragma once
// The clients of the two PSD2 aggregators: Tink (consent link, code exchange, transactions) and
// Yapily (authorisation request, connection test, transactions). Every request builds its own
// HTTP client with a 15-second limit; nothing is retried. Tokens and secrets travel only in
// headers or bodies marked secret and never reach an error text.

#include <optional>
#include <string>
#include <string_view>

#include "json/output.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "modules/psd2/transactions.hpp"

namespace integrations::psd2 {

// Returns the HTTP client of every PSD2 request: 15 seconds for a whole exchange.
[[nodiscard]] Result<HttpClient> http_client();

// Returns "<number> <reason phrase>", e.g. "400 Bad Request". Pure.
[[nodiscard]] std::string status_text(long status);

// Returns `redirect_uri` with "state=<state>" added to its query (before any fragment), the state
// percent-encoded. Pure.
[[nodiscard]] std::string with_state(std::string_view redirect_uri, std::string_view state);

// True when the address's query already holds a parameter whose decoded name is "state": the
// aggregator's return would then carry two, which the callback refuses. Pure.
[[nodiscard]] bool carries_state(std::string_view redirect_uri);

// Tink's API and hosted consent pages for one integration.
struct TinkClient {
    std::string base_url;
    std::string link_base_url;  // path "/1.0"
    std::string client_id;
    std::string client_secret;

    // Returns a client with Tink's own addresses.
    [[nodiscard]] static TinkClient make(std::string client_id, std::string client_secret);
    // Reads "client_id" then "client_secret" (non-empty texts; InvalidCredentials "client_id
    // missing" / "client_secret missing"); a loopback "mock_base_url" replaces both addresses.
    [[nodiscard]] static Result<TinkClient> from_settings(const json::Value& credentials, const json::Value& config);

    // Returns the consent page address carrying the four percent-encoded values. Pure.
    [[nodiscard]] std::string authorize_url(std::string_view state, std::string_view redirect_uri,
                                            std::string_view market) const;
    // Exchanges an authorisation code for the access token ("access_token", a text). Network;
    // Provider "Tink token-exchange returned <status>: <body>", "parse JSON: ...", "no
    // access_token in response".
    [[nodiscard]] Result<std::string> exchange_code(std::string_view code, std::string_view redirect_uri) const;
    // Returns one page of the account's transactions (100 at most). Network; Provider "Tink
    // /transactions returned <status>: <body>" or "parse JSON: ...".
    [[nodiscard]] Result<TransactionPage> list_transactions(std::string_view token, std::string_view account_id,
                                                            const std::optional<std::string>& page_token) const;
};

// An authorisation request Yapily made for a consent.
struct YapilyAuthorisation {
    std::string id;
    std::string authorisation_url;
};

// Yapily's API for one integration.
struct YapilyClient {
    std::string base_url;
    std::string application_id;
    std::string application_secret;

    // Reads "application_id" then "application_secret" (non-empty texts; InvalidCredentials
    // "application_id missing" / "application_secret missing"); a loopback "mock_base_url"
    // replaces the address.
    [[nodiscard]] static Result<YapilyClient> from_settings(const json::Value& credentials, const json::Value& config);

    // Returns "Basic " + base64(application_id ":" application_secret). Pure.
    [[nodiscard]] std::string basic_auth() const;
    // GET /me: InvalidCredentials "Yapily wees de application credentials af (401)" on 401,
    // Provider "Yapily /me returned <status>: <body>" on any other status outside 2xx, Network.
    [[nodiscard]] Result<void> test() const;
    // POST /account-auth-requests for the institution with the callback address. Network;
    // Provider "Yapily /account-auth-requests returned ...", "parse JSON: ...", "no data.id in
    // response", "no authorisationUrl".
    [[nodiscard]] Result<YapilyAuthorisation> create_auth_request(std::string_view institution_id,
                                                                  std::string_view callback) const;
    // Returns one page of the account's transactions (100 at most) under the consent token.
    // Network; Provider "Yapily /transactions returned <status>: <body>" or "parse JSON: ...".
    [[nodiscard]] Result<TransactionPage> list_transactions(std::string_view token, std::string_view account_id,
                                                            const std::optional<std::string>& cursor) const;
};

}  // namespace integrations::psd2
