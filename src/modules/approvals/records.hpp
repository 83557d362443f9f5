#pragma once
// The bodies of the approval rule routes with their member tables. Optional fields read absent or
// null as none.

#include <cstdint>
#include <optional>
#include <string>

#include "json/record.hpp"
#include "modules/approvals/public/config.hpp"

namespace approvals {

// Body of POST "/rules/create".
struct CreateRulePayload {
    std::string name;
    RuleTrigger trigger;
    std::string approver_group_id;
    std::string mode;
    std::optional<bool> enabled;  // absent: true
    std::int64_t sort_order = 0;
};
constexpr auto describe(json::Tag<CreateRulePayload>) {
    using R = CreateRulePayload;
    return json::record<R>("CreateRulePayload", json::required("name", &R::name),
                           json::required("trigger", &R::trigger),
                           json::defaulted("approver_group_id", &R::approver_group_id)
                               .noted("required: left out or blank, 400 `error.approval.group_required`"),
                           json::defaulted("mode", &R::mode), json::optional("enabled", &R::enabled),
                           json::defaulted("sort_order", &R::sort_order));
}

// Body of POST "/rules/update": only `id` is required; absent fields keep the stored value.
struct UpdateRulePayload {
    std::string id;
    std::optional<std::string> name;
    std::optional<RuleTrigger> trigger;
    std::optional<std::string> approver_group_id;
    std::optional<std::string> mode;
    std::optional<bool> enabled;
    std::optional<std::int64_t> sort_order;
};
constexpr auto describe(json::Tag<UpdateRulePayload>) {
    using R = UpdateRulePayload;
    return json::record<R>(
        "UpdateRulePayload", json::required("id", &R::id), json::optional("name", &R::name).omissible(),
        json::optional("trigger", &R::trigger).omissible(),
        json::optional("approver_group_id", &R::approver_group_id).omissible(),
        json::optional("mode", &R::mode).omissible(), json::optional("enabled", &R::enabled).omissible(),
        json::optional("sort_order", &R::sort_order).omissible());
}

// Body of POST "/rules/delete".
struct IdPayload {
    std::string id;
};
constexpr auto describe(json::Tag<IdPayload>) {
    using R = IdPayload;
    return json::record<R>("IdPayload", json::required("id", &R::id));
}

// Body of POST "/decide".
struct DecidePayload {
    std::string id;
    std::string decision;  // "approve" or "reject"
    std::optional<std::string> reason;
};
constexpr auto describe(json::Tag<DecidePayload>) {
    using R = DecidePayload;
    return json::record<R>("DecidePayload", json::required("id", &R::id), json::required("decision", &R::decision),
                           json::optional("reason", &R::reason).omissible());
}

// Query of GET "/for-transaction": the booking whose requests are listed.
struct TransactionQuery {
    std::int64_t transaction_id = 0;
};
constexpr auto describe(json::Tag<TransactionQuery>) {
    using R = TransactionQuery;
    return json::record<R>("TransactionQuery", json::required("transaction_id", &R::transaction_id));
}

}  // namespace approvals
