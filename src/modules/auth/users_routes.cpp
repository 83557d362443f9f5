// User administration, administrator-set passwords and the caller's own password and language.
#include <map>

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "modules/auth/failures.hpp"
#include "modules/auth/records.hpp"
#include "modules/auth/routes.hpp"
#include "modules/groups/public/grants.hpp"
#include "modules/groups/public/group_checks.hpp"
#include "shared/audit_chain.hpp"
#include "shared/records.hpp"
#include "sql/row_reader.hpp"

namespace routes::auth {

namespace {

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

// Refuses a change of a user the installation does not hold (a blank id included): 404 naming
// it, where the change would otherwise touch nothing and still answer success.
std::expected<void, api::ApiError> require_user(sqlite::Connection& connection, std::string_view user_id) {
    auto found = connection.query_optional("SELECT 1 FROM users WHERE id = ?1", user_id);
    if (!found) return fail_db(found.error());
    if (!found->has_value()) return fail(core::DomainError::not_found("User", std::string(user_id)));
    return {};
}

// Stores the new password hash and ends the user's sessions in one transaction: all but the
// caller's own when the caller is that user, all of them otherwise. A password that changed
// while the old sessions stayed would leave whoever knew the old one signed in.
api::HandlerResult store_password(const api::Context& ctx, sqlite::Pool& pool, std::string_view user_id,
                                  std::string_view hash, std::string_view status) {
    const api::Caller& caller = ctx.caller();
    std::optional<std::string> keep;
    if (caller.has_session() && caller.user_id && *caller.user_id == user_id)
        keep = routes::session_token(ctx.headers());
    return in_transaction(pool, [&](sqlite::Connection& connection) -> api::HandlerResult {
        auto updated = connection.execute("UPDATE users SET password_hash = ?2 WHERE id = ?1", user_id, hash);
        if (!updated) return fail_db(updated.error());
        if (*updated == 0) return fail(core::DomainError::not_found("User", std::string(user_id)));
        auto ended = end_sessions(connection, user_id, keep ? std::optional<std::string_view>(*keep) : std::nullopt);
        if (!ended) return fail(std::move(ended.error()));
        return api::status_response(status);
    });
}

}  // namespace

// Refuses a blank or unclean user name and control characters in a display name.
std::expected<void, api::ApiError> check_user_names(std::optional<std::string_view> username,
                                                    std::optional<std::string_view> display_name) {
    if (username) {
        if (core::trim(*username).empty()) return fail(core::DomainError::validation("error.auth.username_required"));
        if (!api::is_clean_name(*username)) return fail(core::DomainError::validation("error.auth.invalid_username"));
    }
    if (display_name && api::has_control_characters(*display_name)) {
        return fail(core::DomainError::validation("error.auth.invalid_display_name"));
    }
    return {};
}

// Refuses to put a user into an Admin system group unless the caller administers the whole
// installation: its members do, and a holder of "admin.users" need not.
std::expected<void, api::ApiError> may_join_group(const api::Context& ctx, sqlite::Connection& connection,
                                                  std::string_view company_id, std::string_view group_id) {
    if (ctx.state().single_user || ctx.caller().installation_administrator) return {};
    auto admin_group = permissions::groups_store::is_admin_system_group(connection, company_id, group_id);
    if (!admin_group) return fail(admin_group.error());
    if (*admin_group) return fail(core::DomainError::access_denied("error.access_denied.admin_only"));
    return {};
}

api::HandlerResult list_users(api::Context& ctx) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.users"); !admin) return api::refused(admin);
    auto users = pool.query(
        "SELECT id, username, display_name, active, created_at, email, totp_enabled FROM users ORDER BY username");
    if (!users) return fail_db(users.error());
    auto items = sql::read_rows<UserItem>(*users);
    if (!items) return fail_db(items.error());
    UserList out{std::move(*items)};
    for (auto& item : out.items) {
        auto companies = user_company_ids(pool, item.id);
        if (!companies) return fail(std::move(companies.error()));
        item.companies = std::move(*companies);
        auto memberships = permissions::groups_store::user_memberships(pool, item.id);
        if (!memberships) return fail(std::move(memberships.error()));
        item.groups.clear();
        for (auto& membership : *memberships) {
            item.groups.push_back(
                {std::move(membership.group_id), std::move(membership.name), std::move(membership.company_id)});
        }
    }
    return api::record_response(out);
}

