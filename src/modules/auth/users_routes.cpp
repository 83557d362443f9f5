// User administration, administrator-set passwords and the caller's own password and language.
#include "core/crypto.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "modules/auth/routes.hpp"
#include "shared/audit_chain.hpp"

namespace routes::auth {

namespace {

api::HandlerResult answer(json::Value body) { return api::json_response(body); }

std::unexpected<api::ApiError> fail(core::DomainError error) {
    return std::unexpected(api::ApiError(std::move(error)));
}

std::unexpected<api::ApiError> fail_db(const sqlite::Error& error) { return fail(storage_error_from_db(error)); }

json::Value status_object(std::string_view status) {
    json::Value out = json::Value::object();
    out["status"] = std::string(status);
    return out;
}

// Runs `change` inside one immediate transaction on one connection, committing on success;
// the write lock taken at the start keeps a concurrent change from slipping between the
// last-administrator test and the change.
template <class F>
api::HandlerResult in_transaction(sqlite::Pool& pool, F&& change) {
    auto connection = pool.acquire();
    if (!connection) return fail_db(connection.error());
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return fail_db(transaction.error());
    auto result = change(transaction->connection());
    if (!result) return result;  // the transaction rolls back when it goes out of scope
    auto committed = transaction->commit();
    if (!committed) return fail_db(committed.error());
    return result;
}

}  // namespace

api::HandlerResult list_users(api::Context& ctx, api::Query<json::CompanyQuery>) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.users"); !admin) return api::refused(admin);
    auto users = pool.query(
        "SELECT id, username, display_name, active, created_at, email, totp_enabled FROM users ORDER BY username");
    if (!users) return fail_db(users.error());
    json::Value items = json::Value::array();
    for (const auto& user : *users) {
        auto id = user.get<std::string>("id");
        auto username = user.get<std::string>("username");
        auto display_name = user.get<std::string>("display_name");
        auto active = user.get<bool>("active");
        auto created_at = user.get<std::string>("created_at");
        auto email = user.get<std::optional<std::string>>("email");
        if (!id) return fail_db(id.error());
        if (!username) return fail_db(username.error());
        if (!display_name) return fail_db(display_name.error());
        if (!active) return fail_db(active.error());
        if (!created_at) return fail_db(created_at.error());
        if (!email) return fail_db(email.error());
        auto totp = user.get<bool>("totp_enabled");
        auto companies = user_company_ids(pool, *id);
        if (!companies) return fail(std::move(companies.error()));
        auto group_rows = pool.query(
            "SELECT DISTINCT ug.group_id, g.name, g.company_id FROM user_groups ug JOIN groups g ON g.company_id = "
            "ug.company_id AND g.id = ug.group_id WHERE ug.user_id = ?1 ORDER BY g.name",
            *id);
        if (!group_rows) return fail_db(group_rows.error());
        json::Value groups = json::Value::array();
        for (const auto& g : *group_rows) {
            auto group_id = g.get_at<std::string>(0);
            auto name = g.get_at<std::string>(1);
            auto company_id = g.get_at<std::string>(2);
            if (!group_id) return fail_db(group_id.error());
            if (!name) return fail_db(name.error());
            if (!company_id) return fail_db(company_id.error());
            json::Value group = json::Value::object();
            group["id"] = *group_id;
            group["name"] = *name;
            group["company_id"] = *company_id;
            groups.push_back(std::move(group));
        }
        json::Value item = json::Value::object();
        item["id"] = *id;
        item["username"] = *username;
        item["display_name"] = *display_name;
        item["active"] = *active;
        item["created_at"] = *created_at;
        item["email"] = *email ? json::Value(**email) : json::Value(nullptr);
        item["totp_enabled"] = totp && *totp;
        item["companies"] = text_array(*companies);
        item["groups"] = std::move(groups);
        items.push_back(std::move(item));
    }
    json::Value out = json::Value::object();
    out["items"] = std::move(items);
    return answer(std::move(out));
}

