#include "modules/approvals/routes.hpp"

#include "core/crypto.hpp"
#include "core/text.hpp"
#include "http/error.hpp"
#include "http/guards.hpp"
#include "http/request_log.hpp"
#include "modules/groups/public/group_checks.hpp"
#include "modules/ledger/public/master_data.hpp"
#include "shared/audit_chain.hpp"
#include "sql/repository_support.hpp"

namespace {

using core::DomainError;
using storage_sqlite::support::storage_error;

constexpr std::string_view manage_rules = "approval.manage_rules";

constexpr std::string_view rule_columns =
    "SELECT id, name, trigger_json, approver_group_id, mode, enabled, sort_order, created_at, updated_at FROM "
    "approval_rules";

std::string new_rule_id() {
    std::string id = "aprule_";
    for (char c : core::uuid_v4()) {
        if (c != '-') id.push_back(c);
    }
    return id;
}

// How a stored rule's mode reads: hard only when the text is exactly "hard".
::approvals::RuleMode mode_of(std::string_view text) {
    return text == "hard" ? ::approvals::RuleMode::hard : ::approvals::RuleMode::soft;
}

// A mode a request brings: "soft" or "hard" (nothing: soft); any other text is refused, as a
// typing error would otherwise make a hard rule soft without a word.
core::DomainResult<::approvals::RuleMode> requested_mode(std::string_view text) {
    if (text.empty() || text == "soft") return ::approvals::RuleMode::soft;
    if (text == "hard") return ::approvals::RuleMode::hard;
    return std::unexpected(
        DomainError::validation(core::key_text("error.approval.mode_invalid", {{"member", "mode"}, {"value", text}})));
}

// The journal a booking trigger names, if any.
std::string* trigger_journal(::approvals::RuleTrigger& trigger) {
    if (auto* journal = std::get_if<::approvals::RuleTrigger::Journal>(&trigger.value)) return &journal->journal_id;
    if (auto* both = std::get_if<::approvals::RuleTrigger::JournalAndAmount>(&trigger.value)) {
        return &both->journal_id;
    }
    return nullptr;
}

// The rows a rule names must be the company's: a rule naming a group that is not there holds its
// bookings with no one to decide them, and one naming a journal that is not there never acts.
// `group` and `trigger` are those the request brings (an update's absent member is not judged);
// the trigger's journal is rewritten to the id of the row it names, the one stored.
core::DomainResult<void> check_named_rows(sqlite::Connection& connection, std::string_view company,
                                          const std::string* group, ::approvals::RuleTrigger* trigger) {
    if (group) {
        if (auto known = permissions::groups_store::require_group(connection, company, "approver_group_id", *group);
            !known) {
            return known;
        }
    }
    if (std::string* journal = trigger ? trigger_journal(*trigger) : nullptr) {
        auto found = ledger::resolve_journal(connection, company, "trigger/journal_id", *journal);
        if (!found) return std::unexpected(std::move(found.error()));
        *journal = std::move(*found);
    }
    return {};
}

json::Value rule_row_to_json(const sqlite::Row& row) {
    json::Value item = json::Value::object();
    item["id"] = row.get_at<std::string>(0).value_or("");
    item["name"] = row.get_at<std::string>(1).value_or("");
    std::string trigger = row.get_at<std::string>(2).value_or("{}");
    item["trigger"] = json::Value::parse(trigger, nullptr, false);
    if (item["trigger"].is_discarded()) item["trigger"] = nullptr;
    auto group = row.get_at<std::optional<std::string>>(3);
    item["approver_group_id"] = group && *group ? **group : std::string();
    item["mode"] = row.get_at<std::string>(4).value_or("");
    item["enabled"] = row.get_at<std::int64_t>(5).value_or(0) != 0;
    item["sort_order"] = row.get_at<std::int64_t>(6).value_or(0);
    item["created_at"] = row.get_at<std::string>(7).value_or("");
    item["updated_at"] = row.get_at<std::string>(8).value_or("");
    return item;
}

api::ApiError refused_rule(std::string key) { return api::ApiError(DomainError::validation(std::move(key))); }

}  // namespace

