#pragma once
// The margin scheme under "/api/v1/margin": the goods register, purchase, sale and write-off of
// a good (each with its booking in one database transaction), the month totals and the report.
// The router is nested by module.cpp. Handlers keep no state.

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/vat/margin_records.hpp"
#include "modules/vat/public/margin_totals.hpp"
#include "sql/pool.hpp"

namespace routes::margin {

// Returns (margin, VAT on margin): sale - purchase; VAT is 21/121 of a positive margin in cents.
// A margin beyond the decimal range is a Validation error.
[[nodiscard]] core::DomainResult<std::pair<core::Decimal, core::Decimal>> compute_margin_vat(
    const core::Decimal& purchase, const core::Decimal& sale);
// Returns the stored row as answered, margin and VAT filled once it carries a sale price; a margin
// beyond the decimal range is a Validation error.
[[nodiscard]] core::DomainResult<::vat::MarginGood> row_to_good(::vat::MarginGood row);
// Returns the "%Y-%m-%d" date, or Validation "error.margin.invalid_date".
[[nodiscard]] core::DomainResult<core::Date> parse_margin_date(std::string_view text);
// Returns the exact sum of stored price texts, each trimmed; an empty text (no price stored) counts
// zero, any other text that does not read is Storage "Invalid amount in DB: '<text>'" and a sum
// beyond the decimal range is Validation.
[[nodiscard]] core::DomainResult<core::Decimal> sum_price_texts(const std::vector<std::string>& texts);
// The recompute of public/margin_totals.hpp on a pooled connection; a failure is logged and
// otherwise passed over.
void recompute_period_totals(sqlite::Pool& pool, std::string_view company_id, std::int32_t year, unsigned month);

// GET "/goods": the company's goods, filtered, newest purchase first.
[[nodiscard]] api::HandlerResult list_goods(api::Context& ctx, api::Query<::vat::GoodsListQuery> query);
// GET "/goods/get": one good; 404 "MarginGood" when the company has none with that id.
[[nodiscard]] api::HandlerResult get_good(api::Context& ctx, api::Query<json::RequiredItemQuery> query);
// POST "/goods": registers a good, booked into stock when asked; no good stays when the booking fails.
[[nodiscard]] api::HandlerResult create_good(api::Context& ctx, api::Json<::vat::CreateGoodBody> body);
// POST "/goods/sell": sells a good in stock with its booking, once; then refreshes the month totals.
[[nodiscard]] api::HandlerResult sell_good(api::Context& ctx, api::Json<::vat::SellGoodBody> body);
// POST "/goods/write-off": takes a good in stock out of stock, once, with the booking of its cost
// from the stock account to the margin purchase account; no good is written off when it fails.
[[nodiscard]] api::HandlerResult write_off_good(api::Context& ctx, api::Json<::vat::WriteOffBody> body);
// GET "/period-totals": recomputes the year's twelve months by the company's method (per article
// or globalisation) and answers them; a month whose figures
// cannot be had (a stored price that does not read, sums beyond the range) refuses the request with
// the error naming the month, and no month is written.
[[nodiscard]] api::HandlerResult period_totals(api::Context& ctx, api::Query<json::FiscalYearQuery> query);
// GET "/report": the goods sold in a year or quarter with their totals and the stock count.
[[nodiscard]] api::HandlerResult margin_report(api::Context& ctx, api::Query<::vat::MarginReportQuery> query);

// Returns the router the module nests at "/api/v1/margin".
[[nodiscard]] api::Router router();

}  // namespace routes::margin
