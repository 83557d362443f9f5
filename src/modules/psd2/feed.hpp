#pragma once
// The run both bank feeds perform: read every active, unexpired consent of the integration and
// stage each transaction of its account once. Every statement commits on its own: lines staged
// before a failure stay.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "modules/integrations/public/integrations.hpp"
#include "modules/psd2/transactions.hpp"

namespace integrations::psd2 {

// Asks the aggregator for one page of an account: (token, account id, next) -> page.
using PageRequest = std::function<Result<TransactionPage>(std::string_view token, std::string_view account_id,
                                                          const std::optional<std::string>& next)>;

// Stages the transactions of every readable consent's account, oldest consent first, page by
// page. Succeeds with the note "integrations.psd2.no_active_consent" when there is no active
// consent whose expiry lies ahead, "integrations.psd2.no_access_token" when none of them holds a
// token; Crypto when a stored token does not open (checked before any request); the page
// request's error; Provider "more than <max_pages> pages" for an account whose pages do not
// end; Storage. The run's limits (context.limits) count the pages of all accounts: reaching one
// ends the run with what it staged and its cap set. Never returns a cursor.
[[nodiscard]] Result<SyncOutcome> run_feed(const SyncContext& context, std::string_view provider_kind,
                                           const PageRequest& request, std::size_t max_pages = 10'000);

}  // namespace integrations::psd2
