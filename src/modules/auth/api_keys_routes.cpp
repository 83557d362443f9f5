// API keys for machine clients: created once-shown, listed without secrets, revoked.
#include "core/crypto.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "modules/auth/routes.hpp"
#include "shared/audit_chain.hpp"

namespace routes::auth {

namespace {

std::unexpected<api::ApiError> fail(core::DomainError error) {
    return std::unexpected(api::ApiError(std::move(error)));
}

std::unexpected<api::ApiError> fail_db(const sqlite::Error& error) { return fail(storage_error_from_db(error)); }

}  // namespace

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
    json::Value out = json::Value::object();
    out["status"] = "created";
    out["id"] = id;
    out["api_key"] = raw_key;
    out["name"] = body->name;
    out["company_id"] = body->company_id;
    out["warning"] = "Store this API key safely! It will not be shown again.";
    return api::json_response(out);
}

api::HandlerResult list_api_keys(api::Context& ctx, api::Query<json::CompanyQuery> query) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.api_keys"); !admin) return api::refused(admin);
    auto rows = pool.query(
        "SELECT ak.id, ak.name, ak.company_id, ak.active, ak.created_at, u.username FROM api_keys ak JOIN users u ON "
        "ak.user_id = u.id WHERE (?1 = 0 OR ak.company_id = ?2) ORDER BY ak.created_at DESC",
        static_cast<std::int64_t>(query->company_id ? 1 : 0), query->company_id.value_or(""));
    if (!rows) return fail_db(rows.error());
    json::Value items = json::Value::array();
    for (const auto& row : *rows) {
        auto id = row.get_at<std::string>(0);
        auto name = row.get_at<std::string>(1);
        auto company_id = row.get_at<std::string>(2);
        auto active = row.get_at<bool>(3);
        auto created_at = row.get_at<std::string>(4);
        auto username = row.get_at<std::string>(5);
        if (!id) return fail_db(id.error());
        if (!name) return fail_db(name.error());
        if (!company_id) return fail_db(company_id.error());
        if (!active) return fail_db(active.error());
        if (!created_at) return fail_db(created_at.error());
        if (!username) return fail_db(username.error());
        json::Value item = json::Value::object();
        item["id"] = *id;
        item["name"] = *name;
        item["company_id"] = *company_id;
        item["active"] = *active;
        item["created_at"] = *created_at;
        item["username"] = *username;
        items.push_back(std::move(item));
    }
    json::Value out = json::Value::object();
    out["items"] = std::move(items);
    return api::json_response(out);
}

api::HandlerResult revoke_api_key(api::Context& ctx, api::Query<json::IdQuery> query) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.api_keys"); !admin) return api::refused(admin);
    auto updated = pool.execute("UPDATE api_keys SET active = 0 WHERE id = ?1", query->id.value_or(""));
    if (!updated) return fail_db(updated.error());
    json::Value out = json::Value::object();
    out["status"] = "revoked";
    return api::json_response(out);
}

}  // namespace routes::auth
