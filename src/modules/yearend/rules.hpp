#pragma once
// Pure rules of the year-end close: the year's net result from its profit-and-loss lines, the
// lines of the result booking, and the balances carried forward into the opening booking.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "modules/ledger/public/records.hpp"

namespace yearend {

// One stored line as the close reads it: account and side texts, and the amount it counts with
// (base amount first).
struct LineRow {
    std::string account_id;
    std::optional<std::string> debit_credit;
    core::Decimal amount;
    std::optional<std::string> relation_id{};
};

// Per account, debit minus credit of each relation its lines name (folded as `balances` folds).
using RelationBalances = std::map<std::string, std::map<std::string, core::Decimal>>;

// Credit minus debit of the lines: exactly "Debit" and "Credit" count, other sides are passed
// over. Validation when a sum leaves the decimal range.
[[nodiscard]] core::DomainResult<core::Decimal> net_result(const std::vector<LineRow>& rows);

// Debit minus credit per account (any side other than "Debit" subtracts), in ascending byte
// order of the account ids. Validation on overflow.
[[nodiscard]] core::DomainResult<std::map<std::string, core::Decimal>> balances(const std::vector<LineRow>& rows);

// The balances to carry when the result account is a balance-sheet account. The result booking
// then leaves the year's result on the profit-and-loss accounts, which are not carried; what they
// hold (debit minus credit, folded as `balances` folds) is added to the result account, which so
// opens at zero when the result booking is all it took, and the carried balances add up to zero
// as the year's bookings do. Validation on overflow.
[[nodiscard]] core::DomainResult<std::map<std::string, core::Decimal>> with_result_hold(
    std::map<std::string, core::Decimal> balance_sheet, std::string_view result_account,
    const std::vector<LineRow>& profit_loss_rows);

// The two lines moving the result N to equity, dated `date`: N >= 0 debits the result account
// and credits the capital account ("Result Y" / "Result Y to equity"); a loss the other way
// round ("Loss Y" / "Loss Y to equity") with -N.
[[nodiscard]] std::vector<ledger::TransactionLine> result_lines(const core::Decimal& net, std::int32_t year,
                                                                std::string_view result_account,
                                                                std::string_view capital_account,
                                                                const core::Date& date);

// The balances per relation of the rows that name one on an account of `accounts` (the debtors'
// and creditors' accounts), whose lists count per relation. Validation on overflow.
[[nodiscard]] core::DomainResult<RelationBalances> relation_balances(const std::vector<LineRow>& rows,
                                                                     const std::vector<std::string>& accounts);

// One "Opening balance" line per account whose |balance| is at least 0.001, in the map's order,
// numbered from 1: Debit for a positive balance, Credit for a negative one, amount |balance|.
[[nodiscard]] std::vector<ledger::TransactionLine> opening_lines(const std::map<std::string, core::Decimal>& balances,
                                                                 const core::Date& date);

// As opening_lines, but an account of `by_relation` opens with one line per relation (its
// relation set, in byte order of the ids) after one line without relation for what its lines
// without relation hold (the account's balance less its relations'), each left out below 0.001:
// the next year's debtors and creditors then tie to the ledger relation by relation. Validation
// on overflow.
[[nodiscard]] core::DomainResult<std::vector<ledger::TransactionLine>> opening_lines(
    const std::map<std::string, core::Decimal>& balances, const RelationBalances& by_relation, const core::Date& date);

// The years every route reads and takes (the bound of a year in a query or a body).
inline constexpr std::int32_t first_year = 1;
inline constexpr std::int32_t last_year = 9999;

// Refuses a close or reopen of fiscal year `year` laid out from `start_month` (1..12) whose days
// leave the years 1..9999: the year's last day (where the close books its result), its first day,
// and with `with_next_year` the next year's first day (where the close books the opening and
// which starts the periods it lays out). The first such day, in that order, is named as
// Validation "error.invalid_date|year=Y&month=M&day=D"; a calendar year 10000 so names
// 31 December 10000 and a close of 9999 1 January 10000. Pure.
[[nodiscard]] core::DomainResult<void> refuse_days_out_of_range(std::int32_t year, unsigned start_month,
                                                                bool with_next_year);

}  // namespace yearend
