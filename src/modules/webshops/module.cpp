// The web shops' providers, offered to the integrations framework.

#include <memory>

#include "http/module_registry.hpp"
#include "modules/webshops/providers.hpp"

namespace modules::webshops {

void install(api::ModuleRegistry& registry) {
    registry.add_integration_provider(std::make_shared<integrations::webshops::ShopifyProvider>());
    registry.add_integration_provider(std::make_shared<integrations::webshops::WooCommerceProvider>());
}

}  // namespace modules::webshops