api::HandlerResult create_user(api::Context& ctx, api::Json<CreateUserBody> body) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.users"); !admin) return api::refused(admin);
    if (body->groups.empty()) return fail(core::DomainError::validation("error.user.groups_required"));
    const std::string id = core::uuid_v4();
    auto hash = hash_password(body->password);
    if (!hash) return fail(std::move(hash.error()));
    auto inserted =
        users_have_role_column(pool)
            ? pool.execute(
                  "INSERT INTO users (id, username, password_hash, display_name, role) VALUES (?1, ?2, ?3, "
                  "?4, 'Boekhouder')",
                  id, body->username, *hash, body->display_name)
            : pool.execute("INSERT INTO users (id, username, password_hash, display_name) VALUES (?1, ?2, ?3, ?4)", id,
                           body->username, *hash, body->display_name);
    if (!inserted) return fail_db(inserted.error());
    const std::vector<std::string> companies =
        body->companies ? *body->companies : std::vector<std::string>{std::string("default")};
    for (const auto& company : companies) {
        auto linked =
            pool.execute("INSERT OR IGNORE INTO user_companies (user_id, company_id) VALUES (?1, ?2)", id, company);
        (void)linked;
    }
    for (const auto& company : companies) {
        for (const auto& group : body->groups) {
            auto member =
                pool.execute("INSERT OR IGNORE INTO user_groups (company_id, user_id, group_id) VALUES (?1, ?2, ?3)",
                             company, id, group);
            (void)member;
        }
    }
    routes::audit::append_entry(pool, "system", "create", "user", id, body->username);
    json::Value out = status_object("created");
    out["id"] = id;
    return answer(std::move(out));
}

api::HandlerResult update_user(api::Context& ctx, api::Json<UpdateUserBody> body) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.users"); !admin) return api::refused(admin);
    const UpdateUserBody& b = *body;
    return in_transaction(pool, [&](sqlite::Connection& connection) -> api::HandlerResult {
        if (b.active && !*b.active) {
            auto last = is_last_admin(connection, b.id);
            if (!last) return fail(std::move(last.error()));
            if (*last) return fail(core::DomainError::validation("error.auth.last_admin"));
        }
        // A failed statement fails the whole change: no half-applied update reported as done.
        if (b.display_name) {
            auto done = connection.execute("UPDATE users SET display_name = ?2 WHERE id = ?1", b.id, *b.display_name);
            if (!done) return fail_db(done.error());
        }
        if (b.active) {
            auto done = connection.execute("UPDATE users SET active = ?2 WHERE id = ?1", b.id,
                                           static_cast<std::int64_t>(*b.active ? 1 : 0));
            if (!done) return fail_db(done.error());
        }
        if (b.email) {
            auto done = connection.execute("UPDATE users SET email = ?2 WHERE id = ?1", b.id, *b.email);
            if (!done) return fail_db(done.error());
        }
        return answer(status_object("updated"));
    });
}

api::HandlerResult delete_user(api::Context& ctx, api::Query<json::IdQuery> query) {
    sqlite::Pool& pool = ctx.pool();
    const std::string id = query->id.value_or("");
    if (auto admin = require_admin_permission(ctx, "admin.users"); !admin) return api::refused(admin);
    return in_transaction(pool, [&](sqlite::Connection& connection) -> api::HandlerResult {
        auto last = is_last_admin(connection, id);
        if (!last) return fail(std::move(last.error()));
        if (*last) return fail(core::DomainError::validation("error.auth.last_admin_delete"));
        auto deleted = connection.execute("DELETE FROM users WHERE id = ?1", id);
        if (!deleted) return fail_db(deleted.error());
        return answer(status_object("deleted"));
    });
}

api::HandlerResult set_user_groups(api::Context& ctx, api::Json<SetUserGroupsBody> body) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.users"); !admin) return api::refused(admin);
    const SetUserGroupsBody& b = *body;
    return in_transaction(pool, [&](sqlite::Connection& connection) -> api::HandlerResult {
        auto last = is_last_admin(connection, b.user_id);
        if (!last) return fail(std::move(last.error()));
        if (*last) {
            auto admin_groups = connection.query("SELECT id FROM groups WHERE name = 'Admin' AND is_system = 1");
            if (!admin_groups) return fail_db(admin_groups.error());
            bool keeps_admin = false;
            for (const auto& row : *admin_groups) {
                auto admin_id = row.get_at<std::string>(0);
                if (!admin_id) return fail_db(admin_id.error());
                for (const auto& group : b.groups) keeps_admin = keeps_admin || group == *admin_id;
            }
            if (!keeps_admin) return fail(core::DomainError::validation("error.auth.last_admin_demote"));
        }
        auto cleared = connection.execute("DELETE FROM user_groups WHERE company_id = ?1 AND user_id = ?2",
                                          b.company_id, b.user_id);
        if (!cleared) return fail_db(cleared.error());
        for (const auto& group : b.groups) {
            auto added = connection.execute(
                "INSERT OR IGNORE INTO user_groups (company_id, user_id, group_id) VALUES (?1, ?2, ?3)", b.company_id,
                b.user_id, group);
            if (!added) return fail_db(added.error());
        }
        json::Value out = status_object("updated");
        out["groups"] = b.groups.size();
        return answer(std::move(out));
    });
}

