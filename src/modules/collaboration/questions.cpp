/*
 * Keeps one question thread per booking and company: the messages in one table, the thread's
 * status and last message in another. Posting writes both in one transaction and opens the thread;
 * resolving and reopening change the thread row alone. The handlers judge access themselves:
 * can_access tests the posting or the reading keys, and thread_keeper adds that the caller is on
 * the accountant's side. Booking texts come from the ledger, which must also know the booking
 * before a message is stored.
 */
#include "modules/collaboration/questions.hpp"

#include <array>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "core/clock.hpp"
#include "core/domain_error.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "modules/auth/public/users.hpp"
#include "modules/groups/public/group_checks.hpp"
#include "modules/ledger/public/reads.hpp"

namespace routes::questions {

namespace {

using Json = nlohmann::ordered_json;

constexpr std::array<std::string_view, 2> reading_keys{"client.view", "report.view"};
// One key of the list is enough. The three booking keys open posting but not reading: a caller who
// holds booking.review alone can add a message, while listing needs client.view or report.view.
constexpr std::array<std::string_view, 4> posting_keys{"client.view", "booking.review", "booking.update",
                                                       "booking.create"};

api::ApiError storage(const sqlite::Error& error) { return api::ApiError(storage_error_from_db(error)); }

// A thread change on a booking nobody asked about changed nothing: the caller hears so.
api::ApiError no_thread(std::int64_t transaction_id) {
    return api::ApiError(core::DomainError::not_found("QuestionThread", std::to_string(transaction_id)));
}

api::ApiError permission_denied() { return api::ApiError(core::DomainError::access_denied("error.permission_denied")); }

// Whether the caller's session user holds one of the keys in the company. Every failure reads as
// "no", and an API key (no session) is never enough: a thread's messages carry a person.
bool can_access(const api::Context& ctx, std::string_view company_id, bool posting) {
    // Comes first, so a caller without a session is turned away before a key is looked up.
    if (!permissions::check::session_user(ctx)) return false;
    const auto try_keys = [&](const auto& keys) {
        for (const auto key : keys) {
            if (permissions::check::has_permission(ctx, company_id, key)) return true;
        }
        return false;
    };
    return posting ? try_keys(posting_keys) : try_keys(reading_keys);
}

// The caller's side in this company: an accountant is in one of the company's bookkeeping groups.
// Being an accountant of another company makes nobody the accountant here.
std::string_view author_role(const api::Context& ctx, std::string_view company_id, std::string_view user_id) {
    // One test folds two cases: a failed lookup and a plain no both give client, the side that may
    // not resolve a thread.
    auto bookkeeping = permissions::groups_store::in_bookkeeping_group(ctx.pool(), company_id, user_id);
    return bookkeeping && *bookkeeping ? "accountant" : "client";
}

// A column that holds NULL or does not read as text comes back as null, so resolved_at of an open
// thread is shown as null and not as an empty text.
Json text_or_null(const sqlite::Row& row, std::string_view column) {
    auto value = row.get<std::string>(column);
    return value ? Json(*value) : Json(nullptr);
}

// The caller of a thread change: a session user that may post in the company and is its
// accountant there.
std::expected<std::string, api::ApiError> thread_keeper(const api::Context& ctx, std::string_view company_id) {
    // The order decides the answer: no session is an authentication failure, a missing key is
    // permission denied, and a client who does hold a posting key hears that clients cannot
    // resolve.
    auto user = permissions::check::session_user(ctx);
    if (!user) return std::unexpected(api::ApiError(core::DomainError::auth_failed("error.unauthorized")));
    if (!can_access(ctx, company_id, true)) return std::unexpected(permission_denied());
    if (author_role(ctx, company_id, *user) != "accountant") {
        return std::unexpected(api::ApiError(core::DomainError::access_denied("error.question.client_cannot_resolve")));
    }
    // The id goes back to the handler because resolve_thread records it in resolved_by.
    return *user;
}

api::Response json_answer(const Json& value) { return api::Response::json(200, value.dump()); }

api::HandlerResult list_messages(api::Context& ctx, api::PathId id) {
    const std::string& company = ctx.company_id();
    if (!can_access(ctx, company, false)) return std::unexpected(permission_denied());
    // Sorted by id, not by created_at, so two messages of the same moment keep a fixed order.
    auto rows = ctx.pool().query(
        "SELECT id, author_user_id, author_display_name, author_role, body, created_at FROM transaction_questions "
        "WHERE company_id = ?1 AND transaction_id = ?2 ORDER BY id ASC",
        company, *id);
    if (!rows) return std::unexpected(storage(rows.error()));
    Json messages = Json::array();
    for (const auto& row : *rows) {
        // A message id that does not read fails the answer; the other columns fall back to an
        // empty text, so one unreadable field does not hide the thread.
        auto message_id = row.get<std::int64_t>("id");
        if (!message_id) return std::unexpected(storage(message_id.error()));
        messages.push_back(Json{{"id", *message_id},
                                {"author_user_id", row.get<std::string>("author_user_id").value_or("")},
                                {"author_display_name", row.get<std::string>("author_display_name").value_or("")},
                                {"author_role", row.get<std::string>("author_role").value_or("")},
                                {"body", row.get<std::string>("body").value_or("")},
                                {"created_at", row.get<std::string>("created_at").value_or("")}});
    }
    auto thread_row = ctx.pool().query_optional(
        "SELECT status, last_message_at, last_message_by_role, resolved_at FROM transaction_question_threads "
        "WHERE company_id = ?1 AND transaction_id = ?2",
        company, *id);
    if (!thread_row) return std::unexpected(storage(thread_row.error()));
    // A booking without a thread is a normal answer here, with the status none; resolve and reopen
    // treat the same booking as not found.
    Json thread = Json{{"status", "none"}};
    if (*thread_row) {
        const auto& row = **thread_row;
        thread = Json{{"status", row.get<std::string>("status").value_or("")},
                      {"last_message_at", row.get<std::string>("last_message_at").value_or("")},
                      {"last_message_by_role", text_or_null(row, "last_message_by_role")},
                      {"resolved_at", text_or_null(row, "resolved_at")}};
    }
    return json_answer(Json{{"messages", std::move(messages)}, {"thread", std::move(thread)}});
}

api::HandlerResult post_message(api::Context& ctx, api::PathId id, api::Json<PostMessageBody> body) {
    const std::string& company = ctx.company_id();  // the body's, judged by the route
    if (!can_access(ctx, company, true)) return std::unexpected(permission_denied());
    // Trimmed before both tests, so a message of blanks counts as empty and outer blanks do not
    // count towards the limit. The limit is in bytes: an é in UTF-8 takes two.
    const std::string text(core::trim(body->body));
    if (text.empty()) return std::unexpected(api::ApiError(core::DomainError::validation("error.question.empty_body")));
    if (text.size() > max_body_bytes) {
        return std::unexpected(api::ApiError(core::DomainError::validation("error.question.too_long")));
    }
    auto user = permissions::check::session_user(ctx);
    if (!user) return std::unexpected(api::ApiError(core::DomainError::auth_failed("error.unauthorized")));
    // The id stays as the name when the lookup worked but found no user; a failed lookup ends the
    // request instead.
    std::string display_name = *user;
    // The name is stored with the message: a lookup that fails must not store the id in its place.
    auto names = routes::auth::user_names(ctx.pool(), *user);
    if (!names) return std::unexpected(std::move(names.error()));
    if (*names) {
        display_name = std::move((*names)->display_name);
    }
    // Stored with the message, so a later change of the caller's groups leaves the side shown on
    // old messages as it was.
    const std::string role(author_role(ctx, company, *user));
    // One moment serves both tables: created_at of the message equals last_message_at of the
    // thread.
    const std::string now = core::clock::now_rfc3339();

    const std::array<std::int64_t, 1> wanted{*id};
    // Looked up before the write transaction begins, so an unknown booking costs no lock. The
    // company goes into the lookup too, as a booking id alone does not say whose it is.
    auto heads = ledger::reads::booking_heads(ctx.pool(), company, wanted);
    if (!heads) return std::unexpected(api::ApiError(std::move(heads.error())));
    if (heads->empty()) {
        return std::unexpected(api::ApiError(core::DomainError::not_found("Transaction", std::to_string(*id))));
    }

    // Both inserts, the row id and the transaction belong to this one connection; separate calls
    // on the pool could run on different ones.
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage(connection.error()));
    // Takes SQLite's write lock at the start instead of at the first insert, so a busy database
    // shows here, before anything is written.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage(transaction.error()));
    auto inserted = (*connection)
                        ->execute(
                            "INSERT INTO transaction_questions (company_id, transaction_id, author_user_id, "
                            "author_display_name, author_role, body, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                            company, *id, *user, display_name, role, text, now);
    if (!inserted) return std::unexpected(storage(inserted.error()));
    // Has to be read before the next statement: the thread's insert may change the connection's
    // last row id.
    const std::int64_t message_id = (*connection)->last_insert_rowid();
    // The first message inserts the thread row; a later one updates it through the conflict on
    // company and booking, which needs a unique index over those two columns. A new message also
    // reopens a resolved thread: the status goes back to open and the resolver's two columns are
    // cleared.
    auto thread = (*connection)
                      ->execute(
                          "INSERT INTO transaction_question_threads (company_id, transaction_id, status, "
                          "last_message_at, last_message_by_role, resolved_by, resolved_at) VALUES (?1, ?2, 'open', "
                          "?3, ?4, NULL, NULL) ON CONFLICT(company_id, transaction_id) DO UPDATE SET status = 'open', "
                          "last_message_at = excluded.last_message_at, last_message_by_role = "
                          "excluded.last_message_by_role, resolved_by = NULL, resolved_at = NULL",
                          company, *id, now, role);
    if (!thread) return std::unexpected(storage(thread.error()));
    // The message and its thread row take effect together here, so readers do not see one without
    // the other.
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage(committed.error()));
    return json_answer(Json{{"status", "posted"}, {"id", message_id}, {"author_role", role}, {"created_at", now}});
}

api::HandlerResult resolve_thread(api::Context& ctx, api::PathId id) {
    const std::string& company = ctx.company_id();
    auto user = thread_keeper(ctx, company);
    if (!user) return std::unexpected(std::move(user.error()));
    const std::string now = core::clock::now_rfc3339();
    // The status is not part of the condition: resolving a resolved thread again succeeds and
    // overwrites who resolved it and when.
    auto updated = ctx.pool().execute(
        "UPDATE transaction_question_threads SET status = 'resolved', resolved_by = ?1, resolved_at = ?2 "
        "WHERE company_id = ?3 AND transaction_id = ?4",
        *user, now, company, *id);
    if (!updated) return std::unexpected(storage(updated.error()));
    // SQLite counts the rows matched, changed or not, so 0 means that this company has no thread
    // on the booking.
    if (*updated == 0) return std::unexpected(no_thread(*id));
    return json_answer(Json{{"status", "resolved"}, {"resolved_at", now}});
}

api::HandlerResult reopen_thread(api::Context& ctx, api::PathId id) {
    const std::string& company = ctx.company_id();
    auto user = thread_keeper(ctx, company);
    if (!user) return std::unexpected(std::move(user.error()));
    // Clears the resolver along with the status, as a new message does, but leaves the last
    // message's time and side alone, so the thread keeps its place in the list's order.
    auto updated = ctx.pool().execute(
        "UPDATE transaction_question_threads SET status = 'open', resolved_by = NULL, resolved_at = NULL "
        "WHERE company_id = ?1 AND transaction_id = ?2",
        company, *id);
    if (!updated) return std::unexpected(storage(updated.error()));
    if (*updated == 0) return std::unexpected(no_thread(*id));
    return json_answer(Json{{"status", "reopened"}});
}

api::HandlerResult list_threads(api::Context& ctx, api::Query<json::StatusQuery> query) {
    // A status that does not read is refused as the query decoder refuses a value of no kind: a
    // list of open threads would answer a question that was not asked.
    if (query->status && *query->status != "open" && *query->status != "resolved" && *query->status != "all") {
        // For a status of closed the text names closed and the three known values. A status left
        // out passes the test above.
        return api::rejection_response(
            json::reject_query("unknown variant `" + *query->status + "`, expected one of `open`, `resolved`, `all`"));
    }
    const std::string& company = ctx.company_id();
    if (!can_access(ctx, company, false)) return std::unexpected(permission_denied());
    // Only these fixed clauses reach the statement; left out, the open threads are listed.
    std::string_view clause = " AND status = 'open'";
    // Both comparisons are false for a status left out, which keeps the clause for open threads.
    if (query->status == "all") clause = "";
    if (query->status == "resolved") clause = " AND status = 'resolved'";
    // msg_count is worked out per thread from the messages table, matched on company as well as
    // booking, so posting has no counter to keep in step.
    const std::string sql =
        "SELECT th.transaction_id, th.status, th.last_message_at, th.last_message_by_role, th.resolved_at, "
        "(SELECT COUNT(*) FROM transaction_questions q WHERE q.company_id = th.company_id AND q.transaction_id = "
        "th.transaction_id) AS msg_count FROM transaction_question_threads th WHERE th.company_id = ?1 " +
        std::string(clause) + " ORDER BY th.last_message_at DESC LIMIT 100";
    auto rows = ctx.pool().query(sql, company);
    if (!rows) return std::unexpected(storage(rows.error()));
    // Filled in row order, so that ids[i] belongs to row i in the loop below. A row without a
    // readable id cannot be matched to its booking, hence the error instead of a default.
    std::vector<std::int64_t> ids;
    ids.reserve(rows->size());
    for (const auto& row : *rows) {
        auto id = row.get<std::int64_t>("transaction_id");
        if (!id) return std::unexpected(storage(id.error()));
        ids.push_back(*id);
    }
    // The bookings' own texts come from the ledger; a thread outlives its booking (nulls then).
    auto heads = ledger::reads::booking_heads(ctx.pool(), company, ids);
    if (!heads) return std::unexpected(api::ApiError(std::move(heads.error())));
    Json items = Json::array();
    for (std::size_t i = 0; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        // The binary search needs the heads ascending by id, while the threads come by time. With
        // threads 12, 5, 9 and heads 5 and 12, the search for 9 stops at 12, the ids differ and
        // the booking fields become null.
        const auto head = std::lower_bound(heads->begin(), heads->end(), ids[i],
                                           [](const auto& h, std::int64_t id) { return h.id < id; });
        // The end test has to come first: an id above the last head gives the end position, which
        // must not be read.
        const bool found = head != heads->end() && head->id == ids[i];
        items.push_back(Json{{"transaction_id", ids[i]},
                             {"status", row.get<std::string>("status").value_or("")},
                             {"last_message_at", row.get<std::string>("last_message_at").value_or("")},
                             {"last_message_by_role", text_or_null(row, "last_message_by_role")},
                             {"resolved_at", text_or_null(row, "resolved_at")},
                             {"tx_date", found ? Json(head->date) : Json(nullptr)},
                             {"tx_description", found ? Json(head->description) : Json(nullptr)},
                             {"journal_id", found ? Json(head->journal_id) : Json(nullptr)},
                             {"msg_count", row.get<std::int64_t>("msg_count").value_or(0)}});
    }
    return json_answer(Json{{"items", std::move(items)}});
}

}  // namespace

