#include <algorithm>

#include "core/encoding.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "shared/outbound_http.hpp"
#include "shared/secret_mask.hpp"

namespace integrations {

namespace {

struct UrlParts {
    std::string scheme;  // lower case
    std::string host;    // lower case, without brackets
};

// A letter, then letters, digits, "+", "-" or ".".
bool is_scheme(std::string_view text) {
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (text.empty() || !letter(text.front())) return false;
    return std::all_of(text.begin(), text.end(),
                       [&](char c) { return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; });
}

// Splits "scheme://[user@]host[:port][/...]"; none when there is no "://", no host, or what
// precedes the "://" is no scheme ("evil.example/?://127.0.0.1" names the first host). None too
// for a space or control character: the transfer reads the address only up to a NUL, so
// "http://evil.example\0@127.0.0.1" would go to the first host.
std::optional<UrlParts> split_url(std::string_view url) {
    if (std::any_of(url.begin(), url.end(), [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte <= 0x20 || byte == 0x7F;
        })) {
        return std::nullopt;
    }
    const std::size_t colon = url.find("://");
    if (colon == std::string_view::npos || !is_scheme(url.substr(0, colon))) return std::nullopt;
    UrlParts parts;
    parts.scheme = core::to_lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        parts.host = core::to_lower(rest.substr(1, close - 1));
    } else {
        parts.host = core::to_lower(rest.substr(0, rest.find(':')));
    }
    if (parts.host.empty()) return std::nullopt;
    return parts;
}

bool loopback_host(std::string_view host) {
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8 written as exactly four decimal parts, as the transfer reads them: a trailing
    // dot makes a name to look up, a leading zero an octal part.
    if (!host.starts_with("127.")) return false;
    int parts = 0;
    for (std::string_view rest = host;; ++parts) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0') ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        if (std::stoi(std::string(part)) > 255) return false;
        if (dot == std::string_view::npos) return parts + 1 == 4;
        rest = rest.substr(dot + 1);
    }
}

// What an error text may say of a URL: the whole URL, or only scheme and host when it carries a
// token.
std::string shown_url(const HttpRequest& request) {
    if (!request.url_holds_secret) return request.url;
    auto parts = split_url(request.url);
    return parts ? parts->scheme + "://" + parts->host + "/..." : std::string("<url>");
}

// Removes every occurrence of `secret` from `text`.
std::string scrub(std::string text, std::string_view secret) {
    if (secret.empty()) return text;
    for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
        text.replace(at, secret.size(), "...");
    }
    return text;
}

}  // namespace

bool is_loopback_url(std::string_view url) noexcept {
    try {
        auto parts = split_url(url);
        return parts && (parts->scheme == "http" || parts->scheme == "https") && loopback_host(parts->host);
    } catch (...) {
        return false;
    }
}

Result<HttpClient> http_client(std::chrono::seconds timeout) {
    return HttpClient(std::chrono::duration_cast<std::chrono::milliseconds>(timeout));
}

Result<HttpAnswer> HttpClient::send(const HttpRequest& request) const {
    auto parts = split_url(request.url);
    if (!parts) return std::unexpected(IntegrationError::config("not an address: " + shown_url(request)));
    const bool loopback = !request.public_host_only && loopback_host(parts->host);
    // Credentials never travel in plain text to a host that is not this machine.
    if (parts->scheme != "https" && !(parts->scheme == "http" && loopback)) {
        return std::unexpected(IntegrationError::config("refused address (https only): " + shown_url(request)));
    }
    static constexpr std::array<std::string_view, 5> methods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    if (std::find(methods.begin(), methods.end(), request.method) == methods.end()) {
        return std::unexpected(IntegrationError::config("method not offered: " + request.method));
    }
    outbound_http::Request out;
    out.url = request.url;
    out.timeout = timeout_;
    out.protocols = loopback ? "http,https" : "https";
    out.headers = request.headers;
    out.headers.insert(out.headers.end(), request.secret_headers.begin(), request.secret_headers.end());
    out.user_agent = std::string(user_agent);
    out.answer_limit = request.answer_limit;
    // Judged on the resolved address when the connection opens: a provider's name that leads to
    // this machine or a private network is refused as its literal would be; a stand-in on this
    // machine only while the operator allows fakes.
    out.reach = request.public_host_only ? outbound_http::Reach::public_only : outbound_http::Reach::stand_ins;
    if (request.body) out.form_body = *request.body;
    if (request.method != "GET" && request.method != "POST") out.method = request.method;
    if (request.method == "POST" && !request.body) out.form_body = std::string();
    auto answer = outbound_http::send(out);
    if (!answer) {
        std::string text = answer.error().text;
        // Transport texts may quote what was sent; none of the secrets may come back in them.
        for (const auto& line : request.secret_headers) {
            const std::size_t colon = line.find(':');
            text = scrub(std::move(text), core::trim(colon == std::string::npos ? line : line.substr(colon + 1)));
        }
        if (request.url_holds_secret) text = scrub(std::move(text), request.url);
        return std::unexpected(IntegrationError::network(parts->host + ": " + text));
    }
    return HttpAnswer{answer->status, std::move(answer->body)};
}

