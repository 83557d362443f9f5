#pragma once
// Bank consents given through a PSD2 aggregator (table psd2_consents): one row per attempt,
// found again by its random state when the aggregator sends the browser back, and holding,
// once active, the token the feeds present, sealed under the integrations master key.
//
// A row moves only forwards: pending -> active or failed, active -> expired when a newer consent
// of the same company, integration and bank becomes active. Every call takes its own pooled
// connection; safe from many threads.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modules/integrations/public/integrations.hpp"
#include "sql/pool.hpp"

namespace integrations::psd2 {

// How long an activated consent lasts: 90 days.
inline constexpr std::int64_t consent_lifetime_seconds = 7'776'000;

// A pending consent as the callback finds it by its state.
struct PendingConsent {
    std::string id;
    std::string company_id;
    std::string integration_id;
    std::string provider;
    std::string bank_id;
};

// The id and state of a newly recorded consent.
struct NewConsent {
    std::string id;     // "psd2_" + 32 lower-case hex digits
    std::string state;  // 64 lower-case hex digits
};

// An active consent a feed reads.
struct ActiveConsent {
    std::string id;
    std::optional<std::string> sealed_token;  // external_consent_id; none when NULL
    std::string bank_id;
    std::optional<std::string> expires_at;
};

// Records a pending consent; Storage with the database's text (an unknown company included),
// Crypto when the random source fails.
[[nodiscard]] Result<NewConsent> insert_consent(sqlite::Pool& pool, std::string_view company_id,
                                                std::string_view integration_id, std::string_view provider,
                                                std::string_view bank_id);

// Returns the pending consent holding exactly this state; none for any other state.
[[nodiscard]] Result<std::optional<PendingConsent>> find_pending_consent(sqlite::Pool& pool, std::string_view state);

// Sets the aggregator's id of a pending consent's authorisation request (an identifier, not a
// credential).
[[nodiscard]] Result<void> set_authorisation_id(sqlite::Pool& pool, std::string_view consent_id,
                                                std::string_view authorisation_id);

// Makes a pending consent active with its sealed token and an expiry 90 days from now, and in
// the same write transaction expires the active consent it replaces (same company, integration
// and bank). Returns false, changing nothing, when the consent is no longer pending (a replayed
// or concurrent callback). Storage on a database error (nothing changed then).
[[nodiscard]] Result<bool> activate_consent(sqlite::Pool& pool, std::string_view consent_id,
                                            std::string_view sealed_token);

// Makes a pending consent failed with the reason; a consent no longer pending stays as it is.
[[nodiscard]] Result<void> mark_consent_failed(sqlite::Pool& pool, std::string_view consent_id,
                                               std::string_view reason);

// Returns the integration's active consents whose expiry has not passed at `now` (RFC 3339),
// oldest first.
[[nodiscard]] Result<std::vector<ActiveConsent>> readable_consents(sqlite::Pool& pool, std::string_view company_id,
                                                                   std::string_view integration_id,
                                                                   std::string_view now);

// Returns the Base64 text of the token sealed under the master key.
[[nodiscard]] Result<std::string> seal_consent_token(const MasterKey& key, std::string_view token);

// Returns the token of a sealed text; Crypto when the text is not Base64, does not open under the
// key or is not UTF-8. A text that does not open is never used as a token.
[[nodiscard]] Result<std::string> open_consent_token(const MasterKey& key, std::string_view stored);

}  // namespace integrations::psd2
