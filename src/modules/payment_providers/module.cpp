// The payment services' providers: both offered to the integrations framework, the matching of
// waiting payouts that its match-payouts route runs, and the booking of a payout's bank line with
// the payout's draft.

#include <memory>

#include "http/module_registry.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "modules/payment_providers/payouts.hpp"
#include "modules/payment_providers/providers.hpp"
#include "modules/payment_providers/sync.hpp"

namespace modules::payment_providers {

void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"payout_bank_lines", api::TableRows::company}});
    registry.add_integration_provider(std::make_shared<integrations::payments::MollieProvider>());
    registry.add_integration_provider(std::make_shared<integrations::payments::StripeProvider>());
    integrations::set_payout_matcher(
        [](const integrations::IntegrationsContext& context,
           const integrations::Integration& integration) -> integrations::Result<std::uint64_t> {
            if (!context.pool) return std::unexpected(integrations::IntegrationError::storage("no database"));
            // A key its connection test refuses refuses the matching too: "nothing matched" would
            // hide that the integration cannot run.
            if (auto refused = integrations::payments::refuse_unfit_key(context, integration); !refused) {
                return std::unexpected(std::move(refused.error()));
            }
            auto matched = integrations::payments::match_waiting_payouts(*context.pool, integration.id,
                                                                         integration.company_id, integration.config);
            if (!matched) return std::unexpected(std::move(matched.error()));
            return static_cast<std::uint64_t>(*matched);
        });
    integrations::set_draft_booked_hook(&integrations::payments::book_claimed_line);
}

}  // namespace modules::payment_providers