namespace routes::approvals {

api::HandlerResult list_rules(api::Context& ctx) {
    auto rows = ctx.pool().query(std::string(rule_columns) + " WHERE company_id = ?1 ORDER BY sort_order ASC, name ASC",
                                 ctx.company_id());
    if (!rows) return std::unexpected(storage_error(rows.error()));
    json::Value items = json::Value::array();
    for (const auto& row : *rows) items.push_back(rule_row_to_json(row));
    json::Value answer = json::Value::object();
    answer["items"] = std::move(items);
    return api::json_response(answer);
}

api::HandlerResult create_rule(api::Context& ctx, api::Json<::approvals::CreateRulePayload> body) {
    // Rules steer who must approve the company's bookings: the route judged the key in the body's
    // company (else the request's) and refuses API keys, whatever they hold.
    const std::string& company = ctx.company_id();
    ::approvals::ApprovalRule rule{
        .id = new_rule_id(),
        .company_id = company,
        .name = std::string(core::trim(body->name)),
        .trigger = body->trigger,
        .approver_group_id = std::string(core::trim(body->approver_group_id)),
        .enabled = body->enabled.value_or(true),
        .sort_order = body->sort_order,
    };
    if (auto failed = ::approvals::validate(rule)) return std::unexpected(refused_rule(std::move(*failed)));
    auto mode = requested_mode(body->mode);
    if (!mode) return std::unexpected(std::move(mode.error()));
    rule.mode = *mode;
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    // Judge the named rows and write under one write lock, so no delete slips in between.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    if (auto named = check_named_rows(**connection, company, &rule.approver_group_id, &rule.trigger); !named) {
        return std::unexpected(std::move(named.error()));
    }
    auto stored =
        (*connection)
            ->execute(
                "INSERT INTO approval_rules (id, company_id, name, trigger_json, approver_group_id, mode, "
                "enabled, sort_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                rule.id, rule.company_id, rule.name, ::approvals::trigger_to_json(rule.trigger), rule.approver_group_id,
                std::string(::approvals::mode_text(rule.mode)), std::int64_t{rule.enabled ? 1 : 0}, rule.sort_order);
    if (!stored) return std::unexpected(storage_error(stored.error()));
    // The request's audit row commits with the rule: a rule the trail does not hold is not kept.
    for (const audit_chain::Entry& row : api::request_log_rows(ctx)) {
        if (auto appended = audit_chain::append_on(**connection, row); !appended) {
            return std::unexpected(storage_error(appended.error()));
        }
    }
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    json::Value answer = json::Value::object();
    answer["id"] = rule.id;
    answer["status"] = "created";
    return api::with_request_row_written(api::json_response(answer));
}

api::HandlerResult update_rule(api::Context& ctx, api::Json<::approvals::UpdateRulePayload> body) {
    // Rules steer who must approve the company's bookings: the route judged the key in the body's
    // company (else the request's) and refuses API keys, whatever they hold.
    const std::string& company = ctx.company_id();
    auto connection = ctx.pool().acquire();
    if (!connection) return std::unexpected(storage_error(connection.error()));
    // Read, judge and write under one write lock, so the judged rule is the stored one.
    auto transaction = sqlite::Transaction::begin_immediate(**connection);
    if (!transaction) return std::unexpected(storage_error(transaction.error()));
    auto row = (*connection)
                   ->query_optional(
                       "SELECT name, trigger_json, approver_group_id, mode, enabled, sort_order FROM approval_rules "
                       "WHERE company_id = ?1 AND id = ?2",
                       company, body->id);
    if (!row) return std::unexpected(storage_error(row.error()));
    if (!row->has_value()) return std::unexpected(api::ApiError(DomainError::not_found("ApprovalRule", body->id)));
    const auto& stored = **row;

    ::approvals::ApprovalRule rule;
    rule.id = body->id;
    rule.company_id = company;
    rule.name = body->name ? std::string(core::trim(*body->name)) : stored.get_at<std::string>(0).value_or("");
    if (body->trigger) {
        rule.trigger = *body->trigger;
    } else {
        auto trigger = ::approvals::trigger_from_json(stored.get_at<std::string>(1).value_or("{}"));
        if (!trigger) return std::unexpected(refused_rule("error.approval.trigger_invalid"));
        rule.trigger = std::move(*trigger);
    }
    if (body->approver_group_id) {
        rule.approver_group_id = std::string(core::trim(*body->approver_group_id));
    } else {
        auto group = stored.get_at<std::optional<std::string>>(2);
        rule.approver_group_id = group && *group ? **group : std::string();
    }
    rule.mode = mode_of(stored.get_at<std::string>(3).value_or("soft"));
    rule.enabled = body->enabled ? *body->enabled : stored.get_at<std::int64_t>(4).value_or(0) != 0;
    rule.sort_order = body->sort_order ? *body->sort_order : stored.get_at<std::int64_t>(5).value_or(0);
    if (auto failed = ::approvals::validate(rule)) return std::unexpected(refused_rule(std::move(*failed)));
    if (body->mode) {
        auto mode = requested_mode(*body->mode);
        if (!mode) return std::unexpected(std::move(mode.error()));
        rule.mode = *mode;
    }
    // A member the update leaves out keeps its stored value unjudged: a rule whose group has
    // gone can still be switched off or pointed at another group.
    if (auto named =
            check_named_rows(**connection, company, body->approver_group_id ? &rule.approver_group_id : nullptr,
                             body->trigger ? &rule.trigger : nullptr);
        !named) {
        return std::unexpected(std::move(named.error()));
    }

    auto written = (*connection)
                       ->execute(
                           "UPDATE approval_rules SET name = ?1, trigger_json = ?2, approver_group_id = ?3, mode = ?4, "
                           "enabled = ?5, sort_order = ?6, updated_at = ?7 WHERE company_id = ?8 AND id = ?9",
                           rule.name, ::approvals::trigger_to_json(rule.trigger), rule.approver_group_id,
                           std::string(::approvals::mode_text(rule.mode)), std::int64_t{rule.enabled ? 1 : 0},
                           rule.sort_order, api::current_time_text(), company, rule.id);
    if (!written) return std::unexpected(storage_error(written.error()));
    if (auto committed = transaction->commit(); !committed) return std::unexpected(storage_error(committed.error()));
    return api::status_response("updated");
}

