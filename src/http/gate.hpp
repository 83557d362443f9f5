#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "http/app_state.hpp"
#include "http/caller.hpp"
#include "http/http.hpp"
#include "sql/pool.hpp"

// The authentication gate in front of every "/api/v1/" route: it strips the company header only
// it may set, lets the public paths through, authenticates by API key ("Bearer ", looked up by
// its SHA-256 digest) or by session (`x-session-id`, looked up by digest), refuses writes of
// read-only users and checks access to EVERY `company_id` the query decodes to (decoded by the
// same rules as the handlers' query records). Refusals are bare statuses with an empty body.
namespace api {

// Returns the caller when the request may pass (the request possibly changed: the client's
// `x-corvanta-key-company` removed, the key's company pinned there), else the refusal: 401,
// 403 or 500 with an empty body. On public paths and outside "/api/v1/" the caller is resolved
// without refusing (Anonymous when nothing valid was sent or the lookup failed). Reads the
// database; thread-safe; logs nothing.
[[nodiscard]] std::expected<Caller, Response> auth_gate(const AppState& state, Request& request);

// What runs behind the gate: the (possibly changed) request and the caller the gate resolved.
using AdmittedHandler = std::function<Response(Request&, const Caller&)>;

// The gate as a layer: returns the refusal of auth_gate, else the answer of `next` for the
// request and its caller, unchanged. Thread-safe; logs nothing.
[[nodiscard]] Response auth_middleware(const AppState& state, Request& request, const AdmittedHandler& next);

// Returns true for the paths that pass without credentials.
[[nodiscard]] bool is_public_path(std::string_view path) noexcept;

// Returns true when the user's group names (all companies) include "Readonly" and none of
// "Admin", "Boekhouder", "Api"; a failed lookup counts as false.
[[nodiscard]] bool is_read_only_user(sqlite::Pool& pool, std::string_view user_id);

}  // namespace api
