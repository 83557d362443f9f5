#pragma once
// The routes of the VAT module under "/api/v1/vat": VAT codes, their rate periods with the rate
// in force on a date, the filing marks of VAT returns, the accounts of the return boxes, the ICP
// listing of a quarter and the supplementary-return worksheet. The router is nested by
// module.cpp. Handlers run on worker threads; they keep no state.

#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/vat/records.hpp"
#include "shared/records.hpp"

namespace routes::vat {

// GET "/codes": the company's codes in id order, as a bare array.
[[nodiscard]] api::HandlerResult list_codes(api::Context& ctx);
// POST "/codes": creates a code of the body's company; {"status": "created", "id": ...}.
[[nodiscard]] api::HandlerResult create_code(api::Context& ctx, api::Json<storage_sqlite::VatCode> body);
// PUT "/codes/update": rewrites description, rate and accounts; {"status": "updated"}.
[[nodiscard]] api::HandlerResult update_code(api::Context& ctx, api::Json<storage_sqlite::VatCode> body);
// DELETE "/codes/delete": deletes a code with its rate periods; 404 "VatCode" when unknown.
[[nodiscard]] api::HandlerResult delete_code(api::Context& ctx, api::Query<json::RequiredItemQuery> query);

// GET "/rates": {"items": [period, ...]}, of one code when asked.
[[nodiscard]] api::HandlerResult list_rate_periods(api::Context& ctx, api::Query<::vat::RatesQuery> query);
// POST "/rates": adds a period of the body's company; {"status": "saved"}.
[[nodiscard]] api::HandlerResult create_rate_period(api::Context& ctx, api::Json<::vat::RatePeriodBody> body);
// DELETE "/rates/delete": deletes one period of the company; {"status": "deleted"} also when none.
[[nodiscard]] api::HandlerResult delete_rate_period(api::Context& ctx, api::Query<::vat::RateDeleteQuery> query);
// GET "/rates/effective": the rate of a code on a date, the code's own rate without a period;
// 404 "VatCode" when neither exists.
[[nodiscard]] api::HandlerResult effective_rate(api::Context& ctx, api::Query<::vat::EffectiveRateQuery> query);

// GET "/ob-mapping": {"items": [box, ...]} in box order.
[[nodiscard]] api::HandlerResult get_ob_mapping(api::Context& ctx);
// POST "/ob-mapping": replaces one box's accounts, all or nothing.
[[nodiscard]] api::HandlerResult save_ob_mapping(api::Context& ctx, api::Json<::vat::SaveObMappingBody> body);

// GET "/return-status": {"fiscal_year": ..., "filed": [...]}.
[[nodiscard]] api::HandlerResult list_return_status(api::Context& ctx, api::Query<json::FiscalYearQuery> query);
// POST "/return-status": marks a return period filed by the session user; {"status": "filed"}.
[[nodiscard]] api::HandlerResult mark_return_filed(api::Context& ctx, api::Json<::vat::MarkFiledBody> body);
// DELETE "/return-status": withdraws a filing mark; {"status": "unmarked"} also when none.
[[nodiscard]] api::HandlerResult unmark_return_filed(api::Context& ctx, api::Query<::vat::ReturnStatusQuery> query);

// GET "/icp": the ICP listing of a quarter as JSON; 400 "error.invalid_quarter" outside 1..4.
[[nodiscard]] api::HandlerResult icp_listing(api::Context& ctx, api::Query<::vat::IcpQuery> query);
// GET "/icp/csv": the same listing as the download "icp-<year>-Q<quarter>.csv".
[[nodiscard]] api::HandlerResult icp_csv(api::Context& ctx, api::Query<::vat::IcpQuery> query);

// Returns the ICP listing of a calendar quarter (by booking date, whatever the fiscal year), or
// Validation "error.invalid_quarter|quarter=<q>" outside 1..4 (nothing read) or Storage. Reads
// the goods (built-in "80400") and services account settings; each account they name that the
// company's chart lacks is warned of first ("account_not_in_chart", with the setting to set).
[[nodiscard]] core::DomainResult<nlohmann::ordered_json> compute_icp(sqlite::Pool& pool, std::string_view company_id,
                                                                     std::int32_t year, std::uint8_t quarter);

// Returns the router the module nests at "/api/v1/vat".
[[nodiscard]] api::Router router();

}  // namespace routes::vat

namespace routes::suppletie {

// Returns the bytes of the supplementary-return worksheet (A4 pages) of the body's figures.
[[nodiscard]] std::expected<std::string, core::DomainError> render_worksheet(const ::vat::SuppletiePdfBody& body);
// POST "/suppletie/pdf" of the VAT router: the worksheet as the download "suppletie-ob-<year>.pdf".
[[nodiscard]] api::HandlerResult suppletie_pdf(api::Context& ctx, api::Json<::vat::SuppletiePdfBody> body);

}  // namespace routes::suppletie
