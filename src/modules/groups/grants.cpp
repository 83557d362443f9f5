/*
 * Decides which permission keys a caller may pass on to others in one company. `Grantor::of` takes
 * a snapshot of the caller's rights, and the later checks consult only that snapshot, so keys
 * gained or lost afterwards do not show in it. `require_group_grantable` applies the same test to
 * all the keys a group holds.
 */
#include "modules/groups/public/grants.hpp"

#include <utility>
#include <vector>

#include "core/domain_error.hpp"
#include "http/lib.hpp"
#include "modules/groups/public/group_checks.hpp"

namespace permissions::grants {

namespace {

// The keys that run the installation as a whole: the guards of users, API keys, companies and
// settings read them in this company.
constexpr std::string_view installation_company = "default";
// The dot is part of the match: "admin.groups" falls under it, "administration" does not.
constexpr std::string_view installation_key_prefix = "admin.";

api::ApiError refusal() { return core::DomainError::validation("error.permission_denied"); }

}  // namespace

std::expected<Grantor, api::ApiError> Grantor::of(const api::Context& ctx, std::string_view company_id) {
    Grantor grantor;
    grantor.installation_company_ = company_id == installation_company;
    const api::Caller& caller = ctx.caller();
    // The administrator flag counts only together with a session.
    if (ctx.state().single_user || (caller.has_session() && caller.installation_administrator)) {
        grantor.unrestricted_ = true;
        return grantor;
    }
    // Without a session `held_` stays empty, so every key is refused.
    if (!caller.has_session()) return grantor;
    auto keys = ctx.permission_keys(company_id);
    if (!keys) return std::unexpected(api::ApiError(storage_error_from_db(keys.error())));
    grantor.held_.insert((*keys)->begin(), (*keys)->end());
    return grantor;
}

// The prefix test has to precede the lookup: in "default" a holder of "admin.groups" still may not
// grant it, while in another company holding it is enough.
bool Grantor::may_grant(std::string_view key) const {
    if (unrestricted_) return true;
    if (installation_company_ && key.starts_with(installation_key_prefix)) return false;
    return held_.contains(key);
}

// Stops at the first refused key; an empty list passes, so a group without keys is open to any
// grantor.
std::expected<void, api::ApiError> Grantor::require_all(std::span<const std::string> keys) const {
    for (const auto& key : keys) {
        if (!may_grant(key)) return std::unexpected(refusal());
    }
    return {};
}

std::expected<void, api::ApiError> require_group_grantable(const Grantor& grantor, sqlite::Connection& connection,
                                                           std::string_view company_id, std::string_view group_id) {
    auto keys = groups_store::group_permission_keys(connection, company_id, group_id);
    if (!keys) return std::unexpected(api::ApiError(std::move(keys.error())));
    return grantor.require_all(*keys);
}

}  // namespace permissions::grants
