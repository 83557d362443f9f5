/*
 * Makes, recognises and renders the cookie value that binds a login to one browser. A value from
 * new_binding_value goes out through binding_cookie and comes back through
 * presented_binding_values, which keeps just the text is_binding_value accepts; binding_digest
 * then gives the form to compare. Nothing is stored here.
 */
#include "modules/sso/browser_binding.hpp"

#include <algorithm>

#include "core/crypto.hpp"
#include "core/encoding.hpp"

namespace routes::oauth {

namespace {

constexpr std::size_t binding_bytes = 32;
constexpr std::size_t binding_chars = 43;  // base64url of 32 bytes, unpadded

// Storing and clearing share this builder because a browser replaces a cookie only when name and
// path agree; another Path on clearing would leave the old cookie in place. The value is written
// unescaped.
std::string cookie_text(std::string_view value, bool secure, long long max_age) {
    std::string text(binding_cookie_name);
    text += '=';
    text += value;
    text += "; Path=/api/v1/oauth; Max-Age=" + std::to_string(max_age) + "; HttpOnly; SameSite=Lax";
    if (secure) text += "; Secure";
    return text;
}

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string new_binding_value() { return core::base64url_encode_unpadded(core::random_bytes(binding_bytes)); }

bool is_binding_value(std::string_view value) noexcept {
    return value.size() == binding_chars && std::all_of(value.begin(), value.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

BrowserDigest binding_digest(std::string_view value) { return core::sha256(value); }

std::vector<std::string> presented_binding_values(const api::Headers& headers) {
    std::vector<std::string> values;
    for (std::string_view field : headers.get_all("cookie")) {
        while (!field.empty()) {
            const std::size_t end = field.find(';');
            const std::string_view pair = trim_blanks(field.substr(0, end));
            // Advances before the checks below can continue. The npos case needs its own branch:
            // npos + 1 wraps to 0 and would read the same field forever.
            field = end == std::string_view::npos ? std::string_view{} : field.substr(end + 1);
            const std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos || trim_blanks(pair.substr(0, eq)) != binding_cookie_name) continue;
            std::string_view value = trim_blanks(pair.substr(eq + 1));
            // The size test keeps a lone quote, which is both front and back, from making size() -
            // 2 wrap.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                value = value.substr(1, value.size() - 2);
            if (is_binding_value(value)) values.emplace_back(value);
        }
    }
    return values;
}

std::string binding_cookie(std::string_view value, bool secure, std::chrono::seconds max_age) {
    return cookie_text(value, secure, max_age.count());
}

std::string cleared_binding_cookie(bool secure) { return cookie_text("", secure, 0); }

}  // namespace routes::oauth
