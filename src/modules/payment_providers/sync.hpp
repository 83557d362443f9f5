#pragma once
// The connection test and the synchronisation run of the two payment services.
//
// A run reads the key and checks its mode, then lists the payments (Mollie) or charges (Stripe)
// newest first: it starts at the newest page and pages back until the page that holds the
// newest item of the last run that succeeded (its cursor), or to the end when there is none, so
// it fetches every new item once and no page beyond the known ones. A run that failed half-way
// left no cursor behind, so the next one walks back over what it stored and fills the gap. Each
// item is stored once per status; a paid (Mollie: or authorized; Stripe: succeeded) one with its
// invoice match and draft for review, its amounts in the company's currency (base_amounts.hpp),
// unless it was paid back in full by the time it is first listed: that one is stored under the
// status "refunded", without a draft. Then the refunds are listed in full and each one that left
// the balance is stored with its match against what the company owes a customer and its draft,
// but for the refunds of a payment stored as refunded (neither is booked). Then the payouts
// (Mollie settlements, Stripe payouts) are listed in full and stored or brought up to date, and
// the payouts still waiting for their bank line are tried again. Every statement commits on its
// own; what a failed run stored stays.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "json/output.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "modules/payment_providers/records.hpp"
#include "shared/integrations_registry.hpp"
#include "sql/pool.hpp"

namespace integrations::payments {

// What one test or run is given of the stored integration.
struct RunInput {
    std::string integration_id;
    std::string company_id;
    json::Value config;
    json::Value credentials;            // never logged
    std::optional<std::string> cursor;  // the newest item id of the last successful run
    bool sandbox = false;
    SyncLimits limits{};  // the bounds of a run
};

// What a run reports: the cursor to keep (the newest item seen, else the one it was given) and
// how many rows it stored or brought up to date and how many it found stored already.
struct RunOutcome {
    std::optional<std::string> new_cursor;
    std::uint64_t events_processed = 0;
    std::uint64_t events_skipped = 0;
    std::optional<SyncCap> cap;  // the bound that stopped the run; the cursor is then the one given
};

// Refuses work on a Mollie or Stripe integration's stored items for what its connection test
// refuses before asking the service: its credentials as load_credentials reads them, then its key
// as test_connection checks it (InvalidCredentials when "api_key" or "secret_key" is missing or of
// neither form, Config when of the other mode). An integration of any other provider passes.
[[nodiscard]] std::expected<void, IntegrationError> refuse_unfit_key(const IntegrationsContext& context,
                                                                     const Integration& integration);

// Checks the key ("api_key" or "secret_key" missing: InvalidCredentials; wrong mode: Config)
// and asks the service whether it accepts it; writes nothing.
[[nodiscard]] std::expected<void, IntegrationError> test_connection(Service service, const RunInput& input);

// Runs one synchronisation as described above, within input.limits: the list requests of all
// passes count against one PageBudget, and a run that reaches a bound stops with its cap set,
// keeping the cursor it was given (the pages are newest first: what lies between the last page
// read and that cursor is read by the next run). Fails with the key check's error before any
// request, Network or Provider when a list request (the refunds' included) fails, Storage when a
// write fails; the rows
// stored before a failure stay. A failed retry of waiting payouts does not fail the run.
[[nodiscard]] std::expected<RunOutcome, IntegrationError> synchronise(Service service, sqlite::Pool& pool,
                                                                      const RunInput& input);

}  // namespace integrations::payments
