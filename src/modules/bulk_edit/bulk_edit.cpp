/*
 * Answers the two bulk-edit requests: a preview that counts what a filter selects, and an apply
 * that carries out one of four actions on that selection. The apply decodes an attachment first,
 * then opens one write transaction, hands its connection to the helper for the chosen action and
 * commits only when that helper returned an answer. The helpers never commit; an error from one
 * leaves the transaction uncommitted, which is what makes a change all or nothing. The audit entry
 * follows after the commit, when the writing connection is released. Preview and apply select
 * lines through the same store calls.
 */
#include "modules/bulk_edit/bulk_edit.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/date.hpp"
#include "core/encoding.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "json/output.hpp"
#include "modules/bulk_edit/store.hpp"
#include "modules/documents/public/attached.hpp"
#include "modules/vat/public/margin_totals.hpp"
#include "modules/vat/public/payable_accounts.hpp"
#include "shared/audit_chain.hpp"

namespace routes::bulk_edit {
namespace {

namespace store = ::bulk_edit::store;

// For a margin recompute `transaction_count` carries the number of margin goods instead of
// bookings, and the other counts stay 0.
struct BulkPreviewResponse {
    std::int64_t transaction_count = 0;
    std::int64_t line_count = 0;
    std::int64_t closed_period_count = 0;
    std::vector<BulkPreviewRow> sample;
    std::vector<std::string> warnings;
};
constexpr auto describe(json::Tag<BulkPreviewResponse>) {
    using R = BulkPreviewResponse;
    return json::record<R>("BulkPreviewResponse", json::required("transaction_count", &R::transaction_count),
                           json::required("line_count", &R::line_count),
                           json::required("closed_period_count", &R::closed_period_count),
                           json::required("sample", &R::sample), json::required("warnings", &R::warnings));
}

// Limits only the listed rows, not the counts. The description of the preview route names the same
// 50, so the two change together.
constexpr std::int64_t sample_limit = 50;

// What `affected_lines` counts depends on the action: lines moved, documents attached or margin
// months. `status` is "applied", or "no_match" when an attachment finds no booking.
struct BulkApplyResponse {
    std::string status;
    std::int64_t affected_transactions = 0;
    std::int64_t affected_lines = 0;
    std::optional<std::string> audit_id;
    // Present for code changes, attachments that found a booking and margin recomputes; an account
    // move leaves it out.
    std::optional<std::string> note;
};
constexpr auto describe(json::Tag<BulkApplyResponse>) {
    using R = BulkApplyResponse;
    return json::record<R>("BulkApplyResponse", json::required("status", &R::status),
                           json::required("affected_transactions", &R::affected_transactions),
                           json::required("affected_lines", &R::affected_lines),
                           json::optional("audit_id", &R::audit_id), json::optional("note", &R::note));
}

// The details of a bulk change's audit row: the action, the filter as given (absent parts null),
// what it touched and who did it.
struct BulkAuditDetails {
    // The name `apply` picks, such as "bulk_move_account", not the "type" tag of the request.
    std::string action;
    BulkFilter filter;
    std::int64_t affected_transactions = 0;
    std::int64_t affected_lines = 0;
    std::optional<std::string> user;
};
constexpr auto describe(json::Tag<BulkAuditDetails>) {
    using R = BulkAuditDetails;
    return json::record<R>("BulkAuditDetails", json::required("action", &R::action),
                           json::required("filter", &R::filter),
                           json::required("affected_transactions", &R::affected_transactions),
                           json::required("affected_lines", &R::affected_lines), json::optional("user", &R::user));
}

// For the calls that fail with a plain `sqlite::Error`: the pool, the transaction and
// `store::account_exists`. The other store calls already return domain errors and are passed on as
// they are.
api::ApiError storage(const sqlite::Error& error) { return ::storage_error_from_db(error); }

// The filter's dates and year, which select margin goods (its account, journal and relation aside).
routes::margin::GoodsWindow goods_window(const BulkFilter& filter) {
    return {filter.date_from, filter.date_to, filter.fiscal_year};
}

// Serves the source and the target code alike; the code in the text tells which of the two was not
// found.
core::DomainError code_missing(std::string_view code) {
    return core::DomainError::validation(core::key_text("error.bulk_edit.vat_code_missing", {{"code", code}}));
}

// The VAT accounts a code change moves: source account to target account, payable then
// reclaimable, each only when both codes have it.
std::vector<std::pair<std::string, std::string>> vat_pairs(const ::vat::codes::CodeAccounts& from,
                                                           const ::vat::codes::CodeAccounts& to) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // With payable 1500 and reclaimable 1510 on the source, and payable 1520 but no reclaimable
    // account on the target, the result is the single pair 1500 to 1520. Lines on 1510 then have
    // nowhere to go and stay where they are.
    if (from.to_pay_account_id && to.to_pay_account_id)
        pairs.emplace_back(*from.to_pay_account_id, *to.to_pay_account_id);
    if (from.to_claim_account_id && to.to_claim_account_id) {
        pairs.emplace_back(*from.to_claim_account_id, *to.to_claim_account_id);
    }
    return pairs;
}

// Keeps the order of the pairs, so the accounts that are judged are exactly those the move loop in
// `change_vat_code` walks through.
std::vector<std::string> sources(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<std::string> accounts;
    for (const auto& pair : pairs) accounts.push_back(pair.first);
    return accounts;
}

// The lines a code change would move; when the target code is unknown (the apply refuses it), the
// lines on the source code's accounts.
std::expected<std::vector<std::string>, api::ApiError> vat_sources(sqlite::Connection& connection,
                                                                   std::string_view company,
                                                                   const BulkAction::ChangeVatCode& change,
                                                                   bool target_required) {
    // The lookup has two layers: the outer one fails when the query fails, the inner one is empty
    // when the company has no such code. Both must be tested before the accounts are read.
    auto from = ::vat::codes::code_accounts(connection, company, change.from_vat_code_id);
    if (!from) return std::unexpected(std::move(from.error()));
    if (!*from) return std::unexpected(code_missing(change.from_vat_code_id));
    auto to = ::vat::codes::code_accounts(connection, company, change.to_vat_code_id);
    if (!to) return std::unexpected(std::move(to.error()));
    if (!*to) {
        // The preview passes false here, so an unknown target code still gives counts instead of
        // an error.
        if (target_required) return std::unexpected(code_missing(change.to_vat_code_id));
        std::vector<std::string> accounts;
        // Without a target there are no pairs to form, so whichever accounts the source code has
        // are taken, payable first.
        if ((*from)->to_pay_account_id) accounts.push_back(*(*from)->to_pay_account_id);
        if ((*from)->to_claim_account_id) accounts.push_back(*(*from)->to_claim_account_id);
        return accounts;
    }
    return sources(vat_pairs(**from, **to));
}

// Takes the counts from the finished answer, so the audit row and the response to the client
// report the same figures.
std::string audit_details(std::string_view action, const BulkFilter& filter, const BulkApplyResponse& answer,
                          const std::optional<std::string>& user) {
    return json::to_json_string(
        BulkAuditDetails{std::string(action), filter, answer.affected_transactions, answer.affected_lines, user});
}

// Runs the move inside the caller's write transaction: nothing is written when a selected line
// lies in a closed period.
std::expected<BulkApplyResponse, api::ApiError> move_account(sqlite::Connection& connection, std::string_view company,
                                                             const BulkFilter& filter,
                                                             const BulkAction::MoveAccount& move) {
    // The target is checked before any line is touched, so an unknown account is answered with its
    // own message. A failed query and a missing account are separate outcomes.
    auto exists = store::account_exists(connection, company, move.new_account_id);
    if (!exists) return std::unexpected(storage(exists.error()));
    if (!*exists) {
        return std::unexpected(core::DomainError::validation(
            core::key_text("error.bulk_edit.target_account_missing", {{"account_id", move.new_account_id}})));
    }
    // A limit of 0 asks for the counts without sample rows; only the closed-period count matters
    // here.
    auto before = store::select_lines(connection, company, filter, 0);
    if (!before) return std::unexpected(before.error());
    // One hit is enough to refuse the whole request; the open lines are not moved on their own.
    if (before->closed_period_count > 0) {
        return std::unexpected(core::DomainError::validation("error.bulk_edit.closed_periods_blocked"));
    }
    // The filter is evaluated again here rather than reusing a list of lines. That matches what
    // was just judged because both run in the same write transaction, where no other connection
    // can write in between.
    auto moved = store::move_lines(connection, company, filter, move.new_account_id);
    if (!moved) return std::unexpected(moved.error());
    auto after = store::select_lines(connection, company, filter, 0);
    if (!after) return std::unexpected(after.error());
    return BulkApplyResponse{"applied", after->transaction_count, static_cast<std::int64_t>(*moved), std::nullopt,
                             std::nullopt};
}

// Looks both codes up again inside the write transaction instead of relying on an earlier preview,
// and here a missing target is an error. When the codes share no kind of account there are no
// pairs, the loop does not run and 0 lines are reported.
std::expected<BulkApplyResponse, api::ApiError> change_vat_code(sqlite::Connection& connection,
                                                                std::string_view company, const BulkFilter& filter,
                                                                const BulkAction::ChangeVatCode& change) {
    auto from = ::vat::codes::code_accounts(connection, company, change.from_vat_code_id);
    if (!from) return std::unexpected(std::move(from.error()));
    if (!*from) return std::unexpected(code_missing(change.from_vat_code_id));
    auto to = ::vat::codes::code_accounts(connection, company, change.to_vat_code_id);
    if (!to) return std::unexpected(std::move(to.error()));
    if (!*to) return std::unexpected(code_missing(change.to_vat_code_id));
    const auto pairs = vat_pairs(**from, **to);
    // These accounts take the place of the filter's own account in the check below, as they do in
    // each move.
    const auto accounts = sources(pairs);
    // Every line of both steps is judged before either moves.
    auto before = store::select_lines(connection, company, filter, 0, &accounts);
    if (!before) return std::unexpected(before.error());
    if (before->closed_period_count > 0) {
        return std::unexpected(core::DomainError::validation("error.bulk_edit.closed_periods_blocked"));
    }
    // Adds up both steps: 12 payable lines and 5 reclaimable lines give 17.
    std::int64_t lines = 0;
    for (const auto& [source, target] : pairs) {
        auto moved = store::move_account_lines(connection, company, filter, source, target);
        // If the second step fails, the first has already moved its lines; they are undone only
        // because the caller then returns without committing.
        if (!moved) return std::unexpected(moved.error());
        lines += static_cast<std::int64_t>(*moved);
    }
    auto after = store::select_lines(connection, company, filter, 0);
    if (!after) return std::unexpected(after.error());
    return BulkApplyResponse{
        "applied", after->transaction_count, lines, std::nullopt,
        "BTW-rekening-regels gewijzigd van " + change.from_vat_code_id + " \u2192 " + change.to_vat_code_id};
}

// 25 x 1024 x 1024 bytes, measured after decoding. A file of exactly this size passes, and its
// padded base64 text is about a third longer, 34,952,536 characters.
constexpr std::size_t attachment_limit = 26'214'400;

// Refuses what cannot be attached before anything is read: text that is not strict base64, an
// empty file, a file beyond 25 MiB.
std::expected<sqlite::Blob, api::ApiError> attachment_bytes(const BulkAction::AddAttachment& attach) {
    auto bytes = core::base64_decode(attach.data_base64);
    if (!bytes)
        return std::unexpected(
            core::DomainError::validation(core::key_text("error.bulk_edit.bad_base64", {{"reason", bytes.error()}})));
    // Tested apart from the decoding, because an empty text is no decoding failure but still gives
    // no file to attach.
    if (bytes->empty()) return std::unexpected(core::DomainError::validation("error.bulk_edit.empty_attachment"));
    if (bytes->size() > attachment_limit) {
        return std::unexpected(core::DomainError::validation("error.bulk_edit.attachment_too_large"));
    }
    // The explicit move is needed: `*bytes` is not a plain local name, so returning it without the
    // move would copy up to 25 MiB.
    return std::move(*bytes);
}

// Works per booking, not per line: a booking with three selected lines gets one document. Unlike
// the two moves, it does not look at the closed-period count.
std::expected<BulkApplyResponse, api::ApiError> add_attachment(sqlite::Connection& connection, std::string_view company,
                                                               const BulkFilter& filter,
                                                               const BulkAction::AddAttachment& attach,
                                                               const sqlite::Blob& bytes,
                                                               const std::optional<std::string>& user) {
    auto ids = store::selected_transactions(connection, company, filter);
    if (!ids) return std::unexpected(ids.error());
    // An empty selection is an answer, not an error, so `apply` still commits and writes an audit
    // entry with zero counts.
    if (ids->empty()) return BulkApplyResponse{"no_match", 0, 0, std::nullopt, std::nullopt};
    // Read once before the loop, so every document of one request carries the same time.
    const std::string now = core::clock::now().to_sql_text();
    for (const std::int64_t id : *ids) {
        // Each booking gets a document with its own id, while all of them point at the same
        // decoded bytes. The blob belongs to `apply` and must stay alive until the last insert.
        const ::documents::store::AttachedDocument document{
            "doc-" + core::uuid_v4(), id, attach.filename, attach.mime_type, &bytes, now, api::as_view(user)};
        // Stops at the first failure; documents already inserted for earlier bookings disappear
        // with the uncommitted transaction.
        if (auto inserted = ::documents::store::insert_attached(connection, company, document); !inserted) {
            return std::unexpected(std::move(inserted.error()));
        }
    }
    // Both counts are the number of bookings, since each received exactly one document: 7 bookings
    // give 7 and 7.
    const auto count = static_cast<std::int64_t>(ids->size());
    return BulkApplyResponse{"applied", count, count, std::nullopt,
                             "Bijlage '" + attach.filename + "' gekoppeld aan " + std::to_string(count) + " boekingen"};
}

// Every month is recomputed in the caller's transaction: a price query that fails refuses the
// whole request, so no month is left with totals of zero.
std::expected<BulkApplyResponse, api::ApiError> recompute_margin(sqlite::Connection& connection,
                                                                 std::string_view company, const BulkFilter& filter) {
    auto found = routes::margin::goods_months(connection, company, goods_window(filter));
    if (!found) return std::unexpected(std::move(found.error()));
    std::vector<std::pair<std::int32_t, std::int32_t>> months;
    for (const routes::margin::GoodsMonth& found_month : *found) {
        // A row whose year or month is absent or not a whole number is left out without an error.
        if (auto month = margin_month_from_texts(found_month.year, found_month.month)) months.push_back(*month);
    }
    // Sorting comes first because `std::unique` only drops neighbours: (2024,3), (2024,1),
    // (2024,3) becomes (2024,1), (2024,3). Comparing numbers instead of texts also makes "3" and
    // "03" the same month, and the recompute runs from the oldest month on.
    std::sort(months.begin(), months.end());
    months.erase(std::unique(months.begin(), months.end()), months.end());
    for (const auto& [year, month] : months) {
        // Must precede the cast to unsigned below, where a negative month would turn into a huge
        // number.
        if (month < 1 || month > 12) continue;
        auto done = routes::margin::recompute_period_totals(connection, company, year, static_cast<unsigned>(month),
                                                            routes::margin::MarginVatPrecision::Exact);
        if (!done) return std::unexpected(done.error());
    }
    const auto count = static_cast<std::int64_t>(months.size());
    // No booking is changed, so the first count is 0 and the number of months takes the place of
    // the lines.
    return BulkApplyResponse{"applied", 0, count, std::nullopt,
                             std::to_string(count) + " margin-periode(s) herberekend"};
}

// Accepts the text only when all of it is one number; spaces are refused, leading zeros are not.
std::optional<std::int32_t> whole_number(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    const std::string& digits = *text;
    std::int32_t value = 0;
    const char* begin = digits.data();
    const char* end = begin + digits.size();
    // `std::from_chars` does not accept a leading plus sign, so it is stepped over by hand: "+7"
    // reads as 7.
    if (begin != end && *begin == '+') ++begin;
    const auto [at, failure] = std::from_chars(begin, end, value);
    // Each test covers its own kind of input: "2147483648" fails as out of range, "12a" stops
    // before the end, and an empty text or a lone "+" leaves no digits.
    if (failure != std::errc() || at != end || begin == end) return std::nullopt;
    return value;
}

}  // namespace

