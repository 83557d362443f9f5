#pragma once
// The routes of the bank match rules (nested at "/api/v1/bank/match-rules") and of the bank
// profiles (nested at "/api/v1/bank", beside the bank module's own router).

#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/bank_rules/records.hpp"

namespace routes::bank_rules {

// GET "/": {"items": [rules]} of the request's company by priority, then name; no permission.
[[nodiscard]] api::HandlerResult list_rules(api::Context& ctx);
// POST "/": validates and inserts a rule into the body's company (else the request's), where the
// route judged "bank.import"; {"id", "status": "created"}.
[[nodiscard]] api::HandlerResult create_rule(api::Context& ctx, api::Json<::bank_rules::RulePayload> body);
// PUT "/:id": the same checks, then overwrites every field of that rule; {"id", "status": "updated"}.
[[nodiscard]] api::HandlerResult update_rule(api::Context& ctx, api::Json<::bank_rules::RulePayload> body);
// DELETE "/:id": deletes the rule of the request's company; {"id", "status": "deleted"}.
[[nodiscard]] api::HandlerResult delete_rule(api::Context& ctx);
// POST "/:id/toggle": flips `enabled`; {"id", "status": "toggled"}.
[[nodiscard]] api::HandlerResult toggle_rule(api::Context& ctx);

// GET "/profiles": {"items": [profiles]}, built-in first, then by name.
[[nodiscard]] api::HandlerResult list_profiles(api::Context& ctx);
// POST "/profiles": "admin.settings" (profiles serve every company), then inserts or replaces
// the profile as a user profile, refusing a built-in profile's id ("error.bank.builtin_readonly");
// {"status": "saved", "id"}.
[[nodiscard]] api::HandlerResult save_profile(api::Context& ctx, api::Json<::bank_rules::SaveProfileBody> body);
// DELETE "/profiles/delete?id=": "admin.settings", then refuses a built-in profile
// ("error.bank.builtin_readonly") or deletes; {"status": "deleted"}; NotFound ("BankProfile")
// when there is no such profile.
[[nodiscard]] api::HandlerResult delete_profile(api::Context& ctx, api::Query<json::IdQuery> query);

// Returns the router nested at "/api/v1/bank/match-rules".
[[nodiscard]] api::Router router();
// Returns the profile routes, nested at "/api/v1/bank" (merged with the bank module's router).
[[nodiscard]] api::Router profiles_router();

}  // namespace routes::bank_rules
