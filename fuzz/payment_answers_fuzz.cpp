// The payment services' answer readers, invoice-number finder and draft builders on any bytes.
// fuzz-links: corvanta_module_payment_providers corvanta_module_integrations corvanta_module_ledger
// fuzz-links: corvanta_module_bank
//
// Input: the whole text is a payment description and, when it parses as an answer, a service's
// answer.
//
// Properties:
//   - an invoice number found in a text is a piece of it of at most 24 bytes, holds at least
//     three ASCII digits and only ASCII letters, digits, "-", "/" and "_";
//   - the LIKE pattern of a text, with its "\" escapes undone and the outer "%" removed, is the
//     text again, and holds no unescaped "%" or "_";
//   - every page and value reader takes any JSON without failing; the draft of every listed
//     payment, charge, refund or payout with all accounts set has no issues and its debits equal
//     its credits.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "modules/bank/rules.hpp"
#include "modules/payment_providers/answers.hpp"
#include "modules/payment_providers/drafts.hpp"
#include "modules/payment_providers/invoice_number.hpp"
#include "modules/payment_providers/payouts.hpp"

namespace {

using namespace integrations;
using namespace integrations::payments;

void check_invoice_number(std::string_view text) {
    const auto found = extract_invoice_number(text);
    if (!found) return;
    if (text.find(*found) == std::string_view::npos) fuzz::fail("number is a piece of the text", text, *found);
    if (found->size() > 24) fuzz::fail("number is at most 24 bytes", text, *found);
    int digits = 0;
    for (const char c : *found) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        const bool digit = c >= '0' && c <= '9';
        if (digit) ++digits;
        if (!letter && !digit && c != '-' && c != '/' && c != '_') fuzz::fail("number holds only ASCII", text, *found);
    }
    if (digits < 3) fuzz::fail("number holds three digits", text, *found);
}

void check_pattern(std::string_view text) {
    const std::string pattern = routes::bank::contains_pattern(text);
    if (pattern.size() < 2 || pattern.front() != '%' || pattern.back() != '%') {
        fuzz::fail("pattern is wrapped in %", text, pattern);
    }
    std::string undone;
    for (std::size_t i = 1; i + 1 < pattern.size(); ++i) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 2 >= pattern.size()) fuzz::fail("escape has a character", text, pattern);
            undone += pattern[++i];
        } else if (c == '%' || c == '_') {
            fuzz::fail("no wildcard left unescaped", text, pattern);
        } else {
            undone += c;
        }
    }
    if (undone != text) fuzz::fail("pattern reads back as the text", text, pattern);
}

void check_balanced(const SuggestedBooking& draft, std::string_view input) {
    if (!draft.issues.empty()) fuzz::fail("draft with every account has no issue", input, suggestion_text(draft));
    core::Decimal debit;
    core::Decimal credit;
    for (const SuggestedLine& line : draft.lines) {
        auto d = debit.checked_add(line.debit);
        auto c = credit.checked_add(line.credit);
        if (!d || !c) return;  // beyond the decimal's range: nothing to compare
        debit = *d;
        credit = *c;
    }
    if (debit != credit) fuzz::fail("draft debits equal credits", input, suggestion_text(draft));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_invoice_number(input);
    check_pattern(input);

    auto parsed = parse_answer(input);
    if (!parsed) return 0;
    const json::Value& answer = *parsed;
    MollieBookingConfig booking;
    booking.bank_mollie_account_id = "1120";
    booking.default_revenue_account_id = "8000";
    const MollieSettlementConfig payout_accounts{"1100", "1120"};
    MatchOutcome matched = no_match();
    matched.matched_invoice_id = "1";

    for (const auto& item : mollie_page(answer, "payments").items) {
        const auto values = read_mollie_payment(parse_or_null(item.object_json));
        const PaymentDraftInput payment{item.id, values.description, values.date.value_or(""), values.amount,
                                        values.settlement_amount};
        check_balanced(payment_draft(Service::mollie, payment, matched, booking), input);
    }
    for (const auto& item : stripe_page(answer, "charges").items) {
        const auto values = read_stripe_charge(parse_or_null(item.object_json));
        const PaymentDraftInput charge{item.id, values.description, values.date.value_or(""), values.amount,
                                       values.settlement_amount};
        check_balanced(payment_draft(Service::stripe, charge, no_match(), booking), input);
    }
    for (const auto& item : mollie_page(answer, "refunds").items) {
        const auto values = read_mollie_refund(parse_or_null(item.object_json));
        const PaymentDraftInput refund{item.id, values.description, values.date.value_or(""), values.amount,
                                       values.settlement_amount};
        check_balanced(refund_draft(Service::mollie, refund, matched, booking), input);
    }
    for (const auto& item : stripe_page(answer, "refunds").items) {
        const auto values = read_stripe_refund(parse_or_null(item.object_json));
        const PaymentDraftInput refund{item.id, values.description, values.date.value_or(""), values.amount,
                                       values.settlement_amount};
        check_balanced(refund_draft(Service::stripe, refund, no_match(), booking), input);
    }
    for (const auto& item : mollie_page(answer, "settlements").items) {
        const auto values = read_mollie_settlement(parse_or_null(item.object_json));
        check_balanced(payout_draft(Service::mollie, item.id, "ref " + values.reference, values.amount, values.date,
                                    payout_accounts),
                       input);
    }
    for (const auto& item : stripe_page(answer, "payouts").items) {
        const auto values = read_stripe_payout(parse_or_null(item.object_json));
        check_balanced(payout_draft(Service::stripe, item.id, "ref " + values.reference, values.amount, values.date,
                                    payout_accounts),
                       input);
    }
    return 0;
}
