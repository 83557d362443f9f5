#pragma once
// The pure rules of the reports: how listed accounts, summed lines and booked rows become each
// report's answer. No database, no clock: the caller passes "today". Every function is pure and
// thread-safe; a figure that would leave the range of exact decimals fails as Storage rather
// than wrap.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "modules/reports/records.hpp"

namespace reports::rules {

using SumsByAccount = std::map<std::string, Sums, std::less<>>;

// The twelve month labels of the calendar months, "jan" to "dec".
[[nodiscard]] std::vector<std::string> month_labels();

// Returns the trial balance: every listed account with a debit or credit total, in list order.
[[nodiscard]] core::DomainResult<TrialBalance> trial_balance(std::string company_id, core::Date date,
                                                             std::span<const AccountRow> accounts,
                                                             const SumsByAccount& sums);

// The name of the result line when the result account is not in the chart.
inline constexpr std::string_view result_line_description = "Resultaat lopend jaar";

// Returns the balance sheet of the listed balance-sheet and profit-and-loss accounts: positive
// balances as assets, negative ones (without sign) as liabilities, zero balances left out; and one
// line on `result_account` (named as that account) for the year's result, the profit-and-loss
// accounts' credit minus debit plus the result account's own, a profit among the liabilities and
// a loss among the assets, left out when zero.
[[nodiscard]] core::DomainResult<BalanceSheet> balance_sheet(std::string company_id, core::Date date,
                                                             std::span<const AccountRow> accounts,
                                                             const SumsByAccount& sums,
                                                             std::string_view result_account);

// Returns the profit and loss: each account on the side of its kind by its number (turnover
// and financial income as revenue, credit minus debit; purchases, costs and financial charges as
// expenses, debit minus credit), whatever the sign of its balance; an account of no known kind
// by the sign (a credit balance as revenue, a debit balance as expense, without sign). Net
// result revenue minus expenses.
[[nodiscard]] core::DomainResult<ProfitLoss> profit_loss(std::string company_id, core::Date from_date,
                                                         core::Date to_date, std::span<const AccountRow> accounts,
                                                         const SumsByAccount& sums);

// Returns the open balance per relation (ascending relation id, zero balances left out):
// debit minus credit for debtors, credit minus debit for creditors (`creditors`).
[[nodiscard]] core::DomainResult<OpenBalances> open_balances(bool creditors, std::int32_t fiscal_year,
                                                             std::span<const RelationLine> lines);

// Returns the age class of an age in days: 0 up to 30 (and every negative age), 1 up to 60,
// 2 up to 90, 3 beyond.
[[nodiscard]] int age_bucket(std::int64_t age_days) noexcept;

// Returns the aging report: each line signed (invoices raise, payments lower) and placed by
// the age of its transaction date against `today` (a date that does not read counts as today);
// relations whose total is zero left out.
[[nodiscard]] core::DomainResult<Aging> aging(std::string type, bool creditors, std::int32_t fiscal_year,
                                              core::Date today, std::span<const RelationLine> lines);

// Returns the percentage change of a balance as text with exactly one decimal, further digits
// cut off toward zero; "0.0" when `base` is zero; a negative value keeps its minus ("-0.0").
[[nodiscard]] std::string percentage_change(const core::Decimal& difference, const core::Decimal& base);

// Returns the year comparison of the listed accounts with a total in either year.
[[nodiscard]] core::DomainResult<Comparison> comparison(std::int32_t year1, std::int32_t year2,
                                                        std::span<const AccountRow> accounts,
                                                        const SumsByAccount& sums1, const SumsByAccount& sums2);

// Returns the running month-end balances from `opening` through twelve monthly movements.
[[nodiscard]] core::DomainResult<std::vector<core::Decimal>> running_balances(
    const core::Decimal& opening, std::span<const core::Decimal, 12> movements);

// Returns the missing-bookings findings of the journals' period counts (rows grouped by
// journal, in the order they first appear), sorted: period descending (dormant journals last),
// then journal type ascending, stable.
[[nodiscard]] std::vector<MissingBookingItem> missing_bookings(std::int32_t fiscal_year, unsigned elapsed,
                                                               std::span<const JournalPeriodCount> rows);

// Sorts missing-bookings findings in place: period descending (none counts as 0), then journal
// type ascending byte-wise; equal items keep their order.
void sort_missing_bookings(std::vector<MissingBookingItem>& items);

// Returns the next run date of a recurring template after `date`: 7 days on for "weekly",
// else 3 months ("quarterly"), 12 months ("yearly") or 1 month (any other text), on `day` (else
// the day of `date`) kept within 1..31 and lowered until the month has it. nullopt when the
// result leaves the calendar range.
[[nodiscard]] std::optional<core::Date> advance_run_date(core::Date date, std::string_view interval,
                                                         std::optional<std::int64_t> day) noexcept;

// Returns the net amount one run of a template's `lines` (JSON text) books on liquid accounts
// (ids beginning "10" or "11"), debit positive; 0 for text that is no JSON array. An amount text
// that does not read is Storage "Invalid amount in DB: '<text>'"; a sum out of range is Storage.
[[nodiscard]] core::DomainResult<core::Decimal> template_liquidity_effect(std::string_view lines);

// The settings of one forecast.
struct ForecastInput {
    core::Date today;
    std::uint32_t weeks = 12;        // already within 1..52
    std::int64_t payment_days = 30;  // days from a line's date to its settlement
    core::Decimal starting_balance;
};

// Returns the weeks to forecast of a requested count: 12 when absent, 0 as 1, above 52 as 52.
[[nodiscard]] std::uint32_t forecast_weeks(std::optional<std::uint32_t> requested) noexcept;

// Returns the liquidity forecast: open items (per account and invoice reference) expected
// `payment_days` after their latest date, and the runs of recurring templates up to the
// horizon, spread over the weeks. Validation when `payment_days` moves a date off the calendar.
[[nodiscard]] core::DomainResult<Forecast> forecast(const ForecastInput& input, std::span<const OpenItemLine> lines,
                                                    std::span<const RecurringTemplate> templates);

// Returns an instant as local RFC 3339 text with the local offset ("+01:00"), the fraction
// written only when non-zero, in groups of three digits.
[[nodiscard]] std::string local_rfc3339(const core::DateTime& at);

}  // namespace reports::rules