api::HandlerResult delete_rule(api::Context& ctx, api::Json<::approvals::IdPayload> body) {
    // Rules steer who must approve the company's bookings: the route judged the key in the body's
    // company (else the request's) and refuses API keys, whatever they hold.
    const std::string& company = ctx.company_id();
    auto removed =
        ctx.pool().execute("DELETE FROM approval_rules WHERE company_id = ?1 AND id = ?2", company, body->id);
    if (!removed) return std::unexpected(storage_error(removed.error()));
    if (*removed == 0) return std::unexpected(core::DomainError::not_found("ApprovalRule", body->id));
    return api::status_response("deleted");
}

}  // namespace routes::approvals

api::Router routes::approvals::router() {
    api::Router r;
    r.get("/rules", &list_rules)
        .describe(
            "Lists the company's approval rules (trigger, approver group, soft or hard mode) in their order, as "
            "`{\"items\": [...]}`.");
    r.post("/rules/create", &create_rule)
        .needs(manage_rules)
        .company_from(api::in_body())
        .refuses_api_keys()
        .describe(
            "Checks and saves a new approval rule and answers `{\"id\": ..., \"status\": \"created\"}`. "
            "`approver_group_id` is required though the body may leave it out: a missing or blank one answers 400 "
            "`error.approval.group_required`. A trigger's `side` is `debit` or `credit` in lower case (booking lines "
            "write `Debit` and `Credit`); any other text answers 400 `error.approval.side_invalid`.");
    r.post("/rules/update", &update_rule)
        .needs(manage_rules)
        .company_from(api::in_body())
        .refuses_api_keys()
        .describe(
            "Changes the given fields of one approval rule and answers `{\"status\": \"updated\"}`; the rule "
            "they make is checked as a new one is (a blank `approver_group_id` answers 400 "
            "`error.approval.group_required`, a trigger's `side` is `debit` or `credit` in lower case).");
    r.post("/rules/delete", &delete_rule)
        .needs(manage_rules)
        .company_from(api::in_body())
        .refuses_api_keys()
        .describe("Deletes one approval rule and answers `{\"status\": \"deleted\"}`.");
    r.get("/pending", &pending_requests)
        .describe(
            "Lists the pending approval requests for the caller's groups, oldest first, with the booking or "
            "change each holds, as `{\"items\": [...]}`.");
    r.get("/pending-count", &pending_count)
        .describe(
            "Counts the approval requests waiting for the caller's groups and answers `{\"count\": ..., "
            "\"in_app\": ...}`.");
    r.get("/for-transaction", &requests_for_transaction)
        .describe(
            "Lists every approval request of one transaction with its decision and who made it, as `{\"items\": "
            "[...]}`.");
    // Deciding rests on membership of the request's group, which the handler judges; a decision
    // is a person's second look, so an API key is turned away before the body is read.
    r.post("/decide", &decide)
        .open_to_any_caller()
        .refuses_api_keys()
        .company_from(api::in_body())
        .describe(
            "Approves or rejects one pending request (posting the booking or applying the change once it is "
            "approved) and answers its `status`. `decision` is `approve` or `reject`; any other text answers 400 "
            "`error.approval.decision_invalid`.");
    return r;
}
