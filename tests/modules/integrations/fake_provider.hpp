/*
 * Turns a small JSON answer from an HTTP service into stored draft events, so that tests run the
 * framework's own client, parser and storage. Both test_connection and sync go through call, which
 * builds the address, sends the key and turns a refusal into an IntegrationError. sync then builds
 * the rows of the whole page before it stores them together, and reports the counts, the next
 * cursor and the cap.
 */
#pragma once
// A provider for the tests that talks HTTP to a fake service on loopback through the framework's
// client, as a real provider does: its test GETs "/ping" with the api_key as bearer token, its
// sync GETs "/events" and stores every event as a draft booking bank 1100 against revenue 8000.
//
// The service answers {"events": [{"id", "amount", "confidence"?, "issues"?}], "next"?, "capped"?};
// "capped": true ends the run as one stopped at its page bound.

#include <string>
#include <vector>

#include "modules/integrations/public/integrations.hpp"

namespace integrationtest {

class FakeProvider final : public integrations::IntegrationProvider {
public:
    explicit FakeProvider(std::string kind = "mollie") : kind_(std::move(kind)) {}

    // The view points into kind_, so it is good only while this provider lives.
    std::string_view kind() const noexcept override { return kind_; }
    std::string_view api_version() const noexcept override { return "v-test"; }
    std::string_view docs_url() const noexcept override { return "https://example.invalid/docs"; }
    std::vector<integrations::FieldSpec> credential_fields() const override {
        return {integrations::FieldSpec::password("api_key", "integrations.field.api_key")};
    }
    std::vector<integrations::FieldSpec> config_fields() const override { return {}; }
    bool supports_sandbox() const noexcept override { return false; }

    std::expected<void, integrations::IntegrationError> test_connection(
        const integrations::SyncContext& context) const override {
        auto answer = call(context, "/ping");
        if (!answer) return std::unexpected(answer.error());
        return {};
    }

    std::expected<integrations::SyncOutcome, integrations::IntegrationError> sync(
        const integrations::SyncContext& context) const override {
        // A run makes one request and sends no cursor with it, so the next run asks for the same
        // path again.
        auto answer = call(context, "/events");
        if (!answer) return std::unexpected(answer.error());
        auto page = integrations::parse_provider_json(answer->body);
        if (!page) return std::unexpected(page.error());
        std::vector<integrations::EventRow> rows;
        // An answer without events gives no rows, as the missing member reads as null.
        for (const auto& event : (*page)["events"]) {
            // A missing or unreadable amount reads as zero, so the event still gives a booking.
            const core::Decimal amount = integrations::json_decimal(event, "amount");
            integrations::SuggestedBooking booking;
            booking.date = event.value("date", "2026-03-15");
            // The id must be there as text, since it is read without a fallback here and again for
            // external_id.
            booking.description = "betaling " + event["id"].get<std::string>();
            // The same amount is the debit on 1100 and the credit on 8000, so the draft balances:
            // an amount of 12.50 gives 12.50 on each side.
            booking.lines.push_back({"1100", amount, core::Decimal{}, "bank", std::nullopt, std::nullopt});
            booking.lines.push_back({"8000", core::Decimal{}, amount, "omzet", std::nullopt, std::nullopt});
            if (event.contains("issues")) booking.issues = event["issues"].get<std::vector<std::string>>();
            integrations::EventRow row;
            row.integration_id = context.integration_id;
            row.company_id = context.company_id;
            row.provider = kind_;
            row.external_id = event["id"].get<std::string>();
            row.event_type = "payment.paid";
            row.payload_json = json::dump(event);
            if (event.contains("confidence")) row.match_confidence = event["confidence"].get<std::string>();
            row.match_reasons_json = integrations::match_reasons_text(integrations::no_match().reasons);
            row.suggested_lines_json = integrations::suggestion_text(booking);
            row.match_status = "pending_review";
            rows.push_back(std::move(row));
        }
        auto stored = integrations::insert_events(*context.integrations.pool, rows);
        if (!stored) return std::unexpected(stored.error());
        integrations::SyncOutcome outcome;
        outcome.events_processed = *stored;
        // Rows handed over but not stored count as skipped: 3 rows with 2 stored give 2 processed
        // and 1 skipped.
        outcome.events_skipped = rows.size() - *stored;
        if (page->contains("next")) outcome.new_cursor = (*page)["next"].get<std::string>();
        if (page->value("capped", false)) outcome.cap = integrations::SyncCap::Pages;
        return outcome;
    }

private:
    std::expected<integrations::HttpAnswer, integrations::IntegrationError> call(
        const integrations::SyncContext& context, std::string_view path) const {
        const std::string key = context.credentials.value("api_key", "");
        auto client = integrations::http_client(std::chrono::seconds{5});
        if (!client) return std::unexpected(client.error());
        // base_url puts the config's mock_base_url in place of this address when fake services are
        // allowed and it names this machine; the .invalid ending is reserved and leads to no real
        // host.
        auto answer =
            client->get(integrations::base_url(context.config, "https://api.example.invalid/v2") + std::string(path),
                        {"Authorization: Bearer " + key});
        if (!answer) return std::unexpected(answer.error());
        // Checked before the general status test, or a refused key would be reported as a provider
        // error such as "/ping returned 401".
        if (answer->status == 401)
            return std::unexpected(integrations::IntegrationError::invalid_credentials("refused"));
        if (!answer->ok()) {
            return std::unexpected(integrations::IntegrationError::provider(std::string(path) + " returned " +
                                                                            std::to_string(answer->status)));
        }
        return answer;
    }

    std::string kind_;
};

}  // namespace integrationtest
