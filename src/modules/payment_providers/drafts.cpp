#include "modules/payment_providers/drafts.hpp"

#include <fmt/format.h>

#include "core/books_zone.hpp"

namespace integrations::payments {
namespace {

constexpr std::string_view issue_balance_missing = "integrations.draft.issue.bank_mollie_missing";
constexpr std::string_view issue_revenue_missing = "integrations.draft.issue.revenue_missing";
constexpr std::string_view issue_bank_missing = "integrations.draft.issue.bank_account_missing";
constexpr std::string_view issue_not_converted = "integrations.draft.issue.currency_not_converted";

// The balance line's text: what was paid in another currency, where it was.
std::string balance_text(std::string_view name, std::string_view what, const PaymentDraftInput& payment) {
    if (payment.foreign.empty()) return fmt::format("{} {} {}", name, what, payment.id);
    return fmt::format("{} {} {} ({})", name, what, payment.id, payment.foreign);
}

SuggestedLine debit_line(std::string account, const core::Decimal& amount, std::string description) {
    return SuggestedLine{std::move(account),     amount,       core::Decimal(),
                         std::move(description), std::nullopt, std::nullopt};
}

SuggestedLine credit_line(std::string account, const core::Decimal& amount, std::string description) {
    return SuggestedLine{std::move(account),     core::Decimal(), amount,
                         std::move(description), std::nullopt,    std::nullopt};
}

// Appends the counter line of money that moved on the provider's balance, on the side `on_debit`
// names: on the matched item's own line (its account, relation and number; the booked line is
// kept under it, matched_transaction_id), as a bank payment of it books. A match whose line is
// this balance itself owes nothing there: it goes on the debtors to be looked at. Unmatched, on
// the revenue account for review, or an issue where there is none.
void add_counter_line(SuggestedBooking& draft, bool on_debit, const core::Decimal& amount, const MatchOutcome& outcome,
                      const MollieBookingConfig& accounts, const std::optional<PaidInvoice>& item,
                      std::string matched_text, std::string unmatched_text) {
    const auto line = on_debit ? debit_line : credit_line;
    if (outcome.matched_invoice_id) {
        const bool own_item = item && item->account_id != *accounts.bank_mollie_account_id;
        SuggestedLine counter =
            line(own_item ? item->account_id : std::string(debtors_account), amount, std::move(matched_text));
        counter.relation_id = own_item && item->relation_id ? item->relation_id : outcome.matched_relation_id;
        counter.matched_transaction_id = outcome.matched_invoice_id;
        if (own_item) counter.matched_invoice_ref = item->invoice_ref;
        draft.lines.push_back(std::move(counter));
    } else if (accounts.default_revenue_account_id) {
        SuggestedLine counter = line(*accounts.default_revenue_account_id, amount, std::move(unmatched_text));
        counter.relation_id = outcome.matched_relation_id;
        draft.lines.push_back(std::move(counter));
    } else {
        draft.issues.emplace_back(issue_revenue_missing);
    }
}

}  // namespace

std::string draft_date(std::string_view date_time) {
    if (const auto day = core::books_date_of(date_time)) return day->to_string();
    const bool starts_character = date_time.size() > 10 && (static_cast<unsigned char>(date_time[10]) & 0xC0U) != 0x80U;
    return std::string(starts_character ? date_time.substr(0, 10) : date_time);
}

namespace {

// Starts a draft of money that moved on the provider's balance: its date and description. False,
// with the issue that keeps it without lines, where the balance account is missing or the amount
// could not be counted in the company's currency.
bool start_draft(SuggestedBooking& draft, const PaymentDraftInput& input, std::string description,
                 const MollieBookingConfig& accounts) {
    draft.date = draft_date(input.date);
    draft.description = std::move(description);
    if (!accounts.bank_mollie_account_id) {
        draft.issues.emplace_back(issue_balance_missing);
        return false;
    }
    if (input.unconverted) {
        draft.issues.emplace_back(issue_not_converted);
        return false;
    }
    return true;
}

}  // namespace

SuggestedBooking payment_draft(Service service, const PaymentDraftInput& payment, const MatchOutcome& outcome,
                               const MollieBookingConfig& accounts, const std::optional<PaidInvoice>& invoice) {
    const std::string_view name = service_name(service);
    SuggestedBooking draft;
    if (!start_draft(draft, payment, fmt::format("{} {} \u2014 {}", name, payment.id, payment.description), accounts)) {
        return draft;
    }
    const core::Decimal& gross = payment.amount;
    const core::Decimal settled = payment.settlement_amount.value_or(gross);
    core::Decimal fee = gross.checked_sub(settled).value_or(core::Decimal());
    if (fee.is_negative()) fee = core::Decimal();
    // A fee that does not add back up to the gross amount exactly (rounded at the decimal's
    // limits) would unbalance the booking: then the balance takes the gross amount instead.
    const bool fee_line = accounts.fee_pattern == FeePattern::InBooking && !fee.is_zero() &&
                          settled.checked_add(fee) == std::optional<core::Decimal>(gross) &&
                          gross.checked_sub(fee) == std::optional<core::Decimal>(settled);

    SuggestedLine balance = debit_line(*accounts.bank_mollie_account_id, fee_line ? settled : gross,
                                       balance_text(name, "payment", payment));
    balance.relation_id = outcome.matched_relation_id;
    draft.lines.push_back(std::move(balance));
    if (fee_line) {
        draft.lines.push_back(debit_line(accounts.fee_account_id.value_or(std::string(default_fee_account)), fee,
                                         fmt::format("{}-fee {}", name, payment.id)));
    }
    add_counter_line(draft, false, gross, outcome, accounts, invoice,
                     fmt::format("Incasso factuur via {} {}", name, payment.id),
                     fmt::format("{} payment {} (geen factuur-match)", name, payment.id));
    return draft;
}

SuggestedBooking refund_draft(Service service, const PaymentDraftInput& refund, const MatchOutcome& outcome,
                              const MollieBookingConfig& accounts, const std::optional<PaidInvoice>& item) {
    const std::string_view name = service_name(service);
    SuggestedBooking draft;
    if (!start_draft(draft, refund, fmt::format("{} refund {} \u2014 {}", name, refund.id, refund.description),
                     accounts)) {
        return draft;
    }
    const core::Decimal& amount = refund.amount;
    SuggestedLine balance = credit_line(*accounts.bank_mollie_account_id, amount, balance_text(name, "refund", refund));
    balance.relation_id = outcome.matched_relation_id;
    draft.lines.push_back(std::move(balance));
    add_counter_line(draft, true, amount, outcome, accounts, item,
                     fmt::format("Terugbetaling creditnota via {} {}", name, refund.id),
                     fmt::format("{} refund {} (geen creditnota-match)", name, refund.id));
    return draft;
}

SuggestedBooking payout_draft(Service service, std::string_view id, std::string_view reference,
                              const core::Decimal& amount, std::string_view date,
                              const MollieSettlementConfig& accounts) {
    const std::string_view name = service_name(service);
    SuggestedBooking draft;
    draft.date = draft_date(date);
    draft.description = fmt::format("{} payout {} \u2014 {}", name, id, reference);
    if (!accounts.bank_account_id) {
        draft.issues.emplace_back(issue_bank_missing);
        return draft;
    }
    if (!accounts.bank_mollie_account_id) {
        draft.issues.emplace_back(issue_balance_missing);
        return draft;
    }
    draft.lines.push_back(debit_line(*accounts.bank_account_id, amount, fmt::format("{} payout {}", name, id)));
    draft.lines.push_back(
        credit_line(*accounts.bank_mollie_account_id, amount, fmt::format("Saldo {} naar bank ({})", name, id)));
    return draft;
}

}  // namespace integrations::payments
