/*
 * Gates changes to master data, such as a relation or a journal, by the company's approval rules.
 * gate_entity_change loads the rules, picks those that match, writes one pending_changes row and a
 * request per rule in a single transaction, and then mails the approvers. The outcome tells the
 * ledger whether to go ahead: it carries the id of the recorded change only when a hard rule holds
 * it.
 */
#include <string>

#include "core/crypto.hpp"
#include "modules/approvals/engine.hpp"
#include "modules/approvals/notify.hpp"

namespace approvals::engine {
namespace {

// The step stands before the database message, so an error reads like "commit: ..." and shows how
// far the gate came.
core::DomainError failed(std::string_view step, const sqlite::Error& error) {
    return core::DomainError::storage(std::string(step) + ": " + error.message);
}

std::string new_id(std::string_view prefix) {
    std::string id(prefix);
    for (char c : core::uuid_v4()) {
        if (c != '-') id.push_back(c);
    }
    return id;
}

}  // namespace

std::vector<ApprovalRule> matching_rules(const std::vector<ApprovalRule>& rules, std::string_view entity_type,
                                         std::string_view operation) {
    std::vector<ApprovalRule> matched;
    for (const auto& rule : rules) {
        const auto* trigger = std::get_if<RuleTrigger::EntityChange>(&rule.trigger.value);
        // get_if gives a null pointer for a booking trigger, so that test must come before the
        // entity type is read through it. A rule for "relation" with "update" skips the creation
        // of a relation; one with "any" catches it.
        if (!rule.enabled || trigger == nullptr || trigger->entity_type != entity_type) continue;
        if (trigger->operation == "any" || trigger->operation == operation) matched.push_back(rule);
    }
    return matched;
}

core::DomainResult<::ledger::GateOutcome> gate_entity_change(sqlite::Pool& pool,
                                                             const ::ledger::MasterDataChange& change) {
    std::vector<ApprovalRule> matched;
    bool hard = false;
    // Made up front because the change row, its requests and the outcome all carry this id.
    const std::string change_id = new_id("pc_");
    const std::optional<std::string> entity_id =
        change.entity_id ? std::optional<std::string>(*change.entity_id) : std::nullopt;
    {
        // The connection goes back to the pool before the mails go out.
        auto connection = pool.acquire();
        if (!connection) return std::unexpected(failed("load rules", connection.error()));
        auto rules = load_rules(**connection, change.company_id);
        if (!rules) return std::unexpected(core::DomainError::storage("load rules: " + rules.error().text()));
        matched = matching_rules(*rules, change.entity_type, change.operation);
        // With no match nothing is written and no write transaction starts; the default outcome
        // lets the change through.
        if (matched.empty()) return ::ledger::GateOutcome{};
        // All matches are weighed before the insert, since the status of the change row depends on
        // whether one of them is hard.
        for (const auto& rule : matched) hard = hard || rule.mode == RuleMode::hard;

        // The change and its requests appear together or not at all.
        auto transaction = sqlite::Transaction::begin_immediate(**connection);
        // An immediate transaction takes SQLite's write lock at the start, so waiting for another
        // writer happens here and not halfway through the inserts.
        if (!transaction) return std::unexpected(failed("begin tx", transaction.error()));
        auto recorded = (*connection)
                            ->execute(
                                "INSERT INTO pending_changes (id, company_id, entity_type, operation, entity_id, "
                                "payload_json, requested_by, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                                change_id, change.company_id, change.entity_type, change.operation, entity_id,
                                change.payload, change.requested_by, std::string(hard ? "pending" : "applied"));
        if (!recorded) return std::unexpected(failed("insert pending_change", recorded.error()));
        for (const auto& rule : matched) {
            // No booking is involved, so transaction_id is 0 and pending_change_id ties the
            // request to its change.
            auto opened = (*connection)
                              ->execute(
                                  "INSERT INTO approval_requests (id, company_id, transaction_id, rule_id, mode, "
                                  "required_group_id, pending_change_id, status, requested_by) VALUES (?1, ?2, 0, ?3, "
                                  "?4, ?5, ?6, 'pending', ?7)",
                                  new_id("apr_"), change.company_id, rule.id, std::string(mode_text(rule.mode)),
                                  rule.approver_group_id, change_id, change.requested_by);
            if (!opened) return std::unexpected(failed("insert request", opened.error()));
        }
        // A failed commit returns before the mails below, so approvers are not told of a change
        // that was not recorded.
        if (auto committed = transaction->commit(); !committed) {
            return std::unexpected(failed("commit", committed.error()));
        }
    }
    // The approvers hear of it once it is recorded, one rule after the other.
    for (const auto& rule : matched) {
        // Mailing gives no result back, so a failed mail cannot undo or refuse the recorded
        // change. Mails go out per rule: someone in the groups of two matching rules gets two.
        notify::notify_approvers(pool, change.company_id, rule.approver_group_id, rule.name, mode_text(rule.mode),
                                 notify::EntityContext{.entity_type = std::string(change.entity_type),
                                                       .operation = std::string(change.operation),
                                                       .entity_id = entity_id});
    }
    // A change caught by soft rules alone gets the same outcome as one that no rule caught,
    // although its requests are now open for a decision.
    if (!hard) return ::ledger::GateOutcome{};
    return ::ledger::GateOutcome{change_id};
}

}  // namespace approvals::engine
