/*
 * Builds cross-origin settings from text and uses them to add headers to responses. Preflight
 * answers and normal responses go through the same origin check, so they agree on who is allowed.
 * An origin that is not allowed causes no error: the allow-origin header is left out, and the
 * browser withholds the answer from the page.
 */
#include "http/cors.hpp"

#include <algorithm>
#include <cstdlib>

#include "core/text.hpp"
#include "http/field_value.hpp"

namespace api {

namespace {

std::optional<std::string_view> allowed_origin(const CorsSettings& settings, const Request& request) {
    if (settings.any_origin) return std::string_view("*");
    auto origin = request.header("origin");
    if (!origin) return std::nullopt;
    for (const auto& allowed : settings.origins) {
        // Exact comparison: an entry without a port does not cover the same host with one.
        if (allowed == *origin) return std::string_view(*origin);
    }
    return std::nullopt;
}

void add_vary(Response& response) {
    response.headers.add("vary", "origin, access-control-request-method, access-control-request-headers");
}

}  // namespace

CorsSettings cors_settings_from(std::optional<std::string_view> value) {
    CorsSettings settings;
    // Text that is not valid UTF-8 counts as empty, so it yields the loopback defaults.
    const std::string_view text = value && core::is_valid_utf8(*value) ? core::trim(*value) : std::string_view{};
    if (text == "*") {
        settings.any_origin = true;
        return settings;
    }
    if (text.empty()) {
        settings.origins = {"http://localhost", "http://localhost:8080", "http://127.0.0.1", "http://127.0.0.1:8080"};
        return settings;
    }
    std::size_t start = 0;
    // For "a,b" the pieces start at 0 and 2; start then becomes 4, past the size of 3, and the
    // loop ends.
    while (start <= text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view piece = core::trim(text.substr(start, end - start));
        start = end + 1;
        // A list such as "," leaves no origins and so admits none; the defaults are not restored.
        if (piece.empty() || !is_field_value(piece)) continue;
        settings.origins.emplace_back(piece);
    }
    return settings;
}

CorsSettings cors_settings_from_environment() {
    const char* value = std::getenv("CORVANTA_CORS_ORIGINS");
    return cors_settings_from(value ? std::optional<std::string_view>(value) : std::nullopt);
}

bool is_preflight(const Request& request) {
    return request.method == "OPTIONS" && request.headers.contains("access-control-request-method");
}

Response preflight_response(const CorsSettings& settings, const Request& request) {
    Response response = Response::empty(200);
    if (auto origin = allowed_origin(settings, request)) {
        response.headers.set("access-control-allow-origin", std::string(*origin));
    }
    response.headers.set("access-control-allow-methods", "*");
    response.headers.set("access-control-allow-headers", "*");
    add_vary(response);
    return response;
}

void apply_cors(const CorsSettings& settings, const Request& request, Response& response) {
    if (auto origin = allowed_origin(settings, request)) {
        response.headers.set("access-control-allow-origin", std::string(*origin));
    }
    // Added even when no origin matched, so a cache does not reuse that answer for another origin.
    add_vary(response);
}

}  // namespace api
