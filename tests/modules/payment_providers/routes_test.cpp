// The two payment providers inside the whole API: offered to the registry by their module, run
// by the integrations routes (the cursor the framework keeps makes the next run fetch only what
// is new), and the payout matching that POST /match-payouts runs over waiting payouts.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "fake_service.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "support/api_fixture.hpp"
#include "support/fake_services.hpp"

namespace {

using payments_test::FakeService;

class PaymentProviderRoutes : public ::testing::Test {
protected:
    // The fake service stands in for the provider, as the operator allows on a test server.
    test_support::FakeServices fake_services_;

    PaymentProviderRoutes() {
        auto context = std::make_shared<integrations::IntegrationsContext>();
        context->pool = fixture_.state().pool;
        // add_integration() seals credentials with this same key, so what it writes to the table
        // can be opened through the context.
        context->master_key.fill(7);
        // The providers come from the installed modules and are not listed by hand, so a module
        // that stopped offering its provider would be noticed here.
        context->registry = std::make_shared<const integrations::Registry>(
            integrations::build_integration_registry(apitest::installed_modules().integration_providers()));
        // The fixture and the API state share one object: a test that changes
        // context_->sync_limits changes the limits of its next request.
        context_ = context;
        fixture_.state().integrations_context = context;
    }

    api::Response send(std::string method, std::string target) {
        // Made at the first request, after the constructor has put the context into the state, and
        // kept for the later requests of the same test.
        if (!handler_) handler_ = fixture_.handler();
        api::Request request =
            apitest::make_request(std::move(method), std::move(target), {{"x-session-id", "sess-admin"}});
        return handler_(request);
    }

    // Adds a sandbox integration of `provider` in acme talking to the fake service.
    void add_integration(std::string_view id, std::string_view provider, std::string_view credentials,
                         std::optional<std::string> root = std::nullopt) {
        // A failed ASSERT leaves this helper and not the calling test, which would go on without
        // its integration.
        auto sealed = integrations::encrypt_credentials(context_->master_key, credentials);
        ASSERT_TRUE(sealed.has_value());
        json::Value config = json::Value::parse(R"({"bank_account_id":"1100","bank_mollie_account_id":"1120"})");
        // Without a root of its own, the integration talks to the fixture's service_. Tests that
        // need an answer for any path pass the address of their own server.
        config["mock_base_url"] = root.value_or(service_.root());
        // The id doubles as the name. The row starts enabled, in sandbox mode and without a
        // cursor, so a test that needs another state updates it afterwards.
        apitest::exec(fixture_.pool(),
                      "INSERT INTO integrations (id, company_id, provider, name, enabled, sandbox, "
                      "credentials_encrypted, config_json, created_at, updated_at) VALUES (?1, 'acme', ?2, ?1, 1, 1, "
                      "?3, ?4, '2024-01-01T00:00:00+00:00', '2024-01-01T00:00:00+00:00')",
                      id, provider, sqlite::Blob(sealed->begin(), sealed->end()), json::dump(config));
    }

    // Gives the first column as text, so a count is compared as "3". A failed query, no row and a
    // NULL all give "-"; as || with a NULL is NULL in SQL, one unset column turns a whole joined
    // text into "-".
    std::string scalar(std::string_view sql) {
        auto row = fixture_.pool().query_optional(sql);
        if (!row || !*row) return "-";
        return (*row)->get_at<std::optional<std::string>>(0).value_or(std::nullopt).value_or("-");
    }

