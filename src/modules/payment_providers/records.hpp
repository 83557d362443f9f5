#pragma once
// The values the two payment services' clients pass between fetching, matching and drafting:
// what a payment looks like to the matcher, what the matcher concludes, the account settings a
// draft reads and the draft itself. Plain values, safe to share between threads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "json/output.hpp"

namespace integrations::payments {

// Which service an event came from: it names the provider in the drafts' texts and in the rows.
enum class Service { mollie, stripe };

// Returns "mollie" or "stripe", the provider kind stored with each event.
[[nodiscard]] std::string_view service_kind(Service service) noexcept;
// Returns "Mollie" or "Stripe", the name the drafts' texts carry.
[[nodiscard]] std::string_view service_name(Service service) noexcept;

// One reason for a match: a translation key and an optional text the translation shows.
struct MatchReason {
    std::string i18n_key;
    std::optional<std::string> detail;
};

// The matcher's conclusion about one payment.
struct MatchOutcome {
    std::vector<MatchReason> reasons;
    std::optional<std::string> matched_invoice_id;  // a transaction id as decimal text
    std::optional<std::string> matched_relation_id;
    std::string confidence = "none";  // "high", "medium", "low" or "none"
};

// Returns the outcome of a payment that matches nothing: confidence none, one reason
// "match.reason.no_match" without detail.
[[nodiscard]] MatchOutcome no_match();

// Returns the reasons as compact JSON: [{"i18n_key":"…","detail":null}, …]. Never fails.
[[nodiscard]] std::string match_reasons_text(const std::vector<MatchReason>& reasons);

// One payment as the matcher sees it.
struct PaymentMatchInput {
    std::string external_id;
    std::string currency;
    std::string description;
    core::Decimal amount;
    std::optional<json::Value> metadata;
    std::optional<std::string> date;  // date-time text; only its first ten bytes count
};

// Where the fee of a payment goes: inside the payment's booking or left to a booking of its own.
enum class FeePattern { InBooking, Separate };

// The accounts a payment draft books on (all optional ledger account ids).
struct MollieBookingConfig {
    std::optional<std::string> bank_mollie_account_id;  // the balance kept at the service
    std::optional<std::string> fee_account_id;
    FeePattern fee_pattern = FeePattern::InBooking;
    std::optional<std::string> default_revenue_account_id;
};

// The accounts a payout draft books on.
struct MollieSettlementConfig {
    std::optional<std::string> bank_account_id;         // the bank account that receives the payout
    std::optional<std::string> bank_mollie_account_id;  // the balance kept at the service
};

// One payment or charge as the draft builder reads it.
struct PaymentDraftInput {
    std::string id;
    std::string description;
    std::string date;  // date-time text, may be empty
    core::Decimal amount;
    std::optional<core::Decimal> settlement_amount;  // what reaches the balance after the fee
};

// One proposed line: one of debit and credit is zero.
struct SuggestedLine {
    std::string account_id;
    core::Decimal debit;
    core::Decimal credit;
    std::string description;
    std::optional<std::string> relation_id;
    std::optional<std::string> matched_transaction_id;
};

// A proposed booking; while `issues` holds a key the booking cannot be confirmed.
struct SuggestedBooking {
    std::string date;
    std::string description;
    std::vector<SuggestedLine> lines;
    std::vector<std::string> issues;
};

// Returns the draft as compact JSON with the members date, description, lines, issues in this
// order; a line's relation_id and matched_transaction_id are left out when absent. Never fails.
[[nodiscard]] std::string suggestion_text(const SuggestedBooking& draft);

}  // namespace integrations::payments
