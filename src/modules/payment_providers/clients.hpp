#pragma once
// The two payment services' API clients: the base address, the connection test and one page of
// a list. Every request is a GET authorised by "Bearer <key>", sent once (no retry) with a
// 15-second limit on the whole exchange; nothing of the key reaches an error text or the log.

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/output.hpp"
#include "modules/payment_providers/answers.hpp"
#include "modules/payment_providers/records.hpp"
#include "shared/integrations_registry.hpp"

namespace integrations::payments {

// The default API roots; a configuration member "mock_base_url" naming a loopback address
// replaces them (integrations::base_url).
inline constexpr std::string_view mollie_default_base = "https://api.mollie.com/v2";
inline constexpr std::string_view stripe_default_base = "https://api.stripe.com/v1";

// One service's client for the length of a test or a run; refers to the key, owns the address.
struct ServiceClient {
    Service service = Service::mollie;
    std::string base_url;
    std::string_view key;
    std::chrono::milliseconds time_limit{15'000};  // the whole exchange of one request

    // Asks for "/methods" (Mollie) or "/balance" (Stripe): any 2xx succeeds without reading the
    // body; 401 is InvalidCredentials "<Name> wees de API-key af (401)" (Stripe: "secret-key");
    // another status Provider "<Name> /methods returned <status>: <body cut to 200>"; no answer
    // Network.
    [[nodiscard]] std::expected<void, IntegrationError> test() const;

    // Returns one page of "/payments" or "/settlements" (Mollie, 250 a page, "&from=" the cursor)
    // or "/charges" or "/payouts" (Stripe, 100 a page, "&starting_after=" the cursor), the cursor
    // percent-encoded. Any status outside 2xx is Provider "<Name> /<resource> returned <status>:
    // <body cut to 200>"; a body that is no JSON Provider "parse JSON: …"; no answer Network.
    [[nodiscard]] std::expected<ServicePage, IntegrationError> list(std::string_view resource,
                                                                    const std::optional<std::string>& cursor) const;
};

}  // namespace integrations::payments