    // Members are destroyed in reverse order, so the handler is gone before the fixture it was
    // made from.
    apitest::ApiFixture fixture_;
    std::shared_ptr<integrations::IntegrationsContext> context_;
    api::Handler handler_;
    FakeService service_;
};

TEST_F(PaymentProviderRoutes, AServiceWhosePagesNeverEndStopsTheRunAtItsBoundsAsAFailure) {
    // Every page is full and names a next one, as long as it is asked.
    test_support::RoutedFakeService endless;
    std::atomic<int> served{0};
    endless.fallback([&](const test_support::RoutedFakeService::Request&) {
        // The counter numbers both the payment and the cursor, so the pages hold tr_1, tr_2 and
        // tr_3 and never repeat an id.
        const std::string n = std::to_string(++served);
        return test_support::RoutedFakeService::Reply{
            200, "OK",
            R"({"_embedded":{"payments":[{"id":"tr_)" + n +
                R"(","status":"open"}]},)"
                R"("_links":{"next":{"href":"https://x/v2/payments?limit=250&from=tr_)" +
                n + R"("}}})"};
    });
    add_integration("int_m", "mollie", R"({"api_key":"test_abcdef"})", endless.root());
    // No page holds tr_old, so the run cannot end by reaching a payment it knows; the page limit
    // has to stop it.
    apitest::exec(fixture_.pool(), "UPDATE integrations SET last_cursor = 'tr_old' WHERE id = 'int_m'");
    context_->sync_limits.max_pages = 3;

    const auto capped = send("POST", "/api/v1/integrations/sync?company_id=acme&id=int_m");
    // The request is answered with 200 although the run failed: the failure is told by error_key
    // in the body.
    ASSERT_EQ(capped.status, 200) << capped.body;
    // Three pages of one payment each give three events. The newest payment is tr_1, from the
    // first page, yet the cursor stays at tr_old: moving it would make the next run stop at tr_1
    // and miss the older pages not fetched yet.
    EXPECT_EQ(capped.body, R"({"events_processed":3,"events_skipped":0,"new_cursor":"tr_old","note":null,)"
                           R"("error_key":"error.integrations.sync_page_cap"})");
    // The fallback counts requests for any path, so this also shows that no other listing was
    // asked for once the limit was reached.
    EXPECT_EQ(served.load(), 3);
    // What it stored stands; the run is failed and names the bound; the next run starts from the
    // cursor the last complete run left, as the newest page is no place to resume from.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM integration_events WHERE integration_id = 'int_m'"), "3");
    // Status, count and error are joined into one text, so a single comparison covers the recorded
    // run.
    EXPECT_EQ(scalar("SELECT status || ' ' || events_processed || ' ' || error FROM integration_runs"),
              "error 3 error.integrations.sync_page_cap");
    EXPECT_EQ(scalar("SELECT last_sync_status || ' ' || last_sync_error || ' ' || last_cursor FROM integrations"),
              "error error.integrations.sync_page_cap tr_old");

    // A run out of time stops before its next page the same way.
    context_->sync_limits.max_pages = 1000;
    // With the page limit raised out of reach, a duration of zero is used up before the first
    // page, and the count of served requests below stays at 3.
    context_->sync_limits.max_duration = std::chrono::milliseconds{0};
    const auto timed_out = send("POST", "/api/v1/integrations/sync?company_id=acme&id=int_m");
    EXPECT_NE(timed_out.body.find(R"("error_key":"error.integrations.sync_time_cap")"), std::string::npos)
        << timed_out.body;
    EXPECT_EQ(served.load(), 3);
}

TEST_F(PaymentProviderRoutes, AKeyTheServiceEchoesInItsRefusalStaysOutOfTheLog) {
    // The service refuses the request and names the key, as some do ("Invalid API key: ..."); the test
    // and the run are logged with the service's text, never the key. A secret of the other kind
    // of credentials (a nested member) is masked as well, and so is a secret of the installation
    // (its trade-register key) that the text happens to hold.
    const std::string key = "test_kUq3xVr9ZcdAtxBwe";
    const std::string nested = "whsec_9aB7cD5eF3gH";
    const std::string installation = "kvk-installatie-sleutel";
    // Stored under the company 'default' while the integration belongs to acme: masking has to
    // cover the installation's settings and not just the integration's own company.
    apitest::exec(fixture_.pool(),
                  "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', 'kvk_api_key', ?1)",
                  installation);
    test_support::RoutedFakeService echoing;
    echoing.fallback([&](const test_support::RoutedFakeService::Request&) {
        return test_support::RoutedFakeService::Reply{422, "Unprocessable Entity",
                                                      R"({"detail":"Invalid API key: )" + key + R"(, webhook secret )" +
                                                          nested + R"( unknown", "seen":")" + installation + R"("})"};
    });
    // The second value sits one level down, in extra.secret, so masking that looked at top-level
    // members alone would let it through.
    add_integration("int_e", "mollie", R"({"api_key":")" + key + R"(","extra":{"secret":")" + nested + R"("}})",
                    echoing.root());
    for (const char* target :
         {"/api/v1/integrations/test?company_id=acme&id=int_e", "/api/v1/integrations/sync?company_id=acme&id=int_e"}) {
        SCOPED_TRACE(target);
        // A new sink for each target, so that lines logged by the connection test cannot satisfy
        // the check for the sync run.
        core::log::CaptureSink log;
        const auto answer = send("POST", target);
        EXPECT_EQ(answer.status, 400) << answer.body;
        EXPECT_EQ(answer.body.find(key), std::string::npos) << answer.body;
        // Shows that the service's text did reach the log with both values replaced. Without this,
        // the searches below would also pass on an empty log.
        EXPECT_TRUE(log.contains("Invalid API key: [redacted], webhook secret [redacted] unknown"))
            << testing::PrintToString(log.lines());
        EXPECT_EQ(answer.body.find(installation), std::string::npos) << answer.body;
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.find(key), std::string::npos) << line;
            EXPECT_EQ(line.find(nested), std::string::npos) << line;
            EXPECT_EQ(line.find(installation), std::string::npos) << line;
        }
    }
}

