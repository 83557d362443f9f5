#pragma once
// The account settings the payment services' drafts read from an integration's configuration.
// A configuration that does not decode (a member of the wrong JSON type, an unknown fee pattern
// or confirmation mode) counts as one without any of them; the run goes on with the defaults.

#include "json/output.hpp"
#include "modules/payment_providers/records.hpp"

namespace integrations::payments {

// Returns the payment draft's accounts: for Mollie bank_mollie_account_id, fee_account_id,
// fee_pattern, default_revenue_account_id, auto_confirm_mode; for Stripe bank_stripe_account_id,
// fee_account_id, default_revenue_account_id, fee_pattern, default_revenue, auto_confirm_mode
// (an array is read by position in these orders). Never fails.
[[nodiscard]] MollieBookingConfig booking_config(Service service, const json::Value& config);

// Returns the payout draft's accounts: bank_account_id and bank_mollie_account_id (Mollie) or
// bank_stripe_account_id (Stripe). Never fails.
[[nodiscard]] MollieSettlementConfig settlement_config(Service service, const json::Value& config);

}  // namespace integrations::payments
