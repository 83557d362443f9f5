#include "http/gate.hpp"

#include <array>
#include <set>
#include <vector>

#include "http/guards.hpp"
#include "http/lib.hpp"
#include "json/query.hpp"

namespace api {

namespace {

constexpr std::array<std::string_view, 13> public_exact = {
    "/api/v1/auth/login",
    "/api/v1/auth/setup",
    "/api/v1/auth/mode",
    "/api/v1/auth/totp/login",
    "/api/v1/auth/auto-login",
    "/api/v1/auth/needs-setup",
    "/api/v1/auth/forgot-password",
    "/api/v1/auth/reset-password-token",
    "/api/v1/auth/invite-info",
    "/api/v1/auth/accept-invite",
    "/api/v1/settings/version",
    "/api/v1/oauth/providers",
    "/api/v1/integrations/psd2/callback",
};
constexpr std::array<std::string_view, 2> public_prefix = {"/api/v1/oauth/login", "/api/v1/oauth/callback"};

bool is_write_method(std::string_view method) { return method == "POST" || method == "PUT" || method == "DELETE"; }

Response refuse(std::uint16_t status) { return Response::empty(status); }

}  // namespace

bool is_public_path(std::string_view path) noexcept {
    for (auto p : public_exact) {
        if (path == p) return true;
    }
    for (auto p : public_prefix) {
        if (path.starts_with(p)) return true;
    }
    return false;
}

bool is_read_only_user(sqlite::Pool& pool, std::string_view user_id) {
    auto rows = pool.query(
        "SELECT DISTINCT g.name FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id AND g.id = "
        "ug.group_id "
        "WHERE ug.user_id = ?1",
        user_id);
    if (!rows) return false;
    std::set<std::string> names;
    for (const auto& row : *rows) {
        if (auto name = row.get_at<std::string>(0)) names.insert(std::move(*name));
    }
    return names.contains("Readonly") && !names.contains("Admin") && !names.contains("Boekhouder") &&
           !names.contains("Api");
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
    auto found = resolve_session_caller(*state.pool, *session, state.single_user);
    return found ? std::move(*found) : Caller{};
}

}  // namespace

std::expected<Caller, Response> auth_gate(const AppState& state, Request& request) {
    request.headers.remove("x-corvanta-key-company");
    const std::string_view path = request.path;
    if (path.size() < 8 || !path.starts_with("/api/v1/") || is_public_path(path)) {
        return lenient_caller(state, request);
    }

    // The companies are decoded exactly as the handlers' query records decode `company_id`
    // ("company%5Fid", "+" and %XX included), so the company checked here is the one a handler
    // works on. Differing values are refused outright; equal repeats are checked once each.
    const std::vector<std::string> companies = json::query_company_ids(request.query);
    for (const auto& company : companies) {
        if (company != companies.front()) return std::unexpected(refuse(403));
    }
    const std::string requested = companies.empty() ? std::string("default") : companies.front();

    sqlite::Pool& pool = *state.pool;

    if (auto key = presented_api_key(request.headers)) {
        auto found = resolve_key_caller(pool, *key);
        if (!found) return std::unexpected(refuse(500));
        if (!*found) return std::unexpected(refuse(401));
        Caller& caller = **found;
        // Every key is pinned to a company; a key without one opens nothing.
        if (!caller.pinned_company || caller.pinned_company->empty() || requested != *caller.pinned_company) {
            return std::unexpected(refuse(403));
        }
        request.headers.set("x-corvanta-key-company", *caller.pinned_company);
        if (is_write_method(request.method) && caller.read_only) return std::unexpected(refuse(403));
        return std::move(caller);
    }

    auto session = readable_header(request.headers, "x-session-id");
    if (!session || session->empty()) return std::unexpected(refuse(401));

    auto found = resolve_session_caller(pool, *session, state.single_user);
    if (!found) return std::unexpected(refuse(500));
    if (!found->has_session()) return std::unexpected(refuse(401));
    Caller& caller = *found;

    if (is_write_method(request.method) && !path.starts_with("/api/v1/auth/") && caller.read_only) {
        return std::unexpected(refuse(403));
    }
    if ((request.method == "GET" && (path == "/api/v1/companies" || path == "/api/v1/companies/dashboard")) ||
        path.starts_with("/api/v1/auth/")) {
        return std::move(caller);
    }
    if (caller.administrator) return std::move(caller);

    auto rows = pool.query("SELECT company_id FROM user_companies WHERE user_id = ?1", *caller.user_id);
    if (!rows) return std::unexpected(refuse(500));
    std::vector<std::string> allowed;
    for (const auto& r : *rows) {
        if (auto company = r.get_at<std::string>(0)) allowed.push_back(std::move(*company));
    }
    auto may_open = [&](const std::string& company) {
        if (allowed.empty()) return company == "default";
        return std::find(allowed.begin(), allowed.end(), company) != allowed.end();
    };
    // Every decoded company equals `requested` (checked above), so one test covers them all.
    if (!may_open(requested)) return std::unexpected(refuse(403));
    return std::move(caller);
}

Response auth_middleware(const AppState& state, Request& request, const AdmittedHandler& next) {
    auto caller = auth_gate(state, request);
    if (!caller) return std::move(caller.error());
    return next(request, *caller);
}

}  // namespace api
