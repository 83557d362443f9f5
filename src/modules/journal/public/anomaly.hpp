#pragma once
// Points out bookings an accountant should look at again, by comparing the transactions under
// review (candidates) with the rest of the ledger. Pure computation: no I/O, no state.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/date.hpp"
#include "core/decimal.hpp"
#include "formats/book_enumerations.hpp"

namespace journal::anomaly {

// What kind of account a line books on, assigned by the caller.
enum class LineCategory { ProfitLoss, VatAccount, Other };

// One transaction line as the detector sees it; amount is non-negative (base currency).
struct AnomalyLine {
    std::string account_id;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref;
    std::int64_t transaction_id = 0;
    core::Decimal amount;
    core::Date date;
    LineCategory category = LineCategory::Other;
    formats::DebitCredit side = formats::DebitCredit::Debit;
};

// "amount_outlier": a line amount outside the account's robust bounds.
struct AmountOutlier {
    std::int64_t transaction_id = 0;
    core::Decimal amount;
    core::Decimal typical_low;
    core::Decimal typical_high;
    std::string account_id;

    bool operator==(const AmountOutlier&) const = default;
};

// "account_vat_combo": an account booked with a VAT-account signature it never had before.
struct AccountVatCombo {
    std::int64_t transaction_id = 0;
    std::string account_id;
    std::vector<std::string> vat_accounts;
    std::vector<std::string> usual_vat_accounts;

    bool operator==(const AccountVatCombo&) const = default;
};

// "duplicate_invoice": the same normalised invoice reference of one relation in two transactions.
struct DuplicateInvoice {
    std::int64_t transaction_id = 0;
    std::int64_t other_transaction_id = 0;
    std::string relation_id;
    std::string invoice_ref;

    bool operator==(const DuplicateInvoice&) const = default;
};

// "possible_duplicate": same relation, same total, at most ten days apart.
struct PossibleDuplicate {
    std::int64_t transaction_id = 0;
    std::int64_t other_transaction_id = 0;
    core::Decimal amount;
    std::int64_t days_apart = 0;
    std::string relation_id;

    bool operator==(const PossibleDuplicate&) const = default;
};

// One finding; the variant order is the order of the kinds.
using Anomaly = std::variant<AmountOutlier, AccountVatCombo, DuplicateInvoice, PossibleDuplicate>;

// Returns the kind name of a finding ("amount_outlier", "account_vat_combo", ...).
[[nodiscard]] std::string_view kind_name(const Anomaly& anomaly);

// Returns the findings for the candidates: outliers in line order, then combinations, duplicate
// invoices and possible duplicates (order within those three undefined). Never fails; a group
// whose arithmetic would overflow is skipped. Thread-safe (no shared state).
[[nodiscard]] std::vector<Anomaly> detect_anomalies(std::span<const AnomalyLine> lines,
                                                    const std::unordered_set<std::int64_t>& candidate_ids);

}  // namespace journal::anomaly
