#include "core/money.hpp"

#include "core/text.hpp"

namespace core {

std::expected<DebitCreditTotals, std::string> sum_debit_credit(
    const std::vector<std::pair<std::string, std::string>>& lines) {
    DebitCreditTotals totals;
    for (const auto& [side, text] : lines) {
        Decimal* total = side == "Debit" ? &totals.debit : side == "Credit" ? &totals.credit : nullptr;
        if (total == nullptr) continue;
        // A line whose amount does not read has no known value: any total over it would be wrong.
        auto amount = Decimal::parse(trim(text));
        if (!amount) return std::unexpected("unreadable amount '" + escape_control(text) + "'");
        auto sum = total->checked_add(*amount);
        if (!sum) return std::unexpected(std::string("amount total out of range"));
        *total = *sum;
    }
    return totals;
}

}  // namespace core
