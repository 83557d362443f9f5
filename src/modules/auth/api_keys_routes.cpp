// API keys for machine clients: created once-shown, listed without secrets, revoked.
#include "core/crypto.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "modules/auth/failures.hpp"
#include "modules/auth/records.hpp"
#include "modules/auth/routes.hpp"
#include "shared/audit_chain.hpp"
#include "shared/records.hpp"
#include "sql/row_reader.hpp"

namespace routes::auth {

api::HandlerResult create_api_key(api::Context& ctx, api::Json<CreateApiKeyBody> body) {
    sqlite::Pool& pool = ctx.pool();
    auto admin = require_admin_permission(ctx, "admin.api_keys");
    if (!admin) return api::refused(admin);
    const std::string raw_key = core::uuid_v4() + "-" + core::uuid_v4();
    // Without a named owner the key is the administrator's own.
    const std::string owner = body->user_id ? *body->user_id : *admin;
    const std::string id = core::uuid_v4();
    // The key carries 244 random bits, so a fast digest is as strong as a slow hash here; it is
    // the form the authentication gate looks keys up by.
    auto inserted = pool.execute(
        "INSERT INTO api_keys (id, name, key_hash, key_prefix, user_id, company_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        id, body->name, api::credential_digest(raw_key), raw_key.substr(0, 8), owner, body->company_id);
    if (!inserted) return fail_db(inserted.error());
    routes::audit::append_entry(pool, body->company_id, "create", "api_key", id, body->name);
    return api::record_response(ApiKeyCreated{"created", id, raw_key, body->name, body->company_id,
                                              "Store this API key safely! It will not be shown again."});
}

api::HandlerResult list_api_keys(api::Context& ctx, api::Query<json::CompanyQuery> query) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.api_keys"); !admin) return api::refused(admin);
    auto rows = pool.query(
        "SELECT ak.id, ak.name, ak.company_id, ak.active, ak.created_at, u.username FROM api_keys ak JOIN users u ON "
        "ak.user_id = u.id WHERE (?1 = 0 OR ak.company_id = ?2) ORDER BY ak.created_at DESC",
        static_cast<std::int64_t>(query->company_id ? 1 : 0), query->company_id.value_or(""));
    if (!rows) return fail_db(rows.error());
    auto items = sql::read_rows<ApiKeyItem>(*rows);
    if (!items) return fail_db(items.error());
    return api::record_response(ApiKeyList{std::move(*items)});
}

api::HandlerResult revoke_api_key(api::Context& ctx, api::Query<json::IdQuery> query) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.api_keys"); !admin) return api::refused(admin);
    auto updated = pool.execute("UPDATE api_keys SET active = 0 WHERE id = ?1", query->id.value_or(""));
    if (!updated) return fail_db(updated.error());
    return api::status_response("revoked");
}

}  // namespace routes::auth
