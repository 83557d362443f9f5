/*
 * Answers which account ids exist in a company's chart. One overload asks the ledger for the given
 * ids and keeps those it returns, another borrows a pooled connection for the same question, and
 * accounts_missing turns the answer round for a booking's lines. A failed read comes back as an
 * error, so an empty list does mean that none was found.
 */
#include <algorithm>

#include "modules/integrations/public/integrations.hpp"
#include "modules/ledger/public/history.hpp"

namespace integrations {

Result<std::vector<std::string>> accounts_in_chart(sqlite::Connection& connection, std::string_view company_id,
                                                   std::span<const std::string> account_ids) {
    auto held = ledger::reads::account_names(connection, company_id, account_ids);
    if (!held) return std::unexpected(IntegrationError::storage(held.error().to_string()));
    std::vector<std::string> out;
    out.reserve(held->size());
    for (auto& account : *held) out.push_back(std::move(account.id));
    return out;
}

Result<std::vector<std::string>> accounts_in_chart(sqlite::Pool& pool, std::string_view company_id,
                                                   std::span<const std::string> account_ids) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(IntegrationError::from_database(connection.error()));
    return accounts_in_chart(**connection, company_id, account_ids);
}

Result<std::vector<std::string>> accounts_missing(sqlite::Connection& connection, std::string_view company_id,
                                                  const SuggestedBooking& booking) {
    std::vector<std::string> named;
    for (const SuggestedLine& line : booking.lines) {
        // Each account once, in order of first appearance. The removal below keeps that order, so
        // the front of the result is the first missing account the booking names.
        if (std::find(named.begin(), named.end(), line.account_id) == named.end()) named.push_back(line.account_id);
    }
    auto held = accounts_in_chart(connection, company_id, named);
    if (!held) return std::unexpected(std::move(held.error()));
    std::erase_if(named,
                  [&](const std::string& id) { return std::find(held->begin(), held->end(), id) != held->end(); });
    return named;
}

}  // namespace integrations