TEST_F(PaymentProviderRoutes, BothProvidersAreRegisteredWithTheirSettingsForms) {
    auto mollie = integrations::require_provider(*context_, "mollie");
    auto stripe = integrations::require_provider(*context_, "stripe");
    ASSERT_TRUE(mollie.has_value());
    ASSERT_TRUE(stripe.has_value());
    EXPECT_EQ((*mollie)->label_key(), "integrations.provider.mollie");
    EXPECT_EQ((*stripe)->description_key(), "integrations.provider.stripe.description");
    EXPECT_EQ((*mollie)->api_version(), "v2");
    EXPECT_EQ((*stripe)->api_version(), "v1");
    EXPECT_TRUE((*mollie)->supports_sandbox() && (*stripe)->supports_sandbox());

    // Credential fields come first and configuration fields after them, in one array. The
    // comparison is on the whole text, so the order of fields and of their members counts too.
    json::Value mollie_fields = json::Value::array();
    for (const auto& field : (*mollie)->credential_fields()) mollie_fields.push_back(field.to_json());
    for (const auto& field : (*mollie)->config_fields()) mollie_fields.push_back(field.to_json());
    EXPECT_EQ(json::dump(mollie_fields),
              R"([{"id":"api_key","label_key":"integrations.mollie.field.api_key",)"
              R"("help_key":"integrations.mollie.help.api_key","kind":"password","required":true,)"
              R"("placeholder":"test_xxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},)"
              R"({"id":"profile_id","label_key":"integrations.mollie.field.profile_id",)"
              R"("help_key":"integrations.mollie.help.profile_id","kind":"text","required":false,)"
              R"("placeholder":"pfl_xxxxxxxxxx"}])");

    const auto stripe_credentials = (*stripe)->credential_fields();
    // The size is asserted before the elements are read, so a shorter list ends the test here and
    // is not read past its end.
    ASSERT_EQ(stripe_credentials.size(), 2u);
    EXPECT_EQ(stripe_credentials[0].placeholder, "sk_test_... of sk_live_...");
    EXPECT_FALSE(stripe_credentials[1].required);
    const auto stripe_config = (*stripe)->config_fields();
    ASSERT_EQ(stripe_config.size(), 4u);
    EXPECT_EQ(stripe_config[0].id, "bank_stripe_account_id");
    EXPECT_TRUE(stripe_config[0].required);
    EXPECT_FALSE(stripe_config[3].required);
}

