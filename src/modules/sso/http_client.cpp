#include "modules/sso/http_client.hpp"

#include <mutex>

#include "shared/outbound_http.hpp"

namespace routes::oauth {

namespace {

std::mutex options_mutex;
ClientOptions& options_in_force() {
    static ClientOptions options;
    return options;
}

std::expected<HttpAnswer, std::string> perform(const std::string& url, const std::string* form_body,
                                               const std::vector<std::pair<std::string, std::string>>& headers) {
    const ClientOptions options = client_options();
    outbound_http::Request request;
    request.url = url;
    // Only HTTPS, also for URLs a provider's documents name; a redirect is not followed.
    request.protocols = "https";
    request.connect_timeout = options.connect_timeout;
    request.timeout = options.total_timeout;
    request.ca_bundle = options.ca_bundle;
    request.resolve = options.resolve;
    request.answer_limit = options.max_response_bytes;
    // The issuer's name, and every address its documents name, must lead to a public address
    // once resolved, not only look like one; a stand-in on this machine only while the operator
    // allows fakes.
    request.reach = outbound_http::Reach::stand_ins;
    request.headers.push_back("Accept: application/json");
    for (const auto& [name, value] : headers) request.headers.push_back(name + ": " + value);
    if (form_body != nullptr) request.form_body = *form_body;
    auto answer = outbound_http::send(request);
    if (!answer) return std::unexpected(std::move(answer.error().text));
    return HttpAnswer{answer->status, std::move(answer->body)};
}

}  // namespace

ClientOptions client_options() {
    std::lock_guard lock(options_mutex);
    return options_in_force();
}

void set_client_options(ClientOptions options) {
    std::lock_guard lock(options_mutex);
    options_in_force() = std::move(options);
}

std::expected<HttpAnswer, std::string> http_get(const std::string& url) { return perform(url, nullptr, {}); }

std::expected<HttpAnswer, std::string> http_post_form(const std::string& url, const std::string& body,
                                                      const std::vector<std::pair<std::string, std::string>>& headers) {
    std::vector<std::pair<std::string, std::string>> all = headers;
    all.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return perform(url, &body, all);
}

}  // namespace routes::oauth
