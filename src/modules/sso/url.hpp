#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

// Absolute URLs as the single sign-on code handles them: issuer URLs, redirect URIs and the
// endpoints a provider's discovery document names. Parsing follows the browser rules for the
// "http" and "https" schemes (scheme and host lower-cased, default port dropped, "/" as the path
// of a bare host); other schemes are kept as written. Pure functions, thread-safe.
namespace routes::oauth {

struct Url {
    std::string scheme;                 // lower case, without ':'
    std::string userinfo;               // text before '@' in the authority, as written; empty when none
    std::string host;                   // lower case for http(s)
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    std::string path;                   // "/" at least for http(s); the rest of the text otherwise
    std::optional<std::string> query;   // without '?'
    std::optional<std::string> fragment;

    // Returns the serialised form: scheme "://" [userinfo "@"] host [":" port] path ["?" query] ["#" fragment].
    [[nodiscard]] std::string serialise() const;
    // Returns scheme "://" host [":" port]: the origin, for comparing where two URLs lead.
    [[nodiscard]] std::string origin() const;
};

// Returns the parsed URL, or the fault: "relative URL without a base", "empty host",
// "invalid port number" or "invalid domain character".
[[nodiscard]] std::expected<Url, std::string> parse_absolute_url(std::string_view text);

// Returns the application/x-www-form-urlencoded form of a text (space as '+', unreserved bytes kept).
[[nodiscard]] std::string form_encode(std::string_view text);

}  // namespace routes::oauth
