/*
 * Connects the two aggregators to the integration framework. Each call builds a fresh client from
 * the context's credentials and config, and returns the settings error before any request if that
 * fails. A sync hands run_feed a callback that fetches one page, so consents, paging and staging
 * are handled there for both providers alike.
 */
#include "modules/psd2/providers.hpp"

#include "modules/psd2/clients.hpp"
#include "modules/psd2/feed.hpp"

namespace integrations::psd2 {

// The field names must match the keys TinkClient::from_settings reads, or a filled-in form would
// still be reported as missing credentials.
std::vector<FieldSpec> TinkProvider::credential_fields() const {
    return {FieldSpec::text("client_id", "integrations.field.client_id"),
            FieldSpec::password("client_secret", "integrations.field.client_secret")};
}

// Succeeds as soon as the settings can be read; unlike Yapily's test, it calls no request method
// of the client.
std::expected<void, IntegrationError> TinkProvider::test_connection(const SyncContext& context) const {
    auto client = TinkClient::from_settings(context.credentials, context.config);
    if (!client) return std::unexpected(std::move(client.error()));
    return {};
}

std::expected<SyncOutcome, IntegrationError> TinkProvider::sync(const SyncContext& context) const {
    auto client = TinkClient::from_settings(context.credentials, context.config);
    if (!client) return std::unexpected(std::move(client.error()));
    // The lambda holds the client by reference, which works because run_feed makes all its page
    // requests before it returns. kind() is passed on to the staging of each transaction.
    return run_feed(context, kind(),
                    [&](std::string_view token, std::string_view account, const std::optional<std::string>& next) {
                        return client->list_transactions(token, account, next);
                    });
}

std::vector<FieldSpec> YapilyProvider::credential_fields() const {
    return {FieldSpec::text("application_id", "integrations.field.application_id"),
            FieldSpec::password("application_secret", "integrations.field.application_secret")};
}

std::expected<void, IntegrationError> YapilyProvider::test_connection(const SyncContext& context) const {
    auto client = YapilyClient::from_settings(context.credentials, context.config);
    if (!client) return std::unexpected(std::move(client.error()));
    // Sends a real request, so credentials that are present but refused by Yapily fail here.
    return client->test();
}

std::expected<SyncOutcome, IntegrationError> YapilyProvider::sync(const SyncContext& context) const {
    auto client = YapilyClient::from_settings(context.credentials, context.config);
    if (!client) return std::unexpected(std::move(client.error()));
    return run_feed(context, kind(),
                    [&](std::string_view token, std::string_view account, const std::optional<std::string>& next) {
                        return client->list_transactions(token, account, next);
                    });
}

}  // namespace integrations::psd2
