// The CRM services' providers, offered to the integrations framework.

#include <memory>

#include "http/module_registry.hpp"
#include "modules/crm/providers.hpp"

namespace modules::crm {

void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"relation_external_mappings", api::TableRows::company}});
    // A mapping goes with its relation; the foreign key's cascade does so as well, this says it
    // where the deletes look and keeps it so should the key ever not be enforced.
    registry.declare_row_release(
        api::named_kind::relation, "RelationExternalMapping",
        api::holder_by_query("RelationExternalMapping",
                             "SELECT id FROM relation_external_mappings WHERE company_id = ?1 AND relation_id = ?2 "
                             "ORDER BY id LIMIT 1"),
        api::release_by_statement("DELETE FROM relation_external_mappings WHERE company_id = ?1 AND relation_id = ?2"));
    registry.add_integration_provider(std::make_shared<integrations::crm::HubSpotProvider>());
    registry.add_integration_provider(std::make_shared<integrations::crm::PipedriveProvider>());
}

}  // namespace modules::crm
