#include <memory>

#include "http/module_registry.hpp"
#include "modules/psd2/providers.hpp"
#include "modules/psd2/routes.hpp"

namespace modules::psd2 {

// Offers the two bank-feed providers and adds the consent routes; the aggregator returns the
// browser to the callback without this system's session.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"psd2_consents", api::TableRows::company}});
    registry.add_integration_provider(std::make_shared<integrations::psd2::TinkProvider>());
    registry.add_integration_provider(std::make_shared<integrations::psd2::YapilyProvider>());
    registry.nest("/api/v1/integrations/psd2", integrations::psd2::router());
    registry.add_public_path("/api/v1/integrations/psd2/callback");
}

}  // namespace modules::psd2
