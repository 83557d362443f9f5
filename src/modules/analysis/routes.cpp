/*
 * Serves the analysis dimensions, their values, the tags on transaction lines and the time entries
 * over HTTP. The routers at the end map each path to a handler; the handler checks its input,
 * calls analysis::store with the context's pool and company, and turns the outcome into a record,
 * a status or an error. Handlers that write dimensions, values or tags make no permission check of
 * their own and rely on the needs() of their route. Deleting a time entry is judged inside its
 * handler instead. The only data kept between calls is constant.
 */
#include "modules/analysis/routes.hpp"

#include <algorithm>
#include <utility>

#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "json/encode.hpp"
#include "modules/analysis/store.hpp"
#include "modules/auth/public/users.hpp"
#include "sql/repository_support.hpp"

namespace {

using namespace ::analysis;

constexpr std::string_view analysis_manage = "analysis.manage";

// A fresh id: the prefix and the 32 hexadecimal digits of a version-4 UUID.
std::string new_id(std::string_view prefix) {
    // A UUID in text form has 36 characters, four of them hyphens. Without those, 32 digits
    // remain, so a "dim_" id is 36 characters long and an "av_" id 35.
    std::string uuid = core::uuid_v4();
    std::erase(uuid, '-');
    return std::string(prefix) + uuid;
}

// Lifts a store's DomainError into the ApiError a handler answers with. Checks such as
// check_parent already fail with an ApiError, so their callers pass that error on directly.
api::HandlerResult failed(core::DomainError error) { return std::unexpected(api::ApiError(std::move(error))); }

// Both the code and the name must keep a character after trimming.
template <class Payload>
std::expected<void, api::ApiError> trim_code_and_name(Payload& payload, std::string_view refusal) {
    // The trimmed texts are written back into the payload, so the store inserts them in that form:
    // " K10 " is kept as "K10", while a code of blanks becomes empty and is refused below.
    payload.code = std::string(core::trim(payload.code));
    payload.name = std::string(core::trim(payload.name));
    if (payload.code.empty() || payload.name.empty()) {
        return std::unexpected(core::DomainError::validation(std::string(refusal)));
    }
    return {};
}

// The answer of a create: the new id, then the status.
struct CreatedId {
    std::string id;
    std::string status;
};
constexpr auto describe(json::Tag<CreatedId>) {
    using R = CreatedId;
    return json::record<R>("CreatedId", json::required("id", &R::id), json::required("status", &R::status));
}

// A value's parent is a value of the company in the same dimension, and no value below it (nor
// itself): the tree of values is read upward from each value, and a loop would never end.
std::expected<void, api::ApiError> check_parent(sqlite::Pool& pool, std::string_view company,
                                                std::string_view dimension, std::string_view value_id,
                                                const std::string& parent) {
    // Climbs from the proposed parent towards the root. With A above B above C, giving A the
    // parent C visits C, B and then A, the value itself, and is refused; giving C the parent A
    // visits only A and passes.
    std::string at = parent;
    // The stored tree has no loop, so its height bounds the walk; the bound guards a damaged one.
    for (int depth = 0; depth < 1000; ++depth) {
        // Tested before the lookup, so a value named as its own parent is refused on the first
        // step.
        if (at == value_id) return std::unexpected(api::wrong_kind_of_reference("parent_id", parent, "value above it"));
        auto facts = analysis::store::value_facts(pool, company, at);
        if (!facts) return std::unexpected(std::move(facts.error()));
        // Only a missing first step is an unknown reference from the caller; a missing row further
        // up just ends the chain.
        if (!*facts) {
            if (depth == 0) return std::unexpected(api::unknown_reference("parent_id", parent));
            return {};
        }
        // Compared for the proposed parent alone; the values above it are read for the loop test
        // only.
        if (depth == 0 && (*facts)->dimension_id != dimension) {
            return std::unexpected(
                api::wrong_kind_of_reference("parent_id", parent, "value of dimension " + std::string(dimension)));
        }
        // An empty stored parent ends the climb just as null does, because create_value passes an
        // empty parent_id on without a check.
        if (!(*facts)->parent_id || (*facts)->parent_id->empty()) return {};
        at = *(*facts)->parent_id;
    }
    return {};
}

// A value's lead is a user who may open the company: an installation administrator, or a user
// who lists it ("default" for a user who lists none).
std::expected<void, api::ApiError> check_lead(sqlite::Pool& pool, std::string_view company, const std::string& user) {
    auto names = routes::auth::user_names(pool, user);
    if (!names) return std::unexpected(std::move(names.error()));
    // The name lookup doubles as the existence test, so an unknown user is refused before any
    // rights are asked.
    if (!*names) return std::unexpected(api::unknown_reference("lead_user_id", user));
    if (api::is_installation_administrator(pool, user)) return {};
    auto listed = api::user_company_ids(pool, user);
    if (!listed) return std::unexpected(storage_sqlite::support::storage_error(listed.error()));
    // A user with an empty list opens only "default"; a user who lists "a" and "b" opens those two
    // and not "default".
    const bool opens =
        listed->empty() ? company == "default" : std::find(listed->begin(), listed->end(), company) != listed->end();
    if (opens) return {};
    return std::unexpected(api::wrong_kind_of_reference("lead_user_id", user, "user of the company"));
}

}  // namespace