api::HandlerResult set_user_companies(api::Context& ctx, api::Json<SetCompaniesBody> body) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.users"); !admin) return api::refused(admin);
    const SetCompaniesBody& b = *body;
    // All or nothing: an unknown company or user fails the request and leaves the links as they
    // were, instead of silently dropping entries after the old links are gone.
    return in_transaction(pool, [&](sqlite::Connection& connection) -> api::HandlerResult {
        auto cleared = connection.execute("DELETE FROM user_companies WHERE user_id = ?1", b.user_id);
        if (!cleared) return fail_db(cleared.error());
        for (const auto& company : b.companies) {
            auto added = connection.execute(
                "INSERT OR IGNORE INTO user_companies (user_id, company_id) VALUES (?1, ?2)", b.user_id, company);
            if (!added) return fail_db(added.error());
        }
        json::Value out = status_object("updated");
        out["companies"] = b.companies.size();
        return answer(std::move(out));
    });
}

api::HandlerResult set_user_password(api::Context& ctx, api::Json<ChangePasswordBody> body) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.users"); !admin) return api::refused(admin);
    auto hash = hash_password(body->new_password);
    if (!hash) return fail(std::move(hash.error()));
    auto updated = pool.execute("UPDATE users SET password_hash = ?2 WHERE id = ?1", body->user_id, *hash);
    if (!updated) return fail_db(updated.error());
    return answer(status_object("password_changed"));
}

api::HandlerResult admin_reset_password(api::Context& ctx, api::Json<AdminResetPasswordBody> body) {
    sqlite::Pool& pool = ctx.pool();
    auto admin = require_admin_permission(ctx, "admin.users");
    if (!admin) return api::refused(admin);
    std::string temporary;
    for (char c : core::uuid_v4()) {
        if (c != '-') temporary.push_back(c);
    }
    temporary.resize(12);
    auto hash = hash_password(temporary);
    if (!hash) return fail(std::move(hash.error()));
    auto updated = pool.execute("UPDATE users SET password_hash = ?2 WHERE id = ?1", body->user_id, *hash);
    if (!updated) return fail_db(updated.error());
    routes::audit::append_entry(pool, "system", "admin_reset_password", "user", body->user_id, "by admin " + *admin);
    json::Value out = status_object("password_reset");
    out["temporary_password"] = temporary;
    out["message"] = "Give this temporary password to the user. They should change it immediately.";
    return answer(std::move(out));
}

api::HandlerResult change_own_password(api::Context& ctx, api::Json<ChangeOwnPasswordBody> body) {
    sqlite::Pool& pool = ctx.pool();
    auto session = require_session(ctx);
    if (!session) return api::refused(session);
    const std::string& user_id = *session;
    if (!long_enough(body->new_password, 6))
        return fail(core::DomainError::validation("error.auth.password_min_length"));
    auto stored = stored_password_hash(pool, user_id);
    if (!stored) return fail(std::move(stored.error()));
    auto verified = verify_password(body->current_password, *stored);
    if (!verified) return fail(std::move(verified.error()));
    if (!*verified) {
        routes::audit::append_entry(pool, "system", "change_own_password_failed", "user", user_id,
                                    "wrong current password");
        return fail(core::DomainError::auth_failed("error.auth.wrong_password"));
    }
    auto hash = hash_password(body->new_password);
    if (!hash) return fail(std::move(hash.error()));
    auto updated = pool.execute("UPDATE users SET password_hash = ?2 WHERE id = ?1", user_id, *hash);
    if (!updated) return fail_db(updated.error());
    routes::audit::append_entry(pool, "system", "change_own_password", "user", user_id, std::nullopt);
    return answer(status_object("password_changed"));
}

api::HandlerResult change_own_locale(api::Context& ctx, api::Json<ChangeLocaleBody> body) {
    sqlite::Pool& pool = ctx.pool();
    // Only a valid session of an active user may change the account, like every other own route.
    auto session = require_session(ctx);
    if (!session) return api::refused(session);
    const std::string& user_id = *session;
    const std::string locale(core::trim(body->locale));
    if (locale.empty() || locale.size() > 32) return fail(core::DomainError::validation("error.auth.invalid_locale"));
    auto updated = pool.execute("UPDATE users SET locale = ?1 WHERE id = ?2", locale, user_id);
    if (!updated) return fail_db(updated.error());
    routes::audit::append_entry(pool, "system", "change_own_locale", "user", user_id, locale);
    json::Value out = status_object("ok");
    out["locale"] = locale;
    return answer(std::move(out));
}

}  // namespace routes::auth
