/*
 * Reads and writes the rows of webshop_drafts, which link an item of a company's shop to the event
 * holding its draft. Neither function begins or commits a transaction, so the caller decides what
 * a read and a later record have in common.
 */
#include "modules/webshops/store.hpp"

namespace integrations::webshops {

Result<std::vector<DraftedItem>> drafted_items(sqlite::Connection& connection, std::string_view company_id,
                                               std::string_view shop, std::string_view item) {
    auto rows = connection.query(
        "SELECT integration_id, external_id, event_type FROM webshop_drafts WHERE company_id = ?1 AND shop = ?2 AND "
        "item = ?3",
        company_id, shop, item);
    if (!rows) return std::unexpected(IntegrationError::from_database(rows.error()));
    std::vector<DraftedItem> out;
    out.reserve(rows->size());
    for (const auto& row : *rows) {
        auto integration = row.get<std::string>("integration_id");
        auto external = row.get<std::string>("external_id");
        auto type = row.get<std::string>("event_type");
        // One unreadable column fails the whole call: a shortened list would make a drafted item
        // look undrafted.
        if (!integration || !external || !type) {
            return std::unexpected(IntegrationError::storage("stored shop draft does not decode"));
        }
        out.push_back(DraftedItem{std::move(*integration), std::move(*external), std::move(*type)});
    }
    return out;
}

Result<void> record_drafted(sqlite::Connection& connection, std::string_view company_id, std::string_view shop,
                            std::string_view item, const DraftedItem& drafted) {
    // A row skipped by OR IGNORE also counts as success, so the result does not tell whether this
    // call added the record.
    auto written = connection.execute(
        "INSERT OR IGNORE INTO webshop_drafts (company_id, shop, item, integration_id, external_id, event_type) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        company_id, shop, item, drafted.integration_id, drafted.external_id, drafted.event_type);
    if (!written) return std::unexpected(IntegrationError::from_database(written.error()));
    return {};
}

}  // namespace integrations::webshops