// Gives (2024, 3) for "2024" and "03". The range of the month is not judged here: "13" comes
// through as 13, and `recompute_margin` skips it.
std::optional<std::pair<std::int32_t, std::int32_t>> margin_month_from_texts(
    const std::optional<std::string>& year_text, const std::optional<std::string>& month_text) {
    const auto year = whole_number(year_text);
    const auto month = whole_number(month_text);
    if (!year || !month) return std::nullopt;
    return std::pair{*year, *month};
}

std::vector<std::string> preview_warnings(const BulkAction& action) {
    // One overload per alternative of the variant, so a new action does not compile until its
    // warnings are decided here. The texts are message keys, not sentences for display.
    struct Warnings {
        std::vector<std::string> operator()(const BulkAction::MoveAccount&) const {
            return {"warning.bulk_edit.move_account_balance_shift"};
        }
        std::vector<std::string> operator()(const BulkAction::ChangeVatCode&) const {
            return {"warning.bulk_edit.vat_no_rate_change"};
        }
        std::vector<std::string> operator()(const BulkAction::AddAttachment&) const {
            return {"warning.bulk_edit.attachment_per_transaction"};
        }
        // The preview answers a recompute before it asks for warnings, but `std::visit` still
        // requires this overload.
        std::vector<std::string> operator()(const BulkAction::RecomputeMargin&) const { return {}; }
    };
    return std::visit(Warnings{}, action.value);
}

