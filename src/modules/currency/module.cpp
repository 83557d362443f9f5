#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/module_registry.hpp"
#include "modules/currency/routes.hpp"
#include "modules/ledger/public/writer.hpp"
#include "sql/repository_support.hpp"

namespace modules::currency {

namespace {

// The decimals of a currency the installation knows, for the books' writer; a count outside 0 to
// 28 reads as a broken row rather than a rule.
core::DomainResult<std::optional<std::uint32_t>> currency_places(sqlite::Connection& connection,
                                                                 std::string_view code) {
    auto row = storage_sqlite::support::lift(
        connection.query_optional("SELECT decimals FROM currencies WHERE code = ?1", code));
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return std::optional<std::uint32_t>();
    auto places = (*row)->get_at<std::int64_t>(0);
    if (!places || *places < 0 || *places > 28) {
        return std::unexpected(
            core::DomainError::storage("currency " + std::string(code) + " has unreadable decimals"));
    }
    return std::optional<std::uint32_t>(static_cast<std::uint32_t>(*places));
}

}  // namespace

// Adds the module's router at its prefix and hands the books' writer the decimals of the
// currencies.
void install(api::ModuleRegistry& registry) {
    registry.own_tables({{"currencies", api::TableRows::shared},
                         {"exchange_rates", api::TableRows::shared},
                         {"currency_revaluations", api::TableRows::company}});
    registry.nest("/api/v1/currency", routes::currency::router());
    ::ledger::register_currency_places_reader(&currency_places);
}

}  // namespace modules::currency
