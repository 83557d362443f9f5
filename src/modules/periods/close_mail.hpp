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
#include "modules/budgets/public/budgets.hpp"
#include "shared/mail.hpp"
#include "sql/pool.hpp"

namespace periods {

using ::budgets::budget_alert_text;
using ::budgets::BudgetAlertRow;
using ::budgets::select_budget_alerts;

// The fiscal year holding `today` for the company's fiscal_year_start_month: the calendar year
// from the start month on, the year before until then. Never fails.
[[nodiscard]] std::int32_t current_fiscal_year(sqlite::Pool& pool, std::string_view company_id,
                                               const core::Date& today);

// Runs the budget alert through `period`: "nothing_to_alert (0 within budget)", "sent N to
// <recipient>", or "failed: " with the error's debug text. Never fails.
[[nodiscard]] std::string run_budget_alert(sqlite::Pool& pool, std::string_view company_id, std::int32_t year,
                                           std::uint8_t period, const routes::email::Sender& send);

}  // namespace periods
