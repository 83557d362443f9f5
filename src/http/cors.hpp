#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http.hpp"

// CORS of the API: allowed origins from CORVANTA_CORS_ORIGINS, any method, any request header,
// no credentials; preflights are answered here, before the authentication gate.
namespace api {

struct CorsSettings {
    bool any_origin = false;
    std::vector<std::string> origins;  // exact origins when not any_origin
};

// Returns the settings for a variable value (nullopt = unset): "*" any origin; a comma list of
// exact origins (blank and invalid pieces skipped); empty gives the four loopback defaults. Pure.
[[nodiscard]] CorsSettings cors_settings_from(std::optional<std::string_view> value);

// Reads CORVANTA_CORS_ORIGINS once and returns its settings.
[[nodiscard]] CorsSettings cors_settings_from_environment();

// Returns true for an OPTIONS request carrying access-control-request-method.
[[nodiscard]] bool is_preflight(const Request& request);

// Returns the preflight answer: 200, empty body, allow-origin (when allowed), allow-methods "*",
// allow-headers "*", vary.
[[nodiscard]] Response preflight_response(const CorsSettings& settings, const Request& request);

// Adds access-control-allow-origin (when allowed) and vary to a normal response.
void apply_cors(const CorsSettings& settings, const Request& request, Response& response);

}  // namespace api
