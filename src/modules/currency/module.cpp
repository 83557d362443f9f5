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
    // What each open item was revalued by is what the next revaluation of the item starts from.
    registry.declare_row_holder(
        api::named_kind::account, "CurrencyRevaluation",
        api::holder_by_query("CurrencyRevaluation",
                             "SELECT CAST(transaction_id AS TEXT) || '/' || CAST(item_nr AS TEXT) FROM "
                             "currency_revaluations WHERE company_id = ?1 AND account_id = ?2 ORDER BY "
                             "transaction_id, item_nr LIMIT 1"));
    registry.declare_row_holder(
        api::named_kind::relation, "CurrencyRevaluation",
        api::holder_by_query("CurrencyRevaluation",
                             "SELECT CAST(transaction_id AS TEXT) || '/' || CAST(item_nr AS TEXT) FROM "
                             "currency_revaluations WHERE company_id = ?1 AND relation_id = ?2 ORDER BY "
                             "transaction_id, item_nr LIMIT 1"));
    // A revaluation books on the accounts and the journal its settings name.
    registry.declare_row_holder(api::named_kind::account, "Setting",
                                api::holder_by_settings({{"fx_gain_account", "92000"}, {"fx_loss_account", "95000"}}));
    registry.declare_row_holder(api::named_kind::journal, "Setting",
                                api::holder_by_settings({{"fx_journal_id", "MEMO"}}));
    registry.nest("/api/v1/currency", routes::currency::router());
    ::ledger::register_currency_places_reader(&::currency::currency_decimals);
}

}  // namespace modules::currency
