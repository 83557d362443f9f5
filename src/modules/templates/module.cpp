#include "http/module_registry.hpp"
#include "modules/bank_rules/public/template_criteria.hpp"
#include "modules/companies/public/demo_templates.hpp"
#include "modules/exports/public/template_rows.hpp"
#include "modules/reports/public/recurring_templates.hpp"
#include "modules/templates/routes.hpp"
#include "modules/templates/store.hpp"

namespace modules::templates {

// Adds the template routes and the loop that books recurring templates, and hands the export and
// report modules and the bank-line matcher their readers of the templates and the demo seeding
// its writer.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"booking_templates", api::TableRows::company}});
    // A template books onto its accounts, journal and relation at every use and every run. None of them may go from
    // under it.
    registry.declare_row_holder(
        api::named_kind::account, "BookingTemplate",
        api::holder_by_query("BookingTemplate",
                             "SELECT id FROM booking_templates WHERE company_id = ?1 AND EXISTS (SELECT 1 FROM "
                             "json_each(CASE WHEN json_valid(lines) THEN lines ELSE '[]' END) WHERE CASE WHEN type = "
                             "'object' THEN json_extract(value, '$.account_id') END = ?2) ORDER BY id LIMIT 1"));
    registry.declare_row_holder(
        api::named_kind::journal, "BookingTemplate",
        api::holder_by_query("BookingTemplate",
                             "SELECT id FROM booking_templates WHERE company_id = ?1 AND journal_id = ?2 ORDER BY id "
                             "LIMIT 1"));
    registry.declare_row_holder(
        api::named_kind::relation, "BookingTemplate",
        api::holder_by_query("BookingTemplate",
                             "SELECT id FROM booking_templates WHERE company_id = ?1 AND (relation_id = ?2 OR EXISTS "
                             "(SELECT 1 FROM json_each(CASE WHEN json_valid(lines) THEN lines ELSE '[]' END) WHERE "
                             "CASE WHEN type = 'object' THEN json_extract(value, '$.relation_id') END = ?2)) ORDER BY "
                             "id LIMIT 1"));

    ::exports::register_template_rows_reader(&::templates::store::csv_rows);
    ::reports::register_recurring_templates_reader(&::templates::store::recurring_rows);
    ::companies::register_demo_template_writer(&::templates::store::add_demo_template);
    ::bank_rules::register_template_criteria_reader(&::templates::store::bank_criteria);
    registry.nest("/api/v1/templates", routes::templates::router());
    // Recurring bookings ten seconds after start, so a restart books what fell due, then hourly.
    registry.add_loop("recurring_loop", std::chrono::seconds(10), std::chrono::seconds(3600),
                      [](const api::AppState& state) { routes::templates::run_recurring_sweep(*state.pool); });
}

}  // namespace modules::templates
