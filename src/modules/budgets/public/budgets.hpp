#pragma once
// What other modules use of the budgets: the budget-against-actual table of a company's year, the
// accounts over their year-to-date budget and the alert mail that lists them. Only reads; each
// call takes pooled connections for its own duration and is safe from many threads at once.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "json/output.hpp"
#include "modules/ledger/public/periods.hpp"
#include "sql/pool.hpp"

namespace budgets {

// One account at or over its budget threshold, year to date.
struct BudgetAlertRow {
    std::string account_id;
    std::string description;
    core::Decimal budget;  // 2 places
    core::Decimal actual;  // 2 places
    core::Decimal pct;     // 1 place
};

// Returns {"year", "items": [{"account_id", "description", "months": [{"month", "budget",
// "actual", "variance"} x 12], "budget_total", "actual_total", "variance_total"}]} for the
// company's fiscal year (one account when `account_id` is given), accounts in byte order. Actuals
// are the posted lines of periods 1..12 on chart accounts, in base currency, signed debit minus
// credit (credit minus debit for accounts beginning with "8"). Storage on a database failure.
[[nodiscard]] core::DomainResult<json::Value> compute_variance(sqlite::Pool& pool, std::string_view company_id,
                                                               std::int32_t year,
                                                               const std::optional<std::string>& account_id);

// Picks the accounts whose year-to-date actual reaches `threshold` percent of a positive
// year-to-date budget from a variance table, months 1..through only, highest rounded percentage
// first (stable). Pure.
[[nodiscard]] std::vector<BudgetAlertRow> select_budget_alerts(const json::Value& variance, unsigned through,
                                                               const core::Decimal& threshold);

// As select_budget_alerts over the company's variance table; `through` is limited to 1..12.
[[nodiscard]] core::DomainResult<std::vector<BudgetAlertRow>> over_budget_lines(sqlite::Pool& pool,
                                                                                std::string_view company_id,
                                                                                std::int32_t year, unsigned through,
                                                                                const core::Decimal& threshold);

// Subject and plain-text body of the budget alert mail through fiscal month `month` of the year
// whose days are `days`, named by the calendar month and year that period begins in ("december
// 2026" for month 6 of a year from July); a month outside 1..12 is "?" of the fiscal year. Pure;
// never fails.
[[nodiscard]] std::pair<std::string, std::string> budget_alert_text(const ledger::periods::YearDays& days,
                                                                    unsigned month,
                                                                    const std::vector<BudgetAlertRow>& rows);

// The alert threshold of the company: `budget_alert_threshold_pct` read as a decimal, else 100.
[[nodiscard]] core::Decimal alert_threshold(sqlite::Pool& pool, std::string_view company_id);

}  // namespace budgets