namespace routes::analysis {

api::HandlerResult list_dimensions(api::Context& ctx) {
    // Within routes::analysis the plain name `analysis` means this namespace, so the handlers
    // write `store::`, which the using directive at the top resolves to ::analysis::store.
    auto rows = store::list_dimensions(ctx.pool(), ctx.company_id());
    if (!rows) return failed(std::move(rows.error()));
    return api::record_response(Items<Dimension>{std::move(*rows)});
}

api::HandlerResult create_dimension(api::Context& ctx, api::Json<DimensionPayload> body) {
    const std::string& company = ctx.company_id();  // "analysis.manage" judged there by the route
    if (auto valid = trim_code_and_name(body.value, "error.analysis.dimension.code_or_name_empty"); !valid)
        return api::refused(valid);
    const std::string id = new_id("dim_");
    if (auto done = store::insert_dimension(ctx.pool(), company, id, *body); !done)
        return failed(std::move(done.error()));
    return api::record_response(CreatedId{id, "created"});
}

api::HandlerResult update_dimension(api::Context& ctx, api::Json<UpdateDimensionPayload> body) {
    const std::string& company = ctx.company_id();  // "analysis.manage" judged there by the route
    if (auto done = store::update_dimension(ctx.pool(), company, *body, api::current_time_text()); !done)
        return failed(std::move(done.error()));
    return api::status_response("updated");
}

api::HandlerResult delete_dimension(api::Context& ctx, api::Json<IdPayload> body) {
    const std::string& company = ctx.company_id();  // "analysis.manage" judged there by the route
    // Three outcomes come back: an error, for instance because something still names the
    // dimension; false when the company has no such row; and true. The store does not treat false
    // as an error, so it becomes NotFound here.
    auto deleted = store::delete_dimension(ctx.pool(), company, body->id);
    if (!deleted) return failed(std::move(deleted.error()));
    if (!*deleted) return failed(core::DomainError::not_found("AnalysisDimension", body->id));
    return api::status_response("deleted");
}

api::HandlerResult list_values(api::Context& ctx, api::Query<DimensionValuesQuery> query) {
    // The empty text stands for no dimension given and makes the store list the values of all of
    // them.
    auto rows = store::list_values(ctx.pool(), ctx.company_id(), query->dimension_id.value_or(""),
                                   query->include_archived.value_or(false));
    if (!rows) return failed(std::move(rows.error()));
    return api::record_response(Items<Value>{std::move(*rows)});
}

api::HandlerResult create_value(api::Context& ctx, api::Json<ValuePayload> body) {
    const std::string& company = ctx.company_id();  // "analysis.manage" judged there by the route
    if (auto valid = trim_code_and_name(body.value, "error.analysis.value.code_or_name_empty"); !valid)
        return api::refused(valid);
    // Drawn before the checks because check_parent needs the id of the value being placed.
    const std::string id = new_id("av_");
    if (body->parent_id && !body->parent_id->empty()) {
        if (auto fits = check_parent(ctx.pool(), company, body->dimension_id, id, *body->parent_id); !fits) {
            return std::unexpected(std::move(fits.error()));
        }
    }
    if (body->lead_user_id && !body->lead_user_id->empty()) {
        if (auto fits = check_lead(ctx.pool(), company, *body->lead_user_id); !fits) {
            return std::unexpected(std::move(fits.error()));
        }
    }
    if (auto done = store::insert_value(ctx.pool(), company, id, *body); !done) return failed(std::move(done.error()));
    return api::record_response(CreatedId{id, "created"});
}

api::HandlerResult update_value(api::Context& ctx, api::Json<UpdateValuePayload> body) {
    const std::string& company = ctx.company_id();  // "analysis.manage" judged there by the route
    // An absent, null or empty parent cannot close a loop, so only a real id is checked. Null
    // still reaches the store, where it clears the column.
    if (body->parent_id.has_value() && !body->parent_id.value().empty()) {
        // The update statement leaves dimension_id alone, so the stored dimension is the one a new
        // parent has to match. An unknown id is answered as NotFound here; when no parent is
        // given, the store's update answers the same.
        auto stored = store::value_facts(ctx.pool(), company, body->id);
        if (!stored) return failed(std::move(stored.error()));
        if (!*stored) return failed(core::DomainError::not_found("AnalysisValue", body->id));
        if (auto fits = check_parent(ctx.pool(), company, (*stored)->dimension_id, body->id, body->parent_id.value());
            !fits) {
            return std::unexpected(std::move(fits.error()));
        }
    }
    // A lead that is not part of the change is not checked again, so a value can still be renamed
    // after its lead has lost access to the company.
    if (body->lead_user_id.has_value() && !body->lead_user_id.value().empty()) {
        if (auto fits = check_lead(ctx.pool(), company, body->lead_user_id.value()); !fits) {
            return std::unexpected(std::move(fits.error()));
        }
    }
    if (auto done = store::update_value(ctx.pool(), company, *body, api::current_time_text()); !done)
        return failed(std::move(done.error()));
    return api::status_response("updated");
}

api::HandlerResult delete_value(api::Context& ctx, api::Json<IdPayload> body) {
    const std::string& company = ctx.company_id();  // "analysis.manage" judged there by the route
    auto deleted = store::delete_value(ctx.pool(), company, body->id);
    if (!deleted) return failed(std::move(deleted.error()));
    if (!*deleted) return failed(core::DomainError::not_found("AnalysisValue", body->id));
    return api::status_response("deleted");
}

api::HandlerResult value_usage(api::Context& ctx, api::Query<ValueUsageQuery> query) {
    // There is no existence test first: an unknown value simply counts 0 transactions and 0 lines.
    auto usage = store::value_usage(ctx.pool(), ctx.company_id(), query->value_id);
    if (!usage) return failed(std::move(usage.error()));
    return api::record_response(*usage);
}

api::HandlerResult list_line_tags(api::Context& ctx, api::Query<LineTagsQuery> query) {
    auto rows = store::line_tags(ctx.pool(), ctx.company_id(), query->transaction_id, query->line_nr);
    if (!rows) return failed(std::move(rows.error()));
    return api::record_response(Items<LineTag>{std::move(*rows)});
}

api::HandlerResult list_transaction_tags(api::Context& ctx, api::Query<TransactionTagsQuery> query) {
    auto rows = store::transaction_tags(ctx.pool(), ctx.company_id(), query->transaction_id);
    if (!rows) return failed(std::move(rows.error()));
    return api::record_response(Items<TransactionTag>{std::move(*rows)});
}

api::HandlerResult tag_line(api::Context& ctx, api::Json<TagPayload> body) {
    const std::string& company = ctx.company_id();  // "analysis.manage" judged there by the route
    // A single tag goes through the batch code as a list of one. The empty member name makes
    // set_tags report a refusal on "value_id"; with "tags", as in tag_batch, the third item is
    // reported on "tags/2/value_id".
    const std::vector<TagItem> one{{body->transaction_id, body->line_nr, body->dimension_id, body->value_id}};
    if (auto done = store::set_tags(ctx.pool(), company, "", one); !done) return failed(std::move(done.error()));
    return api::status_response("tagged");
}

api::HandlerResult tag_batch(api::Context& ctx, api::Json<TagBatchPayload> body) {
    const std::string& company = ctx.company_id();  // "analysis.manage" judged there by the route
    if (auto done = store::set_tags(ctx.pool(), company, "tags", body->tags); !done)
        return failed(std::move(done.error()));
    // The number of items sent equals the number processed, because the store keeps all or none.
    // An empty list is answered with 0.
    return api::record_response(TaggedCount{"tagged", static_cast<std::int64_t>(body->tags.size())});
}

api::HandlerResult untag_line(api::Context& ctx, api::Json<UntagPayload> body) {
    const std::string& company = ctx.company_id();  // "analysis.manage" judged there by the route
    // A tag that is not there comes back as an error, so a repeated call is answered as not found
    // rather than "untagged".
    if (auto done = store::remove_tag(ctx.pool(), company, body->transaction_id, body->line_nr, body->dimension_id);
        !done)
        return failed(std::move(done.error()));
    return api::status_response("untagged");
}

}  // namespace routes::analysis

