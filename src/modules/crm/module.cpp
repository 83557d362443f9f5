// The CRM services' providers, offered to the integrations framework.

#include <memory>

#include "http/module_registry.hpp"
#include "modules/crm/providers.hpp"

namespace modules::crm {

void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"relation_external_mappings", api::TableRows::company}});
    registry.add_integration_provider(std::make_shared<integrations::crm::HubSpotProvider>());
    registry.add_integration_provider(std::make_shared<integrations::crm::PipedriveProvider>());
}

}  // namespace modules::crm