TEST_F(PaymentProviderRoutes, ManualRunsKeepTheNewestPaymentAsCursorAndTheNextRunStopsThere) {
    add_integration("int_m", "mollie", R"({"api_key":"test_abcdef"})");
    // The sync targets listed further down hold no /methods: this answer serves the connection
    // test, which accepts a 204 without a body.
    service_.on("/methods", {204, "No Content"});
    // The next link names another host, yet the second page is served by the fake service: the
    // client takes the cursor out of the link and does not follow the address.
    service_.on("/payments?limit=250", {200, "OK",
                                        R"({"_embedded":{"payments":[{"id":"tr_2","status":"open"}]},)"
                                        R"("_links":{"next":{"href":"https://x/v2/payments?limit=250&from=tr_1"}}})"});
    // No _links member, so the listing ends with this page.
    service_.on("/payments?limit=250&from=tr_1",
                {200, "OK", R"({"_embedded":{"payments":[{"id":"tr_1","status":"failed"}]}})"});
    service_.on("/settlements?limit=250", {200, "OK", R"({"_embedded":{"settlements":[]}})"});

    const auto tested = send("POST", "/api/v1/integrations/test?company_id=acme&id=int_m");
    EXPECT_EQ(tested.status, 200) << tested.body;

    const auto first = send("POST", "/api/v1/integrations/sync?company_id=acme&id=int_m");
    ASSERT_EQ(first.status, 200) << first.body;
    // Both pages are stored, 2 events. The cursor becomes tr_2, the first payment of the first
    // page, and not tr_1, the last one read.
    EXPECT_EQ(first.body, R"({"events_processed":2,"events_skipped":0,"new_cursor":"tr_2","note":null})");
    EXPECT_EQ(scalar("SELECT last_cursor FROM integrations WHERE id = 'int_m'"), "tr_2");

    // The new first page holds one unknown payment above the known tr_2, and still offers a next
    // page that the run should leave alone.
    service_.on("/payments?limit=250",
                {200, "OK",
                 R"({"_embedded":{"payments":[{"id":"tr_3","status":"open"},{"id":"tr_2","status":"open"}]},)"
                 R"("_links":{"next":{"href":"https://x/v2/payments?limit=250&from=tr_1"}}})"});
    // Forgets the requests recorded so far while the answers stay set, so targets() below lists
    // those of the second run alone.
    service_.clear();
    const auto second = send("POST", "/api/v1/integrations/sync?company_id=acme&id=int_m");
    ASSERT_EQ(second.status, 200) << second.body;
    // tr_3 is stored and tr_2 is counted as skipped, since it equals the stored cursor.
    EXPECT_EQ(second.body, R"({"events_processed":1,"events_skipped":1,"new_cursor":"tr_3","note":null})");
    // One payments request: meeting tr_2 ended the listing before from=tr_1 was asked for. Refunds
    // and settlements are still asked for afterwards.
    EXPECT_EQ(service_.targets(),
              (std::vector<std::string>{"/payments?limit=250", "/refunds?limit=250", "/settlements?limit=250"}));

    // A service that fails answers the kind's key only; the stored cursor stays.
    service_.on("/payments?limit=250", {503, "Service Unavailable", "maintenance"});
    const auto failed = send("POST", "/api/v1/integrations/sync?company_id=acme&id=int_m");
    EXPECT_EQ(failed.status, 400);
    EXPECT_NE(failed.body.find("error.integrations.provider"), std::string::npos) << failed.body;
    EXPECT_EQ(failed.body.find("maintenance"), std::string::npos) << failed.body;
    // The failed run leaves tr_3, the cursor of the second run, so nothing is passed over once the
    // service answers again.
    EXPECT_EQ(scalar("SELECT last_cursor FROM integrations WHERE id = 'int_m'"), "tr_3");
}

TEST_F(PaymentProviderRoutes, MatchPayoutsRefusesWhatTheConnectionTestRefusesAndMatchesNothing) {
    // One set of credentials that the connection test refuses, with the mode of its integration.
    struct Case {
        const char* name;
        const char* provider;
        const char* credentials;
        bool sandbox;
        bool dropped;        // the credentials were dropped (a changed address)
        const char* params;  // the refusal's error_params, the test's and the matching's
    };
    // The first two have a known form in the wrong mode, the third has an unknown form and the
    // fourth lacks the member that is needed. The last key would be accepted in a sandbox, but its
    // stored credentials are emptied, so its refusal names no reason or member.
    const Case cases[] = {
        {"a test key on a live integration", "mollie", R"({"api_key":"test_abcdef"})", false, false,
         R"({"reason":"test_key_on_live","member":"api_key"})"},
        {"a live key on a sandbox", "stripe", R"({"secret_key":"sk_live_abcdef"})", true, false,
         R"({"reason":"live_key_on_sandbox","member":"secret_key"})"},
        {"a key of neither form", "mollie", R"({"api_key":"abcdef"})", true, false,
         R"({"reason":"unknown_key_form","member":"api_key"})"},
        {"no key", "stripe", R"({"webhook_secret":"whsec_1"})", true, false,
         R"({"reason":"missing","member":"secret_key"})"},
        {"credentials to be entered again", "mollie", R"({"api_key":"test_abcdef"})", true, true, "{}"},
    };
    // A paid payout waiting for the bank line that is there: it would match.
    apitest::exec(fixture_.pool(),
                  "INSERT INTO bank_staging_lines (company_id, statement_date, amount, debit_credit, description, "
                  "dedup_hash) VALUES ('acme', '2024-03-16', '97.71', 'Credit', 'PAYOUT STL-1', 'h1')");
    // Each case gets its own integration and event, both under the same id, so one case cannot
    // change what another one finds.
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string id = "int_" + std::to_string(++made);
        add_integration(id, c.provider, c.credentials);
        // add_integration() writes sandbox mode and sealed credentials; this sets the case's mode
        // and, for a dropped key, leaves an empty blob.
        apitest::exec(fixture_.pool(),
                      "UPDATE integrations SET sandbox = ?2, credentials_encrypted = CASE WHEN ?3 THEN X'' ELSE "
                      "credentials_encrypted END WHERE id = ?1",
                      id, c.sandbox, c.dropped);
        // The payload follows the provider's own form, but both say the same: STL-1 and 97.71,
        // which Stripe writes as 9771 in eur. Either would match the bank line, so the refusal is
        // what keeps it from doing so.
        const bool mollie = std::string_view(c.provider) == "mollie";
        apitest::exec(fixture_.pool(),
                      "INSERT INTO integration_events (id, integration_id, company_id, provider, external_id, "
                      "event_type, payload_json, processed_at, match_status) VALUES (?1, ?1, 'acme', ?2, 'stl_1', ?3, "
                      "?4, '2024-03-15T00:00:00+00:00', 'settlement_pending_bank')",
                      id, c.provider, mollie ? "settlement.paid" : "payout.paid",
                      mollie ? R"({"id":"stl_1","reference":"STL-1","amount":{"value":"97.71"}})"
                             : R"({"id":"stl_1","statement_descriptor":"STL-1","amount":9771,"currency":"eur"})");

        // Sent before the log is captured, so the lines found below come from the matching
        // request.
        const auto tested = send("POST", "/api/v1/integrations/test?company_id=acme&id=" + id);
        core::log::CaptureSink log;
        const auto matched = send("POST", "/api/v1/integrations/match-payouts?company_id=acme&id=" + id);
        // The same answer as the test's, logged, and the payout still waits for its line.
        EXPECT_EQ(matched.status, 400) << matched.body;
        EXPECT_EQ(matched.body, tested.body);
        // ordered_json keeps the members in the order they were written, so the dump can be
        // compared with the literal text.
        EXPECT_EQ(nlohmann::ordered_json::parse(matched.body, nullptr, false)["error_params"].dump(), c.params)
            << matched.body;
        EXPECT_FALSE(log.lines().empty());
        EXPECT_EQ(scalar("SELECT match_status FROM integration_events WHERE id = '" + id + "'"),
                  "settlement_pending_bank");
        // Counts the whole table, so a claim left by an earlier case would show as well.
        EXPECT_EQ(scalar("SELECT COUNT(*) FROM payout_bank_lines"), "0");
    }
}

TEST_F(PaymentProviderRoutes, MatchPayoutsTurnsAWaitingSettlementIntoADraftOnce) {
    add_integration("int_m", "mollie", R"({"api_key":"test_abcdef"})");
    apitest::exec(fixture_.pool(),
                  "INSERT INTO integration_events (id, integration_id, company_id, provider, external_id, event_type, "
                  "payload_json, processed_at, match_status) VALUES ('ev_1', 'int_m', 'acme', 'mollie', 'stl_1', "
                  "'settlement.paid', '{\"id\":\"stl_1\",\"reference\":\"STL-1\",\"amount\":{\"value\":\"97.71\"}}', "
                  "'2024-03-15T00:00:00+00:00', 'settlement_pending_bank')");
    // The two lines differ in side and hash alone, so the side decides which of them can be
    // claimed.
    const auto add_line = [&](std::string_view side, std::string_view hash) {
        apitest::exec(fixture_.pool(),
                      "INSERT INTO bank_staging_lines (company_id, statement_date, amount, debit_credit, description, "
                      "dedup_hash) VALUES ('acme', '2024-03-16', '97.71', ?1, 'MOLLIE STL-1', ?2)",
                      side, hash);
    };
    const std::string target = "/api/v1/integrations/match-payouts?company_id=acme&id=int_m";

    // A debit with the right text and amount is no incoming payout: the request succeeds and
    // matches 0.
    add_line("Debit", "h1");
    auto answer = send("POST", target);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"({"matched":0})");

    add_line("Credit", "h2");
    answer = send("POST", target);
    EXPECT_EQ(answer.body, R"({"matched":1})");
    EXPECT_EQ(scalar("SELECT match_status FROM integration_events WHERE id = 'ev_1'"), "pending_review");
    // Follows the claim to its bank line, to show that the credit was taken and not the debit of
    // the same text and amount.
    EXPECT_EQ(scalar("SELECT b.debit_credit FROM payout_bank_lines k JOIN bank_staging_lines b ON b.id = "
                     "k.bank_line_id WHERE k.event_id = 'ev_1'"),
              "Credit");
    // The event is pending_review by now and no longer waits, so a repeated request changes
    // nothing.
    EXPECT_EQ(send("POST", target).body, R"({"matched":0})");
}

}  // namespace
