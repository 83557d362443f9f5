#pragma once
// The values the two payment services' clients pass between fetching, matching and drafting,
// beside the framework's own (MatchOutcome, SuggestedBooking, the configuration records). Plain
// values, safe to share between threads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "json/output.hpp"
#include "modules/integrations/public/integrations.hpp"

namespace integrations::payments {

// Which service an event came from: it names the provider in the drafts' texts and in the rows.
enum class Service { mollie, stripe };

// Returns "mollie" or "stripe", the provider kind stored with each event.
[[nodiscard]] std::string_view service_kind(Service service) noexcept;
// Returns "Mollie" or "Stripe", the name the drafts' texts carry.
[[nodiscard]] std::string_view service_name(Service service) noexcept;

// One payment as the matcher sees it.
struct PaymentMatchInput {
    std::string external_id;
    std::string currency;
    std::string description;
    // In the company's currency; none when it could not be converted (no match by amount then).
    std::optional<core::Decimal> amount;
    std::optional<json::Value> metadata;
    std::optional<std::string> date;  // date-time text; only its first ten bytes count
};

// One payment or charge (or a refund of one) as the draft builder reads it.
struct PaymentDraftInput {
    std::string id;
    std::string description;
    std::string date;                                // date-time text, may be empty
    core::Decimal amount;                            // in the company's currency
    std::optional<core::Decimal> settlement_amount;  // what reaches the balance after the fee
    std::string foreign = {};                        // "USD 110.00" when paid in another currency
    bool unconverted = false;                        // in another currency and no conversion found
};

// The item a matched payment pays: the account, relation and number of its owed line.
struct PaidInvoice {
    std::string account_id;
    std::optional<std::string> relation_id;
    std::optional<std::string> invoice_ref = {};  // none on a line without a number
};

}  // namespace integrations::payments