api::HandlerResult preview(api::Context& ctx, api::Json<BulkRequest> body) {
    const std::string& company = ctx.company_id();  // the body's, where the route judged "booking.update"
    // A recompute concerns margin goods rather than booking lines, so it is answered first, from
    // the pool and without the line selection below.
    if (std::holds_alternative<BulkAction::RecomputeMargin>(body->action.value)) {
        auto goods = routes::margin::count_goods(ctx.pool(), company, goods_window(body->filter));
        if (!goods) return std::unexpected(std::move(goods.error()));
        return api::record_response(BulkPreviewResponse{*goods, 0, 0, {}, {}});
    }
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage(connection.error()));
    // Stays empty for the other actions, and the null pointer passed below then lets the filter's
    // own account decide.
    std::optional<std::vector<std::string>> accounts;
    if (const auto* change = std::get_if<BulkAction::ChangeVatCode>(&body->action.value)) {
        // Every line the apply would move: the payable and the reclaimable VAT lines.
        auto sources = vat_sources(**connection, company, *change, false);
        if (!sources) return std::unexpected(sources.error());
        accounts = std::move(*sources);
    }
    // These figures describe the books at this moment only. `apply` does not rely on them and
    // judges the selection again inside its own transaction.
    auto selection =
        store::select_lines(**connection, company, body->filter, sample_limit, accounts ? &*accounts : nullptr);
    if (!selection) return std::unexpected(selection.error());
    return api::record_response(BulkPreviewResponse{selection->transaction_count, selection->line_count,
                                                    selection->closed_period_count, std::move(selection->sample),
                                                    preview_warnings(body->action)});
}

