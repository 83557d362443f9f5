#include "http/guards.hpp"

#include <algorithm>
#include <vector>

#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/text.hpp"
#include "http/lib.hpp"

namespace api {

namespace {
constexpr std::string_view admin_test_sql =
    "SELECT 1 FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id AND g.id = ug.group_id "
    "WHERE ug.user_id = ?1 AND g.name = 'Admin' LIMIT 1";
// The one definition of a valid session: the row under the digest (primary key), not expired,
// second factor verified, its user active; with the user's administrator and read-only flags so
// a request costs one query for its caller.
constexpr std::string_view valid_session_sql =
    "SELECT u.id, "
    "EXISTS (SELECT 1 FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id AND g.id = ug.group_id "
    "WHERE ug.user_id = u.id AND g.name = 'Admin'), "
    "EXISTS (SELECT 1 FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id AND g.id = ug.group_id "
    "WHERE ug.user_id = u.id AND g.name = 'Readonly') "
    "AND NOT EXISTS (SELECT 1 FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id "
    "AND g.id = ug.group_id WHERE ug.user_id = u.id AND g.name IN ('Admin', 'Boekhouder', 'Api')) "
    "FROM sessions s JOIN users u ON u.id = s.user_id "
    "WHERE s.id = ?1 AND s.expires_at > ?2 AND s.verified = 1 AND u.active = 1";
constexpr std::string_view valid_key_sql =
    "SELECT ak.id, ak.company_id, "
    "EXISTS (SELECT 1 FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id AND g.id = ug.group_id "
    "WHERE ug.user_id = u.id AND g.name = 'Readonly') "
    "AND NOT EXISTS (SELECT 1 FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id "
    "AND g.id = ug.group_id WHERE ug.user_id = u.id AND g.name IN ('Admin', 'Boekhouder', 'Api')) "
    "FROM api_keys ak JOIN users u ON ak.user_id = u.id "
    "WHERE ak.key_hash = ?1 AND ak.active = 1 AND u.active = 1";
}  // namespace

std::string current_time_text() { return core::DateTime::now().to_rfc3339(); }

std::string credential_digest(std::string_view secret) { return core::sha256_hex(secret); }

std::optional<std::string_view> presented_api_key(const Headers& headers) {
    auto value = readable_header(headers, "authorization");
    if (!value || value->size() <= 7 || value->substr(0, 7) != "Bearer ") return std::nullopt;
    return value->substr(7);
}

sqlite::Result<Caller> resolve_session_caller(sqlite::Pool& pool, std::string_view session_id, bool single_user) {
    auto row = pool.query_optional(valid_session_sql, credential_digest(session_id), current_time_text());
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return Caller{};
    auto id = (*row)->get_at<std::string>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto administrator = (*row)->get_at<std::int64_t>(1);
    if (!administrator) return std::unexpected(std::move(administrator.error()));
    auto read_only = (*row)->get_at<std::int64_t>(2);
    if (!read_only) return std::unexpected(std::move(read_only.error()));
    Caller caller;
    caller.kind = single_user ? Caller::Kind::SingleUser : Caller::Kind::Session;
    caller.user_id = std::move(*id);
    caller.administrator = *administrator != 0;
    caller.read_only = *read_only != 0;
    return caller;
}

sqlite::Result<std::optional<Caller>> resolve_key_caller(sqlite::Pool& pool, std::string_view key) {
    auto row = pool.query_optional(valid_key_sql, credential_digest(key));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<Caller>();
    auto id = (*row)->get_at<std::string>(0);
    if (!id) return std::unexpected(std::move(id.error()));
    auto company = (*row)->get_at<std::string>(1);
    if (!company) return std::unexpected(std::move(company.error()));
    auto read_only = (*row)->get_at<std::int64_t>(2);
    if (!read_only) return std::unexpected(std::move(read_only.error()));
    // A key acts for its company only: its user is neither looked at as an administrator nor
    // as a session user by the guards.
    Caller caller;
    caller.kind = Caller::Kind::ApiKey;
    caller.api_key_id = std::move(*id);
    caller.pinned_company = std::move(*company);
    caller.read_only = *read_only != 0;
    return std::optional<Caller>(std::move(caller));
}

sqlite::Result<std::optional<std::string>> find_valid_session_user(sqlite::Pool& pool, std::string_view session_id) {
    auto caller = resolve_session_caller(pool, session_id, false);
    if (!caller) return std::unexpected(std::move(caller.error()));
    return std::move(caller->user_id);
}

bool is_admin_user(sqlite::Pool& pool, std::string_view user_id) {
    auto row = pool.query_optional(admin_test_sql, user_id);
    return row && row->has_value();
}

}  // namespace api

