/*
 * Registers the permissions, the owned table, the row holders and the routes of saved reports with
 * the application's registry. The holder queries look inside each report's stored JSON for the id
 * of an account, journal, relation, dimension or dimension value. They share one shape: ?1 is the
 * company, ?2 is the id looked for, and the lowest matching report id is returned, as one holder
 * is enough to answer.
 */
#include "http/module_registry.hpp"
#include "modules/custom_reports/routes.hpp"

namespace modules::custom_reports {

// Adds the module's router at its prefix.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("report.view", "report", 1, "Rapportages bekijken");
    registry.declare_permission("report.custom", "report", 3, "Eigen rapporten ontwerpen (rapport-bouwer)");
    registry.own_tables({{"saved_reports", api::TableRows::company}});
    // A saved report's filter narrows by the rows it names. None of them may go from under it.
    registry.declare_row_holder(
        api::named_kind::account, "SavedReport",
        api::holder_by_query("SavedReport",
                             "SELECT id FROM saved_reports WHERE company_id = ?1 AND EXISTS (SELECT 1 FROM "
                             "json_each(CASE WHEN json_valid(config_json) THEN config_json ELSE '{}' END, "
                             "'$.filter.account_ids') WHERE value = ?2) ORDER BY id LIMIT 1"));
    // SQLite's json_each raises an error on malformed JSON, which would fail the whole query. The
    // CASE puts an empty object in its place, so a broken report simply matches nothing.
    registry.declare_row_holder(
        api::named_kind::journal, "SavedReport",
        api::holder_by_query("SavedReport",
                             "SELECT id FROM saved_reports WHERE company_id = ?1 AND EXISTS (SELECT 1 FROM "
                             "json_each(CASE WHEN json_valid(config_json) THEN config_json ELSE '{}' END, "
                             "'$.filter.journal_ids') WHERE value = ?2) ORDER BY id LIMIT 1"));
    // A report without this list gives json_each no elements, so it holds no relation.
    registry.declare_row_holder(
        api::named_kind::relation, "SavedReport",
        api::holder_by_query("SavedReport",
                             "SELECT id FROM saved_reports WHERE company_id = ?1 AND EXISTS (SELECT 1 FROM "
                             "json_each(CASE WHEN json_valid(config_json) THEN config_json ELSE '{}' END, "
                             "'$.filter.relation_ids') WHERE value = ?2) ORDER BY id LIMIT 1"));
    // The outer json_each walks the filters and the inner one the value ids of each. A filter with
    // value_ids ["a", "b"] matches when ?2 is "b". An entry that is not an object is replaced by
    // an empty one and matches nothing.
    registry.declare_row_holder(
        api::named_kind::dimension_value, "SavedReport",
        api::holder_by_query("SavedReport",
                             "SELECT id FROM saved_reports WHERE company_id = ?1 AND EXISTS (SELECT 1 FROM "
                             "json_each(CASE WHEN json_valid(config_json) THEN config_json ELSE '{}' END, "
                             "'$.filter.dimension_filters') AS filters, json_each(CASE WHEN filters.type = 'object' "
                             "THEN filters.value ELSE '{}' END, '$.value_ids') AS ids WHERE ids.value = ?2) ORDER BY "
                             "id LIMIT 1"));

    // A report whose rows are the values of a dimension, or whose filter narrows by one, names the
    // dimension itself.
    registry.declare_row_holder(
        api::named_kind::dimension, "SavedReport",
        api::holder_by_query("SavedReport",
                             "SELECT id FROM saved_reports WHERE company_id = ?1 AND json_valid(config_json) AND "
                             "((json_extract(config_json, '$.rows.type') = 'dimension' AND "
                             "json_extract(config_json, '$.rows.dimension_id') = ?2) OR EXISTS (SELECT 1 FROM "
                             "json_each(config_json, '$.filter.dimension_filters') AS filters WHERE filters.type = "
                             "'object' AND json_extract(filters.value, '$.dimension_id') = ?2)) ORDER BY id LIMIT 1"));
    // The router's own paths are placed under this prefix, so changing it moves the address of
    // each route in it.
    registry.nest("/api/v1/custom-reports", routes::custom_reports::router());
}

}  // namespace modules::custom_reports
