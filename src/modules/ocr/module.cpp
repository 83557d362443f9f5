#include "http/module_registry.hpp"
#include "modules/ocr/routes.hpp"

namespace modules::ocr {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"ocr_supplier_rules", api::TableRows::company}});
    // A supplier rule proposes its account and relation for every document of the supplier. None of them may go from
    // under it.
    registry.declare_row_holder(
        api::named_kind::account, "OcrSupplierRule",
        api::holder_by_query("OcrSupplierRule",
                             "SELECT supplier_pattern FROM ocr_supplier_rules WHERE company_id = ?1 AND account_id = "
                             "?2 ORDER BY supplier_pattern LIMIT 1"));
    registry.declare_row_holder(
        api::named_kind::relation, "OcrSupplierRule",
        api::holder_by_query("OcrSupplierRule",
                             "SELECT supplier_pattern FROM ocr_supplier_rules WHERE company_id = ?1 AND relation_id = "
                             "?2 ORDER BY supplier_pattern LIMIT 1"));

    registry.nest("/api/v1/ocr", routes::ocr::router());
}

}  // namespace modules::ocr
