/*
 * Answers the inbox side of approvals: what waits for the caller's groups, how many requests that
 * is, the history of one booking, and the decision on one request. The three listings read through
 * the pool and resolve groups, users and bookings through the modules that own them. The decision
 * runs on one connection inside one immediate transaction: it judges the request, writes the
 * outcome, then posts the booking or hands the held change to settle_change. Each error return
 * before the commit leaves all of those writes uncommitted. Requests leave 'pending' once, and the
 * counts of open requests rely on the decided one having left it already.
 */
#include <optional>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "http/guards.hpp"
#include "modules/approvals/routes.hpp"
#include "modules/auth/public/users.hpp"
#include "modules/groups/public/group_checks.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "modules/ledger/public/posting.hpp"
#include "shared/settings.hpp"
#include "sql/id_list.hpp"
#include "sql/repository_support.hpp"

namespace {

using core::DomainError;
using storage_sqlite::support::storage_error;

// Wraps a translation key as a validation error, so the handlers can return their refusals in one
// expression.
api::ApiError refusal(std::string key) { return api::ApiError(DomainError::validation(std::move(key))); }

// Gives an empty string rather than an error when no session user exists. The listings use this
// one, while decide goes through decider_of.
std::string user_of(const api::Context& ctx) { return permissions::check::session_user(ctx).value_or(""); }

// The groups the caller's session user is a member of in the request's company, as one bound
// JSON array; an empty one without a session user.
core::DomainResult<std::string> caller_group_ids(api::Context& ctx) {
    const std::string user = user_of(ctx);
    // An empty list is still a valid argument for json_each: it yields no rows, so the IN test
    // matches no request and the caller sees an empty inbox instead of an error.
    if (user.empty()) return storage_sqlite::id_list({});
    auto ids = permissions::groups_store::user_group_ids(ctx.pool(), ctx.company_id(), user);
    if (!ids) return std::unexpected(std::move(ids.error()));
    return storage_sqlite::id_list(*ids);
}

// The user of the caller's verified session; empty for API keys and anonymous callers.
std::string decider_of(const api::Context& ctx) {
    // Both conditions must hold, a session and a known user id. The empty result is what decide
    // tests to refuse the caller.
    const auto& caller = ctx.caller();
    return caller.has_session() && caller.user_id ? *caller.user_id : std::string();
}

// Moves a held change on inside the decision's transaction. A rejection rejects the change and
// closes its other open requests with it. The last approval applies the change through the
// applier its owning module registered, on this connection: when that refuses, the refusal is
// the answer and the caller rolls everything back, the request staying pending.
core::DomainResult<void> settle_change(sqlite::Connection& db, const std::string& company, const std::string& change,
                                       const sqlite::Row& held, const std::string& status, const std::string& user,
                                       const std::optional<std::string>& reason) {
    // One reading of the clock serves the change and the requests closed with it, so their
    // decision times are equal.
    const std::string decided_at = core::clock::now_sql_text();
    if (status == "rejected") {
        auto rejected = db.execute(
            "UPDATE pending_changes SET status = 'rejected', decided_at = ?5, decided_by = ?1, "
            "decision_reason = ?2 WHERE company_id = ?3 AND id = ?4 AND status = 'pending'",
            user, reason, company, change, decided_at);
        if (!rejected) return std::unexpected(storage_error(rejected.error()));
        // The rejected request was already moved out of 'pending' by decide, so this reaches only
        // its siblings. With three open requests on a change and one rejected, the other two
        // become 'cancelled' and the rejected one keeps its own reason and decider.
        auto closed = db.execute(
            "UPDATE approval_requests SET status = 'cancelled', decided_at = ?3, decision_reason = "
            "'auto: wijziging afgewezen' WHERE company_id = ?1 AND pending_change_id = ?2 AND status = 'pending'",
            company, change, decided_at);
        if (!closed) return std::unexpected(storage_error(closed.error()));
        return {};
    }
    // Counts what is still open after decide has written this approval on the same connection. Of
    // two requests on a change, the first approval finds 1 and returns with the change still held;
    // the second finds 0 and goes on to apply it.
    auto open = db.query_optional(
        "SELECT COUNT(*) FROM approval_requests WHERE company_id = ?1 AND pending_change_id = ?2 AND status = "
        "'pending'",
        company, change);
    if (!open) return std::unexpected(storage_error(open.error()));
    // A count that cannot be read is taken as 1, so in doubt the change stays held rather than
    // being applied early.
    if (!*open || (**open).get_at<std::int64_t>(0).value_or(1) != 0) return {};
    // The column numbers follow the SELECT on pending_changes in decide; reordering that list
    // means changing them here too. Column 4, the status, is skipped because decide has tested it
    // before calling.
    const std::string entity_type = held.get_at<std::string>(0).value_or("");
    const std::string operation = held.get_at<std::string>(1).value_or("");
    // Must stay a named local: the entity id below is built as a view into this text. A NULL
    // column becomes an absent id.
    auto entity = held.get_at<std::optional<std::string>>(2);
    const std::string payload = held.get_at<std::string>(3).value_or("");
    auto asked = held.get_at<std::optional<std::string>>(5);
    ::ledger::MasterDataChange applied{
        .company_id = company,
        .entity_type = entity_type,
        .operation = operation,
        .entity_id = entity && *entity ? std::optional<std::string_view>(**entity) : std::nullopt,
        .payload = payload,
        .requested_by = asked && *asked ? std::optional<std::string>(**asked) : std::nullopt};
    // Comes before the row is marked 'applied', and its refusal is returned unchanged so the
    // client learns why the owning module said no.
    if (auto done = ::ledger::apply_master_data_change(db, applied); !done) return done;
    // The reason is cleared on the change; one given with an approval stays on the request row,
    // where decide wrote it.
    auto recorded = db.execute(
        "UPDATE pending_changes SET status = 'applied', decided_at = ?4, decided_by = ?1, "
        "decision_reason = NULL WHERE company_id = ?2 AND id = ?3 AND status = 'pending'",
        user, company, change, decided_at);
    if (!recorded) return std::unexpected(storage_error(recorded.error()));
    return {};
}

// Two layers are unwrapped: the outer one is empty when the column does not read, the inner one
// when it is NULL. Both become JSON null, so the member is present in either case.
json::Value optional_text(const sqlite::Row& row, int column) {
    auto text = row.get_at<std::optional<std::string>>(column);
    return text && *text ? json::Value(**text) : json::Value(nullptr);
}

}  // namespace

