#include "modules/payment_providers/sync.hpp"

#include <vector>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/log.hpp"
#include "modules/payment_providers/base_amounts.hpp"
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

ServiceAmounts service_amounts(const MolliePaymentValues& values) {
    return {values.amount,
            values.currency,
            std::nullopt,
            values.settlement_amount,
            values.settlement_currency,
            draft_date(values.date.value_or(""))};
}

ServiceAmounts service_amounts(const ChargeValues& values) {
    return {values.amount,
            values.currency,
            values.settlement_gross,
            values.settlement_amount,
            values.settlement_currency,
            draft_date(values.date.value_or(""))};
}

ServiceAmounts service_amounts(const RefundValues& values) {
    return {values.amount,
            values.currency,
            std::nullopt,
            values.settlement_amount,
            values.settlement_currency,
            draft_date(values.date.value_or(""))};
}

// The matcher's and the draft builder's inputs of one payment, charge or refund, its amounts in
// the company's currency.
struct Inputs {
    PaymentMatchInput match;
    PaymentDraftInput draft;
};

template <class Values>
Inputs inputs_of(sqlite::Pool& pool, const RunInput& input, const ListItem& item, Values values) {
    const BaseAmounts base = in_base_currency(pool, input.company_id, service_amounts(values));
    Inputs out;
    out.match.external_id = item.id;
    out.match.currency = values.currency;
    out.match.description = values.description;
    out.match.amount = base.gross;
    out.match.metadata = std::move(values.metadata);
    out.match.date = values.date;
    out.draft.id = item.id;
    out.draft.description = std::move(values.description);
    out.draft.date = values.date.value_or("");
    out.draft.amount = base.gross.value_or(core::Decimal());
    out.draft.settlement_amount = base.settled;
    out.draft.foreign = base.foreign;
    out.draft.unconverted = !base.gross;
    return out;
}

PaymentColumns columns_of(const MatchOutcome& outcome, const SuggestedBooking& booking) {
    return {outcome.confidence,         match_reasons_text(outcome.reasons), suggestion_text(booking),
            outcome.matched_invoice_id, outcome.matched_relation_id,         std::string("pending_review")};
}

PaymentColumns candidate_columns(Service service, sqlite::Pool& pool, const RunInput& input, const ListItem& item,
                                 const MollieBookingConfig& config) {
    const json::Value object = parse_or_null(item.object_json);
    // A Mollie payment and a Stripe charge carry the same values under the same names.
    Inputs in = service == Service::mollie ? inputs_of(pool, input, item, read_mollie_payment(object))
                                           : inputs_of(pool, input, item, read_stripe_charge(object));
    const PaymentMatch matched = match_payment(pool, input.company_id, in.match);
    return columns_of(matched.outcome, payment_draft(service, in.draft, matched.outcome, config, matched.invoice));
}

PaymentColumns refund_columns(Service service, sqlite::Pool& pool, const RunInput& input, const ListItem& item,
                              const MollieBookingConfig& config) {
    const json::Value object = parse_or_null(item.object_json);
    Inputs in = service == Service::mollie ? inputs_of(pool, input, item, read_mollie_refund(object))
                                           : inputs_of(pool, input, item, read_stripe_refund(object));
    const PaymentMatch matched = match_refund(pool, input.company_id, in.match);
    return columns_of(matched.outcome, refund_draft(service, in.draft, matched.outcome, config, matched.invoice));
}

// True when the payment or charge was paid back in full by the time it is first listed: the
// service still calls it paid, yet no money of it stays.
bool refunded_in_full(Service service, const ListItem& item) {
    const json::Value object = parse_or_null(item.object_json);
    if (service == Service::stripe) return read_stripe_charge(object).refunded;
    const MolliePaymentValues values = read_mollie_payment(object);
    return values.amount > core::Decimal() && values.refunded >= values.amount;
}

// The refund's payment or charge, as a refund object names it.
std::string refunded_payment(Service service, const ListItem& item) {
    const json::Value object = parse_or_null(item.object_json);
    return service == Service::mollie ? read_mollie_refund(object).payment_id : read_stripe_refund(object).payment_id;
}

std::string payment_event_type(Service service, std::string_view status) {
    return (service == Service::mollie ? "payment." : "charge.") + std::string(status);
}

std::string payment_event_type(Service service, const ListItem& item) {
    return payment_event_type(service, item.status);
}

// The status a payment refunded in full before it was first drafted is kept under: never drafted
// as money received, nor are its refunds drafted as money paid back.
constexpr std::string_view refunded_status = "refunded";

