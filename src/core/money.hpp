#pragma once
// Sums of booked amounts read back as text: every amount must read, every total must fit.

#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "core/decimal.hpp"

namespace core {

// Debit and credit totals of booked lines.
struct DebitCreditTotals {
    Decimal debit;
    Decimal credit;
};

// Returns the totals of (side, amount text) pairs: side exactly "Debit" or "Credit" counts, any
// other side is skipped unread; the amount is a plain decimal, blanks around it allowed. Error =
// "unreadable amount '<text>'" for a counted amount that does not read (a blank one included),
// "amount total out of range" for a total beyond the decimal range. Pure.
[[nodiscard]] std::expected<DebitCreditTotals, std::string> sum_debit_credit(
    const std::vector<std::pair<std::string, std::string>>& lines);

}  // namespace core
