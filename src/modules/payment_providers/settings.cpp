#include "modules/payment_providers/settings.hpp"

namespace integrations::payments {

MollieBookingConfig booking_config(Service service, const json::Value& config) {
    if (service == Service::mollie) return config_or_fallback<MollieBookingConfig>(config);
    return config_or_fallback<StripeBookingConfig>(config).to_mollie_form();
}

MollieSettlementConfig settlement_config(Service service, const json::Value& config) {
    if (service == Service::mollie) return config_or_fallback<MollieSettlementConfig>(config);
    const auto payout = config_or_fallback<StripePayoutConfig>(config);
    return MollieSettlementConfig{payout.bank_account_id, payout.bank_stripe_account_id};
}

}  // namespace integrations::payments
