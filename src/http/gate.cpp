#include "http/gate.hpp"

#include <set>
#include <vector>

#include "http/caller_cache.hpp"
#include "http/guards.hpp"
#include "http/lib.hpp"
#include "json/query.hpp"

namespace api {

namespace {

bool is_write_method(std::string_view method) { return method == "POST" || method == "PUT" || method == "DELETE"; }

Response refuse(std::uint16_t status) { return Response::empty(status); }

}  // namespace

bool is_public_path(const PublicPaths& paths, std::string_view path) noexcept {
    for (const auto& p : paths.exact) {
        if (path == p) return true;
    }
    for (const auto& p : paths.prefixes) {
        if (path.starts_with(p)) return true;
    }
    return false;
}

bool judges_request_company(std::string_view method, std::string_view path) noexcept {
    // The company list and the account paths open for every company: a user outside "default"
    // must still see its list and its own account. Their handlers judge any company they use. The
    // integration provider list and catalogue are the same for every company and hold none of
    // its data.
    if (method == "GET" && (path == "/api/v1/companies" || path == "/api/v1/companies/dashboard" ||
                            path == "/api/v1/integrations/providers" || path == "/api/v1/integrations/catalog")) {
        return false;
    }
    return !path.starts_with("/api/v1/auth/");
}

namespace {

// The caller of whatever credential the request carries, never refused: public paths may look
// at who is asking but must open for everyone.
Caller lenient_caller(const AppState& state, const Request& request) {
    if (auto key = presented_api_key(request.headers)) {
        auto found = resolve_key_caller(*state.pool, *key);
        return found && *found ? std::move(**found) : Caller{};
    }
    auto session = readable_header(request.headers, "x-session-id");
    if (!session || session->empty()) return Caller{};
    auto found = look_up_session(*state.pool, *session, state.single_user);
    return found ? std::move(found->caller) : Caller{};
}

}  // namespace

std::expected<RequestScope, Response> auth_gate(const AppState& state, Request& request) {
    request.headers.remove("x-corvanta-key-company");
    RequestScope scope;
    scope.query = json::decode_query_pairs(request.query);
    const std::string_view path = request.path;
    if (path.size() < 8 || !path.starts_with("/api/v1/") || is_public_path(state.public_paths, path)) {
        scope.caller = lenient_caller(state, request);
        return scope;
    }

    // The companies are the very values the handlers' query records decode `company_id` to
    // ("company%5Fid", "+" and %XX included), so the company checked here is the one a handler
    // works on. Differing values are refused outright; equal repeats are checked once each.
    const std::vector<std::string> companies = json::query_company_ids(scope.query);
    for (const auto& company : companies) {
        if (company != companies.front()) return std::unexpected(refuse(403));
    }
    std::string requested = named_company(scope.query);

    sqlite::Pool& pool = *state.pool;
    // Every decoded company equals `requested` (checked above), so one judgement covers them all;
    // the company list it may load stays in the scope for the handler's guards.
    auto admit_company = [&]() -> std::expected<void, Response> {
        auto open = may_open_company(scope.caller, requested,
                                     [&] { return cached_company_list(pool, scope.caller, scope.listed_companies); });
        if (!open) return std::unexpected(refuse(500));
        if (!*open) return std::unexpected(refuse(403));
        scope.company_id = std::move(requested);
        return {};
    };

    if (auto key = presented_api_key(request.headers)) {
        auto found = resolve_key_caller(pool, *key);
        if (!found) return std::unexpected(refuse(500));
        if (!*found) return std::unexpected(refuse(401));
        scope.caller = std::move(**found);
        // The key verdicts kept under it serve the key as they serve a session.
        scope.access_generation = caller_cache::generation(pool);
        if (auto admitted = admit_company(); !admitted) return std::unexpected(std::move(admitted.error()));
        if (is_write_method(request.method) && scope.caller.read_only) return std::unexpected(refuse(403));
        return scope;
    }

    auto session = readable_header(request.headers, "x-session-id");
    if (!session || session->empty()) return std::unexpected(refuse(401));

    auto found = look_up_session(pool, *session, state.single_user, requested);
    if (!found) return std::unexpected(refuse(500));
    if (found->state != SessionLookup::State::Valid) return std::unexpected(refuse(401));
    scope.caller = std::move(found->caller);
    scope.access_generation = found->generation;

    if (is_write_method(request.method) && !path.starts_with("/api/v1/auth/") && scope.caller.read_only) {
        return std::unexpected(refuse(403));
    }
    if (!judges_request_company(request.method, path)) return scope;
    if (auto admitted = admit_company(); !admitted) return std::unexpected(std::move(admitted.error()));
    return scope;
}

Response auth_middleware(const AppState& state, Request& request, const AdmittedHandler& next) {
    auto scope = auth_gate(state, request);
    if (!scope) return std::move(scope.error());
    return next(request, *scope);
}

}  // namespace api
