#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The outside calls of single sign-on over libcurl: HTTPS only, no redirects followed, time
// limits on connecting and on the whole exchange, and a cap on the answer's size. Thread-safe;
// every call uses a handle of its own.
namespace routes::oauth {

// How the calls are made. The defaults serve production; tests point `ca_bundle` at their own
// certificate authority and `resolve` names at loopback ("host:port:address", as curl takes them).
struct ClientOptions {
    std::optional<std::string> ca_bundle;
    std::vector<std::string> resolve;
    std::chrono::milliseconds connect_timeout{5000};
    std::chrono::milliseconds total_timeout{15000};
    std::size_t max_response_bytes = 1 << 20;
};

// Returns a copy of the options in force.
[[nodiscard]] ClientOptions client_options();
// Replaces the options in force for every later call (tests only).
void set_client_options(ClientOptions options);

struct HttpAnswer {
    long status = 0;
    std::string body;
};

// GETs the URL with "Accept: application/json"; error text on a transport failure.
[[nodiscard]] std::expected<HttpAnswer, std::string> http_get(const std::string& url);

// POSTs a form body with the given extra headers; error text on a transport failure.
[[nodiscard]] std::expected<HttpAnswer, std::string> http_post_form(
    const std::string& url, const std::string& body, const std::vector<std::pair<std::string, std::string>>& headers);

}  // namespace routes::oauth
