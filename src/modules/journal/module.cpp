#include "http/module_registry.hpp"
#include "modules/journal/routes.hpp"

namespace modules::journal {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"anomaly_dismissals", api::TableRows::company}});
    registry.nest("/api/v1/journals", routes::journal::journals_router());
    registry.nest("/api/v1/transactions", routes::journal::transactions_router());
}

}  // namespace modules::journal
