#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/module_registry.hpp"
#include "modules/currency/public/rates.hpp"
#include "modules/currency/routes.hpp"
#include "modules/ledger/public/writer.hpp"

namespace modules::currency {

// Adds the module's router at its prefix and hands the books' writer the decimals of the
// currencies.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"currencies", api::TableRows::shared},
                         {"exchange_rates", api::TableRows::shared},
                         {"currency_revaluations", api::TableRows::company}});
    registry.nest("/api/v1/currency", routes::currency::router());
    ::ledger::register_currency_places_reader(&::currency::currency_decimals);
}

}  // namespace modules::currency
