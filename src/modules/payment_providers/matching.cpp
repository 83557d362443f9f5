/*
 * Finds the open ledger item that a payment or refund settles. match_payment and match_refund run
 * the same rules in match_owed and differ only in the direction of debt they search. The booking,
 * number and amount rules read candidate lines, open_of drops those with nothing open or of
 * another relation, and a single line left ends the search; otherwise control falls to the next
 * rule, except that several lines of the right amount end it too. A failed ledger read counts as
 * an empty list and falls through as well.
 */
#include "modules/payment_providers/matching.hpp"

#include <limits>
#include <vector>

#include "modules/ledger/public/payment_lookup.hpp"
#include "modules/payment_providers/drafts.hpp"
#include "modules/payment_providers/invoice_number.hpp"
#include "modules/relations/public/lookup.hpp"

namespace integrations::payments {
namespace {

std::optional<std::string> metadata_text(const std::optional<json::Value>& metadata, const char* member) {
    if (!metadata || !metadata->is_object()) return std::nullopt;
    const auto found = metadata->find(member);
    // Only a JSON string counts: an id given as a JSON number reads as absent, and its rule is
    // passed over.
    if (found == metadata->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

using ledger::payment_lookup::OwedItem;

MatchOutcome outcome(std::string confidence, std::string key, std::optional<std::string> detail,
                     std::optional<std::string> invoice, std::optional<std::string> relation) {
    MatchOutcome result;
    result.confidence = std::move(confidence);
    result.matched_invoice_id = std::move(invoice);
    result.matched_relation_id = std::move(relation);
    result.reasons.push_back({std::move(key), std::move(detail)});
    return result;
}

// A match of one owed line: high only where the line names the customer (the relation the
// metadata names, where it names one: the lines were kept to it), else medium.
PaymentMatch matched(std::string_view strongest, std::string key, std::optional<std::string> detail, OwedItem item) {
    const std::string confidence = strongest == "high" && !item.relation_id ? "medium" : std::string(strongest);
    PaymentMatch match;
    match.outcome =
        outcome(confidence, std::move(key), std::move(detail), std::to_string(item.transaction_id), item.relation_id);
    // Moved only now: the outcome above copies relation_id from the same item, so this has to come
    // second.
    match.invoice = PaidInvoice{std::move(item.account_id), std::move(item.relation_id), std::move(item.invoice_ref)};
    return match;
}

// The lines still open, of the named relation when there is one.
std::vector<OwedItem> open_of(std::vector<OwedItem> items, const std::optional<std::string>& relation) {
    std::erase_if(items, [&](const OwedItem& item) {
        // Once a relation is named, a line without one counts as different and goes too.
        return item.open_amount <= core::Decimal() || (relation && item.relation_id != relation);
    });
    return items;
}

}  // namespace

std::optional<std::int64_t> parse_integer_text(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number so that the smallest int64 fits.
    std::int64_t value = 0;
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Division truncates towards zero, which makes this the exact bound. With the value at
        // -922337203685477580, a next digit 8 gives the bound -922337203685477580 and fits as the
        // lowest int64, while 9 gives -922337203685477579 and is refused before the multiplication
        // can overflow.
        if (value < (lowest + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // The lowest value has no positive counterpart in int64: "9223372036854775808" is refused,
        // and accepted with a minus sign.
        if (value == lowest) return std::nullopt;
        value = -value;
    }
    return value;
}

namespace {

// The rules of match_payment against the items of one direction: what a customer owes the
// company (money received) or what the company owes a customer (money paid back).
PaymentMatch match_owed(sqlite::Pool& pool, std::string_view company_id, const PaymentMatchInput& payment,
                        ledger::payment_lookup::Owed owed) {
    namespace lookup = ledger::payment_lookup;
    // A relation the metadata names narrows every rule to its items.
    std::optional<std::string> relation;
    if (auto named = metadata_text(payment.metadata, "relation_id")) {
        // An unknown relation or a failed lookup leaves relation empty, so the rules search the
        // items of every relation instead of none.
        auto exists = relations::lookup::exists(pool, company_id, *named);
        if (exists && *exists) relation = std::move(*named);
    }
    const auto number = extract_invoice_number(payment.description);
    if (const auto invoice_text = metadata_text(payment.metadata, "invoice_id")) {
        if (const auto invoice = parse_integer_text(*invoice_text)) {
            auto lines = lookup::owed_lines_of(pool, company_id, *invoice, owed);
            auto open = lines ? open_of(std::move(*lines), relation) : std::vector<OwedItem>{};
            // A booking that holds two receivables: the one the description names.
            if (open.size() > 1 && number) {
                std::erase_if(open, [&](const OwedItem& item) { return item.invoice_ref != number; });
            }
            // No line or several left decide nothing here; the description's number then gets its
            // turn on its own.
            if (open.size() == 1) {
                return matched("high", "match.reason.metadata_invoice_id", *invoice_text, std::move(open.front()));
            }
        }
    }
    if (number) {
        auto found = lookup::open_owed_with_number(pool, company_id, *number, owed);
        auto open = found ? open_of(std::move(*found), relation) : std::vector<OwedItem>{};
        if (open.size() == 1) {
            return matched("high", "match.reason.invoice_number_in_description", *number, std::move(open.front()));
        }
    }
    if (payment.date && payment.amount) {
        // The lookup is given a day, so a date-time is first brought to its day in the books' time
        // zone.
        auto found = lookup::open_owed_near(pool, company_id, draft_date(*payment.date),
                                            payment.amount->normalize().to_string(), owed);
        auto open = found ? open_of(std::move(*found), relation) : std::vector<OwedItem>{};
        if (open.size() == 1) {
            return matched("medium", "match.reason.amount_and_date", std::nullopt, std::move(open.front()));
        }
        if (open.size() > 1) {
            // Returning here skips the relation rule below: three candidates give the detail "3",
            // and a relation the metadata names is not reported.
            return {outcome("low", "match.reason.multiple_amount_candidates", std::to_string(open.size()), std::nullopt,
                            std::nullopt),
                    std::nullopt};
        }
    }
    if (relation) {
        // relation holds a value only after the lookup confirmed it for this company, so an
        // unconfirmed name never reaches the outcome.
        return {outcome("medium", "match.reason.metadata_relation_id", relation, std::nullopt, relation), std::nullopt};
    }
    return {no_match(), std::nullopt};
}

}  // namespace

PaymentMatch match_payment(sqlite::Pool& pool, std::string_view company_id, const PaymentMatchInput& payment) {
    return match_owed(pool, company_id, payment, ledger::payment_lookup::Owed::to_company);
}

PaymentMatch match_refund(sqlite::Pool& pool, std::string_view company_id, const PaymentMatchInput& refund) {
    return match_owed(pool, company_id, refund, ledger::payment_lookup::Owed::to_customer);
}

}  // namespace integrations::payments
