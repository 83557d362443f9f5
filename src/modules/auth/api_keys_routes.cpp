// API keys for machine clients: created once-shown, listed without secrets, revoked.
#include <optional>
#include <vector>

#include "core/crypto.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "modules/auth/failures.hpp"
#include "modules/auth/records.hpp"
#include "modules/auth/routes.hpp"
#include "modules/groups/public/group_checks.hpp"
#include "shared/audit_chain.hpp"
#include "shared/records.hpp"
#include "sql/conditions.hpp"
#include "sql/row_reader.hpp"

namespace routes::auth {

namespace {

// An installation administrator manages the keys of every company and names any owner; another
// holder of "admin.api_keys" works only in the companies it may open: it creates keys of its own
// there, and sees and revokes every key of those companies (a colleague's leaked key included).
bool manages_every_key(const api::Context& ctx) {
    return ctx.state().single_user || ctx.caller().installation_administrator;
}

// Returns whether the caller may open the company, judged exactly as given by the one company rule.
std::expected<bool, api::ApiError> caller_may_open(const api::Context& ctx, std::string_view company) {
    auto open = api::may_open_company(ctx.caller(), company, [&ctx] { return ctx.listed_companies(); });
    if (!open) return fail_db(open.error());
    return *open;
}

// Refuses an owner other than the caller unless the caller manages every key; an owner named by
// an administrator must be able to open the key's company by the company rule, as the gate asks
// of every request of the key: a group there without the company on the owner's list is no place
// (a machine user gets the company on its list like any user). An owner that is no user is left
// to the insert, whose reference check answers.
std::expected<void, api::ApiError> check_owner(const api::Context& ctx, std::string_view owner,
                                               std::string_view caller_id, std::string_view company) {
    if (owner == caller_id) return {};
    if (!manages_every_key(ctx)) return fail(core::DomainError::access_denied("error.access_denied.admin_only"));
    sqlite::Pool& pool = ctx.pool();
    auto exists = pool.query_optional("SELECT 1 FROM users WHERE id = ?1", owner);
    if (!exists) return fail_db(exists.error());
    if (!*exists) return {};
    api::Caller owner_caller;
    owner_caller.kind = api::Caller::Kind::Session;
    owner_caller.user_id = std::string(owner);
    owner_caller.installation_administrator = api::is_installation_administrator(pool, owner);
    std::optional<std::vector<std::string>> listed;
    auto open = api::may_open_company(owner_caller, company,
                                      [&] { return api::cached_company_list(pool, owner_caller, listed); });
    if (!open) return fail_db(open.error());
    if (!*open) return fail(core::DomainError::access_denied("error.access_denied.company"));
    return {};
}

}  // namespace

api::HandlerResult create_api_key(api::Context& ctx, api::Json<CreateApiKeyBody> body) {
    sqlite::Pool& pool = ctx.pool();
    auto admin = require_admin_permission(ctx, "admin.api_keys");
    if (!admin) return api::refused(admin);
    // A key acts in its company with no further company check: the caller must reach that
    // company itself, or "admin.api_keys" of one company would open all of them.
    auto open = caller_may_open(ctx, body->company_id);
    if (!open) return std::unexpected(std::move(open.error()));
    if (!*open) return fail(core::DomainError::access_denied("error.access_denied.company"));
    // Without a named owner the key is the caller's own.
    const std::string owner = body->user_id ? *body->user_id : *admin;
    if (auto allowed = check_owner(ctx, owner, *admin, body->company_id); !allowed) return api::refused(allowed);
    const std::string raw_key = core::uuid_v4() + "-" + core::uuid_v4();
    const std::string id = core::uuid_v4();
    // The key carries 244 random bits, so a fast digest is as strong as a slow hash here; it is
    // the form the authentication gate looks keys up by.
    auto inserted = pool.execute(
        "INSERT INTO api_keys (id, name, key_hash, key_prefix, user_id, company_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        id, body->name, api::credential_digest(raw_key), raw_key.substr(0, 8), owner, body->company_id);
    if (!inserted) return fail_db(inserted.error());
    audit_chain::append_entry(pool, body->company_id, "create", "api_key", id, body->name);
    return api::record_response(ApiKeyCreated{"created", id, raw_key, body->name, body->company_id,
                                              "Store this API key safely! It will not be shown again."});
}

api::HandlerResult list_api_keys(api::Context& ctx, api::Query<ApiKeyListQuery> query) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.api_keys"); !admin) return api::refused(admin);
    storage_sqlite::Conditions conditions;
    conditions.add_if(query->company_id, "ak.company_id = ?");
    auto rows = storage_sqlite::query_rows(
        pool, storage_sqlite::bind_statement("SELECT ak.id, ak.name, ak.company_id, ak.active, ak.created_at, "
                                             "u.username FROM api_keys ak JOIN users u ON ak.user_id = u.id",
                                             conditions, " ORDER BY ak.created_at DESC"));
    if (!rows) return fail_db(rows.error());
    auto items = sql::read_rows<ApiKeyItem>(*rows);
    if (!items) return fail_db(items.error());
    if (manages_every_key(ctx)) return api::record_response(ApiKeyList{std::move(*items)});
    // The keys of a company the caller may not open are not its business, not even their names.
    ApiKeyList visible;
    for (auto& item : *items) {
        auto open = caller_may_open(ctx, item.company_id);
        if (!open) return std::unexpected(std::move(open.error()));
        if (*open) visible.items.push_back(std::move(item));
    }
    return api::record_response(visible);
}

api::HandlerResult revoke_api_key(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.api_keys"); !admin) return api::refused(admin);
    const std::string id = query->id;
    if (!manages_every_key(ctx)) {
        auto row = pool.query_optional("SELECT company_id FROM api_keys WHERE id = ?1", id);
        if (!row) return fail_db(row.error());
        if (*row) {
            auto company = (*row)->get_at<std::string>(0);
            if (!company) return fail_db(company.error());
            auto open = caller_may_open(ctx, *company);
            if (!open) return std::unexpected(std::move(open.error()));
            // Refused rather than answered "revoked": a key reported revoked while it still
            // works is worse than a refusal.
            if (!*open) return fail(core::DomainError::access_denied("error.access_denied.company"));
        }
    }
    auto updated = pool.execute("UPDATE api_keys SET active = 0 WHERE id = ?1", id);
    if (!updated) return fail_db(updated.error());
    if (*updated == 0) return fail(core::DomainError::not_found("ApiKey", id));
    return api::status_response("revoked");
}

}  // namespace routes::auth