Result<HttpAnswer> HttpClient::get(std::string url, std::vector<std::string> secret_headers) const {
    HttpRequest request;
    request.url = std::move(url);
    request.secret_headers = std::move(secret_headers);
    return send(request);
}

bool fake_service_usable(std::string_view address) {
    // Whoever may change an integration's settings would otherwise choose where its credentials
    // go: a stand-in is the operator's choice, and only this machine may be one.
    if (!fake_services_allowed()) {
        core::log::warn("integrations", "mock_base_url ignored: fake services are not allowed");
        return false;
    }
    if (!is_loopback_url(address)) {
        core::log::warn("integrations", "mock_base_url ignored: not a loopback address");
        return false;
    }
    return true;
}

std::optional<std::string> fake_service_address(const json::Value& config, MockRule rule) {
    if (!config.is_object()) return std::nullopt;
    const auto found = config.find("mock_base_url");
    if (found == config.end() || !found->is_string()) return std::nullopt;
    const auto& mock = found->get_ref<const std::string&>();
    if (mock.empty() && rule == MockRule::NonEmptyText) return std::nullopt;
    if (!fake_service_usable(mock)) return std::nullopt;
    return mock;
}

std::string base_url(const json::Value& config, std::string_view default_base, MockRule rule) {
    auto mock = fake_service_address(config, rule);
    return mock ? std::move(*mock) : std::string(default_base);
}

bool addresses_differ(const json::Value& before, const json::Value& after) {
    const auto member = [](const json::Value& config, std::string_view key) -> const json::Value* {
        if (!config.is_object()) return nullptr;
        const auto found = config.find(key);
        return found == config.end() ? nullptr : &*found;
    };
    return std::any_of(address_keys.begin(), address_keys.end(), [&](std::string_view key) {
        const json::Value* old_value = member(before, key);
        const json::Value* new_value = member(after, key);
        if (old_value == nullptr || new_value == nullptr) return old_value != new_value;
        return *old_value != *new_value;
    });
}

Result<void> check_fake_service_address(const json::Value& config) {
    if (!config.is_object()) return {};
    const auto found = config.find("mock_base_url");
    if (found == config.end()) return {};
    if (!fake_services_allowed()) {
        return std::unexpected(IntegrationError::config("mock_base_url refused: fake services are not allowed")
                                   .with("reason", "fake_services_not_allowed")
                                   .with("member", "mock_base_url"));
    }
    if (found->is_string() && !found->get_ref<const std::string&>().empty() &&
        !is_loopback_url(found->get_ref<const std::string&>())) {
        return std::unexpected(IntegrationError::config("mock_base_url must be a loopback address")
                                   .with("reason", "not_loopback")
                                   .with("member", "mock_base_url"));
    }
    return {};
}

Result<std::string> require_https(std::string url, std::string_view what) {
    auto parts = split_url(url);
    if (parts && (parts->scheme == "https" || loopback_host(parts->host))) return url;
    return std::unexpected(IntegrationError::config(std::string(what) + " must be https")
                               .with("reason", "not_https")
                               .with("member", std::string(what)));
}

std::string truncate_for_error(std::string_view text, std::size_t limit) {
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) continue;
        if (count == limit) return std::string(text.substr(0, at)) + "\xE2\x80\xA6";
        ++count;
    }
    return std::string(text);
}

std::string url_encode(std::string_view text) { return core::percent_encode(text); }

// The token the credential mask looks for is this one, so both come from one place.
std::string basic_auth(std::string_view user, std::string_view secret) {
    return "Basic " + secret_mask::basic_auth_token(user, secret);
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace integrations
