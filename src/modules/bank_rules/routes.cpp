/*
 * Answers the HTTP requests for bank match rules and bank CSV profiles, leaving SQL to the store
 * and the pure checks to the rules functions. A rule write goes through a fixed chain: validate
 * the body, normalise its values, resolve its targets within the company, then store; the order
 * matters because the resolving step rewrites the values that are stored. Rules are looked up by
 * company and id together, whereas profiles belong to no company and their writes need an
 * administrator. Store failures become API errors through one helper, and a write that found no
 * rule becomes a not-found answer. The two router functions at the end bind paths to handlers and
 * declare the permissions.
 */
#include "modules/bank_rules/routes.hpp"

#include <string>
#include <utility>

#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/request_log.hpp"
#include "modules/bank_rules/rules.hpp"
#include "modules/bank_rules/store.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/relations/public/lookup.hpp"
#include "modules/vat/public/code_checks.hpp"
#include "shared/records.hpp"

namespace routes::bank_rules {
namespace {

namespace rules = ::bank_rules;
namespace store = ::bank_rules::store;

// Checked by the route through needs(), not inside the rule handlers, so a new rule write has to
// name it in router() as well.
constexpr std::string_view bank_import = "bank.import";
// Profiles are installation-wide: changing one changes how every company's CSV is read.
constexpr std::string_view admin_settings = "admin.settings";

// The shared answer of the four rule writes; status is "created", "updated", "deleted" or
// "toggled".
struct IdStatus {
    std::string id;
    std::string status;
};
constexpr auto describe(json::Tag<IdStatus>) {
    return json::record<IdStatus>("IdStatus", json::required("id", &IdStatus::id),
                                  json::required("status", &IdStatus::status));
}

// Wraps the rows so the answer is a JSON object with an "items" key and not a bare array.
struct RuleList {
    std::vector<rules::RuleRow> items;
};
constexpr auto describe(json::Tag<RuleList>) {
    return json::record<RuleList>("RuleList", json::required("items", &RuleList::items));
}

struct ProfileList {
    std::vector<rules::ProfileRow> items;
};
constexpr auto describe(json::Tag<ProfileList>) {
    return json::record<ProfileList>("ProfileList", json::required("items", &ProfileList::items));
}

// A missing parameter becomes an empty id, which then goes through the same lookup as any other
// and ends in the handler's not-found answer when no rule has it.
std::string path_id(const api::Context& ctx) { return std::string(ctx.param("id").value_or("")); }

// The leading :: picks the global function. Store errors in these handlers pass through here, so
// they are all translated the same way.
api::ApiError storage(const sqlite::Error& error) { return ::storage_error_from_db(error); }

// A rule books every bank line it matches on its account, relation and VAT code: each must be the
// company's, or the lines are refused (or carry a relation or code that is not there) at booking
// time.
// Judged on the values as they are written (empty texts as none); each id is then the row's own,
// by the rule every write finds its rows by.
core::DomainResult<void> check_rule_targets(sqlite::Pool& pool, std::string_view company, rules::RuleValues& payload) {
    // The account has no emptiness test, unlike the two targets below, because validate_payload
    // has already refused a blank one. Call this only after that check.
    auto account = ledger::resolve_account(pool, company, "target_account_id", payload.target_account_id);
    if (!account) return std::unexpected(std::move(account.error()));
    // The resolved id replaces the text the client sent, here and for the relation and VAT code,
    // which is why the payload is taken by non-const reference and must be stored after this call.
    payload.target_account_id = std::move(*account);
    // The relation is optional: none given means nothing to resolve, and the rule is stored with
    // NULL.
    if (payload.target_relation_id && !payload.target_relation_id->empty()) {
        auto relation = ledger::resolve_relation(pool, company, "target_relation_id", *payload.target_relation_id);
        if (!relation) return std::unexpected(std::move(relation.error()));
        payload.target_relation_id = std::move(*relation);
    }
    if (payload.target_vat_code && !payload.target_vat_code->empty()) {
        auto code = ::vat::code_checks::resolve_code(pool, company, "target_vat_code", *payload.target_vat_code);
        if (!code) return std::unexpected(std::move(code.error()));
        payload.target_vat_code = std::move(*code);
    }
    return {};
}

}  // namespace

api::HandlerResult list_rules(api::Context& ctx) {
    auto rows = store::list_rules(ctx.pool(), ctx.company_id());
    if (!rows) return std::unexpected(storage(rows.error()));
    return api::record_response(RuleList{std::move(*rows)});
}

// Stores nothing until the checks have passed; the body checks come first because they need no
// database.
api::HandlerResult create_rule(api::Context& ctx, api::Json<rules::RulePayload> body) {
    const std::string& company = ctx.company_id();  // "bank.import" judged there by the route
    if (auto valid = rules::validate_payload(*body); !valid) return std::unexpected(valid.error());
    // Normalise before resolving: check_rule_targets writes its resolved ids into values, so
    // storing the body itself would lose them.
    auto values = rules::values_written(*body);
    if (auto known = check_rule_targets(ctx.pool(), company, values); !known) {
        return std::unexpected(known.error());
    }
    // Made here and not by the database, so the answer can carry it without reading the row back.
    std::string id = rules::new_rule_id();
    if (auto done = store::create_rule(ctx.pool(), id, company, values); !done) {
        return std::unexpected(storage(done.error()));
    }
    return api::record_response(IdStatus{std::move(id), "created"});
}

// A full replacement, not a merge: an optional key left out of the body clears its column, and a
// body without "enabled" switches a disabled rule on, since that key defaults to true.
api::HandlerResult update_rule(api::Context& ctx, api::Json<rules::RulePayload> body) {
    const std::string id = path_id(ctx);
    const std::string& company = ctx.company_id();  // "bank.import" judged there by the route
    if (auto valid = rules::validate_payload(*body); !valid) return std::unexpected(valid.error());
    auto values = rules::values_written(*body);
    if (auto known = check_rule_targets(ctx.pool(), company, values); !known) {
        return std::unexpected(known.error());
    }
    auto done = store::replace_rule(ctx.pool(), company, id, values);
    // Two levels of result: the outer one tells whether the statement ran, the inner bool whether
    // it met a rule of this company with this id.
    if (!done) return std::unexpected(storage(done.error()));
    if (!*done) return std::unexpected(core::DomainError::not_found("BankRule", id));
    return api::record_response(IdStatus{id, "updated"});
}

api::HandlerResult delete_rule(api::Context& ctx) {
    const std::string id = path_id(ctx);
    const std::string& company = ctx.company_id();  // "bank.import" judged there by the route
    auto done = store::delete_rule(ctx.pool(), company, id);
    if (!done) return std::unexpected(storage(done.error()));
    // Another company's rule, or none: nothing changed, and the caller hears so.
    if (!*done) return std::unexpected(core::DomainError::not_found("BankRule", id));
    return api::record_response(IdStatus{id, "deleted"});
}

// Repeating the request undoes it: two calls leave the rule as it was, so a client should not
// retry blindly after a lost answer.
api::HandlerResult toggle_rule(api::Context& ctx) {
    const std::string id = path_id(ctx);
    const std::string& company = ctx.company_id();  // "bank.import" judged there by the route
    auto done = store::toggle_rule(ctx.pool(), company, id);
    if (!done) return std::unexpected(storage(done.error()));
    // Another company's rule, or none: nothing changed, and the caller hears so.
    if (!*done) return std::unexpected(core::DomainError::not_found("BankRule", id));
    return api::record_response(IdStatus{id, "toggled"});
}

api::HandlerResult list_profiles(api::Context& ctx) {
    auto rows = store::list_profiles(ctx.pool());
    if (!rows) return std::unexpected(storage(rows.error()));
    return api::record_response(ProfileList{std::move(*rows)});
}

// Checks the administrator permission before anything is written. The store then reports three
// outcomes: an error, false for a built-in id, true for a saved profile.
api::HandlerResult save_profile(api::Context& ctx, api::Json<rules::SaveProfileBody> body) {
    if (auto admin = routes::auth::require_admin_permission(ctx, admin_settings); !admin) return api::refused(admin);
    // The request's audit row commits with the profile: a profile the trail does not hold is not kept.
    auto done = store::save_profile(ctx.pool(), *body, api::request_log_rows(ctx));
    if (!done) return std::unexpected(storage(done.error()));
    // A built-in profile serves every company as shipped: it is no more replaced than deleted.
    if (!*done) return std::unexpected(core::DomainError::validation("error.bank.builtin_readonly"));
    // save_profile has already appended the request's audit rows in its own transaction, and the
    // answer is marked to say so.
    return api::with_request_row_written(api::record_response(storage_sqlite::StatusIdAnswer{"saved", body->id}));
}

api::HandlerResult delete_profile(api::Context& ctx, api::Query<json::IdQuery> query) {
    if (auto admin = routes::auth::require_admin_permission(ctx, admin_settings); !admin) return api::refused(admin);
    const std::string id = query->id.value_or("");
    // Three answers in one value: no profile with this id, a built-in one, or a user one. The two
    // tests that follow rely on this order, since the inner flag may be read only once a profile
    // is known to exist.
    auto builtin = store::profile_is_builtin(ctx.pool(), id);
    if (!builtin) return std::unexpected(storage(builtin.error()));
    if (!*builtin) return std::unexpected(core::DomainError::not_found("BankProfile", id));
    if (**builtin) return std::unexpected(core::DomainError::validation("error.bank.builtin_readonly"));
    // The delete reports no row count, so the not-found and built-in answers have to come from the
    // lookup above.
    if (auto done = store::delete_user_profile(ctx.pool(), id); !done) return std::unexpected(storage(done.error()));
    return api::status_response("deleted");
}

// Create and update take the company from the body; delete and toggle carry no such call. The
// permission is judged against the company the route settles on, and the handlers read that same
// one from the context.
api::Router router() {
    api::Router r;
    r.get("/", &list_rules)
        .describe(
            "Lists the company's bank matching rules: the patterns a bank line must match and the account, "
            "relation and VAT code it gets.")
        .answers<RuleList>();
    r.post("/", &create_rule)
        .needs(bank_import)
        .company_from(api::in_body())
        .describe("Checks and saves a new bank matching rule and answers its `id`.")
        .answers<IdStatus>();
    r.put("/:id", &update_rule)
        .needs(bank_import)
        .company_from(api::in_body())
        .describe("Replaces every field of one bank matching rule with the body's.")
        .answers<IdStatus>();
    r.del("/:id", &delete_rule).needs(bank_import).describe("Deletes one bank matching rule.").answers<IdStatus>();
    r.post("/:id/toggle", &toggle_rule)
        .needs(bank_import)
        .describe("Switches one bank matching rule on when it is off, off when it is on.")
        .answers<IdStatus>();
    return r;
}

// Delete takes the id from the query string, not the path, so its route is the fixed
// "/profiles/delete".
api::Router profiles_router() {
    api::Router r;
    r.get("/profiles", &list_profiles)
        .describe(
            "Lists the bank CSV profiles (built-in ones first): which column holds the date, amount, description "
            "and so on.")
        .answers<ProfileList>();
    r.post("/profiles", &save_profile)
        .needs_administrator(admin_settings)
        .describe(
            "Saves a bank CSV profile for every company under its `id`, replacing the profile of that id; a "
            "built-in profile's id is refused (`error.bank.builtin_readonly`).")
        .answers<storage_sqlite::StatusIdAnswer>();
    r.del("/profiles/delete", &delete_profile)
        .needs_administrator(admin_settings)
        .describe(
            "Deletes one bank CSV profile (not a built-in one) and answers `{\"status\": \"deleted\"}`; an id no "
            "profile has (a missing `id` too) is answered 404.");
    return r;
}

}  // namespace routes::bank_rules
