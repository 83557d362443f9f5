#pragma once
// The routes of the chart module: ledger accounts with their balance and booked lines under
// "/api/v1/ledger", chart-of-accounts templates under "/api/v1/coa-templates" and account rules
// under "/api/v1/account-rules". The three routers are nested by module.cpp.
// Handlers run on worker threads; they keep no state.

#include <filesystem>
#include <optional>

#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/chart/records.hpp"
#include "modules/ledger/public/records.hpp"

namespace routes::chart {

// GET "/": one page of the company's accounts, filtered and sorted.
[[nodiscard]] api::HandlerResult list_accounts(api::Context& ctx, api::Query<::chart::LedgerListQuery> query);
// POST "/": creates the account of the body's company (after the approval gate).
[[nodiscard]] api::HandlerResult create_account(api::Context& ctx, api::Json<ledger::LedgerAccount> body);
// GET "/get": one account; 404 when unknown.
[[nodiscard]] api::HandlerResult get_account(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// PUT "/update": rewrites the account's fields (after the approval gate).
[[nodiscard]] api::HandlerResult update_account(api::Context& ctx, api::Json<ledger::LedgerAccount> body);
// DELETE "/delete": deletes an account no transaction line uses (after the approval gate).
[[nodiscard]] api::HandlerResult delete_account(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// GET "/balance": debit, credit and balance of the account's posted lines in a fiscal year.
[[nodiscard]] api::HandlerResult balance(api::Context& ctx, api::Query<::chart::LedgerBalanceQuery> query);
// GET "/entries": one page of the account's posted lines in a fiscal year.
[[nodiscard]] api::HandlerResult entries(api::Context& ctx, api::Query<::chart::LedgerEntriesQuery> query);

// Returns the router the module nests at "/api/v1/ledger".
[[nodiscard]] api::Router router();

}  // namespace routes::chart

namespace routes::coa_templates {

// Returns the local template folder: "templates" beside the database file; nullopt when the
// database path has no folder part.
[[nodiscard]] std::optional<std::filesystem::path> templates_dir(const api::Context& ctx);

// GET "/": {"items": [template summary, ...]}, optionally of one country.
[[nodiscard]] api::HandlerResult list_templates(api::Context& ctx, api::Query<::chart::CoaTemplatesQuery> query);
// GET "/:id": the whole template; 404 "coa-template" when unknown.
[[nodiscard]] api::HandlerResult get_template(api::Context& ctx);
// POST "/apply": creates the template's missing journals and accounts in a company.
[[nodiscard]] api::HandlerResult apply_template(api::Context& ctx, api::Json<::chart::ApplyBody> body);

// Returns the router the module nests at "/api/v1/coa-templates".
[[nodiscard]] api::Router router();

}  // namespace routes::coa_templates

namespace routes::account_rules {

// GET "/suggestions" and "/exclusions": one page {"items", "total", "page", "per_page"} of the
// company's rules, the global ones or both; 500 a page when left out, at most 500.
[[nodiscard]] api::HandlerResult list_suggestions(api::Context& ctx, api::Query<::chart::RulesListQuery> query);
[[nodiscard]] api::HandlerResult list_exclusions(api::Context& ctx, api::Query<::chart::RulesListQuery> query);
// POST: creates one rule; 201 {"id": new id}.
[[nodiscard]] api::HandlerResult create_suggestion(api::Context& ctx, api::Json<::chart::SuggestionRuleDto> body);
[[nodiscard]] api::HandlerResult create_exclusion(api::Context& ctx, api::Json<::chart::ExclusionRuleDto> body);
// PUT "/:id": replaces one rule; {"updated": true} or 404 "rule".
[[nodiscard]] api::HandlerResult update_suggestion(api::Context& ctx, api::Query<::chart::RuleItemQuery> query,
                                                   api::PathId id, api::Json<::chart::SuggestionRuleDto> body);
[[nodiscard]] api::HandlerResult update_exclusion(api::Context& ctx, api::Query<::chart::RuleItemQuery> query,
                                                  api::PathId id, api::Json<::chart::ExclusionRuleDto> body);
// DELETE "/:id": deletes one rule; {"deleted": true} or 404 "rule".
[[nodiscard]] api::HandlerResult delete_suggestion(api::Context& ctx, api::Query<::chart::RuleItemQuery> query,
                                                   api::PathId id);
[[nodiscard]] api::HandlerResult delete_exclusion(api::Context& ctx, api::Query<::chart::RuleItemQuery> query,
                                                  api::PathId id);
// POST "/promote-to-global": turns listed company rules global ("admin.settings").
[[nodiscard]] api::HandlerResult promote_to_global(api::Context& ctx, api::Json<::chart::PromoteBody> body);
// POST "/copy-from-company": copies a company's own rules into another company, but for those
// the target holds already; the same company as both: 400 "error.account_rules.copy_into_itself".
[[nodiscard]] api::HandlerResult copy_from_company(api::Context& ctx, api::Json<::chart::CopyBody> body);
// GET "/export": the rules export document (20 per caller per 5 minutes).
[[nodiscard]] api::HandlerResult export_rules(api::Context& ctx, api::Query<::chart::RulesExportQuery> query);
// POST "/import": merges or replaces rules from an export document, all or nothing.
[[nodiscard]] api::HandlerResult import_rules(api::Context& ctx, api::Json<::chart::ImportBody> body);
// POST "/restore-defaults": puts back the built-in global rules that have no global twin.
[[nodiscard]] api::HandlerResult restore_defaults(api::Context& ctx);

// Returns the router the module nests at "/api/v1/account-rules".
[[nodiscard]] api::Router router();

}  // namespace routes::account_rules
