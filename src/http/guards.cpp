#include "http/guards.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "http/caller_cache.hpp"
#include "http/caller_directory.hpp"
#include "http/helpers.hpp"
#include "http/lib.hpp"

namespace api {

namespace {
// The read-only rule of a user in one company, from the names of its groups there alone: a
// "Readonly" group and none that may write.
class ReadOnlyRule {
public:
    // Takes in one of the user's groups in the company.
    void see(std::string_view group_name) {
        if (group_name == "Readonly") reader_ = true;
        if (group_name == "Admin" || group_name == "Boekhouder" || group_name == "Api") writer_ = true;
    }
    // The verdict over the groups seen.
    [[nodiscard]] bool read_only() const noexcept { return reader_ && !writer_; }

private:
    bool reader_ = false;
    bool writer_ = false;
};

// What a user's memberships say about it.
struct MembershipFlags {
    bool administrator = false;               // in a system Admin group of any company
    bool installation_administrator = false;  // in the system Admin group of "default"
    bool read_only = false;                   // in the company: a "Readonly" group and no group that may write
};

// Judges a user's memberships. A user is read-only in a company when one of its groups there is
// "Readonly" and none there is one that may write (the names alone decide); judged per company:
// a reader in one company may still be an accountant in another. An administrator is a member
// of a seeded Admin group: the system flag, not the name alone, decides, since any holder of
// "admin.groups" may name a group of its own company.
MembershipFlags judge_memberships(const std::vector<Membership>& memberships, std::string_view company) {
    MembershipFlags flags;
    ReadOnlyRule rule;
    for (const Membership& membership : memberships) {
        if (membership.group_name == "Admin" && membership.system) {
            flags.administrator = true;
            if (membership.company_id == "default") flags.installation_administrator = true;
        }
        if (membership.company_id == company) rule.see(membership.group_name);
    }
    flags.read_only = rule.read_only();
    return flags;
}

// The flags of the user's memberships, judged in `company`. Database error as is.
sqlite::Result<MembershipFlags> membership_flags(sqlite::Pool& pool, std::string_view user_id,
                                                 std::string_view company) {
    auto memberships = group_readers().memberships(pool, user_id);
    if (!memberships) return std::unexpected(std::move(memberships.error()));
    return judge_memberships(*memberships, company);
}

// Whether the user is read-only in `company` by the same rule, for a company other than the
// request's own. Database error as is.
sqlite::Result<bool> user_read_only_in(sqlite::Pool& pool, std::string_view user_id, std::string_view company) {
    auto memberships = group_readers().memberships(pool, user_id);
    if (!memberships) return std::unexpected(std::move(memberships.error()));
    ReadOnlyRule rule;
    for (const Membership& membership : *memberships) {
        if (membership.company_id == company) rule.see(membership.group_name);
    }
    return rule.read_only();
}
}  // namespace

std::string current_time_text() { return core::clock::now().to_rfc3339(); }

std::string credential_digest(std::string_view secret) { return core::sha256_hex(secret); }

std::optional<std::string_view> presented_api_key(const Headers& headers) {
    auto value = readable_header(headers, "authorization");
    if (!value || value->size() <= 7 || value->substr(0, 7) != "Bearer ") return std::nullopt;
    return value->substr(7);
}

namespace {

// The state of a session whose record was read: expiry first, then the user, then the second
// factor; a valid one with its caller, judged in `company` from `memberships` (loaded when null).
sqlite::Result<SessionLookup> judge_session(sqlite::Pool& pool, const SessionRecord& record, bool live,
                                            bool single_user, std::string_view company,
                                            const std::vector<Membership>* memberships) {
    SessionLookup found;
    found.user_id = record.user_id;
    if (!live) {
        found.state = SessionLookup::State::Expired;
        return found;
    }
    if (!record.active) {
        found.state = SessionLookup::State::Deactivated;
        return found;
    }
    if (!record.verified) {
        found.state = SessionLookup::State::Unverified;
        return found;
    }
    MembershipFlags flags;
    if (memberships != nullptr) {
        flags = judge_memberships(*memberships, company);
    } else {
        auto judged = membership_flags(pool, found.user_id, company);
        if (!judged) return std::unexpected(std::move(judged.error()));
        flags = *judged;
    }
    found.state = SessionLookup::State::Valid;
    found.caller.kind = single_user ? Caller::Kind::SingleUser : Caller::Kind::Session;
    found.caller.user_id = found.user_id;
    found.caller.administrator = flags.administrator;
    found.caller.read_only = flags.read_only;
    found.caller.installation_administrator = flags.installation_administrator;
    return found;
}

constexpr std::string_view session_log_target = "corvanta::api::gate";

// Removes a session the lookup found expired: judged by the clock alone, the same row would be
// live again once the clock were set back. A failure only leaves the row; the answer stays a
// refusal.
void forget_expired_session(sqlite::Pool& pool, std::string_view digest, std::string_view now) {
    if (auto removed = account_readers().remove_expired_session(pool, digest, now); !removed) {
        core::log::warn(session_log_target, "Expired session not removed: {}",
                        core::escape_control(removed.error().to_string()));
    }
}

}  // namespace

sqlite::Result<SessionLookup> look_up_session(sqlite::Pool& pool, std::string_view session_id, bool single_user,
                                              std::string_view company) {
    const std::string digest = credential_digest(session_id);
    const std::string now = current_time_text();
    // What the database holds now, from memory while nothing was committed since.
    const std::optional<std::int64_t> generation = caller_cache::generation(pool);
    if (generation) {
        if (auto kept = caller_cache::find_session(pool, *generation, digest)) {
            // Kept only with a text expiry; compared as the session's query compares it.
            const bool live = *kept->record.expires_at > now;
            auto found = judge_session(pool, kept->record, live, single_user, company, &kept->memberships);
            if (found) found->generation = generation;
            if (!live) forget_expired_session(pool, digest, now);
            return found;
        }
    }
    // Read before the rows it stands for, in the same reads, so rows kept under it are never
    // older than it says.
    const std::optional<std::int64_t> read_at = generation ? caller_cache::read_generation(pool) : std::nullopt;
    auto record = account_readers().session(pool, digest, now);
    if (!record) return std::unexpected(std::move(record.error()));
    if (!*record) {
        SessionLookup unknown;
        unknown.generation = generation;
        return unknown;
    }
    const SessionRecord& stored = **record;
    if (!stored.live) forget_expired_session(pool, digest, now);
    const bool keepable = read_at && stored.expires_at && stored.live && stored.active && stored.verified;
    if (!keepable) {
        auto found = judge_session(pool, stored, stored.live, single_user, company, nullptr);
        if (found) found->generation = generation;
        return found;
    }
    auto memberships = group_readers().memberships(pool, stored.user_id);
    if (!memberships) return std::unexpected(std::move(memberships.error()));
    auto found = judge_session(pool, stored, stored.live, single_user, company, &*memberships);
    if (!found) return found;
    found->generation = generation;
    caller_cache::keep_session(pool, *read_at, digest,
                               caller_cache::KeptSession{std::move(**record), std::move(*memberships)});
    return found;
}

namespace {

// The caller of the key stored under `digest`, read afresh; nullopt when none is active.
sqlite::Result<std::optional<Caller>> read_key_caller(sqlite::Pool& pool, std::string_view digest) {
    auto record = account_readers().active_key(pool, digest);
    if (!record) return std::unexpected(std::move(record.error()));
    if (!*record) return std::optional<Caller>();
    auto memberships = membership_flags(pool, (*record)->owner, (*record)->company_id);
    if (!memberships) return std::unexpected(std::move(memberships.error()));
    // A key acts with its owner's rights in its company: where the owner may no longer open that
    // company (an administrator took it from the owner's list), neither may the key.
    Caller owner;
    owner.kind = Caller::Kind::Session;
    owner.user_id = (*record)->owner;
    owner.installation_administrator = memberships->installation_administrator;
    std::optional<std::vector<std::string>> listed;
    auto owner_opens =
        may_open_company(owner, (*record)->company_id, [&] { return cached_company_list(pool, owner, listed); });
    if (!owner_opens) return std::unexpected(std::move(owner_opens.error()));
    // A key acts for its company only: the guards never take its user for a session user or an
    // administrator; it holds the keys its user holds in that company.
    Caller caller;
    caller.kind = Caller::Kind::ApiKey;
    caller.api_key_id = std::move((*record)->key_id);
    caller.pinned_company = std::move((*record)->company_id);
    caller.key_owner = std::move((*record)->owner);
    caller.owner_opens_company = *owner_opens;
    caller.read_only = memberships->read_only;
    return std::optional<Caller>(std::move(caller));
}

}  // namespace

sqlite::Result<std::optional<Caller>> resolve_key_caller(sqlite::Pool& pool, std::string_view key) {
    // Active keys only: an unknown key is looked up again each time, as a refused session is.
    static caller_cache::Kept<Caller> callers(4096);
    const std::string digest = credential_digest(key);
    const std::optional<std::int64_t> generation = caller_cache::generation(pool);
    if (generation) {
        if (auto kept = callers.find(pool, *generation, digest)) return std::optional<Caller>(std::move(*kept));
    }
    const auto read_at = generation ? caller_cache::read_generation(pool) : std::nullopt;
    auto found = read_key_caller(pool, digest);
    if (found && *found && read_at) callers.keep(pool, *read_at, digest, **found);
    return found;
}

sqlite::Result<std::vector<std::string>> user_company_ids(sqlite::Pool& pool, std::string_view user_id) {
    return account_readers().company_ids(pool, user_id);
}

namespace {

// The user's company list as a request judges it: kept like the callers it belongs to.
sqlite::Result<std::vector<std::string>> kept_company_ids(sqlite::Pool& pool, std::string_view user_id) {
    static caller_cache::Kept<std::shared_ptr<const std::vector<std::string>>> lists(4096);
    const std::optional<std::int64_t> generation = caller_cache::generation(pool);
    if (generation) {
        if (auto kept = lists.find(pool, *generation, user_id)) return **kept;
    }
    const auto read_at = generation ? caller_cache::read_generation(pool) : std::nullopt;
    auto loaded = user_company_ids(pool, user_id);
    if (loaded && read_at)
        lists.keep(pool, *read_at, user_id, std::make_shared<const std::vector<std::string>>(*loaded));
    return loaded;
}

}  // namespace

sqlite::Result<const std::vector<std::string>*> cached_company_list(sqlite::Pool& pool, const Caller& caller,
                                                                    std::optional<std::vector<std::string>>& cache) {
    if (cache) return &*cache;
    std::vector<std::string> companies;
    if (caller.user_id) {
        auto loaded = kept_company_ids(pool, *caller.user_id);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        companies = std::move(*loaded);
    }
    cache = std::move(companies);
    return &*cache;
}

sqlite::Result<bool> may_open_company(const Caller& caller, std::string_view company, const CompanyListSource& listed) {
    if (caller.kind == Caller::Kind::ApiKey) {
        // The key reaches its own company and nothing else, and that only while its owner may.
        return caller.owner_opens_company && caller.pinned_company && !caller.pinned_company->empty() &&
               company == *caller.pinned_company;
    }
    if (!caller.has_session()) return false;
    // Only the installation's administrator opens every company: an Admin of one company is a
    // member of that company, and of no other that is not on his list.
    if (caller.installation_administrator) return true;
    auto companies = listed();
    if (!companies) return std::unexpected(std::move(companies.error()));
    // An empty list is the plain user's: the installation's own company and no other.
    if ((*companies)->empty()) return company == "default";
    return std::find((*companies)->begin(), (*companies)->end(), company) != (*companies)->end();
}

bool is_installation_administrator(sqlite::Pool& pool, std::string_view user_id) {
    auto admin = group_readers().in_installation_admin_group(pool, user_id);
    return admin && *admin;
}

}  // namespace api

