#include "modules/psd2/feed.hpp"

#include <vector>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "modules/psd2/consents.hpp"

namespace integrations::psd2 {

Result<SyncOutcome> run_feed(const SyncContext& context, std::string_view provider_kind, const PageRequest& request,
                             std::size_t max_pages) {
    sqlite::Pool& pool = *context.integrations.pool;
    auto consents = readable_consents(pool, context.company_id, context.integration_id, core::clock::now_rfc3339());
    if (!consents) return std::unexpected(std::move(consents.error()));
    SyncOutcome outcome;
    if (consents->empty()) {
        outcome.note = "integrations.psd2.no_active_consent";
        return outcome;
    }
    struct Account {
        std::string token;
        std::string bank_id;
    };
    std::vector<Account> accounts;
    for (const ActiveConsent& consent : *consents) {
        if (!consent.sealed_token || consent.sealed_token->empty()) continue;
        auto token = open_consent_token(context.integrations.master_key, *consent.sealed_token);
        if (!token) {
            return std::unexpected(IntegrationError::crypto("consent " + consent.id + ": " + token.error().text));
        }
        accounts.push_back(Account{std::move(*token), consent.bank_id});
    }
    if (accounts.empty()) {
        outcome.note = "integrations.psd2.no_access_token";
        return outcome;
    }
    PageBudget budget(context.limits);
    for (const Account& account : accounts) {
        std::optional<std::string> next;
        for (std::size_t pages = 0;; ++pages) {
            // The run's own bounds over all accounts; every run reads every page again.
            if (!budget.take()) {
                outcome.cap = budget.reached();
                return outcome;
            }
            // Every run walks all pages again; an aggregator whose pages never end must not hold
            // the run (and the sync loop behind it) for ever.
            if (pages == max_pages) {
                return std::unexpected(IntegrationError::provider("more than " + std::to_string(max_pages) + " pages"));
            }
            auto page = request(account.token, account.bank_id, next);
            if (!page) return std::unexpected(std::move(page.error()));
            if (page->transactions.empty()) break;
            for (const Psd2Transaction& transaction : page->transactions) {
                auto staged = stage_transaction(pool, context.company_id, provider_kind, account.bank_id, transaction);
                if (!staged) return std::unexpected(std::move(staged.error()));
                ++(*staged ? outcome.events_processed : outcome.events_skipped);
            }
            // An aggregator that names the page it just gave would be asked for it forever.
            if (!page->next || page->next == next) break;
            next = std::move(page->next);
        }
    }
    return outcome;
}

}  // namespace integrations::psd2
