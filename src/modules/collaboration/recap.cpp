/*
 * Each handler turns the request into a user and company pair, and the two reading handlers load
 * that pair's stored timestamp and ask for what is newer. The timestamp travels as the text it was
 * stored as, so the counting and listing calls receive it unparsed. Asking for the counts creates
 * a missing marker, listing changes only reads it, and marking as seen overwrites it. A storage
 * failure on the marker ends the request, while a failed count only drops its item.
 */
#include "modules/collaboration/recap.hpp"

#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "core/clock.hpp"
#include "core/domain_error.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "json/query.hpp"
#include "modules/bank/public/staging_counts.hpp"
#include "modules/ledger/public/reads.hpp"
#include "modules/mailbox/public/inbox_counts.hpp"
#include "shared/audit_log.hpp"

namespace routes::recap {

namespace {

using Json = nlohmann::ordered_json;

// Changes of these entity types are counted by their own kinds (or are bookings), so the list of
// other changes leaves them out.
constexpr std::string_view counted_apart[] = {"bank", "journals", "transactions", "mailbox"};

api::ApiError storage(const sqlite::Error& error) { return api::ApiError(storage_error_from_db(error)); }

struct Frame {
    std::string company_id;
    std::string user_id;
};

// The pair is the key of a marker row, so the marker statements below bind both values from here.
Frame frame(const api::Context& ctx) {
    return Frame{ctx.company_id(), permissions::check::session_user(ctx).value_or("unknown")};
}

// There are three outcomes: an error when the query or the column read fails, an empty optional
// when no row exists, and otherwise the stored text. Callers therefore test twice, first the
// result and then the optional inside it.
sqlite::Result<std::optional<std::string>> marker(const api::Context& ctx, const Frame& frame) {
    auto row =
        ctx.pool().query_optional("SELECT last_seen_at FROM user_recap_state WHERE user_id = ?1 AND company_id = ?2",
                                  frame.user_id, frame.company_id);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::string>{};
    auto text = (*row)->get<std::string>("last_seen_at");
    if (!text) return std::unexpected(std::move(text.error()));
    return std::optional<std::string>{std::move(*text)};
}

api::Response json_answer(const Json& value) { return api::Response::json(200, value.dump()); }

// A count that fails reads as nothing changed: the recap is a hint, never a reason to refuse.
template <class Result>
std::int64_t or_zero(const Result& counted) {
    // A failed count becomes 0, which get_recap leaves out just as it does a true zero.
    return counted ? *counted : 0;
}

api::HandlerResult get_recap(api::Context& ctx) {
    const auto who = frame(ctx);
    auto since = marker(ctx, who);
    if (!since) return std::unexpected(storage(since.error()));
    if (!*since) {
        // The recap looks forward from its first use; an insert the constraints refuse (no such
        // company) is ignored, any other failure is not.
        auto started = ctx.pool().execute(
            "INSERT OR IGNORE INTO user_recap_state (user_id, company_id, last_seen_at) VALUES (?1, ?2, ?3)",
            who.user_id, who.company_id, core::clock::now_sql_text());
        // Extended SQLite codes keep the primary code in the low byte, so the mask catches every
        // kind of constraint: a foreign key failure, 787, masks to 19, which is SQLITE_CONSTRAINT.
        // OR IGNORE does not cover foreign keys, so such a failure still arrives here as an error.
        if (!started && (started.error().code & 0xff) != SQLITE_CONSTRAINT)
            return std::unexpected(storage(started.error()));
        return json_answer(Json{{"first_visit", true}, {"items", Json::array()}});
    }
    // This refers to the text inside `since`, which must stay unmoved until the answer is built.
    const std::string& after = **since;
    auto& pool = ctx.pool();
    const std::pair<std::string_view, std::int64_t> counts[] = {
        {"bank_imported", or_zero(bank::staging_counts::imported_after(pool, who.company_id, after))},
        {"bank_booked", or_zero(bank::staging_counts::booked_after(pool, who.company_id, after))},
        {"mailbox_received", or_zero(mailbox::inbox_counts::received_after(pool, who.company_id, after))},
        {"bookings_created", or_zero(ledger::reads::bookings_created_after_outside_bank(pool, who.company_id, after))},
        {"other_changes", or_zero(audit_log::count_after(pool, who.company_id, after, counted_apart))}};
    Json items = Json::array();
    for (const auto& [type, count] : counts) {
        // Zero counts are omitted, so counts of 3, 0, 0, 2, 0 give bank_imported 3 and
        // bookings_created 2, in that order.
        if (count > 0) items.push_back(Json{{"type", type}, {"count", count}});
    }
    return json_answer(Json{{"first_visit", false}, {"since", after}, {"items", std::move(items)}});
}

// Without a marker the list is empty and none is written, so it stays empty until get_recap or
// mark_seen has stored one.
api::HandlerResult get_changes(api::Context& ctx) {
    const auto who = frame(ctx);
    auto since = marker(ctx, who);
    if (!since) return std::unexpected(storage(since.error()));
    Json items = Json::array();
    if (*since) {
        // The same exclusions as for other_changes keep list and count on the same entity types.
        // The list stops at 100 rows: with 130 such changes the count says 130. Unlike a failed
        // count, a failed read is returned as an error.
        auto changes = audit_log::latest_after(ctx.pool(), who.company_id, **since, counted_apart, 100);
        if (!changes) return std::unexpected(api::ApiError(std::move(changes.error())));
        for (auto& change : *changes) {
            items.push_back(Json{{"action", std::move(change.action)},
                                 {"entity_type", std::move(change.entity_type)},
                                 {"entity_id", std::move(change.entity_id)},
                                 {"timestamp", std::move(change.timestamp)}});
        }
    }
    return json_answer(Json{{"items", std::move(items)}});
}

api::HandlerResult mark_seen(api::Context& ctx) {
    const auto who = frame(ctx);
    // Replacing the row works with or without an earlier marker, so get_recap need not have run
    // before.
    auto stored = ctx.pool().execute(
        "INSERT OR REPLACE INTO user_recap_state (user_id, company_id, last_seen_at) VALUES (?1, ?2, ?3)", who.user_id,
        who.company_id, core::clock::now_sql_text());
    if (!stored) return std::unexpected(storage(stored.error()));
    return json_answer(Json{{"status", "seen"}});
}

}  // namespace

api::Router router() {
    api::Router r;
    r.get("/", &get_recap)
        .describe(
            "Counts what changed in the company since the caller last marked it seen (bank lines, inbox, bookings, "
            "other changes).");
    r.get("/changes", &get_changes)
        .describe("Lists the last 100 changes in the company since the caller last marked it seen, under `items`.");
    // The caller's own marker: anyone the gate admits into the company may move it.
    r.post("/seen", &mark_seen)
        .open_to_any_caller()
        .describe("Marks the company seen now for the caller's recap and answers `{\"status\": \"seen\"}`.");
    return r;
}

}  // namespace routes::recap
