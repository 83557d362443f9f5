#pragma once
// The two bank-consent routes under "/api/v1/integrations/psd2": the start, which records a
// pending consent and answers the aggregator's consent page, and the public callback to which
// the aggregator returns the browser. Handlers keep no state and run on worker threads.

#include <optional>
#include <string>
#include <string_view>

#include "http/lib.hpp"
#include "json/record.hpp"

namespace integrations::psd2 {

// Body of POST "/start-consent".
struct StartConsentBody {
    std::string id;  // the integration
    std::string bank_id;
    std::optional<std::string> market;  // "NL" when absent or null; Tink only
};
constexpr auto describe(json::Tag<StartConsentBody>) {
    using R = StartConsentBody;
    return json::record<R>("StartConsentBody", json::required("id", &R::id), json::required("bank_id", &R::bank_id),
                           json::optional("market", &R::market));
}

// Query of GET "/callback".
struct Psd2CallbackQuery {
    std::string state;
    std::optional<std::string> code;
    std::optional<std::string> error;
};
constexpr auto describe(json::Tag<Psd2CallbackQuery>) {
    using R = Psd2CallbackQuery;
    return json::record<R>("Psd2CallbackQuery", json::required("state", &R::state), json::optional("code", &R::code),
                           json::optional("error", &R::error));
}

// What the callback logs or stores of a text a stranger sent: control characters written as
// "\xNN", cut to `limit` characters followed by U+2026. Pure.
[[nodiscard]] std::string printable(std::string_view text, std::size_t limit = 200);

// Returns the 303 answer to "/integraties.html?psd2=" + the percent-encoded outcome key.
[[nodiscard]] api::Response redirect_to_integrations_page(std::string_view key);

// POST "/start-consent": needs company access and "integration.manage" in the body's company;
// {"consent_id", "authorize_url"} or the 400 answer of the framework's error.
[[nodiscard]] api::HandlerResult start_consent(api::Context& ctx, api::Json<StartConsentBody> body);

// GET "/callback" (public): completes or fails the pending consent of the state and redirects to
// the integrations page with the outcome key; an unknown or already used state changes nothing.
[[nodiscard]] api::HandlerResult consent_callback(api::Context& ctx, api::Query<Psd2CallbackQuery> query);

// Returns the router nested at "/api/v1/integrations/psd2".
[[nodiscard]] api::Router router();

}  // namespace integrations::psd2
