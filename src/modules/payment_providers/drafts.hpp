#pragma once
// The draft bookings of the payment services: one received payment (with the service's fee
// booked inside it or left to a booking of its own) and one payout from the service's balance to
// the bank. Pure: they read no table and cannot fail; a missing account becomes an issue key.

#include <optional>
#include <string>
#include <string_view>

#include "core/decimal.hpp"
#include "modules/payment_providers/records.hpp"

namespace integrations::payments {

// Returns the booking date of a service's date or date-time text: its day in the books' time zone
// (core::books_date_of: 2026-11-30T23:30:00Z is "2026-12-01"); a text that reads as neither, its
// first ten bytes when it is longer and the eleventh byte begins a character, else the whole
// text ("" stays ""). Pure.
[[nodiscard]] std::string draft_date(std::string_view date_time);

// The debtors account and the bank-charges account of every shipped chart: where a matched
// payment's counter line goes when its invoice's receivable is unknown, and the fee when the
// configuration names no fee account.
inline constexpr std::string_view debtors_account = "13000";
inline constexpr std::string_view default_fee_account = "47000";

// Returns the draft of one payment: the balance line (gross, or what was settled when the fee is
// booked inside), the fee line (only in_booking with a fee above zero), and the counter line for
// a matched booking on the owed line it pays (`invoice`: its account and relation, its number as
// matched_invoice_ref; on debtors_account with the outcome's relation when unknown or when that
// line is the provider balance itself), naming the booking, else on the revenue account; the
// issue bank_mollie_missing (no lines) without a balance account, revenue_missing (no counter
// line) without a match or revenue account; currency_not_converted (no lines) for a payment in
// another currency that could not be converted. Amounts are in the company's currency; the
// balance line names a foreign amount paid. Texts name `service`. Pure.
[[nodiscard]] SuggestedBooking payment_draft(Service service, const PaymentDraftInput& payment,
                                             const MatchOutcome& outcome, const MollieBookingConfig& config,
                                             const std::optional<PaidInvoice>& invoice = std::nullopt);

// Returns the draft of money paid back to a customer (a refund): the balance line credits the
// amount, the counter line debits it on the matched credit note's own line (`item`: account,
// relation, number; the debtors as with a payment where unknown or on the balance itself), else
// on the revenue account; no fee line. Issues as payment_draft's. Pure.
[[nodiscard]] SuggestedBooking refund_draft(Service service, const PaymentDraftInput& refund,
                                            const MatchOutcome& outcome, const MollieBookingConfig& config,
                                            const std::optional<PaidInvoice>& item = std::nullopt);

// Returns the draft of one payout: bank debit, balance credit, both `amount`; the issue
// bank_account_missing or else bank_mollie_missing (no lines) when an account is absent. The
// description joins the payout id and `reference`. Pure.
[[nodiscard]] SuggestedBooking payout_draft(Service service, std::string_view id, std::string_view reference,
                                            const core::Decimal& amount, std::string_view date,
                                            const MollieSettlementConfig& accounts);

}  // namespace integrations::payments
