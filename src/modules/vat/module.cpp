#include "http/module_registry.hpp"
#include "modules/vat/kor.hpp"
#include "modules/vat/margin.hpp"
#include "modules/vat/routes.hpp"

namespace modules::vat {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"vat_codes", api::TableRows::company},
                         {"vat_rate_periods", api::TableRows::company_loose},
                         {"vat_return_mappings", api::TableRows::company},
                         {"vat_return_status", api::TableRows::company},
                         {"ob_rubriek_mapping", api::TableRows::company},
                         {"margin_goods", api::TableRows::company},
                         {"margin_period_totals", api::TableRows::company}});
    registry.nest("/api/v1/vat", routes::vat::router());
    registry.nest("/api/v1/margin", routes::margin::router());
    registry.nest("/api/v1/kor", routes::kor::router());
}

}  // namespace modules::vat