// Stores one payment, charge or refund under `event_type`; true when a row was added.
std::expected<bool, IntegrationError> store_payment(Service service, sqlite::Pool& pool, const RunInput& input,
                                                    const ListItem& item, const std::string& event_type,
                                                    const PaymentColumns& columns) {
    const EventRow row{input.integration_id,
                       input.company_id,
                       std::string(service_kind(service)),
                       item.id,
                       event_type,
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

// A refund that has left the balance: Mollie's "refunded", Stripe's "succeeded".
bool refund_done(Service service, std::string_view status) {
    return status == (service == Service::mollie ? "refunded" : "succeeded");
}

// True when the integration stored the payment under `status` already.
std::expected<bool, IntegrationError> stored_as(Service service, sqlite::Pool& pool, const RunInput& input,
                                                const std::string& payment_id, std::string_view status) {
    auto connection = pool.acquire();
    if (!connection) return std::unexpected(IntegrationError::from_database(connection.error()));
    auto found = find_event(**connection, input.integration_id, payment_id, payment_event_type(service, status));
    if (!found) return std::unexpected(std::move(found.error()));
    return found->has_value();
}

// True when the integration stored the payment under a status it drafts payments of.
std::expected<bool, IntegrationError> drafted_before(Service service, sqlite::Pool& pool, const RunInput& input,
                                                     const std::string& payment_id) {
    for (const std::string_view status : service == Service::mollie
                                             ? std::vector<std::string_view>{"paid", "authorized"}
                                             : std::vector<std::string_view>{"succeeded"}) {
        auto stored = stored_as(service, pool, input, payment_id, status);
        if (!stored || *stored) return stored;
    }
    return false;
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
            std::string event_type = payment_event_type(service, item);
            if (booking_candidate(service, item.status)) {
                // Drafted by this integration under a paid status already (a Mollie payment
                // authorized, then paid): it is booked once.
                auto drafted = drafted_before(service, pool, input, item.id);
                if (!drafted) return std::unexpected(std::move(drafted.error()));
                // Paid back in full before it was ever drafted: no money of it is kept, so it is
                // stored as refunded, without a draft.
                const bool refunded = !*drafted && refunded_in_full(service, item);
                if (refunded) event_type = payment_event_type(service, refunded_status);
                // A payment another integration of the same account drafted already (one made
                // again, or a second one) is kept without a draft of its own: it is booked once.
                auto elsewhere = drafted_elsewhere(pool, input.company_id, input.integration_id, service_kind(service),
                                                   item.id, event_type);
                if (!elsewhere) return std::unexpected(std::move(elsewhere.error()));
                if (!*drafted && !refunded && !*elsewhere) {
                    columns = candidate_columns(service, pool, input, item, config);
                }
            }
            auto added = store_payment(service, pool, input, item, event_type, columns);
            if (!added) return std::unexpected(std::move(added.error()));
            ++(*added ? outcome.events_processed : outcome.events_skipped);
        }
        if (known_reached || !page->next_cursor) return {};
        page_cursor = page->next_cursor;
    }
}

// Lists the refunds in full (newest first, every run: a refund of an old payment is new) and
// stores each once per status; one that has left the balance with its match and draft, unless its
// payment was stored as refunded in full (neither was booked) or another integration drafted it.
std::expected<void, IntegrationError> refund_pass(Service service, sqlite::Pool& pool, const RunInput& input,
                                                  const ServiceClient& client, PageBudget& budget,
                                                  RunOutcome& outcome) {
    const MollieBookingConfig config = booking_config(service, input.config);
    std::optional<std::string> page_cursor;
    while (true) {
        if (!next_page_allowed(budget, outcome)) return {};
        auto page = client.list("refunds", page_cursor);
        if (!page) return std::unexpected(std::move(page.error()));
        if (page->items.empty()) return {};
        for (const ListItem& item : page->items) {
            const std::string event_type = "refund." + item.status;
            PaymentColumns columns;
            if (refund_done(service, item.status)) {
                const std::string payment = refunded_payment(service, item);
                auto kept = payment.empty() ? std::expected<bool, IntegrationError>(false)
                                            : stored_as(service, pool, input, payment, refunded_status);
                if (!kept) return std::unexpected(std::move(kept.error()));
                auto elsewhere = drafted_elsewhere(pool, input.company_id, input.integration_id, service_kind(service),
                                                   item.id, event_type);
                if (!elsewhere) return std::unexpected(std::move(elsewhere.error()));
                if (!*kept && !*elsewhere) columns = refund_columns(service, pool, input, item, config);
            }
            auto added = store_payment(service, pool, input, item, event_type, columns);
            if (!added) return std::unexpected(std::move(added.error()));
            ++(*added ? outcome.events_processed : outcome.events_skipped);
        }
        if (!page->next_cursor) return {};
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
    if (auto refunds = refund_pass(service, pool, input, *client, budget, outcome); !refunds) {
        return std::unexpected(std::move(refunds.error()));
    }
    if (outcome.cap) return outcome;
    if (auto payouts = payout_pass(service, pool, input, *client, budget, outcome); !payouts) {
        return std::unexpected(std::move(payouts.error()));
    }
    return outcome;
}

}  // namespace integrations::payments
