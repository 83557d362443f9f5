#pragma once
// The budget alert that follows a period close: the year-to-date budget overruns mailed to the
// notification address (the period's profit-and-loss mail is the mail subsystem's). Nothing is
// changed in the database; the outcome is a text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "shared/mail.hpp"
#include "sql/pool.hpp"

namespace periods {

// One account at or over its budget threshold, up to the closed period.
struct BudgetAlertRow {
    std::string account_id;
    std::string description;
    core::Decimal budget;  // 2 places
    core::Decimal actual;  // 2 places
    core::Decimal pct;     // 1 place
};

// Picks the accounts whose year-to-date actual reaches `threshold` percent of a positive
// year-to-date budget from a budget-versus-actual answer ({"items": [{"account_id",
// "description", "months": [{"month", "budget", "actual"}]}]}), months 1..through only, highest
// percentage first (stable). Pure.
[[nodiscard]] std::vector<BudgetAlertRow> select_budget_alerts(const nlohmann::ordered_json& variance, unsigned through,
                                                               const core::Decimal& threshold);

// Subject and plain-text body of the budget alert mail. Pure; never fails.
[[nodiscard]] std::pair<std::string, std::string> budget_alert_text(std::int32_t year, unsigned period,
                                                                    const std::vector<BudgetAlertRow>& rows);

// The budget-versus-actual figures of a company's year, as the budget subsystem computes them;
// until that subsystem exists this is Validation "error.budgets_unavailable". Thread-safe.
[[nodiscard]] core::DomainResult<nlohmann::ordered_json> budget_variance(sqlite::Pool& pool,
                                                                         std::string_view company_id,
                                                                         std::int32_t year);

// The fiscal year holding `today` for the company's fiscal_year_start_month: the calendar year
// from the start month on, the year before until then. Never fails.
[[nodiscard]] std::int32_t current_fiscal_year(sqlite::Pool& pool, std::string_view company_id,
                                               const core::Date& today);

// Runs the budget alert through `period`: "nothing_to_alert (0 within budget)", "sent N to
// <recipient>", or "failed: " with the error's debug text. Never fails.
[[nodiscard]] std::string run_budget_alert(sqlite::Pool& pool, std::string_view company_id, std::int32_t year,
                                           std::uint8_t period, const routes::email::Sender& send);

}  // namespace periods
