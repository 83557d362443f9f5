#include "http/module_registry.hpp"
#include "modules/auth/caller_readers.hpp"
#include "modules/auth/public/users.hpp"
#include "modules/auth/routes.hpp"
#include "modules/groups/public/account_reads.hpp"
#include "modules/ledger/public/reviewer_names.hpp"

namespace modules::auth {

// Adds the account routes and the sign-in paths that pass without credentials.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("admin.users", "admin", 1, "Gebruikers beheren");
    registry.declare_permission("admin.api_keys", "admin", 4, "API-keys beheren");
    registry.own_tables({{"users", api::TableRows::shared},
                         {"user_companies", api::TableRows::company},
                         {"sessions", api::TableRows::shared},
                         {"api_keys", api::TableRows::company},
                         {"password_reset_tokens", api::TableRows::shared},
                         {"user_invites", api::TableRows::company},
                         {"access_generation", api::TableRows::shared}});
    // An invitation lists the groups its user is to join; the delete of one of them narrows what
    // the invitation grants rather than wait for it to be used or to lapse.
    registry.declare_row_release(
        api::named_kind::group, "UserInvite",
        api::holder_by_query("UserInvite",
                             "SELECT token FROM user_invites WHERE company_id = ?1 AND json_valid(group_ids_json) AND "
                             "json_type(group_ids_json) = 'array' AND EXISTS (SELECT 1 FROM json_each(group_ids_json) "
                             "WHERE value = ?2) ORDER BY token LIMIT 1"),
        api::release_by_statement(
            "UPDATE user_invites SET group_ids_json = (SELECT json_group_array(value) FROM json_each(group_ids_json) "
            "WHERE value IS NOT ?2) WHERE company_id = ?1 AND json_valid(group_ids_json) AND json_type(group_ids_json) "
            "= 'array' AND EXISTS (SELECT 1 FROM json_each(group_ids_json) WHERE value = ?2)"));
    // The groups module counts and names the members of its groups from the accounts kept here.
    permissions::accounts::install_account_reads(
        {.count_active = &routes::auth::count_active_users,
         .names = [](sqlite::Pool& pool, std::span<const std::string> ids)
             -> core::DomainResult<std::map<std::string, permissions::accounts::AccountNames, std::less<>>> {
             auto names = routes::auth::names_of_users(pool, ids);
             if (!names) return std::unexpected(std::move(names.error()));
             std::map<std::string, permissions::accounts::AccountNames, std::less<>> out;
             for (auto& [id, user] : *names)
                 out.emplace(id, permissions::accounts::AccountNames{user.username, user.display_name});
             return out;
         }});
    // The ledger names who reviewed a booking from the accounts kept here.
    ::ledger::register_reviewer_names_reader(
        [](sqlite::Pool& pool, std::string_view user_id) -> core::DomainResult<std::optional<::ledger::ReviewerNames>> {
            auto names = routes::auth::user_names(pool, user_id);
            if (!names) return std::unexpected(std::move(names.error()));
            if (!*names) return std::nullopt;
            return ::ledger::ReviewerNames{std::move((*names)->username), std::move((*names)->display_name)};
        });
    routes::auth::caller_readers::provide();
    registry.nest("/api/v1/auth", routes::auth::router());
    // What a caller needs before it holds a session: signing in, first setup, invitations, resets.
    for (const char* path : {"login", "setup", "mode", "totp/login", "auto-login", "needs-setup", "forgot-password",
                             "reset-password-token", "invite-info", "accept-invite"}) {
        registry.add_public_path(std::string("/api/v1/auth/") + path);
    }
}

}  // namespace modules::auth
