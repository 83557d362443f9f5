#pragma once
// The fixed financial reports under "/api/v1/reports": read-only GET routes, each guarded by the
// gate alone (the caller's access to the company of `company_id`). A report asked for a date
// or a date range shows the figures of that date or range. The router is nested by
// module.cpp. Everything here runs on the request's worker thread; only the trial balance route
// keeps answers, until the next commit.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "http/lib.hpp"
#include "json/query.hpp"
#include "modules/reports/records.hpp"
#include "sql/pool.hpp"

namespace routes::reports {

using ::reports::AgingQuery;
using ::reports::ComparisonQuery;
using ::reports::ForecastQuery;
using ::reports::MonthlyTrendQuery;
using ::reports::ReportQuery;

// The report computations; each reads `company` (a route passes the request's company, as the
// gate admitted it) through its own statements and returns its answer, or Storage (the
// database's text) on a failing statement or a total beyond the decimal range.

// The reports at a date (trial balance, balance sheet, debtors, creditors) read the asked fiscal
// year, else the fiscal year that holds `date`, else the current local year.

// Trial balance of the fiscal year (posted lines dated up to `date` when it is a date).
[[nodiscard]] core::DomainResult<::reports::TrialBalance> trial_balance(sqlite::Pool& pool, std::string_view company,
                                                                        const ReportQuery& query);
// The trial balance as trial_balance() answers it, encoded as its route answers it (JSON), from
// memory while nothing was committed since the same company and query last read it
// (reports::keep_trial_balances_within bounds it). For a request that reads nothing after it: a
// read ends the calling thread's shared reads of `pool`.
[[nodiscard]] core::DomainResult<std::string> kept_trial_balance_json(sqlite::Pool& pool, std::string_view company,
                                                                      const ReportQuery& query);
// Balance sheet of the fiscal year (posted lines dated up to `date` when it is a date), with the
// year's result up to that date on the company's result account, so that it balances.
[[nodiscard]] core::DomainResult<::reports::BalanceSheet> balance_sheet(sqlite::Pool& pool, std::string_view company,
                                                                        const ReportQuery& query);
// Profit and loss of the fiscal year (posted lines dated within `from`..`to`, each bound only
// when it is a date); Validation "error.invalid_date|..." when a default date cannot be formed.
[[nodiscard]] core::DomainResult<::reports::ProfitLoss> profit_loss(sqlite::Pool& pool, std::string_view company,
                                                                    const ReportQuery& query);
// Open balance per customer on the debtor accounts (lines dated up to `date` when it is a date).
[[nodiscard]] core::DomainResult<::reports::OpenBalances> debtors(sqlite::Pool& pool, std::string_view company,
                                                                  const ReportQuery& query);
// Open balance per supplier on the creditor accounts (lines dated up to `date` when it is a date).
[[nodiscard]] core::DomainResult<::reports::OpenBalances> creditors(sqlite::Pool& pool, std::string_view company,
                                                                    const ReportQuery& query);
// Aging of the year's debtor or creditor lines against today's local date.
[[nodiscard]] core::DomainResult<::reports::Aging> aging(sqlite::Pool& pool, std::string_view company,
                                                         const AgingQuery& query);
// Per-account figures of two fiscal years side by side.
[[nodiscard]] core::DomainResult<::reports::Comparison> comparison(sqlite::Pool& pool, std::string_view company,
                                                                   const ComparisonQuery& query);
// Weekly liquidity forecast from today's UTC date.
[[nodiscard]] core::DomainResult<::reports::Forecast> liquidity_forecast(sqlite::Pool& pool, std::string_view company,
                                                                         const ForecastQuery& query);
// The five core reports of one company and year (resolved once, as the reports at a date do)
// under one header.
[[nodiscard]] core::DomainResult<::reports::AnnualAccounts> annual_accounts(sqlite::Pool& pool,
                                                                            std::string_view company,
                                                                            const ReportQuery& query);
// Monthly revenue ("8" accounts) and costs ("4" accounts) as `kind` asks.
[[nodiscard]] core::DomainResult<::reports::MonthlyTrend> monthly_trend(sqlite::Pool& pool, std::string_view company,
                                                                        const MonthlyTrendQuery& query);
// Month-end balances of the liquid accounts through the fiscal year.
[[nodiscard]] core::DomainResult<::reports::LiquidityTrend> liquidity_trend(sqlite::Pool& pool,
                                                                            std::string_view company,
                                                                            const json::OptionalFiscalYearQuery& query);
// Elapsed months without posted bookings per bank, purchase, sales and cash journal.
[[nodiscard]] core::DomainResult<::reports::MissingBookings> missing_bookings(
    sqlite::Pool& pool, std::string_view company, const json::OptionalFiscalYearQuery& query);
// Revenue, expenses and profit of the fiscal year (within `from`..`to` as the profit and loss)
// and the count of received mails waiting; a failing mail count counts 0.
[[nodiscard]] core::DomainResult<::reports::Stats> stats(sqlite::Pool& pool, std::string_view company,
                                                         const ReportQuery& query);

// Returns the router the module nests at "/api/v1/reports".
[[nodiscard]] api::Router router();

}  // namespace routes::reports
