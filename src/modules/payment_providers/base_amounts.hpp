#pragma once
// A payment's or refund's amounts in the company's own currency, as the service settles them: a
// payment in the company's currency counts as paid; one in another currency counts for what the
// service booked on the balance for it (its own conversion), else at the company's exchange rate
// of its day, else for nothing at all: its draft waits for a person to convert it.

#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "sql/pool.hpp"

namespace integrations::payments {

// What the service tells of one amount: in the payer's currency, and as its balance holds it.
struct ServiceAmounts {
    core::Decimal amount;
    std::string currency;                            // any case; "" counts as the company's currency
    std::optional<core::Decimal> settlement_gross;   // the gross as the balance holds it, where given
    std::optional<core::Decimal> settlement_amount;  // what reaches (or leaves) the balance after fees
    std::string settlement_currency;                 // the balance's currency; "" as `currency`
    std::string day;                                 // the books date "YYYY-MM-DD"; "" when unknown
};

// The amounts in the company's currency.
struct BaseAmounts {
    std::optional<core::Decimal> gross;    // none: no conversion was found
    std::optional<core::Decimal> settled;  // what the balance holds after fees, where the service says
    std::string foreign;                   // "USD 110.00" for an amount in another currency, else ""
};

// Returns `amounts` in the company's currency (its setting "base_currency", "EUR" by default),
// currencies compared without regard to case:
// - in the company's currency: the amount, and the settlement where it is in that currency too;
// - else, settled in the company's currency: the settlement's gross and net where the service
//   gives its gross (a fee comes out of them); only its net, where it gives that alone (then the
//   net is the whole: the fee cannot be told from the conversion);
// - else the amount times currency::valuation_rate of its day, to two places, no fee;
// - else (no rate, no day, a failed read): no gross. Never fails.
[[nodiscard]] BaseAmounts in_base_currency(sqlite::Pool& pool, std::string_view company_id,
                                           const ServiceAmounts& amounts);

}  // namespace integrations::payments