namespace {

// The kinds of work the browser offers, in its order; any other non-blank text is stored too.
const std::vector<std::string> recommended_actions{"intake",       "boekingen",    "controle", "btw_aangifte",
                                                   "jaarrekening", "klantgesprek", "overig"};

constexpr std::int64_t default_entry_limit = 100;
constexpr std::int64_t max_entry_limit = 1000;
// One full day: an entry of more minutes than this cannot be one day's work.
constexpr std::int64_t max_entry_minutes = 1440;

// A bound of the query as the entries' days are stored, "YYYY-MM-DD".
std::optional<std::string> day_text(const std::optional<core::Date>& day) {
    // The store compares days as text. That works because the year comes first and months and days
    // are padded to two digits, so text order is calendar order.
    return day ? std::optional<std::string>(day->to_string()) : std::nullopt;
}

// Shared by the list and the summary, so both read the bounds alike. The summary passes false, and
// its totals then cover every action whatever the query names.
store::EntryFilter filter_of(const TimeEntriesQuery& query, bool with_action) {
    return {day_text(query.from), day_text(query.to), with_action ? query.action : std::nullopt};
}

}  // namespace

namespace routes::time_entries {

api::HandlerResult list_entries(api::Context& ctx, api::Query<TimeEntriesQuery> query) {
    const std::string& company = ctx.company_id();
    // std::clamp needs its three arguments in one type, hence the explicit std::int64_t. No limit
    // gives 100, a limit of 0 or less gives 1, and 5000 gives 1000.
    const std::int64_t limit = std::clamp(query->limit.value_or(default_entry_limit), std::int64_t{1}, max_entry_limit);
    auto rows = store::list_entries(ctx.pool(), company, filter_of(*query, true), limit);
    if (!rows) return failed(std::move(rows.error()));
    TimeEntryList answer;
    answer.company_id = company;
    answer.recommended_actions = recommended_actions;
    // The columns arrive as optionals; a null number becomes 0 and a null required text becomes
    // empty, so an incomplete row does not fail the whole list.
    for (auto& row : *rows) {
        TimeEntry entry;
        entry.id = row.id.value_or(0);
        entry.company_id = row.company_id.value_or("");
        entry.user_id = row.user_id;
        // Display name first, then username, then the bare id. An entry recorded without a user
        // has no id to fall back on, so its name stays absent.
        entry.user_name = row.user_display_name ? row.user_display_name
                          : row.user_username   ? row.user_username
                                                : row.user_id;
        entry.action = row.action.value_or("");
        entry.minutes = row.minutes.value_or(0);
        entry.note = std::move(row.note);
        entry.entry_date = row.entry_date.value_or("");
        entry.created_at = row.created_at.value_or("");
        // Sums the rows being answered, so entries cut off by the limit are not counted; the
        // totals of summary have no such limit.
        answer.total_minutes += entry.minutes;
        answer.items.push_back(std::move(entry));
    }
    return api::record_response(answer);
}

api::HandlerResult create_entry(api::Context& ctx, api::Json<CreateEntryBody> body) {
    const std::string& company = ctx.company_id();
    store::NewEntry entry;
    // Taken from the session and not from the body, so a caller cannot record work in another
    // user's name. An API key has no user, and its entry is stored without one.
    entry.user_id = permissions::check::session_user(ctx);
    // Trimming also keeps the summary together, which groups by the exact text: "intake " and
    // "intake" would otherwise be two actions.
    entry.action = std::string(core::trim(body->action));
    if (entry.action.empty()) return failed(core::DomainError::validation("error.time_entry.action_required"));
    // 0 and 1440 minutes are both accepted, -1 and 1441 refused. The bound holds per entry;
    // several entries on one day are not added up.
    if (body->minutes < 0) return failed(core::DomainError::validation("error.time_entry.negative_minutes"));
    if (body->minutes > max_entry_minutes) return failed(core::DomainError::validation("error.time_entry.over_24h"));
    entry.minutes = body->minutes;
    entry.note = body->note;
    // Without a date the entry falls on the server's local day, which can differ from the
    // caller's. The answer below returns the day that was filled in.
    entry.entry_date = body->entry_date ? *body->entry_date : core::Date::today_local().to_string();
    auto id = store::insert_entry(ctx.pool(), company, entry);
    if (!id) return failed(std::move(id.error()));
    return api::record_response(CreatedEntry{"created", *id, company, entry.action, entry.minutes, entry.entry_date});
}

api::HandlerResult summary(api::Context& ctx, api::Query<TimeEntriesQuery> query) {
    const std::string& company = ctx.company_id();
    auto rows = store::action_totals(ctx.pool(), company, filter_of(*query, false));
    if (!rows) return failed(std::move(rows.error()));
    TimeSummary answer;
    answer.company_id = company;
    answer.from = day_text(query->from);
    answer.to = day_text(query->to);
    for (auto& row : *rows) {
        ActionTotal total{row.action.value_or(""), row.total_minutes.value_or(0), row.entry_count.value_or(0)};
        answer.total_minutes += total.minutes;
        answer.by_action.push_back(std::move(total));
    }
    return api::record_response(answer);
}

api::HandlerResult delete_entry(api::Context& ctx, api::PathId id) {
    const std::string& company = ctx.company_id();
    // The result holds two layers of optional: the outer one is empty when the company has no such
    // entry, the inner one when the entry has no user. Another company's entry therefore reads as
    // not found.
    auto owner = store::entry_owner(ctx.pool(), company, *id);
    if (!owner) return failed(std::move(owner.error()));
    if (!*owner) return failed(core::DomainError::not_found("TimeEntry", std::to_string(*id)));
    // Whoever recorded an entry may take it back; anyone else's entries, and those recorded
    // through an API key, need "analysis.manage" in the company.
    const auto user = permissions::check::session_user(ctx);
    // Both sides must be present before they are compared. Comparing the optionals themselves
    // would find two empty ones equal and treat every entry recorded through an API key as the own
    // entry of any API key.
    const bool own = user && **owner && *user == ***owner;
    if (!own) {
        if (auto allowed = permissions::check::require_permission(ctx, company, analysis_manage); !allowed)
            return api::refused(allowed);
    }
    auto deleted = store::delete_entry(ctx.pool(), company, *id);
    if (!deleted) return failed(std::move(deleted.error()));
    // Answers the case that the row went away between the owner lookup and this delete.
    if (!*deleted) return failed(core::DomainError::not_found("TimeEntry", std::to_string(*id)));
    return api::record_response(DeletedEntry{"deleted", *id});
}

}  // namespace routes::time_entries

