#pragma once

#include <chrono>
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
    BackgroundRunner request_log_runner;                        // empty: the shared writer thread
    std::vector<std::pair<std::string, Router>> extra_routers;  // nested after the table (tests)
};

// Returns the handler of every "/api/v1/..." request over `table` (the route table); shares the
// state with every call. Thread-safe; never fails.
[[nodiscard]] Handler build_api_router(std::shared_ptr<const AppState> state, Router table, ApiOptions options = {});

// The same, taking the state by value.
[[nodiscard]] Handler build_api_router(AppState state, Router table, ApiOptions options = {});

// What the API decides from a request's head alone, before any of its body is read.
struct HeadAdmission {
    std::size_t body_limit = json::body_limit;  // the matched route's limit (JSON 2 MiB, uploads more)
    bool refused = false;                       // the gate turns this caller away
    // The caller the gate resolved for an admitted head: set on Request::head_verdict, the
    // handler of the same request takes it instead of looking the caller up again (when the
    // method, target and credentials still match and it is younger than head_verdict_lifetime).
    std::shared_ptr<HeadVerdict> verdict{};
};

// How long a head check's caller stands for the handler: a body that takes longer to arrive has
// its caller looked up again, so a session ended meanwhile is seen.
inline constexpr std::chrono::seconds head_verdict_lifetime{10};

// Judges a request head (method, target, headers, peer; no body). Thread-safe; reads the
// database (the gate's credential lookup); logs nothing.
using HeadCheck = std::function<HeadAdmission(const Request& head)>;

// Whether the route a request head matches makes its writes through the write lane
// (Route::writes_on_lane). Thread-safe; matches the route table only.
using LaneCheck = std::function<bool(const Request& head)>;

// The API handler together with its head check, over the same table and state.
struct ApiService {
    Handler handler;
    HeadCheck admit;
    LaneCheck writes_on_lane;
};

// Returns the API as build_api_router does, plus the head check a server calls before reading a
// body: the route's body limit, and whether the gate refuses the caller (the server then answers
// the head, without its body, through `handler`, which gives the gate's own refusal).
[[nodiscard]] ApiService build_api_service(std::shared_ptr<const AppState> state, Router table,
                                           ApiOptions options = {});

// Adds the five security headers, each only when the response lacks it.
void add_security_headers(Response& response);

// Returns the query text with the values of secret-bearing parameters (names holding token,
// code, key, secret, password, session, state or signature, any case) replaced by "[redacted]".
[[nodiscard]] std::string redact_query(std::string_view raw_query);

}  // namespace api
