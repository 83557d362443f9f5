#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"

// The fixed Dutch texts of the summary mails and the amount form they use. Pure functions over
// figures handed in; nothing here reads the database or sends anything.
namespace routes::email {

// One company's week, as the weekly summary reports it.
struct WeeklySummaryFigures {
    std::string company_id;
    core::Date week_start;  // Monday
    core::Date week_end;    // Sunday
    std::int64_t transaction_count = 0;
    core::Decimal total_debit;
    std::int64_t received_count = 0;
    std::int64_t pending_count = 0;
    core::Decimal revenue;
    core::Decimal costs;
    core::Decimal result;
};

// One profit-and-loss account of a month with its amount.
struct PlAccountLine {
    std::string account_id;
    std::string account_name;
    core::Decimal amount;
};

// A month's profit and loss as the mail prints it; the text adds nothing up itself.
struct MonthlyPlFigures {
    std::string company_id;
    std::vector<PlAccountLine> revenue_lines;
    std::vector<PlAccountLine> cost_lines;
    core::Decimal total_revenue;
    core::Decimal total_costs;
    core::Decimal result;
    std::int32_t year = 0;
    std::uint8_t month = 0;
};

// Subject and body of one mail.
struct MailText {
    std::string subject;
    std::string body;
};

// Returns the amount in the Dutch form: "." between thousands, "," and exactly two decimals cut
// (not rounded), "-" for any negative amount ("1.234.567,89", "-0,00"). Pure.
[[nodiscard]] std::string format_money(const core::Decimal& amount);

// Returns the text unchanged when it has at most 40 characters, else its first 39 and "…". Pure.
[[nodiscard]] std::string truncate_label(std::string_view text);

// Returns the Dutch month name of 1 to 12 ("januari" …), "?" for any other number. Pure.
[[nodiscard]] std::string_view dutch_month_name(unsigned month);

// One profit-and-loss account's debit and credit totals of a period, in base currency.
struct PlRow {
    std::string account_id;
    std::string description;
    core::Decimal debit;
    core::Decimal credit;
};

// Returns the month's figures from its rows: per account (rows of one account summed) credit
// minus debit; a positive net is revenue, a negative one a cost of its absolute value, zero is
// left out; lines in byte order of account id; the description of an account's first row. Error = a total beyond the
// decimal range. Pure.
[[nodiscard]] std::expected<MonthlyPlFigures, std::string> monthly_pl_figures(std::string_view company_id,
                                                                              const std::vector<PlRow>& rows,
                                                                              std::int32_t year, std::uint8_t month);

// Returns subject and body of the weekly summary of `company_name`. Pure.
[[nodiscard]] MailText weekly_summary_mail_body(std::string_view company_name, const WeeklySummaryFigures& figures);

// Returns subject and body of the monthly profit-and-loss mail of `company_name`. Pure.
[[nodiscard]] MailText monthly_pl_mail_body(std::string_view company_name, const MonthlyPlFigures& figures);

}  // namespace routes::email
