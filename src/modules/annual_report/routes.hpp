#pragma once
// The annual-report configuration routes under "/api/v1/annual-report": the company's report
// sections under the seven fixed report groups and the accounts mapped to them (an account sits in
// at most one section of its company). Reading needs "report.view", writing "report.custom".
// The company's stakeholders are kept here too.
// Handlers keep no state; they run on worker threads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/annual_report/records.hpp"

namespace routes::annual_report {

// Every write of the report's configuration needs this key.
inline constexpr std::string_view config_write = "report.custom";

// GET "/sections": the company's sections by group key, sort_order, id.
[[nodiscard]] api::HandlerResult list_sections(api::Context& ctx, api::Query<::annual_report::SectionsQuery> query);
// POST "/sections": inserts one section; Validation for an unknown group or a blank label.
[[nodiscard]] api::HandlerResult create_section(api::Context& ctx, api::Json<::annual_report::CreateSectionBody> body);
// PUT "/sections/update": merges the given fields into the stored section; NotFound when absent.
[[nodiscard]] api::HandlerResult update_section(api::Context& ctx, api::Json<::annual_report::UpdateSectionBody> body);
// DELETE "/sections/delete": deletes a section and its mappings; NotFound when absent.
[[nodiscard]] api::HandlerResult delete_section(api::Context& ctx, api::Query<json::RequiredIntItemQuery> query);
// POST "/sections/reorder": sets many positions in one transaction, all or nothing.
[[nodiscard]] api::HandlerResult reorder_sections(api::Context& ctx, api::Json<::annual_report::ReorderBody> body);

// GET "/sections/accounts": one section's mappings by sort_order, account id.
[[nodiscard]] api::HandlerResult list_section_accounts(api::Context& ctx,
                                                       api::Query<::annual_report::SectionAccountsQuery> query);
// POST "/sections/accounts": maps a ledger account of the company to a section, moving it out of
// any other; NotFound for an unknown section or account.
[[nodiscard]] api::HandlerResult add_section_account(api::Context& ctx,
                                                     api::Json<::annual_report::AddSectionAccountBody> body);
// DELETE "/sections/accounts/delete": removes one mapping; NotFound when absent.
[[nodiscard]] api::HandlerResult delete_section_account(api::Context& ctx,
                                                        api::Query<::annual_report::SectionAccountQuery> query);
// POST "/sections/accounts/bulk": applies many mappings in one transaction, all or nothing.
[[nodiscard]] api::HandlerResult bulk_section_accounts(api::Context& ctx,
                                                       api::Json<::annual_report::BulkMappingBody> body);

// Returns the share in percent a stakeholder of `role` stands at when made without one: "100.00"
// for an owner, a partner of any kind and a shareholder (his part of a dividend decided), "0.00"
// for a board member and an association's member, to whom a result does not go. Pure.
[[nodiscard]] std::string_view default_share_pct(std::string_view role);

// GET "/stakeholders": the company's stakeholders by sort_order, then name in byte order.
[[nodiscard]] api::HandlerResult list_stakeholders(api::Context& ctx);
// POST "/stakeholders": inserts one stakeholder under a new UUID; Validation for a blank name, an
// unknown role or a percentage that is no decimal.
[[nodiscard]] api::HandlerResult create_stakeholder(api::Context& ctx,
                                                    api::Json<::annual_report::CreateStakeholderBody> body);
// PUT "/stakeholders/update": merges the given fields into a stakeholder of the company; NotFound
// for an id the company does not hold.
[[nodiscard]] api::HandlerResult update_stakeholder(api::Context& ctx,
                                                    api::Json<::annual_report::UpdateStakeholderBody> body);
// DELETE "/stakeholders/delete": deletes a stakeholder of the company and its profit shares.
[[nodiscard]] api::HandlerResult delete_stakeholder(api::Context& ctx, api::Query<json::RequiredItemQuery> query);

// POST "/apply-template": lays the default sections and the legal form's texts into a company
// without sections, in one transaction; Validation for an unknown legal form, AlreadyExists when
// the company has sections.
[[nodiscard]] api::HandlerResult apply_template(api::Context& ctx,
                                                api::Query<::annual_report::ApplyTemplateQuery> query);

// GET "/multi-year": each section's posted figures per fiscal year over 2..10 years ending with
// `fiscal_year` (this year when absent), grouped as the report groups them, with group totals.
[[nodiscard]] api::HandlerResult multi_year(api::Context& ctx, api::Query<::annual_report::MultiYearQuery> query);

// Returns an amount as the report writes it: rounded half-even to two places when it has more, as
// stored otherwise, never "-0". Pure.
[[nodiscard]] std::string amount_text(const core::Decimal& amount);

// Returns the `years` (default 5, clamped to 2..10) consecutive years ending with `last`. Pure.
[[nodiscard]] std::vector<std::int32_t> year_list(std::int32_t last, std::optional<std::int32_t> years);

// GET "/config/export": the company's whole configuration as one document: sections, mappings,
// texts, stakeholders, profit shares, fixed assets and the account rules (the installation's
// global rules too when asked). Only reads.
[[nodiscard]] api::HandlerResult export_config(api::Context& ctx, api::Query<::annual_report::ConfigExportQuery> query);

// Returns the router the module nests at "/api/v1/annual-report".
[[nodiscard]] api::Router router();

}  // namespace routes::annual_report
