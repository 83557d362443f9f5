/*
 * Checks approval rules, turns their triggers into JSON text and back, and names the rule modes. A
 * check answers with an error key, or with nothing when the rule is in order, and stops at the
 * first problem it meets. The engine reads stored triggers through trigger_from_json and writes
 * modes through mode_text, so both must keep agreeing with what the tables hold.
 */
#include "modules/approvals/public/config.hpp"

#include "core/text.hpp"
#include "json/decode.hpp"
#include "json/encode.hpp"

namespace approvals {
namespace {

// core::trim takes the no-break space for white space too: a name of only that is no name.
bool blank(std::string_view text) { return core::trim(text).empty(); }

// The amount is judged before the side, so a trigger with both wrong reports the amount. The sides
// are matched exactly: "Debit" is refused.
std::optional<std::string> check_amount(const core::Decimal& amount, std::string_view side) {
    if (amount.is_zero() || amount.is_negative()) return "error.approval.amount_positive";
    if (side != "debit" && side != "credit") return "error.approval.side_invalid";
    return std::nullopt;
}

std::optional<std::string> check_trigger(const RuleTrigger& trigger) {
    // std::visit needs an overload for each kind of trigger, so a new kind does not compile until
    // it has a check here.
    struct Visitor {
        std::optional<std::string> operator()(const RuleTrigger::Journal& t) const {
            if (blank(t.journal_id)) return "error.approval.journal_required";
            return std::nullopt;
        }
        std::optional<std::string> operator()(const RuleTrigger::AmountOver& t) const {
            return check_amount(t.amount, t.side);
        }
        std::optional<std::string> operator()(const RuleTrigger::JournalAndAmount& t) const {
            if (blank(t.journal_id)) return "error.approval.journal_required";
            return check_amount(t.amount, t.side);
        }
        // "any" is accepted as an operation, where matching_rules lets it catch each one, but not
        // as an entity type.
        std::optional<std::string> operator()(const RuleTrigger::EntityChange& t) const {
            const auto& e = t.entity_type;
            if (e != "ledger_account" && e != "relation" && e != "journal" && e != "company") {
                return "error.approval.entity_type_invalid";
            }
            const auto& o = t.operation;
            if (o != "create" && o != "update" && o != "delete" && o != "any")
                return "error.approval.operation_invalid";
            return std::nullopt;
        }
    };
    return std::visit(Visitor{}, trigger.value);
}

}  // namespace

std::optional<std::string> validate(const ApprovalRule& rule) {
    if (blank(rule.name)) return "error.approval.name_required";
    if (blank(rule.approver_group_id)) return "error.approval.group_required";
    return check_trigger(rule.trigger);
}

std::string trigger_to_json(const RuleTrigger& trigger) { return json::to_json_string(trigger); }

core::DomainResult<RuleTrigger> trigger_from_json(std::string_view text) {
    auto trigger = json::decode_text<RuleTrigger>(text);
    // The error is of the storage kind because the text is taken to come from a stored rule, not
    // from user input.
    if (!trigger) return std::unexpected(core::DomainError::storage(trigger.error().to_string()));
    return std::move(*trigger);
}

// The view points at a string literal, so it stays valid after the call.
std::string_view mode_text(RuleMode mode) noexcept { return mode == RuleMode::hard ? "hard" : "soft"; }

}  // namespace approvals
