#pragma once
// The chamber-of-commerce register lookup: one GET to the register's search service per request,
// with the installation's API key, a total time-out and no redirects.

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "core/domain_error.hpp"
#include "modules/relations/route_records.hpp"
#include "shared/seal.hpp"
#include "sql/pool.hpp"

namespace relations::kvk {

// Where the API key is bound when it is stored sealed.
inline constexpr std::string_view api_key_seal_context = "setting:kvk_api_key";
// The register's search endpoint when no address is set.
inline constexpr std::string_view default_api_url = "https://api.kvk.nl/api/v1/zoeken";
// How long one lookup may take, from connecting until the whole answer is read.
inline constexpr std::chrono::milliseconds lookup_timeout{15000};

// What the register answered: the status code and the body bytes.
struct RegisterAnswer {
    long status = 0;
    std::string body;
};

// Sends GET <url>?kvkNummer=<number> with the header `apikey`, over HTTP or HTTPS, following no
// redirect, within `timeout`, the answer capped at 1 MiB; error = the client's text ("answer
// larger than 1048576 bytes" past the cap). Thread-safe (one client per call).
[[nodiscard]] std::expected<RegisterAnswer, std::string> ask_register(std::string_view url, std::string_view number,
                                                                      std::string_view api_key,
                                                                      std::chrono::milliseconds timeout);

// The whole lookup of `nr`: number check (Validation "error.kvk.invalid_number"), the key from
// the settings of company "default" (opened with `seal_key` when sealed; Validation
// "error.kvk.api_key_missing" when empty), the call, and the mapping of its answer or refusal
// (Storage "kvk lookup failed: ..." / "kvk parse: ...", Validation with the status key).
// `seal_key` may be null when no master key is loaded. Thread-safe.
[[nodiscard]] core::DomainResult<KvkAnswer> lookup(sqlite::Pool& pool, const routes::auth::SealKey* seal_key,
                                                   std::string_view nr, std::chrono::milliseconds timeout);

}  // namespace relations::kvk
