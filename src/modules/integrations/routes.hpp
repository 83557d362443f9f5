#pragma once
// The integration routes under "/api/v1/integrations" and the draft review under
// "/api/v1/integrations/drafts". Reads need only the gate; changing or running an integration
// needs "integration.manage", confirming, changing or rejecting a draft "integration.confirm".
// Every framework failure answers 400 with its "error.integrations." key only. Handlers keep no
// state and run on worker threads.

#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/integrations/records.hpp"

namespace routes::integrations {

// GET "/": the company's integrations by provider and name, never with credentials.
[[nodiscard]] api::HandlerResult list_integrations(api::Context& ctx);
// POST "/": a new enabled integration with sealed credentials (the body's company wins); a
// stand-in address the server does not allow is refused (check_fake_service_address).
[[nodiscard]] api::HandlerResult create_integration(api::Context& ctx, api::Json<::integrations::CreatePayload> body);
// GET "/get": one integration of the company.
[[nodiscard]] api::HandlerResult get_integration(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// POST "/update": changes the given settings; credentials only when given. A configuration that
// changes an address (address_keys) without new credentials drops the stored ones: the answer
// then carries "credentials_required": true, and tests and runs fail until they are entered.
// A stand-in address the server does not allow is refused (check_fake_service_address).
[[nodiscard]] api::HandlerResult update_integration(api::Context& ctx, api::Query<json::RequiredItemQuery> query,
                                                    api::Json<::integrations::IntegrationUpdate> body);
// POST "/delete": removes the integration (its runs and events stay).
[[nodiscard]] api::HandlerResult delete_integration(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// POST "/test": the provider's connection test; {"status": "ok"}.
[[nodiscard]] api::HandlerResult test_integration(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// POST "/sync": one manual run inside the request; the provider's outcome, with "error_key" naming
// the bound when the run stopped at one (recorded as failed).
[[nodiscard]] api::HandlerResult sync_integration(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// GET "/runs": the 50 newest runs, newest first.
[[nodiscard]] api::HandlerResult list_runs(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// POST "/match-payouts": the registered payout matcher's count; 0 without one.
[[nodiscard]] api::HandlerResult match_payouts(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// GET "/providers": the registered kinds in byte order with their label keys.
[[nodiscard]] api::HandlerResult list_providers(api::Context& ctx);
// GET "/catalog": the catalogue, each entry flagged "in_registry".
[[nodiscard]] api::HandlerResult catalog(api::Context& ctx);

// Returns the router the module nests at "/api/v1/integrations".
[[nodiscard]] api::Router router();

}  // namespace routes::integrations

namespace routes::integration_drafts {

// GET "/": drafts of a status (default pending), newest first, at most `limit` (1..1000, 200).
[[nodiscard]] api::HandlerResult list_drafts(api::Context& ctx, api::Query<::integrations::DraftListQuery> query);
// GET "/count": the worklist counters.
[[nodiscard]] api::HandlerResult count_drafts(api::Context& ctx);
// GET "/get": one draft with its payload and match reasons; 404 when the company has none.
[[nodiscard]] api::HandlerResult get_draft(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// POST "/confirm": books the draft; {"status": "confirmed", "transaction_id"}.
[[nodiscard]] api::HandlerResult confirm_draft(api::Context& ctx, api::Query<json::RequiredItemQuery> query,
                                               api::Json<::integrations::ConfirmBody> body);
// POST "/reject": a pending draft becomes rejected; 404 when none is pending under the id.
[[nodiscard]] api::HandlerResult reject_draft(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// POST "/update": replaces the given parts of a pending draft; always "updated".
[[nodiscard]] api::HandlerResult update_draft(api::Context& ctx, api::Query<json::RequiredItemQuery> query,
                                              api::Json<::integrations::UpdateBody> body);

// Returns the router the module nests at "/api/v1/integrations/drafts".
[[nodiscard]] api::Router router();

}  // namespace routes::integration_drafts
