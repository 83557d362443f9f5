#include "modules/psd2/clients.hpp"

#include <algorithm>
#include <chrono>

#include "core/crypto.hpp"
#include "json/query.hpp"
#include "shared/outbound_http.hpp"

namespace integrations::psd2 {

namespace {

constexpr std::string_view tink_api = "https://api.tink.com";
constexpr std::string_view tink_link = "https://link.tink.com/1.0";
constexpr std::string_view yapily_api = "https://api.yapily.com";

// A credential member that must be a non-empty text.
Result<std::string> required_text(const json::Value& credentials, std::string_view key) {
    if (credentials.is_object()) {
        const auto found = credentials.find(key);
        if (found != credentials.end() && found->is_string() && !found->get_ref<const std::string&>().empty()) {
            return found->get<std::string>();
        }
    }
    return std::unexpected(IntegrationError::invalid_credentials(std::string(key) + " missing"));
}

bool has_text_mock(const json::Value& config) {
    if (!config.is_object()) return false;
    const auto found = config.find("mock_base_url");
    return found != config.end() && found->is_string();
}

IntegrationError refused(std::string_view what, const HttpAnswer& answer) {
    return IntegrationError::provider(std::string(what) + " returned " + status_text(answer.status) + ": " +
                                      truncate_for_error(answer.body, 200));
}

Result<HttpAnswer> send(const HttpRequest& request) {
    auto client = http_client();
    if (!client) return std::unexpected(std::move(client.error()));
    return client->send(request);
}

Result<TransactionPage> read_answer_page(const HttpAnswer& answer, std::string_view what,
                                         TransactionPage (*parse)(const json::Value&)) {
    if (!answer.ok()) return std::unexpected(refused(what, answer));
    auto value = parse_answer(answer.body);
    if (!value) return std::unexpected(std::move(value.error()));
    return parse(*value);
}

}  // namespace

Result<HttpClient> http_client() { return integrations::http_client(std::chrono::seconds{15}); }

// A code without a phrase stands alone, with no placeholder after it.
std::string status_text(long status) {
    const std::string_view phrase = outbound_http::status_phrase(status);
    return phrase.empty() ? std::to_string(status) : std::to_string(status) + " " + std::string(phrase);
}

std::string with_state(std::string_view redirect_uri, std::string_view state) {
    const std::size_t hash = redirect_uri.find('#');
    std::string out(redirect_uri.substr(0, hash));
    const std::size_t question = out.find('?');
    if (question == std::string::npos) {
        out += '?';
    } else if (question + 1 < out.size() && !out.ends_with('&')) {
        // A "?" ending a query that is not empty belongs to its last value.
        out += '&';
    }
    out += "state=" + url_encode(state);
    if (hash != std::string_view::npos) out += redirect_uri.substr(hash);
    return out;
}

bool carries_state(std::string_view redirect_uri) {
    const std::size_t question = redirect_uri.find('?');
    if (question == std::string_view::npos) return false;
    std::string_view query = redirect_uri.substr(question + 1);
    query = query.substr(0, query.find('#'));
    while (!query.empty()) {
        const std::size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        // Named as the callback's query reader will see it: "st%61te" is a state too.
        if (json::decode_component(part.substr(0, part.find('='))) == "state") return true;
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Tink

TinkClient TinkClient::make(std::string client_id, std::string client_secret) {
    return TinkClient{std::string(tink_api), std::string(tink_link), std::move(client_id), std::move(client_secret)};
}

Result<TinkClient> TinkClient::from_settings(const json::Value& credentials, const json::Value& config) {
    auto id = required_text(credentials, "client_id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto secret = required_text(credentials, "client_secret");
    if (!secret) return std::unexpected(std::move(secret.error()));
    TinkClient client = make(std::move(*id), std::move(*secret));
    // Only this machine may stand in for the aggregator (base_url ignores any other host).
    if (has_text_mock(config)) {
        client.base_url = integrations::base_url(config, tink_api);
        client.link_base_url = client.base_url == tink_api ? std::string(tink_link) : client.base_url;
    }
    return client;
}

std::string TinkClient::authorize_url(std::string_view state, std::string_view redirect_uri,
                                      std::string_view market) const {
    return link_base_url + "/authorize/?client_id=" + url_encode(client_id) +
           "&redirect_uri=" + url_encode(redirect_uri) + "&market=" + url_encode(market) +
           "&state=" + url_encode(state) + "&scope=accounts:read,transactions:read";
}

Result<std::string> TinkClient::exchange_code(std::string_view code, std::string_view redirect_uri) const {
    HttpRequest request;
    request.method = "POST";
    request.url = base_url + "/api/v1/oauth/token";
    request.headers = {"Content-Type: application/x-www-form-urlencoded"};
    request.body = "code=" + url_encode(code) + "&client_id=" + url_encode(client_id) +
                   "&client_secret=" + url_encode(client_secret) +
                   "&grant_type=authorization_code&redirect_uri=" + url_encode(redirect_uri);
    auto answer = send(request);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!answer->ok()) return std::unexpected(refused("Tink token-exchange", *answer));
    auto value = parse_answer(answer->body);
    if (!value) return std::unexpected(std::move(value.error()));
    if (value->is_object()) {
        const auto token = value->find("access_token");
        if (token != value->end() && token->is_string()) return token->get<std::string>();
    }
    return std::unexpected(IntegrationError::provider("no access_token in response"));
}

Result<TransactionPage> TinkClient::list_transactions(std::string_view token, std::string_view account_id,
                                                      const std::optional<std::string>& page_token) const {
    HttpRequest request;
    request.url = base_url + "/data/v2/transactions?accountIdIn=" + url_encode(account_id) + "&pageSize=100";
    if (page_token) request.url += "&pageToken=" + url_encode(*page_token);
    request.secret_headers = {"Authorization: Bearer " + std::string(token)};
    auto answer = send(request);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return read_answer_page(*answer, "Tink /transactions", &tink::parse_transactions_page);
}

// ---------------------------------------------------------------------------------------------
// Yapily

Result<YapilyClient> YapilyClient::from_settings(const json::Value& credentials, const json::Value& config) {
    auto id = required_text(credentials, "application_id");
    if (!id) return std::unexpected(std::move(id.error()));
    auto secret = required_text(credentials, "application_secret");
    if (!secret) return std::unexpected(std::move(secret.error()));
    return YapilyClient{integrations::base_url(config, yapily_api), std::move(*id), std::move(*secret)};
}

std::string YapilyClient::basic_auth() const { return integrations::basic_auth(application_id, application_secret); }

Result<void> YapilyClient::test() const {
    HttpRequest request;
    request.url = base_url + "/me";
    request.secret_headers = {"Authorization: " + basic_auth()};
    auto answer = send(request);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (answer->ok()) return {};
    if (answer->status == 401) {
        return std::unexpected(
            IntegrationError::invalid_credentials("Yapily wees de application credentials af (401)"));
    }
    return std::unexpected(refused("Yapily /me", *answer));
}

Result<YapilyAuthorisation> YapilyClient::create_auth_request(std::string_view institution_id,
                                                              std::string_view callback) const {
    std::string user = core::uuid_v4();
    std::erase(user, '-');  // a new user for every consent
    json::Value body = json::Value::object();
    body["applicationUserId"] = "corvanta-" + user;
    body["institutionId"] = std::string(institution_id);
    body["callback"] = std::string(callback);
    HttpRequest request;
    request.method = "POST";
    request.url = base_url + "/account-auth-requests";
    request.headers = {"Content-Type: application/json"};
    request.secret_headers = {"Authorization: " + basic_auth()};
    request.body = body.dump();
    auto answer = send(request);
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (!answer->ok()) return std::unexpected(refused("Yapily /account-auth-requests", *answer));
    auto value = parse_answer(answer->body);
    if (!value) return std::unexpected(std::move(value.error()));
    const json::Value* data = value->is_object() && value->contains("data") ? &(*value)["data"] : nullptr;
    if (data == nullptr || !data->is_object() || !data->contains("id") || !(*data)["id"].is_string()) {
        return std::unexpected(IntegrationError::provider("no data.id in response"));
    }
    if (!data->contains("authorisationUrl") || !(*data)["authorisationUrl"].is_string()) {
        return std::unexpected(IntegrationError::provider("no authorisationUrl"));
    }
    return YapilyAuthorisation{(*data)["id"].get<std::string>(), (*data)["authorisationUrl"].get<std::string>()};
}

Result<TransactionPage> YapilyClient::list_transactions(std::string_view token, std::string_view account_id,
                                                        const std::optional<std::string>& cursor) const {
    HttpRequest request;
    request.url = base_url + "/accounts/" + url_encode(account_id) + "/transactions?limit=100";
    if (cursor) request.url += "&cursor=" + url_encode(*cursor);
    request.secret_headers = {"Authorization: " + basic_auth(), "consent: " + std::string(token)};
    auto answer = send(request);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return read_answer_page(*answer, "Yapily /transactions", &yapily::parse_transactions_page);
}

}  // namespace integrations::psd2