namespace routes {

namespace {
api::ApiError company_denied() { return core::DomainError::access_denied("error.access_denied.company"); }
}  // namespace

std::expected<std::string, api::ApiError> require_company_access(sqlite::Pool& pool, const api::Headers& headers,
                                                                 std::optional<std::string_view> requested) {
    const std::string_view trimmed = requested ? core::trim(*requested) : std::string_view{};
    const std::string effective = trimmed.empty() ? std::string("default") : std::string(trimmed);

    if (api::presented_api_key(headers)) {
        // The gate pins the key's company for every request it admits by key; a key request
        // without that pin did not come through the gate and gets no company at all.
        auto pinned = api::readable_header(headers, "x-corvanta-key-company");
        if (!pinned || pinned->empty()) return std::unexpected(company_denied());
        if (trimmed.empty()) return std::string(*pinned);
        if (effective == *pinned) return effective;
        return std::unexpected(company_denied());
    }

    auto session = api::readable_header(headers, "x-session-id");
    if (!session || session->empty()) return effective;
    auto user = api::find_valid_session_user(pool, *session);
    if (!user) return std::unexpected(api::ApiError(storage_error_from_db(user.error())));
    if (!*user) return effective;
    if (api::is_admin_user(pool, **user)) return effective;

    auto rows = pool.query("SELECT company_id FROM user_companies WHERE user_id = ?1", **user);
    if (!rows) return std::unexpected(api::ApiError(storage_error_from_db(rows.error())));
    if (rows->empty()) {
        if (effective == "default") return effective;
        return std::unexpected(company_denied());
    }
    for (const auto& row : *rows) {
        auto company = row.get_at<std::string>(0);
        if (company && *company == effective) return effective;
    }
    return std::unexpected(company_denied());
}

std::expected<std::string, api::ApiError> require_company_access(const api::Context& ctx,
                                                                 std::optional<std::string_view> requested) {
    const std::string_view trimmed = requested ? core::trim(*requested) : std::string_view{};
    const std::string effective = trimmed.empty() ? std::string("default") : std::string(trimmed);
    const api::Caller& caller = ctx.caller();

    if (caller.kind == api::Caller::Kind::ApiKey) {
        if (!caller.pinned_company || caller.pinned_company->empty()) return std::unexpected(company_denied());
        if (trimmed.empty()) return *caller.pinned_company;
        if (effective == *caller.pinned_company) return effective;
        return std::unexpected(company_denied());
    }
    if (!caller.has_session() || caller.administrator) return effective;

    auto listed = ctx.listed_companies();
    if (!listed) return std::unexpected(api::ApiError(storage_error_from_db(listed.error())));
    if ((*listed)->empty()) {
        if (effective == "default") return effective;
        return std::unexpected(company_denied());
    }
    if (std::find((*listed)->begin(), (*listed)->end(), effective) != (*listed)->end()) return effective;
    return std::unexpected(company_denied());
}

std::optional<std::string> session_user_id(sqlite::Pool& pool, const api::Headers& headers) {
    return permissions::check::session_user(pool, headers);
}

std::optional<std::string> session_token(const api::Headers& headers) {
    auto authorization = api::readable_header(headers, "authorization");
    if (authorization && authorization->size() >= 7 && authorization->substr(0, 7) == "Bearer ") {
        return std::string(authorization->substr(7));
    }
    auto session = api::readable_header(headers, "x-session-id");
    if (!session) return std::nullopt;
    return std::string(*session);
}

bool is_loopback_address(std::string_view address) noexcept {
    if (address == "::1" || address == "[::1]") return true;
    constexpr std::string_view mapped = "::ffff:";
    if (address.size() > mapped.size() && core::ascii_lower(address.substr(0, mapped.size())) == mapped) {
        address.remove_prefix(mapped.size());
    }
    return address.starts_with("127.");
}

std::string client_ip(const api::Headers& headers, std::string_view peer_address) {
    // Forwarding headers are only as trustworthy as whoever set them: believed from a proxy on
    // this machine, never from a remote peer, which could name any address it likes.
    if (peer_address.empty() || is_loopback_address(peer_address)) {
        if (auto forwarded = api::readable_header(headers, "x-forwarded-for")) {
            const std::string_view first = core::trim(forwarded->substr(0, forwarded->find(',')));
            if (!first.empty()) return std::string(first);
        }
        if (auto real = api::readable_header(headers, "x-real-ip")) {
            const std::string_view trimmed = core::trim(*real);
            if (!trimmed.empty()) return std::string(trimmed);
        }
    }
    if (!peer_address.empty()) return std::string(peer_address);
    return "unknown";
}

}  // namespace routes

