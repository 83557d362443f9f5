#pragma once
// Reading the two payment services' answers: list pages with their items and next-page cursors,
// and the values a payment, charge, settlement or payout carries. Amounts come from the text the
// service wrote (a decimal string, or an integer count of the currency's smallest unit), never
// through a binary floating-point number. Pure: missing or mistyped members give defaults.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decimal.hpp"
#include "json/output.hpp"
#include "modules/integrations/public/integrations.hpp"

namespace integrations::payments {

// One listed object: its "id", its "status" ("unknown" when absent or no text), the text member
// named by the list kind ("reference" of a settlement, "statement_descriptor" of a payout; empty
// otherwise) and the whole object as compact JSON, members in the order received.
struct ListItem {
    std::string id;
    std::string status;
    std::string reference;
    std::string object_json;
};

// One page of a list: its items in the order of the answer and where the next page starts.
struct ServicePage {
    std::vector<ListItem> items;
    std::optional<std::string> next_cursor;
};

// Returns the items at "/_embedded/<resource>" ("payments", "refunds" or "settlements";
// settlements carry their "reference") and the cursor of "/_links/next/href". Pure.
[[nodiscard]] ServicePage mollie_page(const json::Value& answer, std::string_view resource);

// Returns the items of "data" of a "charges", "refunds" or "payouts" list (payouts carry their
// "statement_descriptor") and, when "has_more" is true and there is an item, the last item's id as
// the next cursor. Pure.
[[nodiscard]] ServicePage stripe_page(const json::Value& answer, std::string_view resource);

// Returns the member's integer when it is a JSON integer within int64; none otherwise. Pure.
[[nodiscard]] std::optional<std::int64_t> integer_member(const json::Value& object, std::string_view member);

// Returns the text at the JSON pointer (e.g. "/amount/value") when it is a string. Pure.
[[nodiscard]] std::optional<std::string> text_at(const json::Value& document, std::string_view pointer);

// The deepest nesting of lists and objects a service's answer may have.
inline constexpr std::size_t max_answer_depth = max_provider_answer_depth;

// Returns a service's answer parsed by the one provider-JSON reader (numbers with a fraction as
// doubles); Provider "parse JSON: …" when it is no JSON or nests lists and objects deeper than
// max_answer_depth (whose reading and writing would recurse that deep). Integers stay exact. Pure.
[[nodiscard]] std::expected<json::Value, IntegrationError> parse_answer(std::string_view text);

// Returns a stored object text parsed (parse_stored_json), JSON null when it does not parse. Pure.
[[nodiscard]] json::Value parse_or_null(std::string_view text);

// A Mollie payment's values.
struct MolliePaymentValues {
    core::Decimal amount;  // "/amount/value"; 0 when absent or no decimal
    std::string currency;  // "/amount/currency"; "EUR" when absent
    std::string description;
    std::optional<json::Value> metadata;
    std::optional<std::string> date;  // the first present of paidAt, authorizedAt, createdAt, if a string
    std::optional<core::Decimal> settlement_amount;  // "/settlementAmount/value": what reaches the balance
    std::string settlement_currency;                 // "/settlementAmount/currency"; `currency` when absent
    core::Decimal refunded;                          // "/amountRefunded/value"; 0 when absent or no decimal
};

// Returns the values of one Mollie payment object. Pure.
[[nodiscard]] MolliePaymentValues read_mollie_payment(const json::Value& payment);

// A Stripe charge's values.
struct ChargeValues {
    core::Decimal amount;  // "amount" in minor units of "currency" ("eur" when absent); 0 when no int64
    std::string currency;  // as sent, "eur" when absent
    std::string description;
    std::optional<json::Value> metadata;
    std::optional<std::string> date;                 // "created" as its books date "YYYY-MM-DD"
    std::optional<core::Decimal> settlement_amount;  // "/balance_transaction/net" in minor units
    // "/balance_transaction/amount", the gross as the balance holds it, in minor units.
    std::optional<core::Decimal> settlement_gross;
    std::string settlement_currency;  // "/balance_transaction/currency"; `currency` when absent
    bool refunded = false;            // "refunded" true, or "amount_refunded" at least "amount" (above 0)
};

// Returns the values of one Stripe charge object; the balance transaction's amounts are read in
// its own currency, the one the balance is kept in. Pure.
[[nodiscard]] ChargeValues read_stripe_charge(const json::Value& charge);

// A refund's values, for either service: what was paid back, to which payment or charge.
struct RefundValues {
    core::Decimal amount;  // above zero
    std::string currency;
    std::string description;
    std::optional<json::Value> metadata;
    std::optional<std::string> date;
    std::string payment_id;                          // the payment or charge it pays back; "" when unknown
    std::optional<core::Decimal> settlement_amount;  // what leaves the balance, above zero
    std::string settlement_currency;                 // `currency` when the service names none
};

// Returns a Mollie refund's values: "/amount/value" and "/amount/currency" ("EUR"),
// "description", "metadata", "createdAt", "paymentId" and "/settlementAmount" (sent below zero;
// its size is taken). Pure.
[[nodiscard]] RefundValues read_mollie_refund(const json::Value& refund);

// Returns a Stripe refund's values: "amount" and "currency" in minor units, "description",
// "metadata", "created" as its books date, "charge" (its text, or the "id" of an expanded one)
// and "/balance_transaction" amount and currency (sent below zero; its size is taken). Pure.
[[nodiscard]] RefundValues read_stripe_refund(const json::Value& refund);

// A payout's values as the matcher of bank lines needs them, for either service.
struct PayoutValues {
    core::Decimal amount;
    std::string date;       // date-time text, empty when unknown
    std::string reference;  // the text the bank line's description carries
};

// Returns a Mollie settlement's "/amount/value" (0 when no decimal), "settledAt" or else
// "createdAt", and "reference". Pure.
[[nodiscard]] PayoutValues read_mollie_settlement(const json::Value& settlement);

// Returns a Stripe payout's amount (minor units of "currency"; 0 without an int64 "amount"),
// "arrival_date" as RFC 3339 UTC text and "statement_descriptor". Pure.
[[nodiscard]] PayoutValues read_stripe_payout(const json::Value& payout);

}  // namespace integrations::payments
