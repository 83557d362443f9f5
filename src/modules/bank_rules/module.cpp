#include "http/module_registry.hpp"
#include "modules/bank_rules/routes.hpp"

namespace modules::bank_rules {

// Adds the module's routers at their prefixes.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"bank_profiles", api::TableRows::shared}, {"bank_match_rules", api::TableRows::company}});
    // A rule proposes its account, relation and VAT code for every line it matches. None of them may go from under it.
    registry.declare_row_holder(
        api::named_kind::account, "BankRule",
        api::holder_by_query("BankRule",
                             "SELECT id FROM bank_match_rules WHERE company_id = ?1 AND target_account_id = ?2 ORDER "
                             "BY id LIMIT 1"));
    registry.declare_row_holder(
        api::named_kind::relation, "BankRule",
        api::holder_by_query("BankRule",
                             "SELECT id FROM bank_match_rules WHERE company_id = ?1 AND target_relation_id = ?2 ORDER "
                             "BY id LIMIT 1"));
    registry.declare_row_holder(
        api::named_kind::vat_code, "BankRule",
        api::holder_by_query("BankRule",
                             "SELECT id FROM bank_match_rules WHERE company_id = ?1 AND target_vat_code = ?2 ORDER BY "
                             "id LIMIT 1"));

    registry.nest("/api/v1/bank/match-rules", routes::bank_rules::router());
    registry.nest("/api/v1/bank", routes::bank_rules::profiles_router());
}

}  // namespace modules::bank_rules