namespace routes::approvals {

api::HandlerResult pending_requests(api::Context& ctx) {
    auto groups = caller_group_ids(ctx);
    if (!groups) return std::unexpected(std::move(groups.error()));
    // The LEFT JOIN keeps booking requests, which have no held change; their entity columns come
    // back NULL. The caller's groups arrive as one bound JSON array, so the statement text is the
    // same for any number of groups.
    auto rows = ctx.pool().query(
        "SELECT ar.id, ar.transaction_id, ar.pending_change_id, ar.rule_id, rule.name, ar.mode, "
        "ar.required_group_id, ar.status, ar.created_at, pc.entity_type, pc.operation, pc.entity_id, pc.payload_json "
        "FROM approval_requests ar JOIN approval_rules rule ON rule.company_id = ar.company_id AND rule.id = "
        "ar.rule_id LEFT JOIN pending_changes pc ON "
        "pc.company_id = ar.company_id AND pc.id = ar.pending_change_id WHERE ar.company_id = ?1 AND ar.status = "
        "'pending' AND ar.required_group_id IN (SELECT value FROM json_each(?2)) ORDER BY ar.created_at ASC",
        ctx.company_id(), *groups);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    json::Value items = json::Value::array();
    for (const auto& row : *rows) {
        const std::int64_t transaction_id = row.get_at<std::int64_t>(1).value_or(0);
        json::Value change = optional_text(row, 2);
        // The held change's id decides the kind: with one, the item is an "entity" and its
        // transaction_id is null; without one, it is a "transaction".
        const bool entity = !change.is_null();
        json::Value item = json::Value::object();
        item["id"] = row.get_at<std::string>(0).value_or("");
        item["transaction_id"] = entity ? json::Value(nullptr) : json::Value(transaction_id);
        item["pending_change_id"] = change;
        item["kind"] = entity ? "entity" : "transaction";
        item["rule_id"] = row.get_at<std::string>(3).value_or("");
        item["rule_name"] = row.get_at<std::string>(4).value_or("");
        item["mode"] = row.get_at<std::string>(5).value_or("");
        item["required_group_id"] = row.get_at<std::string>(6).value_or("");
        item["status"] = row.get_at<std::string>(7).value_or("");
        item["created_at"] = row.get_at<std::string>(8).value_or("");
        // The booking is the ledger's; a gone or unreadable one shows as nulls and a zero total,
        // and so does a debit total that does not read.
        std::optional<::ledger::BookingSummary> booking;
        // Zero stands for a booking id that is NULL or does not read, so there is nothing to look
        // up. Otherwise the summary is fetched once per listed booking, and a failed fetch leaves
        // this item's booking members empty without failing the whole list.
        if (!entity && transaction_id != 0) {
            auto summary = ::ledger::booking_summary(ctx.pool(), ctx.company_id(), transaction_id);
            if (summary) booking = std::move(*summary);
        }
        auto or_null = [](const std::optional<std::string>& text) {
            return text ? json::Value(*text) : json::Value(nullptr);
        };
        item["tx_date"] = booking ? or_null(booking->date) : json::Value(nullptr);
        item["tx_description"] = booking ? or_null(booking->description) : json::Value(nullptr);
        item["journal_id"] = booking ? or_null(booking->journal_id) : json::Value(nullptr);
        item["is_posted"] = booking && booking->posted ? json::Value(*booking->posted) : json::Value(nullptr);
        // The decimal goes through its text form to a double because the answer carries a JSON
        // number here; it is meant for display, not for further arithmetic.
        item["debit_total"] = booking && booking->debit_total ? std::stod(booking->debit_total->to_string()) : 0.0;
        item["entity_type"] = optional_text(row, 9);
        item["operation"] = optional_text(row, 10);
        item["entity_id"] = optional_text(row, 11);
        item["payload"] = optional_text(row, 12);
        items.push_back(std::move(item));
    }
    json::Value answer = json::Value::object();
    answer["items"] = std::move(items);
    return api::json_response(answer);
}

// Feeds a badge, so it does not fail on a lookup: an unreadable group list or count answers 0.
// With the in-app setting off the count is also 0, and `in_app` tells the client which case it
// has.
api::HandlerResult pending_count(api::Context& ctx) {
    const std::string user = user_of(ctx);
    const std::string badge =
        storage_sqlite::get_setting(ctx.pool(), ctx.company_id(), "approval.notify.in_app", "true");
    json::Value answer = json::Value::object();
    const bool in_app = badge == "true" || badge == "1";
    std::int64_t count = 0;
    if (in_app && !user.empty()) {
        if (auto groups = caller_group_ids(ctx)) {
            // Uses the same company, status and group conditions as pending_requests; change them
            // together or the badge and the list drift apart.
            auto row = ctx.pool().query_optional(
                "SELECT COUNT(*) FROM approval_requests ar WHERE ar.company_id = ?1 AND ar.status = 'pending' AND "
                "ar.required_group_id IN (SELECT value FROM json_each(?2))",
                ctx.company_id(), *groups);
            if (row && *row) count = (*row)->get_at<std::int64_t>(0).value_or(0);
        }
    }
    answer["count"] = count;
    answer["in_app"] = in_app;
    return api::json_response(answer);
}

// Lists requests of every status, unlike pending_requests. It reads the rows first, collects the
// group and user ids they mention, and resolves the names in two lookups instead of two per row.
api::HandlerResult requests_for_transaction(api::Context& ctx, api::Query<::approvals::TransactionQuery> query) {
    auto rows = ctx.pool().query(
        "SELECT ar.id, ar.rule_id, rule.name, ar.mode, ar.required_group_id, ar.status, ar.decided_by, "
        "ar.decided_at, ar.decision_reason, ar.created_at FROM approval_requests ar JOIN approval_rules rule ON "
        "rule.company_id = ar.company_id AND rule.id = ar.rule_id WHERE ar.company_id = ?1 AND ar.transaction_id = ?2 "
        "ORDER BY ar.created_at ASC",
        ctx.company_id(), query->transaction_id);
    if (!rows) return std::unexpected(storage_error(rows.error()));
    auto text_at = [](const sqlite::Row& row, int column) -> std::optional<std::string> {
        auto text = row.get_at<std::optional<std::string>>(column);
        return text && *text ? std::optional<std::string>(**text) : std::nullopt;
    };
    // The same id may be collected more than once, as when one group must approve under two rules.
    // The rows are matched to names by id later, so repeats do no harm there.
    std::vector<std::string> group_ids;
    std::vector<std::string> decider_ids;
    for (const auto& row : *rows) {
        if (auto group = text_at(row, 4)) group_ids.push_back(std::move(*group));
        if (auto decider = text_at(row, 6)) decider_ids.push_back(std::move(*decider));
    }
    auto group_names = permissions::groups_store::group_names(ctx.pool(), ctx.company_id(), group_ids);
    if (!group_names) return std::unexpected(std::move(group_names.error()));
    auto decider_names = routes::auth::names_of_users(ctx.pool(), decider_ids);
    if (!decider_names) return std::unexpected(std::move(decider_names.error()));
    json::Value items = json::Value::array();
    for (const auto& row : *rows) {
        const std::string group = text_at(row, 4).value_or("");
        const std::optional<std::string> decider = text_at(row, 6);
        const auto group_name = group_names->find(group);
        // An undecided request takes the end iterator directly, so the one comparison below covers
        // both no decider and a decider whose name was not found.
        const auto decider_name = decider ? decider_names->find(*decider) : decider_names->end();
        json::Value item = json::Value::object();
        item["id"] = row.get_at<std::string>(0).value_or("");
        item["rule_id"] = row.get_at<std::string>(1).value_or("");
        item["rule_name"] = row.get_at<std::string>(2).value_or("");
        item["mode"] = row.get_at<std::string>(3).value_or("");
        item["required_group_id"] = group;
        // A group without a name gives an empty string, whereas a decider without one gives null;
        // clients have to handle the two differently.
        item["required_group_name"] = group_name == group_names->end() ? std::string() : group_name->second;
        item["status"] = row.get_at<std::string>(5).value_or("");
        item["decided_by"] = optional_text(row, 6);
        item["decided_by_name"] = decider_name == decider_names->end() ? json::Value(nullptr)
                                                                       : json::Value(decider_name->second.display_name);
        item["decided_at"] = optional_text(row, 7);
        item["decision_reason"] = optional_text(row, 8);
        item["created_at"] = row.get_at<std::string>(9).value_or("");
        items.push_back(std::move(item));
    }
    json::Value answer = json::Value::object();
    answer["items"] = std::move(items);
    return api::json_response(answer);
}

api::HandlerResult decide(api::Context& ctx, api::Json<::approvals::DecidePayload> body) {
    // Checked before a connection is taken, so a malformed decision never waits for the write
    // lock. Everything after may treat the decision as one of two values.
    if (body->decision != "approve" && body->decision != "reject") {
        return std::unexpected(refusal("error.approval.decision_invalid"));
    }
    const std::string& company = ctx.company_id();  // the body's (else the request's), judged by the route
    // Only a verified session decides: an API key has no say, whoever holds it.
    const std::string user = decider_of(ctx);
    const std::string decided_at = api::current_time_text();
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    // Reading, judging and writing (the booking's release, the change's apply) under one write
    // lock and one commit: of two decisions that arrive together the second sees the first's
    // outcome, and a change is applied once or not at all.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    auto& db = **connection;
    // The company is part of the key, so an id belonging to another company answers not found.
    auto found = db.query_optional(
        "SELECT transaction_id, pending_change_id, mode, required_group_id, status, requested_by FROM "
        "approval_requests WHERE company_id = ?1 AND id = ?2",
        company, body->id);
    if (!found) return std::unexpected(storage_error(found.error()));
    if (!*found) return std::unexpected(api::ApiError(DomainError::not_found("ApprovalRequest", body->id)));
    const auto& request = **found;
    // A request for a held change may have no booking; the 0 is then unused, because the posting
    // step below runs only without a change.
    const std::int64_t transaction_id = request.get_at<std::int64_t>(0).value_or(0);
    auto change_column = request.get_at<std::optional<std::string>>(1);
    const std::optional<std::string> change =
        change_column && *change_column ? std::optional<std::string>(**change_column) : std::nullopt;
    const std::string mode = request.get_at<std::string>(2).value_or("");
    auto group = request.get_at<std::optional<std::string>>(3);
    const std::string required_group = group && *group ? **group : std::string();
    auto requester_column = request.get_at<std::optional<std::string>>(5);
    std::optional<std::string> requester =
        requester_column && *requester_column ? std::optional<std::string>(**requester_column) : std::nullopt;
    // Tested under the write lock, so a request decided a moment earlier by someone else is
    // refused here and its outcome is not overwritten.
    if (request.get_at<std::string>(4).value_or("") != "pending") {
        return std::unexpected(refusal("error.approval.already_decided"));
    }
    // A request that names no group can be decided by nobody, and a caller without a verified
    // session gets the same answer as a non-member.
    if (required_group.empty() || user.empty()) return std::unexpected(refusal("error.approval.group_mismatch"));
    // Asked on the locked connection, so membership is judged in the same transaction that writes
    // the decision.
    auto member = permissions::groups_store::is_group_member(db, company, user, required_group);
    if (!member) return std::unexpected(std::move(member.error()));
    if (!*member) return std::unexpected(refusal("error.approval.group_mismatch"));

    // The held change as the gate recorded it; its requester counts for requests written before
    // requests named their own.
    std::optional<sqlite::Row> held;
    // Stays empty for booking requests; the settling step below relies on that. When filled, it
    // holds the change's status as it was before this decision.
    if (change) {
        auto row = db.query_optional(
            "SELECT entity_type, operation, entity_id, payload_json, status, requested_by FROM pending_changes WHERE "
            "company_id = ?1 AND id = ?2",
            company, *change);
        if (!row) return std::unexpected(storage_error(row.error()));
        if (!*row) return std::unexpected(api::ApiError(DomainError::not_found("PendingChange", *change)));
        held = std::move(**row);
        if (!requester) {
            auto asked = held->get_at<std::optional<std::string>>(5);
            if (asked && *asked) requester = **asked;
        }
    }
    // A second pair of eyes is the point of the request: its requester never decides it.
    if (requester && *requester == user) return std::unexpected(refusal("error.approval.self_approval"));

    const std::string status = body->decision == "approve" ? "approved" : "rejected";
    auto written = db.execute(
        "UPDATE approval_requests SET status = ?1, decided_by = ?2, decided_at = ?3, decision_reason = ?4 WHERE "
        "company_id = ?5 AND id = ?6 AND status = 'pending'",
        status, user, decided_at, body->reason, company, body->id);
    if (!written) return std::unexpected(storage_error(written.error()));
    // Exactly one row must change; any other count ends the request without a commit.
    if (*written != 1) return std::unexpected(refusal("error.approval.already_decided"));

    // Only an approved hard request on a booking gets here; a soft one or a rejection is just
    // recorded. This request is already 'approved' and so not counted. If two hard requests are
    // both approved, the first leaves 1 and posts nothing, the second leaves 0 and posts.
    if (!change && mode == "hard" && status == "approved") {
        auto left = db.query_optional(
            "SELECT COUNT(*) FROM approval_requests WHERE company_id = ?1 AND transaction_id = ?2 AND mode = 'hard' "
            "AND status = 'pending'",
            company, transaction_id);
        if (!left) return std::unexpected(storage_error(left.error()));
        // As in settle_change, an unreadable count is taken as 1 and the booking is not posted.
        if (*left && (**left).get_at<std::int64_t>(0).value_or(1) == 0) {
            // Posts on the transaction's own connection. When the ledger refuses, the return skips
            // the commit, so the approval is not stored either and the request can be decided
            // again.
            if (auto posted = ::ledger::post_booking(db, company, transaction_id); !posted) {
                return std::unexpected(std::move(posted.error()));
            }
        }
    }
    // A change already in force (soft) or already decided only has this request decided.
    if (held && held->get_at<std::string>(4).value_or("") == "pending") {
        if (auto settled = settle_change(db, company, *change, *held, status, user, body->reason); !settled) {
            return std::unexpected(std::move(settled.error()));
        }
    }
    // Nothing above is lasting until this succeeds, which is why the answer is built only
    // afterwards.
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    json::Value answer = json::Value::object();
    // Reports the request's own outcome, not the booking's or the change's: "approved" is answered
    // even while other requests still hold the change back.
    answer["status"] = status;
    return api::json_response(answer);
}

}  // namespace routes::approvals