namespace permissions::check {

std::optional<std::string> session_user(sqlite::Pool& pool, const api::Headers& headers) {
    // A request admitted by API key is the key's user's; a session id riding along is not looked at.
    if (api::presented_api_key(headers)) return std::nullopt;
    auto session = api::readable_header(headers, "x-session-id");
    if (!session || session->empty()) return std::nullopt;
    auto user = api::find_valid_session_user(pool, *session);
    if (!user) return std::nullopt;
    return std::move(*user);
}

std::optional<std::string> session_user(const api::Context& ctx) {
    if (!ctx.caller().has_session()) return std::nullopt;
    return ctx.caller().user_id;
}

bool has_permission(const api::Context& ctx, std::string_view company_id, std::string_view key) {
    if (!ctx.caller().has_session()) return false;
    auto keys = ctx.permission_keys(company_id);
    return keys && (*keys)->contains(std::string(key));
}

std::expected<void, api::ApiError> require_permission(const api::Context& ctx, std::string_view company_id,
                                                      std::string_view key) {
    if (ctx.state().single_user) return {};
    if (!ctx.caller().has_session()) {
        return std::unexpected(api::ApiError(core::DomainError::validation("error.unauthorized")));
    }
    if (!has_permission(ctx, company_id, key)) {
        return std::unexpected(api::ApiError(core::DomainError::validation("error.permission_denied")));
    }
    return {};
}

std::expected<void, api::ApiError> require_company_member(const api::Context& ctx, std::string_view company_id) {
    if (ctx.state().single_user) return {};
    const api::Caller& caller = ctx.caller();
    if (!caller.has_session())
        return std::unexpected(api::ApiError(core::DomainError::validation("error.unauthorized")));
    if (caller.administrator) return {};
    auto listed = ctx.listed_companies();
    if (!listed) return std::unexpected(api::ApiError(core::DomainError::validation("error.permission_denied")));
    if ((*listed)->empty()) return {};
    if (std::find((*listed)->begin(), (*listed)->end(), company_id) != (*listed)->end()) return {};
    return std::unexpected(api::ApiError(core::DomainError::validation("error.permission_denied")));
}

std::set<std::string> user_permission_keys(sqlite::Pool& pool, std::string_view company_id, std::string_view user_id) {
    std::set<std::string> keys;
    auto rows = pool.query(
        "SELECT DISTINCT gp.permission_key FROM user_groups ug JOIN group_permissions gp "
        "ON gp.company_id = ug.company_id AND gp.group_id = ug.group_id "
        "WHERE ug.company_id = ?1 AND ug.user_id = ?2",
        company_id, user_id);
    if (!rows) return keys;
    for (const auto& row : *rows) {
        if (auto key = row.get_at<std::string>(0)) keys.insert(std::move(*key));
    }
    return keys;
}

bool has_permission(sqlite::Pool& pool, std::string_view company_id, std::string_view user_id, std::string_view key) {
    return user_permission_keys(pool, company_id, user_id).contains(std::string(key));
}

std::expected<void, api::ApiError> require_permission(const api::AppState& state, const api::Headers& headers,
                                                      std::string_view company_id, std::string_view key) {
    if (state.single_user) return {};
    auto user = session_user(*state.pool, headers);
    if (!user) return std::unexpected(api::ApiError(core::DomainError::validation("error.unauthorized")));
    if (!has_permission(*state.pool, company_id, *user, key)) {
        return std::unexpected(api::ApiError(core::DomainError::validation("error.permission_denied")));
    }
    return {};
}

std::expected<void, api::ApiError> require_company_member(const api::AppState& state, const api::Headers& headers,
                                                          std::string_view company_id) {
    if (state.single_user) return {};
    auto user = session_user(*state.pool, headers);
    if (!user) return std::unexpected(api::ApiError(core::DomainError::validation("error.unauthorized")));
    if (api::is_admin_user(*state.pool, *user)) return {};
    auto rows = state.pool->query("SELECT company_id FROM user_companies WHERE user_id = ?1", *user);
    if (!rows) return std::unexpected(api::ApiError(core::DomainError::validation("error.permission_denied")));
    if (rows->empty()) return {};
    for (const auto& row : *rows) {
        auto company = row.get_at<std::string>(0);
        if (company && *company == company_id) return {};
    }
    return std::unexpected(api::ApiError(core::DomainError::validation("error.permission_denied")));
}

}  // namespace permissions::check

