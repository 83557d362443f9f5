#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"
#include "modules/sso/pending_logins.hpp"

// The cookie that ties a pending login to the browser that started it. Whoever starts a login
// in their own browser and hands the provider's callback link to someone else cannot sign that
// person into the starter's account: the other browser lacks the cookie. The cookie holds a
// random value; only its SHA-256 digest is kept with the pending login.
namespace routes::oauth {

// Name of the cookie; scoped to "/api/v1/oauth", so no other route ever receives it.
inline constexpr std::string_view binding_cookie_name = "corvanta_sso_binding";

// Returns a new value for the cookie: 32 random bytes, base64url without padding (43 characters).
[[nodiscard]] std::string new_binding_value();

// Returns true for text of the form new_binding_value gives. Pure.
[[nodiscard]] bool is_binding_value(std::string_view value) noexcept;

// Returns the digest a pending login keeps of a cookie value. Pure.
[[nodiscard]] BrowserDigest binding_digest(std::string_view value);

// Returns the well-formed values of the cookie in every `cookie` field of the request, in order
// (a browser may send more than one of the same name). Pure.
[[nodiscard]] std::vector<std::string> presented_binding_values(const api::Headers& headers);

// Returns the `set-cookie` value that stores `value` for `max_age`: HttpOnly, SameSite=Lax (the
// provider sends the browser back by a top-level GET, which Lax lets the cookie ride along with),
// Path=/api/v1/oauth, and Secure when `secure`. Pure.
[[nodiscard]] std::string binding_cookie(std::string_view value, bool secure, std::chrono::seconds max_age);

// Returns the `set-cookie` value that deletes the cookie (same attributes, Max-Age=0). Pure.
[[nodiscard]] std::string cleared_binding_cookie(bool secure);

}  // namespace routes::oauth
