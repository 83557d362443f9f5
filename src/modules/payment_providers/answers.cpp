/*
 * Turns the JSON answers of Mollie and Stripe into pages of list items and flat value structs.
 * parse_answer comes first; its value goes to a page function, whose items carry each object as
 * JSON text, and parse_or_null can turn such a text back into a value for the read_ functions. All
 * of them rest on a few small lookups that answer null or none for a missing or mistyped member,
 * so one odd field costs its default and not the whole object. Mollie amounts are read from
 * decimal strings, Stripe amounts from integer minor units. Nothing is kept between calls.
 */
#include "modules/payment_providers/answers.hpp"

#include <limits>

#include "core/books_zone.hpp"
#include "core/date.hpp"
#include "shared/outbound_http.hpp"

namespace integrations::payments {
namespace {

// Returns the member of an object, or null when `value` is no object or lacks it.
const json::Value* member_of(const json::Value& value, std::string_view name) {
    // A list, a text or null also answers null here, so lookups can be chained without checking
    // the type at each step.
    if (!value.is_object()) return nullptr;
    const auto found = value.find(std::string(name));
    return found == value.end() ? nullptr : &*found;
}

// Returns the value at a pointer made of object keys only ("/a/b"), or null.
const json::Value* at_pointer(const json::Value& document, std::string_view pointer) {
    const json::Value* at = &document;
    // Each pass drops the leading slash and follows one key: "/amount/value" looks up amount and
    // leaves "/value", then looks up value and leaves nothing, which ends the loop. An empty
    // pointer returns the document itself. Keys are matched as written, so list positions and JSON
    // Pointer escapes are not followed.
    while (!pointer.empty() && at != nullptr) {
        pointer.remove_prefix(1);
        const std::size_t end = pointer.find('/');
        at = member_of(*at, pointer.substr(0, end));
        pointer = end == std::string_view::npos ? std::string_view() : pointer.substr(end);
    }
    return at;
}

// The fallback replaces an absent or mistyped member, but not an empty text, which is returned as
// it is.
std::string text_member_or(const json::Value& object, std::string_view name, std::string fallback) {
    const json::Value* found = member_of(object, name);
    return found != nullptr && found->is_string() ? found->get<std::string>() : fallback;
}

// Only a JSON string is read: "12.50" gives a decimal, while the bare number 12.50, which
// parse_answer reads as a double, gives none.
std::optional<core::Decimal> decimal_at(const json::Value& document, std::string_view pointer) {
    const auto text = text_at(document, pointer);
    if (!text) return std::nullopt;
    auto parsed = core::Decimal::parse(*text);
    if (!parsed) return std::nullopt;
    return *parsed;
}

// The latest instant RFC 3339 can write with a four-digit year.
constexpr std::int64_t last_writable_second = 253402300799;

std::optional<core::DateTime> instant_member(const json::Value& object, std::string_view member) {
    const auto seconds = integer_member(object, member);
    // Both bounds are included: 0 gives 1970-01-01, while -1 or a count of milliseconds such as
    // 1700000000000 gives none.
    if (!seconds || *seconds < 0 || *seconds > last_writable_second) return std::nullopt;
    return core::DateTime::from_unix(*seconds);
}

}  // namespace

// The two named kinds are tested first and whatever else is asked for is read as payments, so a
// new kind needs its own branch above that fall-through.
ServicePage mollie_page(const json::Value& answer, std::string_view resource) {
    ServicePage page;
    if (resource == "settlements") {
        auto settlements = mollie::embedded_settlements(answer);
        for (auto& item : settlements.items) {
            page.items.push_back(
                {std::move(item.id), std::move(item.status), std::move(item.reference), std::move(item.json)});
        }
        page.next_cursor = std::move(settlements.cursor);
        return page;
    }
    if (resource == "refunds") {
        // Without an embedded list the page has no items, but the cursor below is still read.
        if (const json::Value* refunds = at_pointer(answer, "/_embedded/refunds")) {
            for (auto& item : collect_items(*refunds)) {
                page.items.push_back({std::move(item.id), std::move(item.status), "", std::move(item.json)});
            }
        }
        // A null or missing next link yields no text, so next_cursor stays empty and marks the
        // last page.
        if (const auto next = text_at(answer, "/_links/next/href")) page.next_cursor = mollie::next_cursor(*next);
        return page;
    }
    auto payments = mollie::embedded_payments(answer);
    for (auto& item : payments.items) {
        page.items.push_back({std::move(item.id), std::move(item.status), "", std::move(item.json)});
    }
    page.next_cursor = std::move(payments.cursor);
    return page;
}

ServicePage stripe_page(const json::Value& answer, std::string_view resource) {
    ServicePage page;
    if (resource == "payouts") {
        auto payouts = stripe::payouts_page(answer);
        for (auto& item : payouts.items) {
            page.items.push_back({std::move(item.id), std::move(item.status), std::move(item.statement_descriptor),
                                  std::move(item.json)});
        }
        page.next_cursor = std::move(payouts.cursor);
        return page;
    }
    // Charges and refunds share this path; neither fills the reference.
    auto charges = stripe::charges_page(answer);
    for (auto& item : charges.items) {
        page.items.push_back({std::move(item.id), std::move(item.status), "", std::move(item.json)});
    }
    page.next_cursor = std::move(charges.cursor);
    return page;
}

std::optional<std::int64_t> integer_member(const json::Value& object, std::string_view member) {
    const json::Value* found = member_of(object, member);
    if (found == nullptr) return std::nullopt;
    // Unsigned is tested first because the JSON library counts unsigned numbers as integers too.
    // The range check must come before the cast: 9223372036854775808, one above the largest int64,
    // would turn negative. 25.0 is no integer here and gives none.
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    return std::nullopt;
}

std::optional<std::string> text_at(const json::Value& document, std::string_view pointer) {
    const json::Value* found = at_pointer(document, pointer);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::expected<json::Value, IntegrationError> parse_answer(std::string_view text) {
    auto parsed = parse_json_keeping_numbers(text, WrittenNumber::Double, max_answer_depth);
    if (parsed) return std::move(*parsed);
    // Too deep a nesting keeps the parser's own text; the other failures share one fixed text,
    // which quotes nothing of the answer.
    if (parsed.error().kind == JsonTextError::Kind::TooDeep) {
        return std::unexpected(IntegrationError::provider("parse JSON: " + parsed.error().text));
    }
    return std::unexpected(IntegrationError::provider("parse JSON: the answer is no JSON"));
}

// The null value may go straight to the readers below: each lookup in it misses and the caller
// gets a struct of defaults.
json::Value parse_or_null(std::string_view text) { return parse_stored_json(text).value_or(json::Value()); }

MolliePaymentValues read_mollie_payment(const json::Value& payment) {
    MolliePaymentValues values;
    values.amount = decimal_at(payment, "/amount/value").value_or(core::Decimal());
    values.currency = text_at(payment, "/amount/currency").value_or("EUR");
    values.description = text_member_or(payment, "description", "");
    if (const json::Value* metadata = member_of(payment, "metadata")) values.metadata = *metadata;
    // The order is the preference, and the first member present ends the search whatever its type:
    // with paidAt null and createdAt a text, date stays empty.
    for (const std::string_view member : {"paidAt", "authorizedAt", "createdAt"}) {
        const json::Value* found = member_of(payment, member);
        if (found == nullptr) continue;
        if (found->is_string()) values.date = found->get<std::string>();
        break;
    }
    // Has no fallback, so an unknown settlement can be told from one of zero. The settlement
    // currency does fall back on currency, which must therefore be read before it.
    values.settlement_amount = decimal_at(payment, "/settlementAmount/value");
    values.settlement_currency = text_at(payment, "/settlementAmount/currency").value_or(values.currency);
    values.refunded = decimal_at(payment, "/amountRefunded/value").value_or(core::Decimal());
    return values;
}

ChargeValues read_stripe_charge(const json::Value& charge) {
    ChargeValues values;
    // The currency must be known before the amount, as it decides what the integer stands for:
    // 2500 in eur is 25.00.
    values.currency = text_member_or(charge, "currency", "eur");
    values.amount = stripe::amount_from_minor(integer_member(charge, "amount").value_or(0), values.currency);
    values.description = text_member_or(charge, "description", "");
    if (const json::Value* metadata = member_of(charge, "metadata")) values.metadata = *metadata;
    if (const auto created = instant_member(charge, "created")) values.date = core::books_date(*created).to_string();
    values.settlement_currency = values.currency;
    // Where this member is just the transaction's id, a text, the lookups in it miss: the currency
    // stays the charge's and both settlement amounts stay none.
    if (const json::Value* balance = member_of(charge, "balance_transaction")) {
        // The balance transaction counts in the balance's currency, whose minor unit may differ.
        values.settlement_currency = text_member_or(*balance, "currency", values.currency);
        // Net is what remains after fees and amount is the gross, so 950 and 1000 in eur mean a
        // fee of 0.50.
        if (const auto net = integer_member(*balance, "net")) {
            values.settlement_amount = stripe::amount_from_minor(*net, values.settlement_currency);
        }
        if (const auto gross = integer_member(*balance, "amount")) {
            values.settlement_gross = stripe::amount_from_minor(*gross, values.settlement_currency);
        }
    }
    const json::Value* refunded = member_of(charge, "refunded");
    const auto amount = integer_member(charge, "amount");
    const auto amount_refunded = integer_member(charge, "amount_refunded");
    // Either sign is enough. With amount 1000, an amount_refunded of 400 is a partial refund and
    // gives false, while 1000 gives true even without the flag. The test above zero keeps a charge
    // of 0 with 0 refunded from counting by its amounts alone.
    values.refunded = (refunded != nullptr && refunded->is_boolean() && refunded->get<bool>()) ||
                      (amount && amount_refunded && *amount > 0 && *amount_refunded >= *amount);
    return values;
}

RefundValues read_mollie_refund(const json::Value& refund) {
    RefundValues values;
    values.amount = decimal_at(refund, "/amount/value").value_or(core::Decimal()).abs();
    values.currency = text_at(refund, "/amount/currency").value_or("EUR");
    values.description = text_member_or(refund, "description", "");
    if (const json::Value* metadata = member_of(refund, "metadata")) values.metadata = *metadata;
    // Kept as the service wrote it, unlike the Stripe readers' created, which becomes a books
    // date.
    values.date = text_at(refund, "/createdAt");
    values.payment_id = text_member_or(refund, "paymentId", "");
    // -10.00 becomes 10.00, and a missing settlement stays none instead of turning into 0.
    if (const auto settled = decimal_at(refund, "/settlementAmount/value")) values.settlement_amount = settled->abs();
    values.settlement_currency = text_at(refund, "/settlementAmount/currency").value_or(values.currency);
    return values;
}

RefundValues read_stripe_refund(const json::Value& refund) {
    RefundValues values;
    values.currency = text_member_or(refund, "currency", "eur");
    values.amount = stripe::amount_from_minor(integer_member(refund, "amount").value_or(0), values.currency).abs();
    values.description = text_member_or(refund, "description", "");
    if (const json::Value* metadata = member_of(refund, "metadata")) values.metadata = *metadata;
    if (const auto created = instant_member(refund, "created")) values.date = core::books_date(*created).to_string();
    if (const json::Value* charge = member_of(refund, "charge")) {
        // An unexpanded charge is the id itself; null or another type without an id gives the
        // empty text.
        values.payment_id = charge->is_string() ? charge->get<std::string>() : text_member_or(*charge, "id", "");
    }
    values.settlement_currency = values.currency;
    if (const json::Value* balance = member_of(refund, "balance_transaction")) {
        values.settlement_currency = text_member_or(*balance, "currency", values.currency);
        // For a refund the transaction's gross fills settlement_amount and net is not read,
        // whereas read_stripe_charge takes net for that field.
        if (const auto gross = integer_member(*balance, "amount")) {
            values.settlement_amount = stripe::amount_from_minor(*gross, values.settlement_currency).abs();
        }
    }
    return values;
}

PayoutValues read_mollie_settlement(const json::Value& settlement) {
    PayoutValues values;
    values.amount = decimal_at(settlement, "/amount/value").value_or(core::Decimal());
    const json::Value* date = member_of(settlement, "settledAt");
    // createdAt steps in only when settledAt is absent; a settledAt that is present but no text
    // leaves date empty.
    if (date == nullptr) date = member_of(settlement, "createdAt");
    if (date != nullptr && date->is_string()) values.date = date->get<std::string>();
    values.reference = text_member_or(settlement, "reference", "");
    return values;
}

PayoutValues read_stripe_payout(const json::Value& payout) {
    PayoutValues values;
    // The sign is kept, unlike in the refund readers, so a negative payout stays negative.
    if (const auto minor = integer_member(payout, "amount")) {
        values.amount = stripe::amount_from_minor(*minor, text_member_or(payout, "currency", "eur"));
    }
    // Keeps the whole instant, not just a books date as created does.
    if (const auto arrival = instant_member(payout, "arrival_date")) values.date = arrival->to_rfc3339();
    values.reference = text_member_or(payout, "statement_descriptor", "");
    return values;
}

}  // namespace integrations::payments
