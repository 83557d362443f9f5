/*
 * Registers the VAT module with the application: which tables it owns, which of its rows hold on
 * to an account or relation, and where its three routers are mounted. Each holder query takes the
 * company as ?1 and the account or relation in question as ?2, and returns one row that uses it,
 * or none.
 */
#include "http/module_registry.hpp"
#include "modules/vat/kor.hpp"
#include "modules/vat/margin.hpp"
#include "modules/vat/routes.hpp"

namespace modules::vat {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    // Both margin tables are declared per company, in line with the company_id condition on the
    // reads in margin_store.cpp.
    registry.own_tables({{"vat_codes", api::TableRows::company},
                         {"vat_rate_periods", api::TableRows::company_loose},
                         {"vat_return_mappings", api::TableRows::company},
                         {"vat_return_status", api::TableRows::company},
                         {"ob_rubriek_mapping", api::TableRows::company},
                         {"margin_goods", api::TableRows::company},
                         {"margin_period_totals", api::TableRows::company}});
    // A code books onto its accounts, a box counts its accounts, a margin good names its buyer and seller. None of them
    // may go from under it.
    registry.declare_row_holder(
        api::named_kind::account, "VatCode",
        api::holder_by_query("VatCode",
                             "SELECT id FROM vat_codes WHERE company_id = ?1 AND (to_pay_account_id = ?2 OR "
                             "to_claim_account_id = ?2) ORDER BY id LIMIT 1"));
    // One holder is enough to show that the account is in use, hence LIMIT 1; the ordering makes
    // the same box come back each time.
    registry.declare_row_holder(
        api::named_kind::account, "VatReturnMapping",
        api::holder_by_query("VatReturnMapping",
                             "SELECT rubriek FROM vat_return_mappings WHERE company_id = ?1 AND account_id = ?2 ORDER "
                             "BY rubriek LIMIT 1"));
    // This table holds accounts independently of vat_return_mappings, so an account used only here
    // still needs its own query.
    registry.declare_row_holder(
        api::named_kind::account, "ObRubriekMapping",
        api::holder_by_query("ObRubriekMapping",
                             "SELECT rubriek FROM ob_rubriek_mapping WHERE company_id = ?1 AND account_id = ?2 ORDER "
                             "BY rubriek LIMIT 1"));
    // Guards relations, not accounts. The status is not looked at, so a sold or written-off good
    // still holds its buyer and seller.
    registry.declare_row_holder(
        api::named_kind::relation, "MarginGood",
        api::holder_by_query("MarginGood",
                             "SELECT id FROM margin_goods WHERE company_id = ?1 AND (purchase_relation_id = ?2 OR "
                             "sale_relation_id = ?2) ORDER BY id LIMIT 1"));

    // The margin scheme's bookings go to the accounts its settings name.
    registry.declare_row_holder(api::named_kind::account, "Setting",
                                api::holder_by_settings({{"margin_purchase_account", "30100"},
                                                         {"margin_sales_account", "80000"},
                                                         {"margin_stock_account", "30000"},
                                                         {"margin_vat_account", "15030"}}));
    // The three prefixes stand side by side: margin routes start at /api/v1/margin, not below
    // /api/v1/vat.
    registry.nest("/api/v1/vat", routes::vat::router());
    registry.nest("/api/v1/margin", routes::margin::router());
    registry.nest("/api/v1/kor", routes::kor::router());
}

}  // namespace modules::vat
