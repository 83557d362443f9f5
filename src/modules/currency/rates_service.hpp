#pragma once
// The outside rates service: the reference rates of one base currency for a day, and its list of
// currencies. Each call is one GET through the outbound client (time-out, no redirect, capped
// answer, HTTPS except to the loopback address).

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "sql/pool.hpp"

namespace currency::rates_service {

// The one provider the installation knows.
inline constexpr std::string_view provider_id = "frankfurter";
// The service's public address; CORVANTA_RATES_URL names another (tests: a loopback fake).
inline constexpr std::string_view default_base_url = "https://api.frankfurter.app";
// The limit on one whole exchange with the service.
inline constexpr std::chrono::milliseconds exchange_limit{10'000};
// The most answer bytes read.
inline constexpr std::size_t answer_limit = std::size_t{256} * 1024;

// Returns the service's base address without a trailing "/": CORVANTA_RATES_URL when set and
// not empty, else default_base_url.
[[nodiscard]] std::string base_url();

// What a fetch asks for; absent members take the documented defaults.
struct FetchRequest {
    std::optional<std::string> provider;    // "frankfurter"
    std::optional<std::string> base;        // "EUR"
    std::optional<std::string> date;        // "latest", else a date
    std::optional<std::string> currencies;  // "USD,GBP,CHF,SEK,DKK,NOK,PLN,CZK,JPY,CNY"
};

// What a fetch stored.
struct Fetched {
    std::string provider;
    std::string date;  // the day the rows carry, "%Y-%m-%d"
    std::int32_t rates_saved = 0;
};

// Fetches the rates and stores, in one transaction, one row per quoted currency: from the quoted
// code into the base at 1 / quote with six places. Quotes that are no positive number, or whose
// inverse rounds to zero, are skipped. Fails with Validation for an unknown provider or a date
// that does not read, Import for a service that cannot be reached, answers outside 2xx, is not
// JSON or names no readable "date" (such rows are never stored), Storage when a write fails
// (then nothing is stored).
[[nodiscard]] core::DomainResult<Fetched> fetch_rates(sqlite::Pool& pool, const FetchRequest& request,
                                                      std::chrono::milliseconds limit = exchange_limit);

// What a sync of the currency list did.
struct Synced {
    std::int64_t total_available = 0;
    std::int32_t added = 0;
};

// Reads the service's currency list and adds every code the table lacks, switched off, with its
// code as symbol and 2 decimals; known codes stay unchanged. Import when the service cannot be
// reached, answers outside 2xx or sends no JSON object of texts (then nothing is written).
[[nodiscard]] core::DomainResult<Synced> sync_currencies(sqlite::Pool& pool,
                                                         std::chrono::milliseconds limit = exchange_limit);

// Returns `text` percent-encoded but for letters, digits and "-._~,". Pure.
[[nodiscard]] std::string encode_component(std::string_view text);

}  // namespace currency::rates_service
