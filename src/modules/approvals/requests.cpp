#include <optional>

#include "core/text.hpp"
#include "http/guards.hpp"
#include "modules/approvals/routes.hpp"
#include "modules/ledger/public/posting.hpp"
#include "shared/settings.hpp"
#include "sql/repository_support.hpp"

namespace {

using core::DomainError;
using storage_sqlite::support::storage_error;

api::ApiError refusal(std::string key) { return api::ApiError(DomainError::validation(std::move(key))); }

std::string user_of(const api::Context& ctx) { return permissions::check::session_user(ctx).value_or(""); }

json::Value optional_text(const sqlite::Row& row, int column) {
    auto text = row.get_at<std::optional<std::string>>(column);
    return text && *text ? json::Value(**text) : json::Value(nullptr);
}

}  // namespace

namespace routes::approvals {

api::HandlerResult pending_requests(api::Context& ctx, api::Query<json::CompanyQuery>) {
    auto rows = ctx.pool().query(
        "SELECT ar.id, ar.transaction_id, ar.pending_change_id, ar.rule_id, rule.name, ar.mode, "
        "ar.required_group_id, ar.status, ar.created_at, pc.entity_type, pc.operation, pc.entity_id, pc.payload_json "
        "FROM approval_requests ar JOIN approval_rules rule ON rule.company_id = ar.company_id AND rule.id = "
        "ar.rule_id LEFT JOIN pending_changes pc ON "
        "pc.company_id = ar.company_id AND pc.id = ar.pending_change_id WHERE ar.company_id = ?1 AND ar.status = "
        "'pending' AND ar.required_group_id IN (SELECT group_id FROM user_groups WHERE company_id = ?1 AND user_id = "
        "?2) ORDER BY ar.created_at ASC",
        ctx.company_id(), user_of(ctx));
    if (!rows) return std::unexpected(storage_error(rows.error()));
    json::Value items = json::Value::array();
    for (const auto& row : *rows) {
        const std::int64_t transaction_id = row.get_at<std::int64_t>(1).value_or(0);
        json::Value change = optional_text(row, 2);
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
        // The booking is the ledger's; a gone or unreadable one shows as nulls and a zero total.
        std::optional<::ledger::BookingSummary> booking;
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
        item["debit_total"] = booking ? std::stod(booking->debit_total.to_string()) : 0.0;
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

api::HandlerResult pending_count(api::Context& ctx, api::Query<json::CompanyQuery>) {
    const std::string user = user_of(ctx);
    const std::string badge =
        storage_sqlite::get_setting(ctx.pool(), ctx.company_id(), "approval.notify.in_app", "true");
    json::Value answer = json::Value::object();
    const bool in_app = badge == "true" || badge == "1";
    std::int64_t count = 0;
    if (in_app && !user.empty()) {
        auto row = ctx.pool().query_optional(
            "SELECT COUNT(*) FROM approval_requests ar WHERE ar.company_id = ?1 AND ar.status = 'pending' AND "
            "ar.required_group_id IN (SELECT group_id FROM user_groups WHERE company_id = ?1 AND user_id = ?2)",
            ctx.company_id(), user);
        if (row && *row) count = (*row)->get_at<std::int64_t>(0).value_or(0);
    }
    answer["count"] = count;
    answer["in_app"] = in_app;
    return api::json_response(answer);
}

api::HandlerResult decide(api::Context& ctx, api::Json<::approvals::DecidePayload> body) {
    if (body->decision != "approve" && body->decision != "reject") {
        return std::unexpected(refusal("error.approval.decision_invalid"));
    }
    std::string company = ctx.company_id();
    if (body->company_id) {
        // A body may name another company than the query; the caller must be able to open it too.
        auto opened = routes::require_company_access(ctx, *body->company_id);
        if (!opened) return std::unexpected(opened.error());
        company = std::move(*opened);
    }
    const std::string user = user_of(ctx);
    const std::string decided_at = api::current_time_text();
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    // Reading, judging and writing under one write lock: of two decisions on one request the
    // second sees it decided.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    auto& db = **connection;
    auto found = db.query_optional(
        "SELECT transaction_id, pending_change_id, mode, required_group_id, status FROM approval_requests WHERE "
        "company_id = ?1 AND id = ?2",
        company, body->id);
    if (!found) return std::unexpected(storage_error(found.error()));
    if (!*found) return std::unexpected(api::ApiError(DomainError::not_found("ApprovalRequest", body->id)));
    const auto& request = **found;
    const std::int64_t transaction_id = request.get_at<std::int64_t>(0).value_or(0);
    auto change = request.get_at<std::optional<std::string>>(1);
    const std::string mode = request.get_at<std::string>(2).value_or("");
    auto group = request.get_at<std::optional<std::string>>(3);
    const std::string required_group = group && *group ? **group : std::string();
    if (request.get_at<std::string>(4).value_or("") != "pending") {
        return std::unexpected(refusal("error.approval.already_decided"));
    }
    if (required_group.empty() || user.empty()) return std::unexpected(refusal("error.approval.group_mismatch"));
    auto member =
        db.query_optional("SELECT 1 FROM user_groups WHERE company_id = ?1 AND user_id = ?2 AND group_id = ?3", company,
                          user, required_group);
    if (!member) return std::unexpected(storage_error(member.error()));
    if (!*member) return std::unexpected(refusal("error.approval.group_mismatch"));
    // Held master-data changes are applied by their owners' services; until those appliers are
    // registered such a request is refused rather than closed without its change.
    if (change && *change) return std::unexpected(refusal("error.approval.change_not_supported"));

    const std::string status = body->decision == "approve" ? "approved" : "rejected";
    auto written = db.execute(
        "UPDATE approval_requests SET status = ?1, decided_by = ?2, decided_at = ?3, decision_reason = ?4 WHERE "
        "company_id = ?5 AND id = ?6 AND status = 'pending'",
        status, user, decided_at, body->reason, company, body->id);
    if (!written) return std::unexpected(storage_error(written.error()));
    if (mode == "hard" && status == "approved") {
        auto left = db.query_optional(
            "SELECT COUNT(*) FROM approval_requests WHERE company_id = ?1 AND transaction_id = ?2 AND mode = 'hard' "
            "AND status = 'pending'",
            company, transaction_id);
        if (!left) return std::unexpected(storage_error(left.error()));
        if (*left && (**left).get_at<std::int64_t>(0).value_or(1) == 0) {
            if (auto posted = ::ledger::post_booking(db, company, transaction_id); !posted) {
                return std::unexpected(std::move(posted.error()));
            }
        }
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    json::Value answer = json::Value::object();
    answer["status"] = status;
    return api::json_response(answer);
}

}  // namespace routes::approvals