namespace routes {

namespace {
api::ApiError company_denied() { return core::DomainError::access_denied("error.access_denied.company"); }

// A write into a company the handler takes from a body, a path or another query value is judged
// by the read-only rule in that company as well: the gate judged the request's own company only,
// so a reader there who writes elsewhere passed it. A key reaches its own company alone, where
// the gate judged it; the account paths are open to a reader, as at the gate.
std::expected<void, api::ApiError> judge_write_into(const api::Context& ctx, std::string_view company) {
    const api::Request& request = ctx.request();
    const bool writes = request.method == "POST" || request.method == "PUT" || request.method == "DELETE";
    if (!writes || request.path.starts_with("/api/v1/auth/") || ctx.state().single_user) return {};
    const api::Caller& caller = ctx.caller();
    if (caller.kind == api::Caller::Kind::ApiKey || !caller.has_session() || !caller.user_id) return {};
    if (company == ctx.request_company()) return {};
    auto read_only = api::user_read_only_in(ctx.pool(), *caller.user_id, company);
    if (!read_only) return std::unexpected(api::ApiError(storage_error_from_db(read_only.error())));
    if (*read_only) return std::unexpected(core::DomainError::access_denied("error.access_denied.read_only"));
    return {};
}

// Judges the company exactly as given by the one rule, with the company list the context keeps,
// and a write into it by the read-only rule there.
std::expected<void, api::ApiError> judge_company(const api::Context& ctx, std::string_view company) {
    auto open = api::may_open_company(ctx.caller(), company, [&ctx] { return ctx.listed_companies(); });
    if (!open) return std::unexpected(api::ApiError(storage_error_from_db(open.error())));
    if (!*open) return std::unexpected(company_denied());
    return judge_write_into(ctx, company);
}
}  // namespace

std::expected<void, api::ApiError> judge_named_company(const api::Context& ctx, std::string_view company) {
    return judge_company(ctx, company);
}

std::expected<std::string, api::ApiError> require_company_access(const api::Context& ctx,
                                                                 std::optional<std::string_view> requested) {
    std::string company = api::company_named(requested, "default");
    if (auto judged = judge_company(ctx, company); !judged) return std::unexpected(std::move(judged.error()));
    return company;
}

std::expected<std::string, api::ApiError> require_company_permission(
    const api::Context& ctx, std::optional<std::string_view> requested_company_id, std::string_view key) {
    auto company = require_company_access(ctx, requested_company_id);
    if (!company) return company;
    if (auto allowed = permissions::check::require_permission(ctx, *company, key); !allowed) {
        return std::unexpected(std::move(allowed.error()));
    }
    return company;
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
            // The proxy appends the address it saw; entries before it are the client's own word.
            const std::size_t comma = forwarded->rfind(',');
            const std::string_view last =
                core::trim(comma == std::string_view::npos ? *forwarded : forwarded->substr(comma + 1));
            if (!last.empty()) return std::string(last);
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

std::optional<std::string> session_user(const api::Context& ctx) {
    if (!ctx.caller().has_session()) return std::nullopt;
    return ctx.caller().user_id;
}

bool has_permission(const api::Context& ctx, std::string_view company_id, std::string_view key) {
    const api::Caller& caller = ctx.caller();
    if (caller.kind == api::Caller::Kind::ApiKey) {
        if (!caller.owner_opens_company || !caller.pinned_company || company_id != *caller.pinned_company) return false;
    } else if (!caller.has_session()) {
        return false;
    }
    auto held = ctx.holds_key(company_id, key);
    return held && *held;
}

api::ApiError permission_denied(std::string_view key) {
    return api::ApiError(
        core::DomainError::validation(core::key_text("error.permission_denied", {{"permission", key}})));
}

std::expected<void, api::ApiError> require_permission(const api::Context& ctx, std::string_view company_id,
                                                      std::string_view key) {
    if (ctx.state().single_user) return {};
    const api::Caller& caller = ctx.caller();
    if (!caller.has_session() && caller.kind != api::Caller::Kind::ApiKey) {
        return std::unexpected(api::ApiError(core::DomainError::validation("error.unauthorized")));
    }
    if (!has_permission(ctx, company_id, key)) return std::unexpected(permission_denied(key));
    return {};
}

std::expected<void, api::ApiError> require_company_member(const api::Context& ctx, std::string_view company_id) {
    if (ctx.state().single_user) return {};
    if (!ctx.caller().has_session())
        return std::unexpected(api::ApiError(core::DomainError::validation("error.unauthorized")));
    return routes::judge_company(ctx, company_id);
}

}  // namespace permissions::check

namespace api {

namespace {

// Whether the caller holds `key` in any company at all: the head of a request whose company
// sits in its body can be judged no closer.
sqlite::Result<bool> holds_anywhere(const Context& ctx, std::string_view key) {
    const Caller& caller = ctx.caller();
    if (caller.kind == Caller::Kind::ApiKey) {
        return caller.pinned_company && permissions::check::has_permission(ctx, *caller.pinned_company, key);
    }
    if (!caller.has_session() || !caller.user_id) return false;
    if (caller.installation_administrator) return true;  // every key in every company
    return group_readers().holds_anywhere(ctx.pool(), *caller.user_id, key);
}

// The first value of the query pair `name`, as decoded; nullopt when the query holds none.
std::optional<std::string_view> query_value(const Context& ctx, std::string_view name) {
    for (const auto pair : ctx.query()) {
        if (pair.name == name) return pair.value;
    }
    return std::nullopt;
}

// The company a request that leaves the place out names: for a body, the request's company, so
// a write whose body names none works where its query says; "default" for the other places.
std::string_view absent_company(const Context& ctx, const CompanyPlace& place) {
    return place.source == CompanyPlace::Source::Body ? std::string_view(ctx.request_company())
                                                      : std::string_view("default");
}

// The company a place of the request's head names (a query value or a path part), by the one rule.
std::string head_company(const Context& ctx, const CompanyPlace& place) {
    const std::optional<std::string_view> value =
        place.source == CompanyPlace::Source::Path ? ctx.param(place.name) : query_value(ctx, place.name);
    return company_named(value, absent_company(ctx, place));
}

// Whether the route's key is held in the company it works on (the scopes that say so).
bool key_in_company(const Access& access) {
    return access.scope == Access::Scope::Company || access.scope == Access::Scope::CompanyAndInstallation;
}

// The company rule for a named company and, when `key` is given, the key there.
std::expected<void, ApiError> judge_company_and_key(const Context& ctx, std::string_view company,
                                                    std::string_view key) {
    if (auto open = routes::judge_named_company(ctx, company); !open) return open;
    if (key.empty()) return {};
    return permissions::check::require_permission(ctx, company, key);
}

// The key a route whose company sits in its body needs, judged from the head as closely as it
// can be: held in some company at all.
std::expected<void, ApiError> judge_key_anywhere(const Context& ctx, std::string_view key) {
    if (ctx.state().single_user) return {};
    if (!ctx.caller().has_session() && ctx.caller().kind != Caller::Kind::ApiKey) {
        return std::unexpected(ApiError(core::DomainError::validation("error.unauthorized")));
    }
    auto held = holds_anywhere(ctx, key);
    if (!held) return std::unexpected(ApiError(storage_error_from_db(held.error())));
    if (!*held) return std::unexpected(permissions::check::permission_denied(key));
    return {};
}

// The companies the request's head names at the route's declared places, judged and handed to
// the context; a company in the body waits for the body (judge_body_companies).
std::expected<void, ApiError> judge_head_companies(Context& ctx, const Access& access) {
    if (!access.company.is_request_company() && access.company.source != CompanyPlace::Source::Body) {
        // A caller who holds the route's key nowhere is told of the key before the company.
        if (key_in_company(access)) {
            if (auto held = judge_key_anywhere(ctx, access.key); !held) return held;
        }
        std::string company = head_company(ctx, access.company);
        if (auto open = routes::judge_named_company(ctx, company); !open) return open;
        ctx.admit_route_company(std::move(company));
    }
    if (access.second_company && access.second_company->place.source != CompanyPlace::Source::Body) {
        std::string company = head_company(ctx, access.second_company->place);
        if (auto judged = judge_company_and_key(ctx, company, access.second_company->key); !judged) return judged;
        ctx.admit_second_company(std::move(company));
    }
    return {};
}

// The declared scope alone (Access::scope), as check_route_access describes it.
std::expected<void, ApiError> judge_scope(const Context& ctx, const Access& access) {
    switch (access.scope) {
        case Access::Scope::Unstated:
        case Access::Scope::Open:
        case Access::Scope::AnyCaller: return {};
        case Access::Scope::Company:
            if (access.company.source == CompanyPlace::Source::Body) return judge_key_anywhere(ctx, access.key);
            return permissions::check::require_permission(ctx, ctx.company_id(), access.key);
        case Access::Scope::HandlerCompanies: return judge_key_anywhere(ctx, access.key);
        case Access::Scope::Installation: {
            auto admin = routes::auth::require_admin_permission(ctx, access.key);
            if (!admin) return std::unexpected(std::move(admin.error()));
            return {};
        }
        case Access::Scope::CompanyAndInstallation: {
            if (auto held = permissions::check::require_permission(ctx, ctx.company_id(), access.key); !held) {
                return held;
            }
            auto admin = routes::auth::require_admin_permission(ctx, access.key);
            if (!admin) return std::unexpected(std::move(admin.error()));
            return {};
        }
    }
    return {};
}

}  // namespace

std::expected<void, ApiError> check_route_access(Context& ctx, const Access& access) {
    // The companies first, then the route's key in the one it works on, so a key that lacks it is
    // told which; then the kind of caller.
    if (auto judged = judge_head_companies(ctx, access); !judged) return judged;
    if (auto judged = judge_scope(ctx, access); !judged) return judged;
    if (access.sessions_only && ctx.caller().kind == Caller::Kind::ApiKey) {
        return std::unexpected(ApiError(core::DomainError::auth_failed("error.auth.invalid_session")));
    }
    return {};
}

namespace detail {

std::optional<Response> refuse_repeated_company(const Context& ctx) {
    const Access* access = ctx.access();
    if (access == nullptr || access->scope == Access::Scope::Open) return std::nullopt;
    auto repeated = [&ctx](std::string_view name) {
        int seen = 0;
        for (const auto pair : ctx.query()) {
            if (pair.name == name && ++seen > 1) return true;
        }
        return false;
    };
    for (const CompanyPlace* place :
         {&access->company, access->second_company ? &access->second_company->place : nullptr}) {
        if (place == nullptr) continue;
        const std::string_view name = place->source == CompanyPlace::Source::Query ? place->name : "company_id";
        if (repeated(name)) {
            return rejection_response(json::reject_query("duplicate field `" + std::string(name) + "`"));
        }
    }
    return std::nullopt;
}

std::optional<Response> judge_body_companies(Context& ctx, MemberPosition position) {
    const Access* access = ctx.access();
    if (access == nullptr) return std::nullopt;
    // The body decoded as the handler's record before this, so it is JSON; only its member is read.
    auto body_company = [&ctx, position](const CompanyPlace& place) -> std::expected<std::string, Response> {
        auto member = json::decode_member_text(ctx.request().body, place.name,
                                               position != nullptr ? position(place.name) : std::nullopt);
        if (!member) return std::unexpected(rejection_response(json::reject(member.error())));
        return company_named(as_view(*member), absent_company(ctx, place));
    };
    auto refused = [](ApiError error) { return routes::into_error_response(std::move(error)); };
    if (access->company.source == CompanyPlace::Source::Body) {
        auto company = body_company(access->company);
        if (!company) return std::move(company.error());
        const std::string_view key = key_in_company(*access) ? std::string_view(access->key) : std::string_view();
        if (auto judged = judge_company_and_key(ctx, *company, key); !judged) return refused(std::move(judged.error()));
        // A body and a query that name two companies leave open where the write was meant to
        // land: nothing is written. Judged after the company rule, so a company the caller may
        // not open is refused as such.
        if (access->company.name == "company_id" && query_value(ctx, "company_id") &&
            *company != ctx.request_company()) {
            return refused(ApiError(core::DomainError::validation("error.company_mismatch")));
        }
        ctx.admit_route_company(std::move(*company));
    }
    if (access->second_company && access->second_company->place.source == CompanyPlace::Source::Body) {
        auto company = body_company(access->second_company->place);
        if (!company) return std::move(company.error());
        if (auto judged = judge_company_and_key(ctx, *company, access->second_company->key); !judged) {
            return refused(std::move(judged.error()));
        }
        ctx.admit_second_company(std::move(*company));
    }
    return std::nullopt;
}

}  // namespace detail

}  // namespace api

namespace routes::auth {

std::expected<std::string, api::ApiError> require_session(const api::Context& ctx) {
    const api::Caller& caller = ctx.caller();
    if (caller.has_session() && caller.user_id) return *caller.user_id;
    // Which refusal depends only on whether a token was sent at all; it is not looked up again.
    if (!routes::session_token(ctx.headers())) {
        return std::unexpected(api::ApiError(core::DomainError::auth_failed("error.auth.no_session")));
    }
    return std::unexpected(api::ApiError(core::DomainError::auth_failed("error.auth.invalid_session")));
}

std::expected<std::string, api::ApiError> require_admin_permission(const api::Context& ctx, std::string_view key) {
    auto user = require_session(ctx);
    if (!user) return user;
    auto held = ctx.holds_key("default", key);
    if (!held) return std::unexpected(api::ApiError(storage_error_from_db(held.error())));
    if (!*held) {
        return std::unexpected(api::ApiError(core::DomainError::access_denied("error.access_denied.admin_only")));
    }
    return user;
}

std::expected<std::string, api::ApiError> require_admin(const api::Context& ctx) {
    return require_admin_permission(ctx, "admin.users");
}

}  // namespace routes::auth
