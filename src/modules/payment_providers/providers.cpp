#include "modules/payment_providers/providers.hpp"

#include "modules/payment_providers/keys.hpp"
#include "modules/payment_providers/sync.hpp"

namespace integrations::payments {
namespace {

RunInput run_input(const SyncContext& context) {
    return RunInput{context.integration_id, context.company_id, context.config, context.credentials,
                    context.cursor,         context.sandbox,    context.limits};
}

std::expected<SyncOutcome, IntegrationError> run(Service service, const SyncContext& context) {
    if (!context.integrations.pool) return std::unexpected(IntegrationError::storage("no database"));
    auto outcome = synchronise(service, *context.integrations.pool, run_input(context));
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    SyncOutcome result;
    result.new_cursor = std::move(outcome->new_cursor);
    result.events_processed = outcome->events_processed;
    result.events_skipped = outcome->events_skipped;
    result.cap = outcome->cap;
    return result;
}

FieldSpec with_help(FieldSpec field, std::string help_key, std::optional<std::string> placeholder = std::nullopt) {
    field.help_key = std::move(help_key);
    field.placeholder = std::move(placeholder);
    return field;
}

}  // namespace

std::string_view MollieProvider::docs_url() const noexcept { return "https://docs.mollie.com/reference/list-payments"; }

std::vector<FieldSpec> MollieProvider::credential_fields() const {
    return {with_help(FieldSpec::password("api_key", "integrations.mollie.field.api_key"),
                      "integrations.mollie.help.api_key", std::string(mollie_test_prefix) + std::string(30, 'x'))};
}

std::vector<FieldSpec> MollieProvider::config_fields() const {
    FieldSpec profile = with_help(FieldSpec::text("profile_id", "integrations.mollie.field.profile_id"),
                                  "integrations.mollie.help.profile_id", "pfl_xxxxxxxxxx");
    profile.required = false;
    return {std::move(profile)};
}

std::expected<void, IntegrationError> ServiceProvider::test_connection(const SyncContext& context) const {
    return payments::test_connection(service_, run_input(context));
}

std::expected<SyncOutcome, IntegrationError> ServiceProvider::sync(const SyncContext& context) const {
    return run(service_, context);
}

std::string_view StripeProvider::docs_url() const noexcept { return "https://docs.stripe.com/api/charges/list"; }

std::vector<FieldSpec> StripeProvider::credential_fields() const {
    FieldSpec webhook = with_help(FieldSpec::password("webhook_secret", "integrations.stripe.field.webhook_secret"),
                                  "integrations.stripe.help.webhook_secret", "whsec_...");
    webhook.required = false;
    return {with_help(FieldSpec::password("secret_key", "integrations.stripe.field.secret_key"),
                      "integrations.stripe.help.secret_key",
                      std::string(stripe_test_prefix) + "... of " + std::string(stripe_live_prefix) + "..."),
            std::move(webhook)};
}

std::vector<FieldSpec> StripeProvider::config_fields() const {
    std::vector<FieldSpec> fields = {
        with_help(FieldSpec::account("bank_stripe_account_id", "integrations.stripe.field.bank_stripe_account"),
                  "integrations.stripe.help.bank_stripe_account"),
        with_help(FieldSpec::account("bank_account_id", "integrations.field.bank_account"),
                  "integrations.help.bank_account"),
        with_help(FieldSpec::account("fee_account_id", "integrations.field.fee_account"),
                  "integrations.help.fee_account"),
        with_help(FieldSpec::account("default_revenue_account_id", "integrations.field.default_revenue_account"),
                  "integrations.help.default_revenue_account")};
    for (std::size_t i = 1; i < fields.size(); ++i) fields[i].required = false;
    return fields;
}

}  // namespace integrations::payments