api::HandlerResult apply(api::Context& ctx, api::Json<BulkRequest> body) {
    const std::string& company = ctx.company_id();  // the body's, where the route judged "booking.update"
    const std::optional<std::string> user = permissions::check::session_user(ctx);
    const auto& chosen = body->action.value;
    // Outlives the block below, which is fine for a view because only string literals are assigned
    // to it.
    std::string_view action;
    std::expected<BulkApplyResponse, api::ApiError> answer;
    {
        // Decoded before a connection is taken, so a refused attachment never holds the write
        // lock. The blob is declared ahead of the connection and transaction and therefore
        // outlives both.
        std::optional<sqlite::Blob> bytes;
        if (const auto* attach = std::get_if<BulkAction::AddAttachment>(&chosen)) {
            auto decoded = attachment_bytes(*attach);
            if (!decoded) return std::unexpected(decoded.error());
            bytes = std::move(*decoded);
        }
        auto connection = ctx.pool().acquire();
        if (!connection) return std::unexpected(storage(connection.error()));
        // One write transaction: the closed-period check sees what the update changes, and either
        // every selected line moves (every booking gets its document, every month its totals) or
        // nothing changes.
        auto transaction = sqlite::Transaction::begin_immediate(**connection);
        // An immediate transaction claims SQLite's write lock at the start, so a busy database is
        // reported here and not halfway through the changes.
        if (!transaction) return std::unexpected(storage(transaction.error()));
        // The helpers must work on this connection: on another one their writes would fall outside
        // the transaction, and their reads would not see them.
        sqlite::Connection& writer = transaction->connection();
        if (const auto* move = std::get_if<BulkAction::MoveAccount>(&chosen)) {
            action = "bulk_move_account";
            answer = move_account(writer, company, body->filter, *move);
        } else if (const auto* change = std::get_if<BulkAction::ChangeVatCode>(&chosen)) {
            action = "bulk_change_vat_code";
            answer = change_vat_code(writer, company, body->filter, *change);
        } else if (std::holds_alternative<BulkAction::RecomputeMargin>(chosen)) {
            action = "bulk_recompute_margin";
            answer = recompute_margin(writer, company, body->filter);
        } else {
            // Reached only by the attachment, the last of the four alternatives, for which `bytes`
            // was filled above. A fifth action needs its own branch before this one, since
            // `std::get` throws on any other alternative.
            action = "bulk_add_attachment";
            answer = add_attachment(writer, company, body->filter, std::get<BulkAction::AddAttachment>(chosen), *bytes,
                                    user);
        }
        // Returning here skips the commit, so whatever the helper had written is dropped.
        if (!answer) return std::unexpected(answer.error());
        if (auto committed = transaction->commit(); !committed) return std::unexpected(storage(committed.error()));
    }
    if (!answer) return std::unexpected(answer.error());
    // Runs after the block has released the transaction and its connection, so the entry describes
    // a change that is already committed. A bulk change has no single booking to name; the number
    // of bookings stands there as text, such as "7".
    audit_chain::append_entry_with_user(ctx.pool(), company, api::as_view(user), action, "transaction",
                                        std::to_string(answer->affected_transactions),
                                        audit_details(action, body->filter, *answer, user));
    return api::record_response(*answer);
}

}  // namespace routes::bulk_edit

// Both routes take the company from the request body and require "booking.update", so the preview
// is open only to those who may also apply.
api::Router routes::bulk_edit::router() {
    api::Router r;
    r.post("/preview", &preview)
        .needs("booking.update")
        .company_from(api::in_body())
        .describe(
            "Previews a bulk edit without changing anything: the counts of the lines the `filter` selects, the 50 "
            "newest of them and the warnings.")
        .answers<BulkPreviewResponse>();
    r.post("/apply", &apply)
        .needs("booking.update")
        .company_from(api::in_body())
        .describe(
            "Applies the `action` to every booking line the `filter` selects, all or nothing, and answers how many it "
            "changed.")
        .answers<BulkApplyResponse>();
    return r;
}