api::HandlerResult create_user(api::Context& ctx, api::Json<CreateUserBody> body) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.users"); !admin) return api::refused(admin);
    if (auto valid = check_user_names(body->username, body->display_name); !valid) return api::refused(valid);
    if (body->groups.empty()) return fail(core::DomainError::validation("error.user.groups_required"));
    if (!long_enough(body->password, 6)) return fail(core::DomainError::validation("error.auth.password_min_length"));
    const std::string id = core::uuid_v4();
    auto hash = hash_password(body->password);
    if (!hash) return fail(std::move(hash.error()));
    const bool role_column = users_have_role_column(pool);
    const std::vector<std::string> companies =
        body->companies ? *body->companies : std::vector<std::string>{std::string("default")};
    // The caller's keys are read before the write lock: what it may grant in each company.
    std::map<std::string, permissions::grants::Grantor, std::less<>> grantors;
    for (const auto& company : companies) {
        if (grantors.contains(company)) continue;
        auto grantor = permissions::grants::Grantor::of(ctx, company);
        if (!grantor) return std::unexpected(std::move(grantor.error()));
        grantors.emplace(company, std::move(*grantor));
    }
    auto created = in_transaction(pool, [&](sqlite::Connection& connection) -> api::HandlerResult {
        auto inserted =
            role_column ? connection.execute(
                              "INSERT INTO users (id, username, password_hash, display_name, role) VALUES (?1, ?2, "
                              "?3, ?4, 'Boekhouder')",
                              id, body->username, *hash, body->display_name)
                        : connection.execute(
                              "INSERT INTO users (id, username, password_hash, display_name) VALUES (?1, ?2, ?3, ?4)",
                              id, body->username, *hash, body->display_name);
        if (!inserted) return fail_db(inserted.error());
        for (const auto& company : companies) {
            auto linked = connection.execute(
                "INSERT OR IGNORE INTO user_companies (user_id, company_id) VALUES (?1, ?2)", id, company);
            if (!linked) return fail_db(linked.error());
        }
        // Group ids are ids of one company each: a pair of a company and another company's group
        // would be a row that matches nothing, so only the group's own company gets it.
        for (const auto& group : body->groups) {
            bool placed = false;
            for (const auto& company : companies) {
                auto owned = permissions::groups_store::group_in_company(connection, company, group);
                if (!owned) return fail(owned.error());
                if (!*owned) continue;
                if (auto allowed = may_join_group(ctx, connection, company, group); !allowed)
                    return api::refused(allowed);
                if (auto granted = permissions::grants::require_group_grantable(grantors.find(company)->second,
                                                                                connection, company, group);
                    !granted)
                    return api::refused(granted);
                auto member = permissions::groups_store::add_group_member(connection, company, id, group);
                if (!member) return fail(std::move(member.error()));
                placed = true;
            }
            if (!placed) return fail(core::DomainError::validation("error.user.unknown_group"));
        }
        return api::record_response(storage_sqlite::StatusIdAnswer{"created", id});
    });
    // Audited after the commit: the chain takes its own write lock.
    if (created) audit_chain::append_entry(pool, "system", "create", "user", id, body->username);
    return created;
}

api::HandlerResult update_user(api::Context& ctx, api::Json<UpdateUserBody> body) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.users"); !admin) return api::refused(admin);
    const UpdateUserBody& b = *body;
    if (b.display_name) {
        if (auto valid = check_user_names(std::nullopt, *b.display_name); !valid) return api::refused(valid);
    }
    return in_transaction(pool, [&](sqlite::Connection& connection) -> api::HandlerResult {
        if (auto known = require_user(connection, b.id); !known) return api::refused(known);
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
            // A deactivated user's sessions end with it, so reactivating does not bring them back.
            if (!*b.active) {
                auto ended = end_sessions(connection, b.id, std::nullopt);
                if (!ended) return fail(std::move(ended.error()));
            }
        }
        if (b.email) {
            auto done = connection.execute("UPDATE users SET email = ?2 WHERE id = ?1", b.id, *b.email);
            if (!done) return fail_db(done.error());
        }
        return api::status_response("updated");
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
        if (*deleted == 0) return fail(core::DomainError::not_found("User", id));
        return api::status_response("deleted");
    });
}

