#pragma once
// The approval routes under "/api/v1/approvals": the company's rules, read by anyone the gate
// admits to the company and written by sessions holding "approval.manage_rules" in the rule's
// own company. Handlers keep no state; they run on worker threads.

#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/approvals/records.hpp"

namespace routes::approvals {

// GET "/rules": the company's rules by sort order, then name.
[[nodiscard]] api::HandlerResult list_rules(api::Context& ctx);
// POST "/rules/create": stores a validated rule; answers its new id.
[[nodiscard]] api::HandlerResult create_rule(api::Context& ctx, api::Json<::approvals::CreateRulePayload> body);
// POST "/rules/update": changes the given fields of a rule; the result is validated as a new rule.
[[nodiscard]] api::HandlerResult update_rule(api::Context& ctx, api::Json<::approvals::UpdateRulePayload> body);
// POST "/rules/delete": removes a rule; its requests stay as they are.
[[nodiscard]] api::HandlerResult delete_rule(api::Context& ctx, api::Json<::approvals::IdPayload> body);

// GET "/pending": the pending requests of the company whose approver group the caller is in.
[[nodiscard]] api::HandlerResult pending_requests(api::Context& ctx);
// GET "/pending-count": how many of those wait, and whether the badge is on.
[[nodiscard]] api::HandlerResult pending_count(api::Context& ctx);
// GET "/for-transaction": every request the rules opened for one booking, oldest first.
[[nodiscard]] api::HandlerResult requests_for_transaction(api::Context& ctx,
                                                          api::Query<::approvals::TransactionQuery> query);
// POST "/decide": a member of the required group other than the requester approves or rejects a
// pending request; the request, the booking's release and a held change's apply or rejection
// commit together or not at all.
[[nodiscard]] api::HandlerResult decide(api::Context& ctx, api::Json<::approvals::DecidePayload> body);

// Returns the router the module nests at "/api/v1/approvals".
[[nodiscard]] api::Router router();

}  // namespace routes::approvals