namespace routes::auth {

std::expected<std::string, api::ApiError> require_admin_permission(const api::Context& ctx, std::string_view key) {
    const api::Caller& caller = ctx.caller();
    if (!caller.has_session() || !caller.user_id) {
        // Which refusal depends only on whether a token was sent at all; it is not looked at again.
        if (!routes::session_token(ctx.headers())) {
            return std::unexpected(api::ApiError(core::DomainError::auth_failed("error.auth.no_session")));
        }
        return std::unexpected(api::ApiError(core::DomainError::auth_failed("error.auth.invalid_session")));
    }
    auto keys = ctx.permission_keys("default");
    if (!keys) return std::unexpected(api::ApiError(storage_error_from_db(keys.error())));
    if (!(*keys)->contains(std::string(key))) {
        return std::unexpected(api::ApiError(core::DomainError::access_denied("error.access_denied.admin_only")));
    }
    return *caller.user_id;
}

std::expected<std::string, api::ApiError> require_admin(const api::Context& ctx) {
    return require_admin_permission(ctx, "admin.users");
}

std::expected<std::string, api::ApiError> require_admin_permission(sqlite::Pool& pool, const api::Headers& headers,
                                                                   std::string_view key) {
    auto token = routes::session_token(headers);
    if (!token) return std::unexpected(api::ApiError(core::DomainError::auth_failed("error.auth.no_session")));
    auto user = api::find_valid_session_user(pool, *token);
    if (!user) return std::unexpected(api::ApiError(storage_error_from_db(user.error())));
    if (!*user) return std::unexpected(api::ApiError(core::DomainError::auth_failed("error.auth.invalid_session")));
    if (!permissions::check::has_permission(pool, "default", **user, key)) {
        return std::unexpected(api::ApiError(core::DomainError::access_denied("error.access_denied.admin_only")));
    }
    return std::move(**user);
}

std::expected<std::string, api::ApiError> require_admin(sqlite::Pool& pool, const api::Headers& headers) {
    return require_admin_permission(pool, headers, "admin.users");
}

}  // namespace routes::auth
