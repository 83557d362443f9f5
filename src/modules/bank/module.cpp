#include "http/module_registry.hpp"
#include "modules/bank/routes.hpp"

namespace modules::bank {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.declare_permission("bank.import", "integration", 3, "Bankafschriften importeren");
    registry.own_tables({{"bank_staging_lines", api::TableRows::company}});
    // A staged line's account and relation are the matcher's proposal, not the booking: the delete
    // of the row it proposes drops the proposal and leaves the line to be booked as the user says.
    registry.declare_row_release(
        api::named_kind::account, "BankStagingLine",
        api::holder_by_query("BankStagingLine",
                             "SELECT CAST(id AS TEXT) FROM bank_staging_lines WHERE company_id = ?1 AND "
                             "suggested_account_id = ?2 ORDER BY id LIMIT 1"),
        api::release_by_statement("UPDATE bank_staging_lines SET suggested_account_id = NULL WHERE company_id = ?1 "
                                  "AND suggested_account_id = ?2"));
    registry.declare_row_release(
        api::named_kind::relation, "BankStagingLine",
        api::holder_by_query("BankStagingLine",
                             "SELECT CAST(id AS TEXT) FROM bank_staging_lines WHERE company_id = ?1 AND "
                             "suggested_relation_id = ?2 ORDER BY id LIMIT 1"),
        api::release_by_statement("UPDATE bank_staging_lines SET suggested_relation_id = NULL WHERE company_id = ?1 "
                                  "AND suggested_relation_id = ?2"));
    registry.nest("/api/v1/bank", routes::bank::router());
}

}  // namespace modules::bank
