#include "http/module_registry.hpp"
#include "modules/currency/routes.hpp"

namespace modules::currency {

// Adds the module's router at its prefix.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"currencies", api::TableRows::shared},
                         {"exchange_rates", api::TableRows::shared},
                         {"currency_revaluations", api::TableRows::company}});
    registry.nest("/api/v1/currency", routes::currency::router());
}

}  // namespace modules::currency
