// The web shops' providers, offered to the integrations framework, and the table of their drafts.

#include <memory>

#include "http/module_registry.hpp"
#include "modules/webshops/providers.hpp"

namespace modules::webshops {

void install(api::ModuleRegistry& registry) {
    registry.add_integration_provider(std::make_shared<integrations::webshops::ShopifyProvider>());
    registry.add_integration_provider(std::make_shared<integrations::webshops::WooCommerceProvider>());
    registry.own_tables({{"webshop_drafts", api::TableRows::company}});
}

}  // namespace modules::webshops
