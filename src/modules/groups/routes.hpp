#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/lib.hpp"
#include "json/query.hpp"
#include "json/record.hpp"

// The groups module under "/api/v1/groups": the permission catalogue, a company's system and
// custom groups, their keys and members, and the caller's own keys. The write routes are guarded
// by "admin.groups" in the company they act on, and a caller grants no key it does not hold there
// itself (permissions::grants); each change is one database transaction (or one statement); the
// request log records every successful write, the handlers add no audit row.
namespace routes::groups {

// The write bodies below keep their `company_id` member where it stands, since a body may come as
// an array whose positions follow the members; the handlers never read it: the route reads the
// company from the object's member, judged (Context::company_id()).

// Body of POST "/create".
// ---- Answers ----------------------------------------------------------------------------------

// {"id", "status"} of a created group.
struct CreatedAnswer {
    std::string id;
    std::string status;
};
constexpr auto describe(json::Tag<CreatedAnswer>) {
    using R = CreatedAnswer;
    return json::record<R>("CreatedAnswer", json::required("id", &R::id), json::required("status", &R::status));
}

// {"status", "count"} of a replaced permission set; the count is of the entries sent.
struct PermissionsSetAnswer {
    std::string status;
    std::uint64_t count = 0;
};
constexpr auto describe(json::Tag<PermissionsSetAnswer>) {
    using R = PermissionsSetAnswer;
    return json::record<R>("PermissionsSetAnswer", json::required("status", &R::status),
                           json::required("count", &R::count));
}

// One known permission key.
struct PermissionItem {
    std::string key;
    std::string name_space;
    std::string description;
};
constexpr auto describe(json::Tag<PermissionItem>) {
    using R = PermissionItem;
    return json::record<R>("PermissionItem", json::required("key", &R::key),
                           json::required("namespace", &R::name_space), json::required("description", &R::description));
}

// The caller's keys in a company: {"permissions", "user_id"}.
struct MyPermissions {
    std::vector<std::string> permissions;
    std::string user_id;
};
constexpr auto describe(json::Tag<MyPermissions>) {
    using R = MyPermissions;
    return json::record<R>("MyPermissions", json::required("permissions", &R::permissions),
                           json::required("user_id", &R::user_id));
}

// Single-user mode holds every key: {"permissions", "single_user": true}.
struct AllPermissions {
    std::vector<std::string> permissions;
    bool single_user = true;
};
constexpr auto describe(json::Tag<AllPermissions>) {
    using R = AllPermissions;
    return json::record<R>("AllPermissions", json::required("permissions", &R::permissions),
                           json::required("single_user", &R::single_user));
}

struct CreatePayload {
    std::optional<std::string> company_id;
    std::string name;
    std::optional<std::string> description;
    std::vector<std::string> permissions;
};
constexpr auto describe(json::Tag<CreatePayload>) {
    using R = CreatePayload;
    return json::record<R>("CreatePayload", json::optional("company_id", &R::company_id).omissible(),
                           json::required("name", &R::name), json::optional("description", &R::description).omissible(),
                           json::defaulted("permissions", &R::permissions));
}

// Body of POST "/update".
struct UpdatePayload {
    std::string id;
    std::optional<std::string> company_id;
    std::optional<std::string> name;
    std::optional<std::string> description;
};
constexpr auto describe(json::Tag<UpdatePayload>) {
    using R = UpdatePayload;
    return json::record<R>(
        "UpdatePayload", json::required("id", &R::id), json::optional("company_id", &R::company_id).omissible(),
        json::optional("name", &R::name).omissible(), json::optional("description", &R::description).omissible());
}

// Body of POST "/delete".
struct IdPayload {
    std::string id;
    std::optional<std::string> company_id;
};
constexpr auto describe(json::Tag<IdPayload>) {
    using R = IdPayload;
    return json::record<R>("IdPayload", json::required("id", &R::id),
                           json::optional("company_id", &R::company_id).omissible());
}

// Body of POST "/set-permissions".
struct SetPermissionsPayload {
    std::optional<std::string> company_id;
    std::string group_id;
    std::vector<std::string> permissions;
};
constexpr auto describe(json::Tag<SetPermissionsPayload>) {
    using R = SetPermissionsPayload;
    return json::record<R>("SetPermissionsPayload", json::optional("company_id", &R::company_id).omissible(),
                           json::required("group_id", &R::group_id), json::required("permissions", &R::permissions));
}

// Body of POST "/add-user" and "/remove-user".
struct UserGroupPayload {
    std::optional<std::string> company_id;
    std::string group_id;
    std::string user_id;
};
constexpr auto describe(json::Tag<UserGroupPayload>) {
    using R = UserGroupPayload;
    return json::record<R>("UserGroupPayload", json::optional("company_id", &R::company_id).omissible(),
                           json::required("group_id", &R::group_id), json::required("user_id", &R::user_id));
}

// Returns the keys sorted ascending by their bytes (stable). Pure.
[[nodiscard]] std::vector<std::string> sort_permission_keys(std::vector<std::string> keys);

// GET "/permissions": the 27 catalogue entries {"key", "namespace", "description"} in catalogue order.
[[nodiscard]] api::HandlerResult list_permissions(api::Context& ctx);
// GET "/list": the company's groups with member and key counts; no guard beyond the gate.
[[nodiscard]] api::HandlerResult list_groups(api::Context& ctx);
// GET "/get": one group with keys and members (guard "admin.groups"); NotFound "Group".
[[nodiscard]] api::HandlerResult get_group(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// POST "/create": a custom group with its known keys; {"id", "status": "created"}; a known key the
// caller may not grant: "error.permission_denied".
[[nodiscard]] api::HandlerResult create(api::Context& ctx, api::Json<CreatePayload> body);
// POST "/update": new name and/or description; {"status": "updated"} also for an unknown id.
[[nodiscard]] api::HandlerResult update(api::Context& ctx, api::Json<UpdatePayload> body);
// POST "/delete": a custom group with its keys and members; NotFound / "error.group.system_protected".
[[nodiscard]] api::HandlerResult delete_group(api::Context& ctx, api::Json<IdPayload> body);
// POST "/set-permissions": replaces the group's keys; {"status": "updated", "count": entries sent};
// a key added that the caller may not grant: "error.permission_denied", a system group:
// "error.group.system_protected", nothing changed either way.
[[nodiscard]] api::HandlerResult set_permissions(api::Context& ctx, api::Json<SetPermissionsPayload> body);
// POST "/add-user": adds a membership; {"status": "added"} also when it existed; a new membership of
// a group holding a key the caller may not grant: "error.permission_denied"; an Admin system group
// for a caller that is no installation administrator: "error.access_denied.admin_only".
[[nodiscard]] api::HandlerResult add_user(api::Context& ctx, api::Json<UserGroupPayload> body);
// POST "/remove-user": removes a membership; {"status": "removed"} also when there was none; an
// Admin system group for a caller that is no installation administrator:
// "error.access_denied.admin_only"; the last active administrator: "error.auth.last_admin_demote".
[[nodiscard]] api::HandlerResult remove_user(api::Context& ctx, api::Json<UserGroupPayload> body);
// GET "/my-permissions": the caller's sorted keys and "user_id" ("" without session); single-user: the catalogue.
[[nodiscard]] api::HandlerResult my_permissions(api::Context& ctx);

// The router is declared in api/routes/modules.hpp (nested at "/api/v1/groups").

// Returns the router the module nests at "/api/v1/groups".
[[nodiscard]] api::Router router();

}  // namespace routes::groups
