#include "modules/sso/url.hpp"

#include <charconv>

namespace routes::oauth {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trim_controls(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
    return text;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http") return 80;
    if (scheme == "https") return 443;
    return std::nullopt;
}

bool forbidden_host_character(char c) {
    static constexpr std::string_view forbidden = " #%/:<>?@[\\]^|\t\r\n";
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f || forbidden.find(c) != std::string_view::npos;
}

// Splits "?query#fragment" off the end of `rest` into the URL.
void split_query_fragment(std::string_view& rest, Url& url) {
    if (const auto hash = rest.find('#'); hash != std::string_view::npos) {
        url.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (const auto question = rest.find('?'); question != std::string_view::npos) {
        url.query = std::string(rest.substr(question + 1));
        rest = rest.substr(0, question);
    }
}

}  // namespace

std::string Url::serialise() const {
    std::string out = scheme + ":";
    if (default_port(scheme) || !host.empty()) {
        out += "//";
        if (!userinfo.empty()) out += userinfo + "@";
        out += host;
        if (port) out += ":" + std::to_string(*port);
    }
    out += path;
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    std::string out = scheme + "://" + host;
    if (port) out += ":" + std::to_string(*port);
    return out;
}

std::expected<Url, std::string> parse_absolute_url(std::string_view text) {
    text = trim_controls(text);
    const auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_alpha(text.front())) {
        return std::unexpected("relative URL without a base");
    }
    Url url;
    for (char c : text.substr(0, colon)) {
        if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') {
            return std::unexpected("relative URL without a base");
        }
        url.scheme.push_back(lower(c));
    }
    std::string_view rest = text.substr(colon + 1);
    if (!default_port(url.scheme)) {
        // Not a scheme with an authority that this system reaches: kept as written.
        split_query_fragment(rest, url);
        url.path = std::string(rest);
        return url;
    }
    // Browsers accept any number of slashes and backslashes before the authority.
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const auto authority_end = rest.find_first_of("/?#\\");
    std::string_view authority = rest.substr(0, authority_end);
    rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        url.userinfo = std::string(authority.substr(0, at));
        authority = authority.substr(at + 1);
    }
    std::string_view host = authority;
    std::optional<std::string_view> port_text;
    if (!host.empty() && host.front() == '[') {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address");
        if (close + 1 < host.size()) {
            if (host[close + 1] != ':') return std::unexpected("invalid port number");
            port_text = host.substr(close + 2);
        }
        host = host.substr(0, close + 1);
    } else if (const auto port_colon = host.rfind(':'); port_colon != std::string_view::npos) {
        port_text = host.substr(port_colon + 1);
        host = host.substr(0, port_colon);
    }
    if (host.empty()) return std::unexpected("empty host");
    for (char c : host) {
        if (host.front() != '[' && forbidden_host_character(c)) return std::unexpected("invalid domain character");
        url.host.push_back(lower(c));
    }
    if (port_text && !port_text->empty()) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(port_text->data(), port_text->data() + port_text->size(), value);
        if (error != std::errc() || end != port_text->data() + port_text->size() || value > 65535) {
            return std::unexpected("invalid port number");
        }
        if (value != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(value);
    }
    split_query_fragment(rest, url);
    url.path = rest.empty() ? std::string("/") : std::string(rest);
    for (char& c : url.path) {
        if (c == '\\') c = '/';
    }
    return url;
}

std::string form_encode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char raw : text) {
        const auto c = static_cast<unsigned char>(raw);
        if (is_alpha(raw) || is_digit(raw) || raw == '*' || raw == '-' || raw == '.' || raw == '_') {
            out.push_back(raw);
        } else if (raw == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0f]);
        }
    }
    return out;
}

}  // namespace routes::oauth
