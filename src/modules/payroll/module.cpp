// The payroll services' providers, offered to the integrations framework.

#include <memory>

#include "http/module_registry.hpp"
#include "modules/payroll/providers.hpp"

namespace modules::payroll {

void install(api::ModuleRegistry& registry) {
    registry.add_integration_provider(std::make_shared<integrations::payroll::LoketProvider>());
    registry.add_integration_provider(std::make_shared<integrations::payroll::NmbrsProvider>());
    registry.add_integration_provider(std::make_shared<integrations::payroll::EmployesProvider>());
}

}  // namespace modules::payroll
