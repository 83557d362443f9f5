#include "modules/groups/routes.hpp"

#include <algorithm>
#include <utility>

#include "core/domain_error.hpp"
#include "core/text.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "json/encode.hpp"
#include "modules/groups/public/grants.hpp"
#include "modules/groups/seed.hpp"
#include "modules/groups/store.hpp"
#include "shared/records.hpp"

namespace routes::groups {

namespace {

namespace store = permissions::groups_store;
namespace check = permissions::check;
namespace grants = permissions::grants;

constexpr std::string_view admin_groups = "admin.groups";

using api::as_view;

// A custom group named like a system group (in any letters) could pass for it wherever a name
// is shown or judged, so those names stay the system groups' own.
bool is_system_group_name(std::string_view name) {
    const std::string lowered = core::ascii_lower(core::trim(name));
    for (const auto& group : permissions::seed::system_groups()) {
        if (lowered == core::ascii_lower(group.name)) return true;
    }
    return false;
}

// Refuses a blank name, control characters and a system group's name.
std::expected<void, api::ApiError> check_group_name(std::string_view name) {
    if (core::trim(name).empty()) return std::unexpected(core::DomainError::validation("error.group.name_required"));
    if (!api::is_clean_name(name)) return std::unexpected(core::DomainError::validation("error.group.invalid_name"));
    if (is_system_group_name(name)) {
        return std::unexpected(core::DomainError::validation("error.group.name_reserved"));
    }
    return {};
}

api::ApiError permission_denied() { return core::DomainError::validation("error.permission_denied"); }

// The group a body names, in the request's company: another company's group or an unknown id is
// not found here, so nothing is written under this company for it.
std::expected<store::GroupDetail, api::ApiError> require_group(api::Context& ctx, std::string_view company,
                                                               const std::string& group_id) {
    auto group = store::find_group(ctx.pool(), company, group_id);
    if (!group) return std::unexpected(storage_error_from_db(group.error()));
    if (!*group) return std::unexpected(core::DomainError::not_found("Group", group_id));
    return std::move(**group);
}

// The group and the user a membership change names: both must exist.
std::expected<void, api::ApiError> require_membership_parties(api::Context& ctx, std::string_view company,
                                                              const UserGroupPayload& body) {
    if (auto group = require_group(ctx, company, body.group_id); !group) return std::unexpected(group.error());
    auto user = store::user_exists(ctx.pool(), body.user_id);
    if (!user) return std::unexpected(storage_error_from_db(user.error()));
    if (!*user) return std::unexpected(core::DomainError::not_found("User", body.user_id));
    return {};
}

// The judge the store asks under its write lock: the grantor's keys were read before it.
store::KeyJudge judge_of(const grants::Grantor& grantor) {
    return [&grantor](std::string_view key) { return grantor.may_grant(key); };
}

}  // namespace

std::vector<std::string> sort_permission_keys(std::vector<std::string> keys) {
    // std::string compares by char_traits<char>, which orders as unsigned bytes.
    std::stable_sort(keys.begin(), keys.end());
    return keys;
}

api::HandlerResult list_permissions(api::Context&) {
    storage_sqlite::ItemsAnswer<PermissionItem> answer;
    for (const auto& entry : permissions::seed::all_permissions()) {
        answer.items.push_back({std::string(entry.key), std::string(entry.name_space), std::string(entry.description)});
    }
    return api::record_response(answer);
}

api::HandlerResult list_groups(api::Context& ctx) {
    const std::string& company = ctx.company_id();
    auto groups = store::list_groups(ctx.pool(), company);
    if (!groups) return std::unexpected(storage_error_from_db(groups.error()));
    return api::record_response(storage_sqlite::ItemsAnswer<store::GroupSummary>{std::move(*groups)});
}

api::HandlerResult get_group(api::Context& ctx, api::Query<json::RequiredItemQuery> query) {
    const std::string& company = ctx.company_id();
    auto group = store::find_group(ctx.pool(), company, query->id);
    if (!group) return std::unexpected(storage_error_from_db(group.error()));
    if (!*group) return std::unexpected(core::DomainError::not_found("Group", query->id));
    return api::record_response(**group);
}

api::HandlerResult create(api::Context& ctx, api::Json<CreatePayload> body) {
    const std::string& company = ctx.company_id();  // the body's company, where the route judged its key
    const std::string_view name = core::trim(body->name);
    if (auto valid = check_group_name(name); !valid) return api::refused(valid);
    // The store skips unknown keys, so only the known ones are granted and judged.
    std::vector<std::string> granted;
    for (const auto& key : body->permissions) {
        if (permissions::is_known_permission(key)) granted.push_back(key);
    }
    auto grantor = grants::Grantor::of(ctx, company);
    if (!grantor) return std::unexpected(std::move(grantor.error()));
    if (auto allowed = grantor->require_all(granted); !allowed) return api::refused(allowed);
    const std::string id = permissions::seed::new_group_id();
    auto created =
        store::create_group(ctx.pool(), company, id, name, body->description.value_or(""), body->permissions);
    if (!created) return std::unexpected(storage_error_from_db(created.error()));
    return api::record_response(CreatedAnswer{id, "created"});
}

api::HandlerResult update(api::Context& ctx, api::Json<UpdatePayload> body) {
    const std::string& company = ctx.company_id();  // the body's company, where the route judged its key
    auto current = require_group(ctx, company, body->id);
    if (!current) return std::unexpected(std::move(current.error()));
    if (body->name) {
        // A system group's own name is no rename; any other name is judged as for a new group.
        const bool unchanged = current->is_system && current->name == *body->name;
        if (!unchanged) {
            if (current->is_system) {
                return std::unexpected(core::DomainError::validation("error.group.system_protected"));
            }
            if (auto valid = check_group_name(*body->name); !valid) return api::refused(valid);
        }
    }
    auto updated = store::update_group(ctx.pool(), company, body->id, as_view(body->name), as_view(body->description));
    if (!updated) return std::unexpected(storage_error_from_db(updated.error()));
    if (*updated == store::UpdateOutcome::SystemProtected) {
        return std::unexpected(core::DomainError::validation("error.group.system_protected"));
    }
    return api::status_response("updated");
}

api::HandlerResult delete_group(api::Context& ctx, api::Json<IdPayload> body) {
    const std::string& company = ctx.company_id();  // the body's company, where the route judged its key
    auto outcome = store::delete_group(ctx.pool(), company, body->id);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    switch (outcome->outcome) {
        case store::DeleteOutcome::NotFound: return std::unexpected(core::DomainError::not_found("Group", body->id));
        case store::DeleteOutcome::SystemProtected:
            return std::unexpected(core::DomainError::validation("error.group.system_protected"));
        // A rule whose deciders were gone would hold its bookings with no one to release them.
        case store::DeleteOutcome::Named:
            return std::unexpected(core::DomainError::validation(core::key_text(
                "error.group.in_use", {{"entity", outcome->named_by.entity}, {"id", outcome->named_by.id}})));
        case store::DeleteOutcome::Deleted: break;
    }
    return api::status_response("deleted");
}

api::HandlerResult set_permissions(api::Context& ctx, api::Json<SetPermissionsPayload> body) {
    const std::string& company = ctx.company_id();  // the body's company, where the route judged its key
    auto group = require_group(ctx, company, body->group_id);
    if (!group) return std::unexpected(std::move(group.error()));
    // A system group's rights are the catalogue's, not its rows: rewriting them would change
    // nothing anyone may do while answering that it did, as update and delete refuse it too.
    if (group->is_system) return std::unexpected(core::DomainError::validation("error.group.system_protected"));
    auto grantor = grants::Grantor::of(ctx, company);
    if (!grantor) return std::unexpected(std::move(grantor.error()));
    auto replaced =
        store::replace_group_permissions(ctx.pool(), company, body->group_id, body->permissions, judge_of(*grantor));
    if (!replaced) return std::unexpected(storage_error_from_db(replaced.error()));
    if (*replaced == store::GrantOutcome::Refused) return std::unexpected(permission_denied());
    // The count is of the entries sent, unknown and repeated ones included, not of rows stored.
    return api::record_response(PermissionsSetAnswer{"updated", body->permissions.size()});
}

api::HandlerResult add_user(api::Context& ctx, api::Json<UserGroupPayload> body) {
    const std::string& company = ctx.company_id();  // the body's company, where the route judged its key
    if (auto parties = require_membership_parties(ctx, company, *body); !parties) return api::refused(parties);
    // Members of an Admin system group administer the whole installation: "admin.groups" in one
    // company must not be a way to that.
    auto admin_group = store::is_admin_system_group(ctx.pool(), company, body->group_id);
    if (!admin_group) return std::unexpected(admin_group.error());
    if (*admin_group && !ctx.state().single_user && !ctx.caller().installation_administrator) {
        return std::unexpected(core::DomainError::access_denied("error.access_denied.admin_only"));
    }
    auto grantor = grants::Grantor::of(ctx, company);
    if (!grantor) return std::unexpected(std::move(grantor.error()));
    auto added = store::add_member(ctx.pool(), company, body->user_id, body->group_id, judge_of(*grantor));
    if (!added) return std::unexpected(storage_error_from_db(added.error()));
    if (*added == store::GrantOutcome::Refused) return std::unexpected(permission_denied());
    return api::status_response("added");
}

api::HandlerResult remove_user(api::Context& ctx, api::Json<UserGroupPayload> body) {
    const std::string& company = ctx.company_id();  // the body's company, where the route judged its key
    if (auto parties = require_membership_parties(ctx, company, *body); !parties) return api::refused(parties);
    // Taking someone out of an Admin system group demotes an installation administrator: the
    // same rank as putting one in.
    auto admin_group = store::is_admin_system_group(ctx.pool(), company, body->group_id);
    if (!admin_group) return std::unexpected(admin_group.error());
    if (*admin_group && !ctx.state().single_user && !ctx.caller().installation_administrator) {
        return std::unexpected(core::DomainError::access_denied("error.access_denied.admin_only"));
    }
    auto removed = store::remove_member(ctx.pool(), company, body->user_id, body->group_id);
    if (!removed) return std::unexpected(storage_error_from_db(removed.error()));
    if (*removed == store::RemoveOutcome::LastAdministrator) {
        return std::unexpected(core::DomainError::validation("error.auth.last_admin_demote"));
    }
    return api::status_response("removed");
}

api::HandlerResult my_permissions(api::Context& ctx) {
    if (ctx.state().single_user) {
        AllPermissions answer;
        for (const auto& entry : permissions::seed::all_permissions()) answer.permissions.emplace_back(entry.key);
        return api::record_response(answer);
    }
    const std::string& company = ctx.company_id();
    auto held = ctx.permission_keys(company);
    if (!held) return std::unexpected(storage_error_from_db(held.error()));
    MyPermissions answer;
    answer.permissions = sort_permission_keys(std::vector<std::string>((*held)->begin(), (*held)->end()));
    answer.user_id = check::session_user(ctx).value_or("");
    return api::record_response(answer);
}

}  // namespace routes::groups