api::Router router() {
    api::Router r;
    r.get("/transactions/:id/questions", &list_messages)
        .refuses_api_keys()
        .judged_by_handler("one of `client.view`, `report.view` in the company; otherwise 403 `error.access_denied`")
        .describe("Lists the messages of one booking's question thread, oldest first, with the thread's status.");
    // Several keys open a thread to its writers, and whose side a writer is on is decided in the
    // booking's company: the handlers judge both, so the table states no single key.
    r.post("/transactions/:id/questions", &post_message)
        .open_to_any_caller()
        .company_from(api::in_body())
        .refuses_api_keys()
        .judged_by_handler(
            "one of `client.view`, `booking.review`, `booking.update`, `booking.create` in the company; otherwise 403 "
            "`error.access_denied`")
        .describe(
            "Adds the caller's message to one booking's question thread, opening it (again), and answers the message's "
            "`id`.");
    // This entry and the next describe what thread_keeper checks, since the table itself lets the
    // request through to the handler.
    r.post("/transactions/:id/questions/resolve", &resolve_thread)
        .open_to_any_caller()
        .refuses_api_keys()
        .judged_by_handler(
            "one of `client.view`, `booking.review`, `booking.update`, `booking.create` in the company, and a member "
            "of "
            "one of its bookkeeping groups; otherwise 403 `error.access_denied`")
        .describe(
            "Marks one booking's question thread resolved and answers `{\"status\": \"resolved\"}` with "
            "`resolved_at`; a booking without a question thread is answered 404.");
    r.post("/transactions/:id/questions/reopen", &reopen_thread)
        .open_to_any_caller()
        .refuses_api_keys()
        .judged_by_handler(
            "one of `client.view`, `booking.review`, `booking.update`, `booking.create` in the company, and a member "
            "of "
            "one of its bookkeeping groups; otherwise 403 `error.access_denied`")
        .describe(
            "Opens one booking's resolved question thread again and answers `{\"status\": \"reopened\"}`; a "
            "booking without a question thread is answered 404.");
    r.get("/questions/threads", &list_threads)
        .refuses_api_keys()
        .judged_by_handler("one of `client.view`, `report.view` in the company; otherwise 403 `error.access_denied`")
        .describe(
            "Lists the company's last 100 question threads, latest message first: of `status` `open` (also when "
            "left out), `resolved` or `all`; any other `status` is refused 400 as a query that does not read.");
    return r;
}

}  // namespace routes::questions
