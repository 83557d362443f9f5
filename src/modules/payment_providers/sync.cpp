#include "modules/payment_providers/sync.hpp"

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "modules/payment_providers/clients.hpp"
#include "modules/payment_providers/drafts.hpp"
#include "modules/payment_providers/keys.hpp"
#include "modules/payment_providers/matching.hpp"
#include "modules/payment_providers/payouts.hpp"
#include "modules/payment_providers/settings.hpp"

namespace integrations::payments {
namespace {

struct ServiceFacts {
    std::string_view key_member;
    std::string_view default_base;
    std::string_view payments;  // the resource of received payments
    std::string_view payouts;   // the resource of payouts to the bank
    std::string_view payout_paid_status;
};

ServiceFacts facts(Service service) {
    if (service == Service::mollie) return {"api_key", mollie_default_base, "payments", "settlements", "paidout"};
    return {"secret_key", stripe_default_base, "charges", "payouts", "paid"};
}

// The key of the credentials once its mode fits the integration; a view into input.credentials.
std::expected<std::string_view, IntegrationError> fitting_key(Service service, const RunInput& input) {
    const ServiceFacts f = facts(service);
    auto key_text = credential_text(input.credentials, f.key_member);
    if (!key_text) return std::unexpected(std::move(key_text.error()));
    const json::Value& key_value = input.credentials.at(std::string(f.key_member));
    const std::string_view key = key_value.get_ref<const std::string&>();
    auto checked =
        service == Service::mollie ? check_mollie_key(key, input.sandbox) : check_stripe_key(key, input.sandbox);
    if (!checked) return std::unexpected(std::move(checked.error()));
    return key;
}

std::expected<ServiceClient, IntegrationError> client_for(Service service, const RunInput& input) {
    auto key = fitting_key(service, input);
    if (!key) return std::unexpected(std::move(key.error()));
    return ServiceClient{service, integrations::base_url(input.config, facts(service).default_base), *key};
}

// The match and draft columns of a payment that is a booking candidate.
struct PaymentColumns {
    std::optional<std::string> confidence;
    std::optional<std::string> reasons;
    std::optional<std::string> draft;
    std::optional<std::string> invoice;
    std::optional<std::string> relation;
    std::optional<std::string> status;
};

PaymentColumns candidate_columns(Service service, sqlite::Pool& pool, const RunInput& input, const ListItem& item,
                                 const MollieBookingConfig& config) {
    const json::Value object = parse_or_null(item.object_json);
    PaymentMatchInput match;
    PaymentDraftInput draft;
    match.external_id = item.id;
    draft.id = item.id;
    // A Mollie payment and a Stripe charge carry the same values under the same names.
    const auto take = [&](auto values) {
        match.currency = values.currency;
        match.description = values.description;
        match.amount = values.amount;
        match.metadata = std::move(values.metadata);
        match.date = values.date;
        draft.description = std::move(values.description);
        draft.date = values.date.value_or("");
        draft.amount = values.amount;
        draft.settlement_amount = values.settlement_amount;
    };
    if (service == Service::mollie) {
        take(read_mollie_payment(object));
    } else {
        take(read_stripe_charge(object));
    }
    PaymentMatch matched = match_payment(pool, input.company_id, match);
    MatchOutcome& outcome = matched.outcome;
    const SuggestedBooking booking = payment_draft(service, draft, outcome, config, matched.invoice);
    return {outcome.confidence,         match_reasons_text(outcome.reasons), suggestion_text(booking),
            outcome.matched_invoice_id, outcome.matched_relation_id,         std::string("pending_review")};
}

std::string payment_event_type(Service service, const ListItem& item) {
    return (service == Service::mollie ? "payment." : "charge.") + item.status;
}

// Stores one payment or charge; true when a row was added.
std::expected<bool, IntegrationError> store_payment(Service service, sqlite::Pool& pool, const RunInput& input,
                                                    const ListItem& item, const PaymentColumns& columns) {
    const EventRow row{input.integration_id,
                       input.company_id,
                       std::string(service_kind(service)),
                       item.id,
                       payment_event_type(service, item),
                       item.object_json,
                       columns.confidence,
                       columns.reasons,
                       columns.draft,
                       columns.invoice,
                       columns.relation,
                       columns.status};
    return insert_event(pool, core::uuid_v4(), core::clock::now_rfc3339(), row);
}

bool booking_candidate(Service service, std::string_view status) {
    if (service == Service::mollie) return status == "paid" || status == "authorized";
    return status == "succeeded";
}

// True when one more list page may be fetched; otherwise the run's cap is set.
bool next_page_allowed(PageBudget& budget, RunOutcome& outcome) {
    if (budget.take()) return true;
    outcome.cap = budget.reached();
    return false;
}

std::expected<void, IntegrationError> payment_pass(Service service, sqlite::Pool& pool, const RunInput& input,
                                                   const ServiceClient& client, PageBudget& budget,
                                                   RunOutcome& outcome) {
    const std::string_view resource = facts(service).payments;
    std::optional<std::string> page_cursor;
    bool first_page = true;
    while (true) {
        if (!next_page_allowed(budget, outcome)) {
            // The newest item is no place to resume from while older new ones are unread.
            outcome.new_cursor = input.cursor;
            return {};
        }
        auto page = client.list(resource, page_cursor);
        if (!page) return std::unexpected(std::move(page.error()));
        if (page->items.empty()) return {};
        if (first_page) outcome.new_cursor = page->items.front().id;
        first_page = false;
        const MollieBookingConfig config = booking_config(service, input.config);
        bool known_reached = false;
        for (const ListItem& item : page->items) {
            if (input.cursor && item.id == *input.cursor) known_reached = true;
            PaymentColumns columns;
            if (booking_candidate(service, item.status)) {
                // A payment another integration of the same account drafted already (one made
                // again, or a second one) is kept without a draft of its own: it is booked once.
                auto elsewhere = drafted_elsewhere(pool, input.company_id, input.integration_id, service_kind(service),
                                                   item.id, payment_event_type(service, item));
                if (!elsewhere) return std::unexpected(std::move(elsewhere.error()));
                if (!*elsewhere) columns = candidate_columns(service, pool, input, item, config);
            }
            auto added = store_payment(service, pool, input, item, columns);
            if (!added) return std::unexpected(std::move(added.error()));
            ++(*added ? outcome.events_processed : outcome.events_skipped);
        }
        if (known_reached || !page->next_cursor) return {};
        page_cursor = page->next_cursor;
    }
}

std::expected<void, IntegrationError> payout_pass(Service service, sqlite::Pool& pool, const RunInput& input,
                                                  const ServiceClient& client, PageBudget& budget,
                                                  RunOutcome& outcome) {
    const ServiceFacts f = facts(service);
    std::optional<std::string> page_cursor;
    while (true) {
        if (!next_page_allowed(budget, outcome)) break;
        auto page = client.list(f.payouts, page_cursor);
        if (!page) return std::unexpected(std::move(page.error()));
        if (page->items.empty()) break;
        for (const ListItem& item : page->items) {
            const PayoutListing listing{
                service,      input.integration_id, input.company_id, &item, item.status == f.payout_paid_status,
                &input.config};
            auto stored = store_payout(pool, listing);
            if (!stored) return std::unexpected(std::move(stored.error()));
            ++(*stored == PayoutStored::skipped ? outcome.events_skipped : outcome.events_processed);
        }
        if (!page->next_cursor) break;
        page_cursor = page->next_cursor;
    }
    // The waiting payouts meet the bank lines imported since the last run; a failure here keeps
    // them waiting for the next run and does not undo what this run stored.
    if (auto matched = match_waiting_payouts(pool, input.integration_id, input.company_id, input.config); !matched) {
        core::log::warn("integrations", "payout matching of {} failed: {}", input.integration_id,
                        matched.error().to_string());
    }
    return {};
}

}  // namespace

std::expected<void, IntegrationError> refuse_unfit_key(const IntegrationsContext& context,
                                                       const Integration& integration) {
    std::optional<Service> service;
    if (integration.provider == service_kind(Service::mollie)) service = Service::mollie;
    if (integration.provider == service_kind(Service::stripe)) service = Service::stripe;
    if (!service) return {};
    if (!context.pool) return std::unexpected(IntegrationError::storage("no database"));
    auto credentials = load_credentials(*context.pool, context.master_key, integration.id);
    if (!credentials) return std::unexpected(std::move(credentials.error()));
    RunInput input;
    input.credentials = std::move(*credentials);
    input.sandbox = integration.sandbox;
    if (auto key = fitting_key(*service, input); !key) return std::unexpected(std::move(key.error()));
    return {};
}

std::expected<void, IntegrationError> test_connection(Service service, const RunInput& input) {
    auto client = client_for(service, input);
    if (!client) return std::unexpected(std::move(client.error()));
    return client->test();
}

std::expected<RunOutcome, IntegrationError> synchronise(Service service, sqlite::Pool& pool, const RunInput& input) {
    auto client = client_for(service, input);
    if (!client) return std::unexpected(std::move(client.error()));
    RunOutcome outcome;
    outcome.new_cursor = input.cursor;
    PageBudget budget(input.limits);
    if (auto payments = payment_pass(service, pool, input, *client, budget, outcome); !payments) {
        return std::unexpected(std::move(payments.error()));
    }
    if (outcome.cap) return outcome;
    if (auto payouts = payout_pass(service, pool, input, *client, budget, outcome); !payouts) {
        return std::unexpected(std::move(payouts.error()));
    }
    return outcome;
}

}  // namespace integrations::payments
