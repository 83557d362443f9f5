#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/app_state.hpp"
#include "http/cors.hpp"
#include "http/http.hpp"
#include "http/lib.hpp"
#include "http/request_log.hpp"

// The whole JSON API under "/api/v1/": the route table and the layers around it, outermost first: security headers,
// request diagnostics, CORS (preflights answered here), the authentication gate, the request log, then the route
// (404/405 when none matches).
namespace api {

// Options for assembling the API; the defaults are the production ones.
struct ApiOptions {
    std::optional<CorsSettings> cors;                           // nullopt: read CORVANTA_CORS_ORIGINS once
    BackgroundRunner request_log_runner;                        // empty: detached threads
    std::vector<std::pair<std::string, Router>> extra_routers;  // nested after the table (tests)
};

// Returns the handler of every "/api/v1/..." request over `table` (the route table); shares the
// state with every call. Thread-safe; never fails.
[[nodiscard]] Handler build_api_router(std::shared_ptr<const AppState> state, Router table, ApiOptions options = {});

// The same, taking the state by value.
[[nodiscard]] Handler build_api_router(AppState state, Router table, ApiOptions options = {});

// Adds the five security headers, each only when the response lacks it.
void add_security_headers(Response& response);

// Returns the query text with the values of secret-bearing parameters (names holding token,
// code, key, secret, password, session, state or signature, any case) replaced by "[redacted]".
[[nodiscard]] std::string redact_query(std::string_view raw_query);

}  // namespace api
