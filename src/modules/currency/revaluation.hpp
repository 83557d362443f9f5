#pragma once
// The revaluation of open foreign-currency receivables and payables: what each open item is worth
// in base currency at the valuation day's rate against what the books (and earlier revaluations)
// already hold for it, and the booking of those differences through the ledger's writer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace currency::revaluation {

// One open item whose base value moved. Amounts of a payable count in its natural direction (what
// is owed positive); a positive delta means a larger receivable or a larger debt.
struct Item {
    std::string account_id;
    std::string currency;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    core::Decimal original_amount;  // open amount in the item's currency, unrounded
    core::Decimal rate;             // the rate used (a derived one rounded to 8 places)
    core::Decimal historical_base;  // booked base value plus earlier revaluations, 2 places
    core::Decimal current_base;     // open amount at the rate, 2 places
    core::Decimal delta;            // current - historical, 2 places, never below 0.01 in size
};

// The items of a preview, in the order of their key.
using Items = std::vector<Item>;

// Returns the sum of the items' deltas; Storage when it exceeds the range of exact decimals. Pure.
[[nodiscard]] core::DomainResult<core::Decimal> total_delta(std::span<const Item> items);

// Returns whether the account is a payable (its number begins with "16"). Pure.
[[nodiscard]] bool is_payable(std::string_view account_id);

// Returns the last calendar day of month `period` of `year`; nullopt for a period outside 1..12
// or a year without dates. Pure.
[[nodiscard]] std::optional<core::Date> default_as_of(std::int32_t year, std::int32_t period);

// Returns the items of the company up to period `period` of `year`, valued at `as_of`, in the
// order of their key. Items without a usable rate either way, settled ones (open below 0.005) and
// differences below 0.01 are left out. Validation "error.invalid_period" for a period outside
// 1..12; Storage when a read fails. Writes nothing.
[[nodiscard]] core::DomainResult<Items> compute(sqlite::Pool& pool, std::string_view company_id, std::int32_t year,
                                                std::int32_t period, const core::Date& as_of);

// What an apply booked: nothing (transaction_id nullopt) or one booking of `count` items.
struct Applied {
    std::optional<std::int64_t> transaction_id;
    std::int64_t count = 0;
    core::Decimal total_gain;
    core::Decimal total_loss;
    bool held = false;          // the approval rules keep the booking unposted
    std::int64_t requests = 0;  // approval requests opened for it
};

// Books the items of compute as one memorial booking under the company's next number and records
// what each item was revalued by, all in one write transaction, so a repeated apply for the same
// day books nothing and a later one only the change since. Receivable up or payable down: gain;
// receivable down or payable up: loss. The booking is judged by the approval rules for
// `requested_by`. A counter account (settings `fx_gain_account`, built-in "92000", and
// `fx_loss_account`, "95000") the chart lacks refuses it, naming the setting: Validation
// "error.revaluation.accounts_missing|accounts=<setting>=<account>[,...]". Errors of compute, and
// the writer's (PeriodClosed, Validation, Storage).
[[nodiscard]] core::DomainResult<Applied> apply(sqlite::Pool& pool, std::string_view company_id, std::int32_t year,
                                                std::int32_t period, const core::Date& as_of,
                                                const std::optional<std::string>& requested_by = std::nullopt);

}  // namespace currency::revaluation
