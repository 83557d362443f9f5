/*
 * Sends the GET requests to Mollie and Stripe and turns their outcome into a value or an
 * IntegrationError. Both methods check in the same order: whether an answer arrived, whether its
 * status is in the 200s and, in list alone, whether the body parses. A page's next_cursor is the
 * cursor argument for the page after it; the client itself remembers nothing between calls.
 */
#include "modules/payment_providers/clients.hpp"

#include <chrono>

#include "shared/outbound_http.hpp"

namespace integrations::payments {
namespace {

// One GET with the key as a secret header; the answer whatever its status, Network when none
// arrived, Config for an address that is neither https nor on loopback.
Result<HttpAnswer> get(const std::string& url, std::string_view key, std::chrono::milliseconds time_limit) {
    return HttpClient(time_limit).get(url, {"Authorization: Bearer " + std::string(key)});
}

std::string refusal(Service service, std::string_view path, const HttpAnswer& answer) {
    return std::string(service_name(service)) + " " + std::string(path) + " returned " +
           outbound_http::status_line(answer.status) + ": " + truncate_for_error(answer.body);
}

}  // namespace

std::expected<void, IntegrationError> ServiceClient::test() const {
    const bool mollie = service == Service::mollie;
    const std::string_view path = mollie ? "/methods" : "/balance";
    // The path brings its own slash, so base_url must not end in one.
    auto answer = get(base_url + std::string(path), key, time_limit);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->status >= 200 && answer->status <= 299) return {};
    // Only this test turns a 401 into a credentials error; list reports it as Provider, like other
    // refusals.
    if (answer->status == 401) {
        return std::unexpected(IntegrationError::invalid_credentials(mollie ? "Mollie wees de API-key af (401)"
                                                                            : "Stripe wees de secret-key af (401)"));
    }
    return std::unexpected(IntegrationError::provider(refusal(service, path, *answer)));
}

std::expected<ServicePage, IntegrationError> ServiceClient::list(std::string_view resource,
                                                                 const std::optional<std::string>& cursor) const {
    const bool mollie = service == Service::mollie;
    const std::string path = "/" + std::string(resource);
    std::string url = base_url + path + (mollie ? "?limit=250" : "?limit=100");
    // The page size has already opened the query, hence the ampersand. Encoding keeps a cursor
    // holding & or = from adding parameters.
    if (cursor) url += (mollie ? "&from=" : "&starting_after=") + url_encode(*cursor);
    auto answer = get(url, key, time_limit);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // Checked before parsing, so an HTML error page is reported by its status and not as broken
    // JSON.
    if (answer->status < 200 || answer->status > 299) {
        return std::unexpected(IntegrationError::provider(refusal(service, path, *answer)));
    }
    auto parsed = parse_answer(answer->body);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (mollie) return mollie_page(*parsed, resource);
    return stripe_page(*parsed, resource);
}

}  // namespace integrations::payments
