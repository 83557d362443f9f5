#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/module_registry.hpp"
#include "modules/currency/public/rates.hpp"
#include "modules/currency/routes.hpp"
#include "modules/ledger/public/writer.hpp"
#include "shared/settings.hpp"

namespace modules::currency {

namespace {

// The revaluation's settings of one kind of row, each with the value it has when nothing is set.
using RevaluationSettings = std::vector<std::pair<std::string_view, std::string_view>>;

// A revaluation books on the rows its settings name, as get_setting reads them for the company.
// A setting at its built-in value names nothing of the user's choosing: the shipped chart's row,
// which a revaluation that misses it refuses naming the setting.
api::HolderReader revaluation_setting_holder(RevaluationSettings settings) {
    return [settings = std::move(settings)](sqlite::Connection& connection, std::string_view company_id,
                                            std::string_view id) -> core::DomainResult<std::optional<api::RowHolder>> {
        for (const auto& [key, built_in] : settings) {
            if (id == built_in) continue;
            if (storage_sqlite::get_setting(connection, company_id, key, built_in) == id) {
                return api::RowHolder{"Setting", std::string(key)};
            }
        }
        return std::nullopt;
    };
}

}  // namespace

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
    registry.declare_row_holder(
        api::named_kind::account, "Setting",
        revaluation_setting_holder({{"fx_gain_account", "92000"}, {"fx_loss_account", "95000"}}));
    registry.declare_row_holder(api::named_kind::journal, "Setting",
                                revaluation_setting_holder({{"fx_journal_id", "MEMO"}}));
    registry.nest("/api/v1/currency", routes::currency::router());
    ::ledger::register_currency_places_reader(&::currency::currency_decimals);
}

}  // namespace modules::currency