api::Router routes::groups::router() {
    api::Router r;
    r.get("/list", &list_groups)
        .describe("The company's groups, with their ids.")
        .answers<storage_sqlite::ItemsAnswer<store::GroupSummary>>();
    r.get("/get", &get_group)
        .needs(admin_groups)
        .describe("One group of the company with its permission keys and its members.")
        .answers<store::GroupDetail>();
    r.post("/create", &create)
        .needs(admin_groups)
        .company_from(api::in_body())
        .refuses_api_keys()
        .describe("Makes a custom group with a name, a description and the known permission keys sent; answers its id.")
        .answers<CreatedAnswer>();
    r.post("/update", &update)
        .needs(admin_groups)
        .company_from(api::in_body())
        .refuses_api_keys()
        .describe("Renames a group or changes its description and answers `{\"status\": \"updated\"}`.");
    r.post("/delete", &delete_group)
        .needs(admin_groups)
        .company_from(api::in_body())
        .refuses_api_keys()
        .describe("Deletes a custom group (never a system group) and answers `{\"status\": \"deleted\"}`.");
    r.post("/set-permissions", &set_permissions)
        .needs(admin_groups)
        .company_from(api::in_body())
        .refuses_api_keys()
        .describe(
            "Replaces a custom group's permission keys with those sent; only keys the caller may grant are allowed, "
            "and a system group's keys are refused (400 `error.group.system_protected`).")
        .answers<PermissionsSetAnswer>();
    r.post("/add-user", &add_user)
        .needs(admin_groups)
        .company_from(api::in_body())
        .refuses_api_keys()
        .describe("Puts a user in a group, granting its permissions, and answers `{\"status\": \"added\"}`.");
    r.post("/remove-user", &remove_user)
        .needs(admin_groups)
        .company_from(api::in_body())
        .refuses_api_keys()
        .describe(
            "Takes a user out of a group (never the last administrator) and answers `{\"status\": \"removed\"}`.");
    r.get("/permissions", &list_permissions)
        .describe("The catalogue of every permission key with its namespace and description.")
        .answers<storage_sqlite::ItemsAnswer<PermissionItem>>();
    r.get("/my-permissions", &my_permissions)
        .describe("The caller's permission keys in the company.")
        .answers<MyPermissions>();
    return r;
}
