#pragma once
// The approval rule model: a rule's trigger (tagged by "type"), the rule as the gates and the
// rule routes hold it, and the checks a new or changed rule must pass.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "json/record.hpp"

namespace approvals {

// What a rule reacts to: bookings in a journal, bookings over an amount on one side, both, or a
// kind of master-data change.
struct RuleTrigger {
    struct Journal {
        std::string journal_id;
    };
    struct AmountOver {
        core::Decimal amount;
        std::string side;  // "debit" or "credit"
    };
    struct JournalAndAmount {
        std::string journal_id;
        core::Decimal amount;
        std::string side;
    };
    struct EntityChange {
        std::string entity_type;  // "ledger_account", "relation", "journal" or "company"
        std::string operation;    // "create", "update", "delete" or "any"
    };
    std::variant<Journal, AmountOver, JournalAndAmount, EntityChange> value;
};

enum class RuleMode { soft, hard };

// One row of approval_rules.
struct ApprovalRule {
    std::string id;
    std::string company_id;
    std::string name;
    RuleTrigger trigger;
    std::string approver_group_id;  // empty when none
    RuleMode mode = RuleMode::soft;
    bool enabled = true;
    std::int64_t sort_order = 0;
};

// Returns nullopt for a rule that may be stored, else the translation key of the first failed
// check (name, approver group, then the trigger's own fields). Pure.
[[nodiscard]] std::optional<std::string> validate(const ApprovalRule& rule);

// Returns the compact JSON text of the trigger: the tag first, then the variant's fields as strings.
[[nodiscard]] std::string trigger_to_json(const RuleTrigger& trigger);

// Reads a whole stored trigger text; Storage with the decoder's message when it does not read.
[[nodiscard]] core::DomainResult<RuleTrigger> trigger_from_json(std::string_view text);

// Returns the stored text of a mode: "soft" or "hard".
[[nodiscard]] std::string_view mode_text(RuleMode mode) noexcept;

constexpr auto describe(json::Tag<RuleTrigger::Journal>) {
    return json::record<RuleTrigger::Journal>("RuleTrigger::Journal",
                                              json::required("journal_id", &RuleTrigger::Journal::journal_id));
}
constexpr auto describe(json::Tag<RuleTrigger::AmountOver>) {
    using R = RuleTrigger::AmountOver;
    return json::record<R>("RuleTrigger::AmountOver", json::required("amount", &R::amount),
                           json::required("side", &R::side));
}
constexpr auto describe(json::Tag<RuleTrigger::JournalAndAmount>) {
    using R = RuleTrigger::JournalAndAmount;
    return json::record<R>("RuleTrigger::JournalAndAmount", json::required("journal_id", &R::journal_id),
                           json::required("amount", &R::amount), json::required("side", &R::side));
}
constexpr auto describe(json::Tag<RuleTrigger::EntityChange>) {
    using R = RuleTrigger::EntityChange;
    return json::record<R>("RuleTrigger::EntityChange", json::required("entity_type", &R::entity_type),
                           json::required("operation", &R::operation));
}
constexpr auto describe(json::Tag<RuleTrigger>) {
    return json::tagged<RuleTrigger>("RuleTrigger", "type", &RuleTrigger::value,
                                     json::alternative<RuleTrigger::Journal>("journal"),
                                     json::alternative<RuleTrigger::AmountOver>("amount_over"),
                                     json::alternative<RuleTrigger::JournalAndAmount>("journal_and_amount"),
                                     json::alternative<RuleTrigger::EntityChange>("entity_change"));
}

}  // namespace approvals