// The read routes name no permission here. Each POST names analysis_manage and takes the company
// it is judged in from the body; since the handlers do not check, a new writing route needs both
// calls too.
api::Router routes::analysis::router() {
    api::Router r;
    r.get("/dimensions", &list_dimensions)
        .describe("Lists the company's analysis dimensions (cost centres, projects, ...).")
        .answers<Items<Dimension>>();
    r.post("/dimensions", &create_dimension)
        .needs(analysis_manage)
        .company_from(api::in_body())
        .describe("Adds an analysis dimension with its `code` and `name` and answers its new `id`.")
        .answers<CreatedId>();
    r.post("/dimensions/update", &update_dimension)
        .needs(analysis_manage)
        .company_from(api::in_body())
        .describe("Changes the members given of one analysis dimension and answers `{\"status\": \"updated\"}`.");
    r.post("/dimensions/delete", &delete_dimension)
        .needs(analysis_manage)
        .company_from(api::in_body())
        .describe("Deletes one analysis dimension by its `id` and answers `{\"status\": \"deleted\"}`.");
    r.get("/values", &list_values)
        .describe(
            "Lists the values of the analysis dimensions, of one `dimension_id` if given; archived ones only with "
            "`include_archived`.")
        .answers<Items<Value>>();
    r.post("/values", &create_value)
        .needs(analysis_manage)
        .company_from(api::in_body())
        .describe("Adds a value to an analysis dimension and answers its new `id`.")
        .answers<CreatedId>();
    r.post("/values/update", &update_value)
        .needs(analysis_manage)
        .company_from(api::in_body())
        .describe(
            "Changes the members given of one analysis value (null clears) and answers `{\"status\": \"updated\"}`.");
    r.post("/values/delete", &delete_value)
        .needs(analysis_manage)
        .company_from(api::in_body())
        .describe("Deletes one analysis value no booking line is tagged with and answers `{\"status\": \"deleted\"}`.");
    r.get("/lines", &list_line_tags)
        .describe("Lists the analysis values one booking line (`transaction_id`, `line_nr`) is tagged with.")
        .answers<Items<LineTag>>();
    r.get("/lines/by-transaction", &list_transaction_tags)
        .describe("Lists the analysis tags of every line of one transaction.")
        .answers<Items<TransactionTag>>();
    r.post("/lines/tag", &tag_line)
        .needs(analysis_manage)
        .company_from(api::in_body())
        .describe(
            "Tags one booking line with a value of a dimension, replacing its value there, and answers `{\"status\": "
            "\"tagged\"}`.");
    r.post("/lines/tag-batch", &tag_batch)
        .needs(analysis_manage)
        .company_from(api::in_body())
        .describe("Sets many line tags at once (all or none) and answers how many it set.")
        .answers<TaggedCount>();
    r.post("/lines/untag", &untag_line)
        .needs(analysis_manage)
        .company_from(api::in_body())
        .describe(
            "Removes one booking line's tag in one dimension and answers `{\"status\": \"untagged\"}`; a line "
            "without a tag in that dimension is answered 404.");
    r.get("/usage", &value_usage)
        .describe("Counts the transactions and booking lines tagged with one analysis value.")
        .answers<ValueUsage>();
    return r;
}

api::Router routes::time_entries::router() {
    api::Router r;
    r.get("/", &list_entries)
        .describe("Lists the company's recorded time entries, newest first, up to `limit`, with their total minutes.")
        .answers<TimeEntryList>();
    // Any caller the gate admits records time; a delete is judged per entry by the handler.
    r.post("/", &create_entry)
        .open_to_any_caller()
        .company_from(api::in_body())
        .describe("Records minutes of work of the caller on one kind of `action` (today unless `entry_date`).")
        .answers<CreatedEntry>();
    r.get("/summary", &summary)
        .describe("Totals the company's recorded minutes per action between `from` and `to`.")
        .answers<TimeSummary>();
    // The rule given to judged_by_handler describes what delete_entry enforces in code, so the
    // text and the handler have to change together.
    r.del("/:id", &delete_entry)
        .open_to_any_caller()
        .judged_by_handler(
            "`analysis.manage` in the company for an entry another user or an API key recorded; otherwise 400 "
            "`error.permission_denied`")
        .describe("Deletes one time entry: the caller's own, or anyone's with `analysis.manage`.")
        .answers<DeletedEntry>();
    return r;
}
