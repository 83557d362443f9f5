#include "http/gate.hpp"

#include <set>
#include <vector>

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
    const std::string requested = companies.empty() ? std::string("default") : companies.front();

    sqlite::Pool& pool = *state.pool;

    if (auto key = presented_api_key(request.headers)) {
        auto found = resolve_key_caller(pool, *key);
        if (!found) return std::unexpected(refuse(500));
        if (!*found) return std::unexpected(refuse(401));
        scope.caller = std::move(**found);
        const Caller& caller = scope.caller;
        // Every key is pinned to a company; a key without one opens nothing.
        if (!caller.pinned_company || caller.pinned_company->empty() || requested != *caller.pinned_company) {
            return std::unexpected(refuse(403));
        }
        if (is_write_method(request.method) && caller.read_only) return std::unexpected(refuse(403));
        return scope;
    }

    auto session = readable_header(request.headers, "x-session-id");
    if (!session || session->empty()) return std::unexpected(refuse(401));

    auto found = look_up_session(pool, *session, state.single_user);
    if (!found) return std::unexpected(refuse(500));
    if (found->state != SessionLookup::State::Valid) return std::unexpected(refuse(401));
    scope.caller = std::move(found->caller);
    const Caller& caller = scope.caller;

    if (is_write_method(request.method) && !path.starts_with("/api/v1/auth/") && caller.read_only) {
        return std::unexpected(refuse(403));
    }
    if ((request.method == "GET" && (path == "/api/v1/companies" || path == "/api/v1/companies/dashboard")) ||
        path.starts_with("/api/v1/auth/")) {
        return scope;
    }
    if (caller.administrator) return scope;

    auto rows = pool.query("SELECT company_id FROM user_companies WHERE user_id = ?1", *caller.user_id);
    if (!rows) return std::unexpected(refuse(500));
    std::vector<std::string> allowed;
    for (const auto& r : *rows) {
        auto company = r.get_at<std::string>(0);
        if (!company) return std::unexpected(refuse(500));
        allowed.push_back(std::move(*company));
    }
    auto may_open = [&](const std::string& company) {
        if (allowed.empty()) return company == "default";
        return std::find(allowed.begin(), allowed.end(), company) != allowed.end();
    };
    // Every decoded company equals `requested` (checked above), so one test covers them all.
    if (!may_open(requested)) return std::unexpected(refuse(403));
    // The handler's company guard reads the same list again from the context, not the database.
    scope.listed_companies = std::move(allowed);
    return scope;
}

Response auth_middleware(const AppState& state, Request& request, const AdmittedHandler& next) {
    auto scope = auth_gate(state, request);
    if (!scope) return std::move(scope.error());
    return next(request, *scope);
}

}  // namespace api