api::HandlerResult set_user_groups(api::Context& ctx, api::Json<SetUserGroupsBody> body) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.users"); !admin) return api::refused(admin);
    const SetUserGroupsBody& b = *body;
    auto grantor = permissions::grants::Grantor::of(ctx, b.company_id);
    if (!grantor) return std::unexpected(std::move(grantor.error()));
    return in_transaction(pool, [&](sqlite::Connection& connection) -> api::HandlerResult {
        if (auto known = require_user(connection, b.user_id); !known) return api::refused(known);
        // Every id must be a group of the named company: another company's id would be stored
        // as a membership that matches nothing.
        for (const auto& group : b.groups) {
            auto owned = permissions::groups_store::group_in_company(connection, b.company_id, group);
            if (!owned) return fail(owned.error());
            if (!*owned) return fail(core::DomainError::validation("error.user.unknown_group"));
            auto already = permissions::groups_store::is_group_member(connection, b.company_id, b.user_id, group);
            if (!already) return fail(std::move(already.error()));
            if (!*already) {
                if (auto allowed = may_join_group(ctx, connection, b.company_id, group); !allowed) {
                    return api::refused(allowed);
                }
                // A new membership grants the group's keys: only those the caller could grant.
                if (auto granted =
                        permissions::grants::require_group_grantable(*grantor, connection, b.company_id, group);
                    !granted) {
                    return api::refused(granted);
                }
            }
        }
        auto last = is_last_admin(connection, b.user_id);
        if (!last) return fail(std::move(last.error()));
        auto cleared = permissions::groups_store::leave_company_groups(connection, b.company_id, b.user_id);
        if (!cleared) return fail(std::move(cleared.error()));
        for (const auto& group : b.groups) {
            auto added = permissions::groups_store::add_group_member(connection, b.company_id, b.user_id, group);
            if (!added) return fail(std::move(added.error()));
        }
        // Judged on the memberships as they now stand, inside the transaction: the change rolls
        // back when it left no administrator.
        if (*last) {
            auto admins = active_administrators(connection, "");
            if (!admins) return fail(std::move(admins.error()));
            if (*admins == 0) return fail(core::DomainError::validation("error.auth.last_admin_demote"));
        }
        return api::record_response(UserGroupsSet{"updated", b.groups.size()});
    });
}

api::HandlerResult set_user_companies(api::Context& ctx, api::Json<SetCompaniesBody> body) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.users"); !admin) return api::refused(admin);
    const SetCompaniesBody& b = *body;
    // All or nothing: an unknown company or user fails the request and leaves the links as they
    // were, instead of silently dropping entries after the old links are gone.
    return in_transaction(pool, [&](sqlite::Connection& connection) -> api::HandlerResult {
        if (auto known = require_user(connection, b.user_id); !known) return std::unexpected(std::move(known.error()));
        auto cleared = connection.execute("DELETE FROM user_companies WHERE user_id = ?1", b.user_id);
        if (!cleared) return fail_db(cleared.error());
        for (const auto& company : b.companies) {
            auto added = connection.execute(
                "INSERT OR IGNORE INTO user_companies (user_id, company_id) VALUES (?1, ?2)", b.user_id, company);
            if (!added) return fail_db(added.error());
        }
        return api::record_response(UserCompaniesSet{"updated", b.companies.size()});
    });
}

api::HandlerResult set_user_password(api::Context& ctx, api::Json<ChangePasswordBody> body) {
    sqlite::Pool& pool = ctx.pool();
    if (auto admin = require_admin_permission(ctx, "admin.users"); !admin) return api::refused(admin);
    if (!long_enough(body->new_password, 6))
        return fail(core::DomainError::validation("error.auth.password_min_length"));
    auto hash = hash_password(body->new_password);
    if (!hash) return fail(std::move(hash.error()));
    return store_password(ctx, pool, body->user_id, *hash, "password_changed");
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
    auto stored = store_password(ctx, pool, body->user_id, *hash, "password_reset");
    if (!stored) return stored;
    audit_chain::append_entry(pool, "system", "admin_reset_password", "user", body->user_id, "by admin " + *admin);
    return api::record_response(PasswordReset{
        "password_reset", temporary, "Give this temporary password to the user. They should change it immediately."});
}

api::HandlerResult change_own_password(api::Context& ctx, api::Json<ChangeOwnPasswordBody> body) {
    sqlite::Pool& pool = ctx.pool();
    auto session = require_session(ctx);
    if (!session) return api::refused(session);
    const std::string& user_id = *session;
    if (!long_enough(body->new_password, 6))
        return fail(core::DomainError::validation("error.auth.password_min_length"));
    if (auto checked = check_own_password(ctx.state(), pool, user_id, body->current_password); !checked) {
        if (checked.error().text() == "error.auth.wrong_password") {
            audit_chain::append_entry(pool, "system", "change_own_password_failed", "user", user_id,
                                      "wrong current password");
        }
        return fail(std::move(checked.error()));
    }
    auto hash = hash_password(body->new_password);
    if (!hash) return fail(std::move(hash.error()));
    // Whoever may have learnt the old password loses the sessions it opened; this one stays.
    auto stored_new = store_password(ctx, pool, user_id, *hash, "password_changed");
    if (!stored_new) return stored_new;
    audit_chain::append_entry(pool, "system", "change_own_password", "user", user_id, std::nullopt);
    return stored_new;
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
    audit_chain::append_entry(pool, "system", "change_own_locale", "user", user_id, locale);
    return api::record_response(LocaleChanged{"ok", locale});
}

}  // namespace routes::auth
