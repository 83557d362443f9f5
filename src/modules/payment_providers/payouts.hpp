#pragma once
// Payouts from a payment service's balance to the company's bank, tied to the bank statement
// line that received them. A line backs at most one payout: it must be an unbooked credit whose
// description holds the payout's reference and whose amount lies within half a cent, and it is
// claimed in the same database transaction that links it to the payout's event (the claim goes
// when the event is rejected, sent back to waiting or deleted), and booked with the payout's draft. A payout first
// stored before it was paid is brought up to date when it is seen paid; a paid one without its line waits as
// 'settlement_pending_bank' and is tried again by every later run and by the matching route.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "modules/payment_providers/answers.hpp"
#include "modules/payment_providers/records.hpp"
#include "shared/integrations_registry.hpp"
#include "sql/pool.hpp"

namespace integrations::payments {

// Returns the event type under which a payout of the service is stored: "settlement.paid"
// (Mollie) or "payout.paid" (Stripe).
[[nodiscard]] std::string_view payout_event_type(Service service) noexcept;

// Returns the id of the company's first unbooked, unclaimed credit line whose description holds
// `reference` (ASCII case ignored) and whose amount differs from `amount` by less than 0.005;
// none for an empty reference. Storage on a failed query.
[[nodiscard]] std::expected<std::optional<std::int64_t>, IntegrationError> claimable_bank_line(
    sqlite::Connection& connection, std::string_view company_id, std::string_view reference,
    const core::Decimal& amount);

// What became of one listed payout.
enum class PayoutStored { inserted, updated, skipped };

// One listed payout of an integration.
struct PayoutListing {
    Service service = Service::mollie;
    std::string_view integration_id;
    std::string_view company_id;
    const ListItem* item = nullptr;
    bool paid = false;                    // Mollie "paidout", Stripe "paid"
    const json::Value* config = nullptr;  // the integration's configuration
};

// Stores the payout as its event: a new one with its draft and claimed line when paid and the
// line is found, waiting when paid without line (a failed lookup counts as none, logged), without
// status when not paid; a stored one without status that is now paid is updated the same way;
// anything else is skipped. One immediate transaction. Storage on a failed write.
[[nodiscard]] std::expected<PayoutStored, IntegrationError> store_payout(sqlite::Pool& pool,
                                                                         const PayoutListing& listing);

// Tries every waiting payout event of the integration again against the bank lines, turning each
// one whose line is found into a draft ('pending_review', confidence high) with the line claimed;
// returns how many this call turned. A failed lookup leaves that payout waiting (logged); Storage
// on a failed select or write (those turned before stay).
[[nodiscard]] std::expected<std::size_t, IntegrationError> match_waiting_payouts(sqlite::Pool& pool,
                                                                                 std::string_view integration_id,
                                                                                 std::string_view company_id,
                                                                                 const json::Value& config);

// Marks the bank line the payout's draft `event_id` claimed as booked by its booking
// `transaction_id`, on the confirmation's connection inside its write transaction: the payout's
// booking is that line's booking, so the line leaves the staging list and is never booked again.
// Nothing for a draft without a claimed line. Config "payout bank line already booked" when the
// line was booked meanwhile (the payout would be booked twice); Storage on failure.
[[nodiscard]] std::expected<void, IntegrationError> book_claimed_line(sqlite::Connection& connection,
                                                                      std::string_view company_id,
                                                                      std::string_view event_id,
                                                                      std::int64_t transaction_id);

}  // namespace integrations::payments
