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

std::optional<Response> auth_gate(const AppState& state, Request& request) {
    request.headers.remove("x-corvanta-key-company");
    const std::string_view path = request.path;
    if (path.size() < 8 || !path.starts_with("/api/v1/")) return std::nullopt;
    if (is_public_path(path)) return std::nullopt;

    // The companies are decoded exactly as the handlers' query records decode `company_id`
    // ("company%5Fid", "+" and %XX included), so the company checked here is the one a handler
    // works on. Differing values are refused outright; equal repeats are checked once each.
    const std::vector<std::string> companies = json::query_company_ids(request.query);
    for (const auto& company : companies) {
        if (company != companies.front()) return refuse(403);
    }
    const std::string requested = companies.empty() ? std::string("default") : companies.front();

    sqlite::Pool& pool = *state.pool;

    if (auto key = presented_api_key(request.headers)) {
        auto row = pool.query_optional(
            "SELECT ak.id, ak.company_id, ak.user_id FROM api_keys ak JOIN users u ON ak.user_id = u.id "
            "WHERE ak.key_hash = ?1 AND ak.active = 1 AND u.active = 1",
            credential_digest(*key));
        if (!row) return refuse(500);
        if (!*row) return refuse(401);
        auto key_company = (*row)->get_at<std::string>(1);
        auto key_user = (*row)->get_at<std::string>(2);
        if (!key_company || !key_user) return refuse(500);
        // Every key is pinned to a company; a key without one opens nothing.
        if (key_company->empty() || requested != *key_company) return refuse(403);
        request.headers.set("x-corvanta-key-company", *key_company);
        if (is_write_method(request.method) && is_read_only_user(pool, *key_user)) return refuse(403);
        return std::nullopt;
    }

    auto session = readable_header(request.headers, "x-session-id");
    if (!session || session->empty()) return refuse(401);

    auto found = find_valid_session_user(pool, *session);
    if (!found) return refuse(500);
    if (!*found) return refuse(401);
    const std::string& user = **found;

    if (is_write_method(request.method) && !path.starts_with("/api/v1/auth/") && is_read_only_user(pool, user)) {
        return refuse(403);
    }
    if ((request.method == "GET" && (path == "/api/v1/companies" || path == "/api/v1/companies/dashboard")) ||
        path.starts_with("/api/v1/auth/")) {
        return std::nullopt;
    }
    if (is_admin_user(pool, user)) return std::nullopt;

    auto rows = pool.query("SELECT company_id FROM user_companies WHERE user_id = ?1", user);
    if (!rows) return refuse(500);
    std::vector<std::string> allowed;
    for (const auto& r : *rows) {
        if (auto company = r.get_at<std::string>(0)) allowed.push_back(std::move(*company));
    }
    auto may_open = [&](const std::string& company) {
        if (allowed.empty()) return company == "default";
        return std::find(allowed.begin(), allowed.end(), company) != allowed.end();
    };
    // Every decoded company equals `requested` (checked above), so one test covers them all.
    if (!may_open(requested)) return refuse(403);
    return std::nullopt;
}

Response auth_middleware(const AppState& state, Request& request, const Handler& next) {
    if (auto refusal = auth_gate(state, request)) return std::move(*refusal);
    return next(request);
}

}  // namespace api
