#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/app_state.hpp"
#include "http/caller.hpp"
#include "http/http.hpp"
#include "http/lib.hpp"
#include "sql/pool.hpp"

// The authentication gate in front of every "/api/v1/" route: it removes a client-sent
// `x-corvanta-key-company` (identity never travels in request headers), lets the public paths
// (AppState::public_paths, as the modules registered them) through, authenticates by API key
// ("Bearer ", looked up by its SHA-256 digest) or by session
// (`x-session-id`, looked up by digest), refuses writes of read-only users and checks access to
// EVERY `company_id` the query decodes to (decoded once, by the same rules as the handlers' query
// records). Refusals are bare statuses with an empty body.
namespace api {

// Returns the request's scope (caller, decoded query, the company list when it was loaded) when
// the request may pass, else the refusal: 401, 403 or 500 with an empty body. On public paths
// and outside "/api/v1/" the caller is resolved without refusing (Anonymous when nothing valid
// was sent or the lookup failed). Reads the database; thread-safe; logs nothing.
[[nodiscard]] std::expected<RequestScope, Response> auth_gate(const AppState& state, Request& request);

// What runs behind the gate: the request and the scope the gate resolved (handed on by move).
using AdmittedHandler = std::function<Response(Request&, RequestScope&)>;

// The gate as a layer: returns the refusal of auth_gate, else the answer of `next` for the
// request and its scope, unchanged. Thread-safe; logs nothing.
[[nodiscard]] Response auth_middleware(const AppState& state, Request& request, const AdmittedHandler& next);

// Returns true when the gate judges a session's request company (the query's `company_id`,
// "default" when none) on a request of `method` ("GET", ...) to `path` off the public paths: every
// path but the company list and dashboard, the integration provider list and catalogue (GET) and
// the account paths under "/api/v1/auth/", whose handlers judge any company they use. An API
// key's company is judged on every path. No I/O.
[[nodiscard]] bool judges_request_company(std::string_view method, std::string_view path) noexcept;

// Returns true when `path` is one of `paths.exact` or begins with one of `paths.prefixes`.
[[nodiscard]] bool is_public_path(const PublicPaths& paths, std::string_view path) noexcept;

}  // namespace api
