// Bank consents end to end against fake aggregators on loopback: the start route, the public
// callback, the token exchange, the feeds' import into bank staging and their re-runs; re-consent
// of a bank, expired consents, two banks, unknown and replayed states, and the runs that stop for
// want of a consent or a token. Also the consent rows' own rules.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "fake_aggregator.hpp"
#include "json/output.hpp"
#include "modules/psd2/clients.hpp"
#include "modules/psd2/consents.hpp"
#include "modules/psd2/feed.hpp"
#include "shared/integrations_registry.hpp"
#include "support/api_fixture.hpp"
#include "support/fake_services.hpp"

namespace {

using psd2test::Answer;
using psd2test::Exchange;
using psd2test::FakeAggregator;

// Stored as redirect_uri by create(). The tests expect it back percent-encoded in Tink's link and
// token request, and with "?state=" appended in Yapily's callback.
constexpr std::string_view callback_uri = "https://books.example/api/v1/integrations/psd2/callback";

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Tink: a code "code-N" gives the token "tok-N"; account NL01 has two pages, NL02 one.
Answer tink_answer(const Exchange& e) {
    if (e.method == "POST" && e.target == "/api/v1/oauth/token") {
        if (has(e.body, "code=bad")) return {400, "Bad Request", R"({"error":"invalid_grant"})"};
        // "code=code-" is 10 characters long, so the one character after it becomes the token's
        // number: "code-1%2B%2F%3D" gives "tok-1". Codes sent here need that prefix and a single
        // digit, except the "bad" one handled above.
        const std::size_t at = e.body.find("code=code-");
        return {200, "OK", R"({"access_token":"tok-)" + e.body.substr(at + 10, 1) + R"(","refresh_token":"r"})"};
    }
    // Both pages of NL01 share this prefix, so the page token is looked for inside the branch. The
    // fake's token "p/2" has to come back percent-encoded as "p%2F2"; unencoded it would get page
    // one again.
    if (e.method == "GET" && e.target.starts_with("/data/v2/transactions?accountIdIn=NL01&pageSize=100")) {
        if (has(e.target, "&pageToken=p%2F2")) {
            // 100000 with scale 3 is 100. The empty nextPageToken ends the feed, just as a missing
            // one does for NL02.
            return {200, "OK",
                    R"({"transactions":[{"id":"t3","amount":{"value":{"unscaledValue":"100000","scale":"3"}},)"
                    R"("descriptions":{"display":"Rente"},"dates":{"booked":"2024-03-03"}}],"nextPageToken":""})"};
        }
        // The two lines differ in shape on purpose of coverage: t1 has a scale, nested
        // descriptions and dates, and a counterparty, while t2 has no scale and keeps description
        // and date at the top level. Without a scale 250000 is read with two decimals, as 2500.
        return {200, "OK",
                R"({"transactions":[{"id":"t1","amount":{"value":{"unscaledValue":"-1234","scale":"2"}},)"
                R"("descriptions":{"display":"Huur maart"},"dates":{"booked":"2024-03-01"},)"
                R"("counterparties":{"payer":{"name":"Verhuur BV"}}},)"
                R"({"id":"t2","amount":{"value":{"unscaledValue":"250000"}},"description":"Omzet",)"
                R"("date":"2024-03-02"}],"nextPageToken":"p/2"})"};
    }
    if (e.method == "GET" && e.target.starts_with("/data/v2/transactions?accountIdIn=NL02&pageSize=100")) {
        return {200, "OK",
                R"({"transactions":[{"id":"u1","amount":{"value":{"unscaledValue":"500"}},"description":"Tweede"}]})"};
    }
    // A request with another method or target ends here, so a wrongly built address shows up as a
    // provider error and not as an empty feed.
    return {404, "Not Found", "{}"};
}

// Yapily: the authorisation request answers 201; account ACC-1 has one page of two.
Answer yapily_answer(const Exchange& e) {
    if (e.method == "POST" && e.target == "/account-auth-requests") {
        return {201, "Created", R"({"data":{"id":"auth-1","authorisationUrl":"https://bank.example/consent/1"}})"};
    }
    // y1 has its amount in a nested object and y2 as a plain number; both are JSON floating-point
    // numbers that must reach staging as exactly 12.34 and 0.1. The empty pagination object means
    // there is no next page.
    if (e.method == "GET" && e.target == "/accounts/ACC-1/transactions?limit=100") {
        return {200, "OK",
                R"({"data":[{"id":"y1","transactionAmount":{"amount":12.34},"description":"Kaart",)"
                R"("bookingDateTime":"2024-04-01T09:30:00Z","payeeDetails":{"name":"Winkel"}},)"
                R"({"id":"y2","amount":-0.1,"reference":"Ref","date":"2024-04-02"}],"meta":{"pagination":{}}})"};
    }
    return {404, "Not Found", "{}"};
}

TEST(AggregatorClients, RefusalsCarryTheStatusAndACutBodyButNeverTheSecrets) {
    const test_support::FakeServices fake_services;
    const std::string long_body(300, 'b');
    FakeAggregator fake([&](const Exchange& e) -> Answer {
        // "YTpi" is the Base64 form of "a:b", the first client's credentials. That client gets the
        // 401 and the client with "c" and "d" gets the 403, so one fake serves both refusals.
        if (e.target == "/me")
            return has(e.head, "Basic YTpi") ? Answer{401, "Unauthorized", "no"} : Answer{403, "Forbidden", "nope"};
        return {500, "Internal Server Error", long_body};
    });
    const json::Value config = {{"mock_base_url", fake.url()}};
    auto refused =
        integrations::psd2::YapilyClient::from_settings({{"application_id", "a"}, {"application_secret", "b"}}, config);
    ASSERT_TRUE(refused.has_value());
    auto test = refused->test();
    ASSERT_FALSE(test.has_value());
    // A 401 from /me has a message of its own, without the body. The 403 below takes the general
    // form with status, reason and body.
    EXPECT_EQ(test.error().to_string(), "credentials invalid: Yapily wees de application credentials af (401)");
    auto forbidden =
        integrations::psd2::YapilyClient::from_settings({{"application_id", "c"}, {"application_secret", "d"}}, config);
    EXPECT_EQ(forbidden->test().error().text, "Yapily /me returned 403 Forbidden: nope");

    auto tink =
        integrations::psd2::TinkClient::from_settings({{"client_id", "id"}, {"client_secret", "secret-x"}}, config);
    ASSERT_TRUE(tink.has_value());
    // The space in the account must be encoded as %20 in the target, and without a page token the
    // pageToken parameter is left out altogether.
    auto page = tink->list_transactions("token-x", "NL 01", std::nullopt);
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error().kind, integrations::IntegrationError::Kind::Provider);
    // The body of 300 characters is cut to 200, followed by an ellipsis, written here as its three
    // UTF-8 bytes. Neither the token nor the client secret is part of the text.
    EXPECT_EQ(page.error().text,
              "Tink /transactions returned 500 Internal Server Error: " + std::string(200, 'b') + "\xE2\x80\xA6");
    EXPECT_EQ(fake.exchanges().back().target, "/data/v2/transactions?accountIdIn=NL%2001&pageSize=100");

    struct Missing {
        json::Value credentials;
        const char* text;
    };
    // An absent, empty, numeric or null credential is reported as missing in the same way.
    // client_id is looked at first: the entry with the number 5 has no secret either, yet the
    // message names client_id.
    for (const Missing& m : {Missing{json::Value::object(), "client_id missing"},
                             Missing{{{"client_id", ""}, {"client_secret", "s"}}, "client_id missing"},
                             Missing{{{"client_id", 5}}, "client_id missing"},
                             Missing{{{"client_id", "i"}, {"client_secret", nullptr}}, "client_secret missing"}}) {
        auto built = integrations::psd2::TinkClient::from_settings(m.credentials, config);
        ASSERT_FALSE(built.has_value()) << m.text;
        EXPECT_EQ(built.error().to_string(), std::string("credentials invalid: ") + m.text);
    }
    // Only this machine may stand in for the aggregator: another mock address is ignored.
    auto elsewhere = integrations::psd2::YapilyClient::from_settings(
        {{"application_id", "a"}, {"application_secret", "b"}}, {{"mock_base_url", "http://evil.example"}});
    EXPECT_EQ(elsewhere->base_url, "https://api.yapily.com");
}

// Drives the consent routes through the API handler with a fake aggregator behind them. The usual
// order is create() for the integration, start() for a consent, state_of() for its state,
// callback() for the bank's return, then sync() and staged() for the result. fake_services_ is
// declared first, so it is constructed before fixture_ and destroyed after it; handler_ comes last
// and goes first.
class ConsentFlow : public ::testing::Test {
protected:
    // The fake service stands in for the provider, as the operator allows on a test server.
    test_support::FakeServices fake_services_;

    // The key is the same in each run, so a test can open a sealed token with the context's
    // master_key. Providers come from the installed modules, and the context is put into the state
    // before the handler is made from it.
    ConsentFlow() {
        integrations::MasterKey key{};
        key.fill(0x42);
        const auto& offered = apitest::installed_modules().integration_providers();
        auto registry = std::make_shared<const integrations::Registry>(integrations::build_integration_registry(
            std::span<const std::shared_ptr<const integrations::IntegrationProvider>>(offered)));
        fixture_.state().integrations_context = std::make_shared<const integrations::IntegrationsContext>(
            integrations::IntegrationsContext{fixture_.state().pool, key, registry});
        handler_ = fixture_.handler();
    }

    // An empty session sends no x-session-id header, which is how the public callback is called. A
    // content type is sent only along with a body.
    api::Response send(std::string method, std::string target, std::string body = {},
                       std::string session = "sess-admin") {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!session.empty()) headers.emplace_back("x-session-id", session);
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        api::Request request = apitest::make_request(std::move(method), std::move(target), headers, std::move(body));
        return handler_(request);
    }

    // The JSON is put together from text, so credentials must itself be a JSON object and name
    // must need no escaping. mock_base_url points the client at the fake's loopback address. A
    // failed answer without an id returns "", after the status expectation has already failed.
    std::string create(std::string_view provider, std::string_view credentials, const FakeAggregator& fake) {
        const auto answer = send("POST", "/api/v1/integrations",
                                 R"({"provider":")" + std::string(provider) + R"(","name":"Bank","credentials":)" +
                                     std::string(credentials) + R"(,"config":{"redirect_uri":")" +
                                     std::string(callback_uri) + R"(","mock_base_url":")" + fake.url() + R"("}})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        return json::Value::parse(answer.body).value("id", "");
    }

    // Starts a consent; returns (consent id, authorize_url).
    std::pair<std::string, std::string> start(std::string_view id, std::string_view bank) {
        const auto answer = send("POST", "/api/v1/integrations/psd2/start-consent",
                                 R"({"id":")" + std::string(id) + R"(","bank_id":")" + std::string(bank) + R"("})");
        EXPECT_EQ(answer.status, 200) << answer.body;
        const auto body = json::Value::parse(answer.body);
        // Pins consent_id as the first key of the answer.
        EXPECT_EQ(body.begin().key(), "consent_id");
        return {body.value("consent_id", ""), body.value("authorize_url", "")};
    }

    // Read from the table because it works for both providers: Tink's link holds the state, but
    // the link Yapily returns does not.
    std::string state_of(std::string_view consent_id) {
        return one("SELECT state FROM psd2_consents WHERE id = ?1", consent_id);
    }

    // The outcome key of a callback, which must be the 303 to the integrations page.
    std::string callback(std::string query) {
        // Sent without a session, since the browser returning from the bank has none to show here.
        // The outcome is read from the Location header, as the text after its first "=".
        const auto answer = send("GET", "/api/v1/integrations/psd2/callback?" + query, {}, "");
        EXPECT_EQ(answer.status, 303) << answer.body;
        const std::string location(answer.headers.get("location").value_or(""));
        EXPECT_TRUE(location.starts_with("/integraties.html?psd2=")) << location;
        return location.substr(location.find('=') + 1);
    }

    json::Value sync(std::string_view id) {
        const auto answer = send("POST", "/api/v1/integrations/sync?id=" + std::string(id));
        EXPECT_EQ(answer.status, 200) << answer.body;
        // Parsing with exceptions off gives a discarded value for a body that is not JSON, so the
        // failed status expectation above is what gets reported.
        return json::Value::parse(answer.body, nullptr, false);
    }

    // Gives each row as one string with its columns joined by "|" and NULL shown as "-", so an
    // expected row can be written as a literal. A failed query fails the test and returns no rows.
    template <class... P>
    std::vector<std::string> rows(std::string_view sql, const P&... params) {
        auto found = fixture_.pool().query(sql, params...);
        EXPECT_TRUE(found.has_value()) << sql;
        std::vector<std::string> out;
        if (!found) return out;
        for (const auto& row : *found) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i) {
                // The first value_or turns a column that cannot be read into an empty optional,
                // and the second turns that or a NULL into "-".
                line += (i ? "|" : "") +
                        row.template get_at<std::optional<std::string>>(i).value_or(std::nullopt).value_or("-");
            }
            out.push_back(line);
        }
        return out;
    }
    template <class... P>
    std::string one(std::string_view sql, const P&... params) {
        auto found = rows(sql, params...);
        return found.empty() ? std::string("<none>") : found.front();
    }

    // The order by id makes the expected lists follow the order in which the feed gave its
    // transactions.
    std::vector<std::string> staged() {
        return rows(
            "SELECT statement_date, amount, debit_credit, description, counterparty_name, bank_account_iban, "
            "dedup_hash, status FROM bank_staging_lines ORDER BY id");
    }

    apitest::ApiFixture fixture_;
    api::Handler handler_;
};

TEST_F(ConsentFlow, TinkFromStartToStagedLinesAndARerunThatStagesNothingTwice) {
    FakeAggregator tink(tink_answer);
    const std::string id = create("tink", R"({"client_id":"cid","client_secret":"s3cr3t"})", tink);
    const auto [consent, link] = start(id, "NL01");
    const std::string state = state_of(consent);
    // The state is 64 characters long. The consent id is 37: the 5 of "psd2_" and 32 more.
    EXPECT_EQ(state.size(), 64u);
    EXPECT_TRUE(consent.starts_with("psd2_") && consent.size() == 37) << consent;
    EXPECT_EQ(link, tink.url() +
                        "/authorize/?client_id=cid&redirect_uri=https%3A%2F%2Fbooks.example%2Fapi%2Fv1%2F"
                        "integrations%2Fpsd2%2Fcallback&market=NL&state=" +
                        state + "&scope=accounts:read,transactions:read");
    EXPECT_TRUE(tink.exchanges().empty());  // the link is made here, nothing is asked of Tink

    // The code arrives percent-encoded as "code-1+/=". It is decoded from the query and encoded
    // again for the form body, so the exchange below must show one round of encoding, not "%252B".
    EXPECT_EQ(callback("state=" + state + "&code=code-1%2B%2F%3D"), "integrations.psd2.consent_active");
    ASSERT_EQ(tink.exchanges().size(), 1u);
    EXPECT_EQ(tink.exchanges()[0].body,
              "code=code-1%2B%2F%3D&client_id=cid&client_secret=s3cr3t&grant_type=authorization_code&redirect_uri="
              "https%3A%2F%2Fbooks.example%2Fapi%2Fv1%2Fintegrations%2Fpsd2%2Fcallback");
    // The comparison yields 1 only when the expiry lies after the update. With a NULL expiry the
    // whole concatenation would be NULL and read as "-".
    EXPECT_EQ(one("SELECT status || '|' || (expires_at > updated_at) FROM psd2_consents WHERE id = ?1", consent),
              "active|1");
    // The column holds the token sealed with the master key. Both directions are checked: the
    // stored value differs from "tok-1", and opening it gives "tok-1" back.
    const std::string sealed = one("SELECT external_consent_id FROM psd2_consents WHERE id = ?1", consent);
    EXPECT_NE(sealed, "tok-1");
    auto opened = integrations::psd2::open_consent_token(fixture_.state().integrations_context->master_key, sealed);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(*opened, "tok-1");

    const json::Value first = sync(id);
    EXPECT_EQ(first.dump(), R"({"events_processed":3,"events_skipped":0,"new_cursor":null,"note":null})");
    // The sign becomes the side and the amount is stored without it: -1234 with scale 2 is 12.34
    // Debit. Trailing zeros are dropped, so 2500.00 is "2500". The hash is built from provider and
    // transaction id, and a missing counterparty stays NULL.
    EXPECT_EQ(staged(),
              (std::vector<std::string>{"2024-03-01|12.34|Debit|Huur maart|Verhuur BV|NL01|psd2:tink:t1|unbooked",
                                        "2024-03-02|2500|Credit|Omzet|-|NL01|psd2:tink:t2|unbooked",
                                        "2024-03-03|100|Credit|Rente|-|NL01|psd2:tink:t3|unbooked"}));
    const auto asked = tink.exchanges();
    // One token exchange and two pages. The run reads with the stored token and does not exchange
    // the code again.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[1].target, "/data/v2/transactions?accountIdIn=NL01&pageSize=100");
    EXPECT_EQ(asked[2].target, "/data/v2/transactions?accountIdIn=NL01&pageSize=100&pageToken=p%2F2");
    EXPECT_TRUE(has(asked[1].head, "Authorization: Bearer tok-1\r\n")) << asked[1].head;

    // A booked line is not staged again either.
    apitest::exec(fixture_.pool(), "UPDATE bank_staging_lines SET status = 'booked' WHERE dedup_hash = 'psd2:tink:t1'");
    // Lines are recognised by their dedup_hash whatever their status, so the booked line and the
    // two unbooked ones are skipped alike.
    EXPECT_EQ(sync(id).dump(), R"({"events_processed":0,"events_skipped":3,"new_cursor":null,"note":null})");
    EXPECT_EQ(staged().size(), 3u);
}

TEST_F(ConsentFlow, YapilyCompletesThroughTheStateInItsCallbackAddressAndStagesExactAmounts) {
    FakeAggregator yapily(yapily_answer);
    // The secret contains a colon itself. Basic credentials are split at the first colon, so
    // "app:sec:ret" still gives back the right secret.
    const std::string id = create("yapily", R"({"application_id":"app","application_secret":"sec:ret"})", yapily);
    const auto [consent, link] = start(id, "ACC-1");
    EXPECT_EQ(link, "https://bank.example/consent/1");
    const std::string state = state_of(consent);
    ASSERT_EQ(yapily.exchanges().size(), 1u);
    const Exchange request = yapily.exchanges()[0];
    EXPECT_TRUE(has(request.head, "Authorization: Basic YXBwOnNlYzpyZXQ=\r\n")) << request.head;
    const auto body = json::Value::parse(request.body);
    EXPECT_TRUE(body.value("applicationUserId", "").starts_with("corvanta-"));
    EXPECT_EQ(body.value("institutionId", ""), "ACC-1");
    // The state travels inside the callback address sent to Yapily, so its return can be matched
    // to the row without Yapily knowing about the state.
    EXPECT_EQ(body.value("callback", ""), std::string(callback_uri) + "?state=" + state);
    // While the consent is pending, the column holds the id of the authorisation request. The
    // value brought by the callback is what the feed later sends.
    EXPECT_EQ(one("SELECT external_consent_id || '|' || status FROM psd2_consents WHERE id = ?1", consent),
              "auth-1|pending");

    EXPECT_EQ(callback("state=" + state + "&code=consent-token-1"), "integrations.psd2.consent_active");
    EXPECT_EQ(yapily.exchanges().size(), 1u);  // the consent value is the token itself
    EXPECT_EQ(sync(id).dump(), R"({"events_processed":2,"events_skipped":0,"new_cursor":null,"note":null})");
    // The sides follow the sign: 12.34 is Credit and -0.1 is Debit. y1 has only a booking time, of
    // which the date is kept, and y2 has no description, so its reference is used.
    EXPECT_EQ(staged(), (std::vector<std::string>{"2024-04-01|12.34|Credit|Kaart|Winkel|ACC-1|psd2:yapily:y1|unbooked",
                                                  "2024-04-02|0.1|Debit|Ref|-|ACC-1|psd2:yapily:y2|unbooked"}));
    const Exchange read = yapily.exchanges().back();
    // Yapily gets the consent value in a header of its own, next to the application's credentials.
    EXPECT_TRUE(has(read.head, "consent: consent-token-1\r\n")) << read.head;
    EXPECT_EQ(sync(id).dump(), R"({"events_processed":0,"events_skipped":2,"new_cursor":null,"note":null})");
}

TEST_F(ConsentFlow, ReconsentOfABankExpiresTheOlderConsentAndTwoBanksAreBothRead) {
    FakeAggregator tink(tink_answer);
    const std::string id = create("tink", R"({"client_id":"cid","client_secret":"s"})", tink);
    const auto first = start(id, "NL01").first;
    EXPECT_EQ(callback("state=" + state_of(first) + "&code=code-1"), "integrations.psd2.consent_active");
    const auto second = start(id, "NL01").first;
    EXPECT_EQ(callback("state=" + state_of(second) + "&code=code-2"), "integrations.psd2.consent_active");
    // Activating the second consent for NL01 expires the first, so a bank has one readable
    // consent. The row is kept with its new status and not deleted.
    EXPECT_EQ(rows("SELECT id, status FROM psd2_consents ORDER BY created_at, id"),
              (std::vector<std::string>{first + "|expired", second + "|active"}));
    // A consent for another bank leaves NL01's alone, which the reads at the end confirm.
    const auto other = start(id, "NL02").first;
    EXPECT_EQ(callback("state=" + state_of(other) + "&code=code-3"), "integrations.psd2.consent_active");

    // Three lines from NL01 and one from NL02, in a single run over both consents.
    EXPECT_EQ(sync(id).value("events_processed", 0), 4);
    std::vector<std::string> read;
    for (const Exchange& e : tink.exchanges()) {
        // "/data/v2/transactions?accountIdIn=" is 34 characters, so the next 4 are the account.
        // "Bearer " is 7, and the 5 after it are the token. Both lengths hold for accounts like
        // "NL01" and tokens like "tok-2" only. NL01 is listed twice because it has two pages.
        if (e.method == "GET")
            read.push_back(e.target.substr(34, 4) + " " + e.head.substr(e.head.find("Bearer ") + 7, 5));
    }
    // The newer NL01 consent's token, then NL02's; the expired consent is not read.
    EXPECT_EQ(read, (std::vector<std::string>{"NL01 tok-2", "NL01 tok-2", "NL02 tok-3"}));
}

TEST_F(ConsentFlow, RunsWithoutAReadableConsentOrTokenSucceedWithTheirNote) {
    FakeAggregator tink(tink_answer);
    const std::string id = create("tink", R"({"client_id":"cid","client_secret":"s"})", tink);
    EXPECT_EQ(sync(id).value("note", ""), "integrations.psd2.no_active_consent");
    const auto consent = start(id, "NL01").first;
    EXPECT_EQ(sync(id).value("note", ""), "integrations.psd2.no_active_consent");  // pending is not active

    EXPECT_EQ(callback("state=" + state_of(consent) + "&code=code-1"), "integrations.psd2.consent_active");
    // The status is still active here, so the run has to look at the expiry date itself. The next
    // step turns this round: no expiry date, but the status expired.
    apitest::exec(fixture_.pool(), "UPDATE psd2_consents SET expires_at = '2000-01-01T00:00:00+00:00'");
    EXPECT_EQ(sync(id).value("note", ""), "integrations.psd2.no_active_consent");
    apitest::exec(fixture_.pool(), "UPDATE psd2_consents SET status = 'expired', expires_at = NULL");
    EXPECT_EQ(sync(id).value("note", ""), "integrations.psd2.no_active_consent");

    // expires_at is still NULL from the step before. The note changes to the missing token, which
    // shows that an active consent without an expiry date counts as valid.
    apitest::exec(fixture_.pool(), "UPDATE psd2_consents SET status = 'active', external_consent_id = ''");
    EXPECT_EQ(sync(id).value("note", ""), "integrations.psd2.no_access_token");
    EXPECT_TRUE(staged().empty());
    EXPECT_EQ(tink.exchanges().size(), 1u);  // only the token exchange

    // A token that does not open is a failure of the run, never sent as it is.
    apitest::exec(fixture_.pool(), "UPDATE psd2_consents SET external_consent_id = 'tok-1'");
    // Uses send() because sync() expects a 200. The plain text "tok-1" is not a sealed token, so
    // the run ends with the crypto error before a request goes out.
    const auto refused = send("POST", "/api/v1/integrations/sync?id=" + id);
    EXPECT_EQ(refused.status, 400);
    EXPECT_TRUE(has(refused.body, "error.integrations.crypto")) << refused.body;
    EXPECT_EQ(tink.exchanges().size(), 1u);
}

TEST_F(ConsentFlow, UnknownReplayedAndRefusedCallbacksChangeOnlyTheirOwnPendingConsent) {
    FakeAggregator tink(tink_answer);
    const std::string id = create("tink", R"({"client_id":"cid","client_secret":"s"})", tink);
    const auto consent = start(id, "NL01").first;
    const std::string state = state_of(consent);

    // A state of the right length that no row has, and one with encoded line breaks, get the same
    // answer. The redirect carries the fixed key and nothing of the state that was sent.
    EXPECT_EQ(callback("state=" + std::string(64, '0') + "&code=code-1"), "error.psd2.unknown_state");
    EXPECT_EQ(callback("state=%0d%0aforged&code=code-1"), "error.psd2.unknown_state");
    EXPECT_EQ(one("SELECT status FROM psd2_consents"), "pending");
    // No state: the query is refused before the handler, with no redirect.
    EXPECT_EQ(send("GET", "/api/v1/integrations/psd2/callback?code=x", {}, "").status, 400);

    EXPECT_EQ(callback("state=" + state + "&code=code-1"), "integrations.psd2.consent_active");
    const std::string sealed = one("SELECT external_consent_id FROM psd2_consents");
    // The state is used up once its consent is active. A second code is not exchanged, as the
    // single request below shows, and an error sent with the old state cannot turn the active
    // consent into a failed one.
    EXPECT_EQ(callback("state=" + state + "&code=code-2"), "error.psd2.unknown_state");
    EXPECT_EQ(callback("state=" + state + "&error=x"), "error.psd2.unknown_state");
    EXPECT_EQ(one("SELECT status || '|' || external_consent_id FROM psd2_consents"), "active|" + sealed);
    EXPECT_EQ(tink.exchanges().size(), 1u);

    struct Refusal {
        std::string query;  // after the state
        std::string key;
        std::string reason;
    };
    // An error parameter wins over a code and counts even when empty. Control characters are
    // stored as escapes and the text is cut at 200: "a", three escapes of 4 and "FAKE" make 17,
    // which leaves 183 of the 300 x's before the ellipsis. An empty code is treated as a missing
    // one, and "bad" is refused by the fake with its 400.
    const std::vector<Refusal> refusals = {
        {"&error=access_denied&code=code-1", "error.psd2.consent_failed", "access_denied"},
        {"&error=", "error.psd2.consent_failed", ""},
        {"&error=a%0d%0aFAKE%09" + std::string(300, 'x'), "error.psd2.consent_failed",
         "a\\x0d\\x0aFAKE\\x09" + std::string(183, 'x') + "\xE2\x80\xA6"},
        {"&code=", "error.psd2.no_code", "no_code_in_callback"},
        {"", "error.psd2.no_code", "no_code_in_callback"},
        {"&code=bad", "error.psd2.token_exchange_failed", "token_exchange_failed"},
    };
    for (const Refusal& r : refusals) {
        // A refusal ends the pending state, so each case needs a consent of its own.
        const auto other = start(id, "NL02").first;
        EXPECT_EQ(callback("state=" + state_of(other) + r.query), r.key) << r.query;
        // COALESCE keeps a NULL error, shown as "-", apart from the empty error text that the
        // second case expects.
        EXPECT_EQ(one("SELECT status || '|' || COALESCE(error, '-') FROM psd2_consents WHERE id = ?1", other),
                  "failed|" + r.reason)
            << r.query;
    }
    // The six refused consents for NL02 have left the active NL01 consent as it was.
    EXPECT_EQ(one("SELECT COUNT(*) FROM psd2_consents WHERE status = 'active'"), "1");

    // The integration removed between start and return.
    const auto orphan = start(id, "NL03").first;
    apitest::exec(fixture_.pool(), "DELETE FROM integrations");
    // Deleting the integration does not remove its consent row. The state is therefore still
    // found, and the row is marked failed with the reason.
    EXPECT_EQ(callback("state=" + state_of(orphan) + "&code=code-4"), "error.psd2.integration_missing");
    EXPECT_EQ(one("SELECT status || '|' || error FROM psd2_consents WHERE id = ?1", orphan),
              "failed|integration_not_found");
}

// An aggregator that names the application's secret in its refusal, as some do: neither the
// start's answer nor the callback's log line carries it.
TEST_F(ConsentFlow, ASecretTheAggregatorEchoesStaysOutOfTheAnswerAndTheLog) {
    const std::string tink_secret = "tink-secret-9Qw2Er";
    const std::string yapily_secret = "yapily-secret-7Ty4Ui";
    FakeAggregator tink([&](const Exchange& e) -> Answer {
        // Only an exchange with the code "echo" is refused with the secret in its text; other
        // requests get the usual answers.
        if (e.method == "POST" && e.target == "/api/v1/oauth/token" && has(e.body, "code=echo")) {
            return {401, "Unauthorized",
                    R"({"error":"invalid_client","detail":"secret )" + tink_secret + R"( unknown"})"};
        }
        return tink_answer(e);
    });
    FakeAggregator yapily([&](const Exchange&) -> Answer {
        return {400, "Bad Request", R"({"error":"application secret )" + yapily_secret + R"( refused"})"};
    });
    const std::string tink_id = create("tink", R"({"client_id":"cid","client_secret":")" + tink_secret + R"("})", tink);
    const std::string yapily_id =
        create("yapily", R"({"application_id":"app","application_secret":")" + yapily_secret + R"("})", yapily);

    // Capturing starts after both integrations are created, so the lines checked below are those
    // of the callback and the refused start.
    core::log::CaptureSink log;
    const auto consent = start(tink_id, "NL01").first;
    EXPECT_EQ(callback("state=" + state_of(consent) + "&code=echo"), "error.psd2.token_exchange_failed");
    const auto refused =
        send("POST", "/api/v1/integrations/psd2/start-consent", R"({"id":")" + yapily_id + R"(","bank_id":"NL01"})");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_FALSE(has(refused.body, yapily_secret)) << refused.body;
    // The details do reach the log, with the secret replaced in place. Without these two checks
    // the loop below would also pass on an empty log.
    EXPECT_TRUE(log.contains("secret [redacted] unknown"));
    EXPECT_TRUE(log.contains("application secret [redacted] refused"));
    for (const std::string& line : log.lines()) {
        EXPECT_FALSE(has(line, tink_secret)) << line;
        EXPECT_FALSE(has(line, yapily_secret)) << line;
    }
}

TEST_F(ConsentFlow, StartRefusesWhatIsNoConsentableIntegrationAndWritesNoRow) {
    FakeAggregator tink(tink_answer);
    const std::string id = create("tink", R"({"client_id":"cid","client_secret":"s"})", tink);
    const std::string mollie = "int-mollie";
    // Written straight into the table, as the route needs a known integration here that belongs to
    // a provider without bank consents.
    apitest::exec(fixture_.pool(),
                  "INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, created_at, "
                  "updated_at) VALUES ('int-mollie', 'default', 'mollie', 'M', x'00', 'x', 'x')");
    struct Refused {
        std::string body;
        std::string key;
    };
    // An integration asked for under another company answers just like an unknown id. The mollie
    // one is found but refused as a configuration error.
    for (const Refused& r : std::vector<Refused>{
             {R"({"id":"nope","bank_id":"NL01"})", "error.integrations.not_found"},
             {R"({"id":")" + id + R"(","bank_id":"NL01","company_id":"acme"})", "error.integrations.not_found"},
             {R"({"id":")" + mollie + R"(","bank_id":"NL01"})", "error.integrations.config"}}) {
        const auto answer = send("POST", "/api/v1/integrations/psd2/start-consent", r.body);
        EXPECT_EQ(answer.status, 400) << r.body;
        EXPECT_TRUE(has(answer.body, r.key)) << answer.body;
    }
    // A body without id fails at reading the request and gets a 422, while the refusals above come
    // from the checks on the integration and get a 400.
    EXPECT_EQ(send("POST", "/api/v1/integrations/psd2/start-consent", R"({"bank_id":"NL01"})").status, 422);
    apitest::exec(fixture_.pool(), "UPDATE integrations SET config_json = '{\"redirect_uri\":5}' WHERE id = ?1", id);
    const auto no_redirect =
        send("POST", "/api/v1/integrations/psd2/start-consent", R"({"id":")" + id + R"(","bank_id":"NL01"})");
    EXPECT_TRUE(has(no_redirect.body, "error.integrations.config")) << no_redirect.body;
    // The callback finds its consent by the state parameter, so a redirect address that already
    // has one is refused at the start.
    apitest::exec(fixture_.pool(),
                  "UPDATE integrations SET config_json = '{\"redirect_uri\":\"https://b.example/cb?state=1\"}' WHERE "
                  "id = ?1",
                  id);
    const auto own_state =
        send("POST", "/api/v1/integrations/psd2/start-consent", R"({"id":")" + id + R"(","bank_id":"NL01"})");
    EXPECT_TRUE(has(own_state.body, "error.integrations.config")) << own_state.body;
    // No refusal above has left a row behind, so these checks come before the consent is inserted.
    EXPECT_EQ(one("SELECT COUNT(*) FROM psd2_consents"), "0");
}

TEST_F(ConsentFlow, AYapilyAnswerWithoutItsIdsFailsTheStartAndLeavesTheRowPending) {
    FakeAggregator yapily([](const Exchange& e) -> Answer {
        // Three kinds of bad answer, chosen by the bank id: an id that is a number, a 503, and,
        // for other banks, an answer without the authorisation address.
        if (has(e.body, "\"institutionId\":\"NUM\"")) return {200, "OK", R"({"data":{"id":7,"authorisationUrl":"u"}})"};
        if (has(e.body, "\"institutionId\":\"DOWN\"")) return {503, "Service Unavailable", "later"};
        return {200, "OK", R"({"data":{"id":"a"}})"};
    });
    const std::string id = create("yapily", R"({"application_id":"app","application_secret":"s"})", yapily);
    for (const char* bank : {"NUM", "DOWN", "NOURL"}) {
        const auto answer = send("POST", "/api/v1/integrations/psd2/start-consent",
                                 R"({"id":")" + id + R"(","bank_id":")" + bank + R"("})");
        EXPECT_EQ(answer.status, 400) << bank;
        EXPECT_TRUE(has(answer.body, "error.integrations.provider")) << answer.body;
    }
    // The consent is inserted before the aggregator is asked, since the request must carry its
    // state. When the answer is of no use the row stays pending, with no external id.
    EXPECT_EQ(rows("SELECT bank_id || '|' || status || '|' || COALESCE(external_consent_id, '-') FROM psd2_consents "
                   "ORDER BY created_at"),
              (std::vector<std::string>{"NUM|pending|-", "DOWN|pending|-", "NOURL|pending|-"}));
}

TEST_F(ConsentFlow, AnActivationOfAConsentNoLongerPendingChangesNothingNotEvenTheOlderActiveOne) {
    sqlite::Pool& pool = fixture_.pool();
    // The consent functions are called directly here. No integration "int-1" exists, and the rows
    // are accepted all the same; the company, by contrast, must exist, as the last check shows.
    auto older = integrations::psd2::insert_consent(pool, "acme", "int-1", "tink", "NL01");
    auto newer = integrations::psd2::insert_consent(pool, "acme", "int-1", "tink", "NL01");
    auto beside = integrations::psd2::insert_consent(pool, "acme", "int-1", "tink", "NL02");
    ASSERT_TRUE(older && newer && beside);
    EXPECT_NE(older->state, newer->state);
    // The result holds true when the consent went from pending to active, and false when nothing
    // was changed. An error would be a third outcome, different from both.
    EXPECT_EQ(integrations::psd2::activate_consent(pool, older->id, "a"), true);
    EXPECT_EQ(integrations::psd2::activate_consent(pool, beside->id, "b"), true);
    ASSERT_TRUE(integrations::psd2::mark_consent_failed(pool, newer->id, "user_cancelled"));
    // The order matters: had activation expired the older consent before finding that the newer
    // one is no longer pending, NL01 would be left without an active consent.
    EXPECT_EQ(integrations::psd2::activate_consent(pool, newer->id, "c"), false);
    // An active consent is not pending either, so its value stays "a" and is not replaced by "d".
    EXPECT_EQ(integrations::psd2::activate_consent(pool, older->id, "d"), false);
    EXPECT_EQ(one("SELECT status || '|' || external_consent_id FROM psd2_consents WHERE id = ?1", older->id),
              "active|a");
    EXPECT_EQ(one("SELECT status || '|' || error FROM psd2_consents WHERE id = ?1", newer->id),
              "failed|user_cancelled");
    EXPECT_EQ(one("SELECT status FROM psd2_consents WHERE id = ?1", beside->id), "active");
    // The lookup succeeds and holds an empty optional: the state exists, but its consent is
    // already active.
    EXPECT_FALSE(integrations::psd2::find_pending_consent(pool, older->state)->has_value());
    // A consent for a company that does not exist is refused by the table.
    auto unknown = integrations::psd2::insert_consent(pool, "nowhere", "int-1", "tink", "NL01");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, integrations::IntegrationError::Kind::Storage);
}

TEST_F(ConsentFlow, AFeedStopsAtARepeatedPageAndFailsOnPagesThatNeverEnd) {
    sqlite::Pool& pool = fixture_.pool();
    const auto& context = *fixture_.state().integrations_context;
    auto consent = integrations::psd2::insert_consent(pool, "acme", "int-9", "tink", "NL09");
    ASSERT_TRUE(consent.has_value());
    // The token is sealed with the same master key the context carries, because run_feed opens it
    // before passing it to the page function.
    ASSERT_TRUE(integrations::psd2::activate_consent(
        pool, consent->id, *integrations::psd2::seal_consent_token(context.master_key, "tok")));
    const integrations::SyncContext sync{context,      "int-9", "acme", json::Value::object(), json::Value::object(),
                                         std::nullopt, false};
    int asked = 0;
    // Each page holds one new transaction and names a next page: "same" names itself from page 2 on.
    auto pages = [&](bool same) {
        // same is captured by value because it is a parameter of the outer lambda and gone by the
        // time a page is asked for. asked is captured by reference, so the test can read the
        // number of calls.
        return [&asked, same](std::string_view token, std::string_view account, const std::optional<std::string>& next)
                   -> integrations::Result<integrations::psd2::TransactionPage> {
            EXPECT_EQ(token, "tok");
            EXPECT_EQ(account, "NL09");
            ++asked;
            integrations::psd2::TransactionPage page;
            // The id takes the call number, so each page brings a transaction that is not yet
            // staged and is counted as processed.
            page.transactions.push_back(
                {"n" + std::to_string(asked), core::Decimal::from_integer(1), false, "", "", {}});
            page.next = same && next ? *next : "p" + std::to_string(asked);
            return page;
        };
    };
    // The first call names "p1". The second is asked for "p1" and names it again, so the feed
    // stops after 2 calls, well under the limit of 5, and returns a success.
    auto repeated = integrations::psd2::run_feed(sync, "tink", pages(true), 5);
    ASSERT_TRUE(repeated.has_value());
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(repeated->events_processed, 2u);
    asked = 0;
    // The pages name p1, p2 and p3, and the limit of 3 is reached with a next page still open, so
    // the run fails without a fourth call. The ids start again at n1, but the provider is part of
    // the hash, so they do not clash with the tink lines.
    auto endless = integrations::psd2::run_feed(sync, "yapily", pages(false), 3);
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error().text, "more than 3 pages");
    EXPECT_EQ(asked, 3);
    // What was staged before the failure stays.
    EXPECT_EQ(one("SELECT COUNT(*) FROM bank_staging_lines WHERE dedup_hash LIKE 'psd2:yapily:%'"), "3");
}

}  // namespace

namespace {

// A feed's lines are dated on their day in Amsterdam and booked like any statement's lines, on a
// company made from the shipped template "algemeen": a line carrying only a booking date-time is
// staged on its date (not the whole time, which booking would refuse), a card payment at 00:30 on
// 1 December counts on that day, and a booked line leaves the staging list and is not booked again.
Answer feed_of_december(const Exchange& e) {
    if (e.method == "POST" && e.target == "/account-auth-requests") {
        return {201, "Created", R"({"data":{"id":"auth-1","authorisationUrl":"https://bank.example/consent/1"}})"};
    }
    if (e.method == "GET" && e.target == "/accounts/ACC-1/transactions?limit=100") {
        // The times are in UTC. Amsterdam is one hour ahead in winter, so 23:30 on 30 November is
        // 00:30 on 1 December; cutting the date off the text would put y2 in the wrong month.
        // Neither line has a date field to fall back on.
        return {
            200, "OK",
            R"({"data":[{"id":"y1","amount":875.80,"description":"Betaling F26-0201",)"
            R"("bookingDateTime":"2026-12-10T10:00:00Z"},)"
            R"({"id":"y2","amount":-12.50,"description":"Kaart Koffiebar","bookingDateTime":"2026-11-30T23:30:00Z"}],)"
            R"("meta":{"pagination":{}}})"};
    }
    return {404, "Not Found", "{}"};
}

TEST_F(ConsentFlow, FeedLinesAreStagedOnTheirBooksDayAndBookedOnce) {
    // The template must be applied before anything is booked, as the bookings below use its bank
    // journal and accounts.
    EXPECT_EQ(
        send("POST", "/api/v1/coa-templates/apply", R"({"company_id":"default","template_id":"algemeen"})").status,
        200);
    FakeAggregator yapily(feed_of_december);
    const std::string id = create("yapily", R"({"application_id":"app","application_secret":"sec"})", yapily);
    const auto [consent, link] = start(id, "ACC-1");
    EXPECT_EQ(callback("state=" + state_of(consent) + "&code=consent-token-1"), "integrations.psd2.consent_active");
    EXPECT_EQ(sync(id).value("events_processed", 0), 2);
    EXPECT_EQ(staged(),
              (std::vector<std::string>{"2026-12-10|875.8|Credit|Betaling F26-0201|-|ACC-1|psd2:yapily:y1|unbooked",
                                        "2026-12-01|12.5|Debit|Kaart Koffiebar|-|ACC-1|psd2:yapily:y2|unbooked"}));

    // Both lines booked as the staging list gives them.
    const auto listed = json::Value::parse(send("GET", "/api/v1/bank/staging").body);
    ASSERT_EQ(listed["items"].size(), 2u);
    // Copies the fields of a listed line unchanged into a booking entry. No staging id is sent, so
    // booking has to find the staged line by what the entry says.
    const auto entry = [](const json::Value& line, std::string_view counter) {
        return R"({"date":")" + line["date"].get<std::string>() + R"(","amount":")" +
               line["amount"].get<std::string>() + R"(","credit_debit":")" + line["credit_debit"].get<std::string>() +
               R"(","description":")" + line["description"].get<std::string>() + R"(","counter_account_id":")" +
               std::string(counter) + "\"}";
    };
    // Opens the entries array without closing it; the callers add one or more entries and "]}".
    const std::string head = R"({"journal_id":"BANK","bank_account_id":"11000","fiscal_year":2026,"entries":[)";
    const std::string income = entry(listed["items"][0], "13000");
    const std::string coffee = entry(listed["items"][1], "46300");
    const auto booked = send("POST", "/api/v1/bank/book", head + income + "," + coffee + "]}");
    EXPECT_EQ(booked.status, 200) << booked.body;
    EXPECT_EQ(booked.body, R"({"status":"booked","count":2})");
    EXPECT_EQ(send("GET", "/api/v1/bank/staging").body, R"({"items":[]})");
    // Each entry becomes a transaction of its own, and the staged line keeps its number.
    EXPECT_EQ(rows("SELECT status, booked_transaction_id FROM bank_staging_lines ORDER BY id"),
              (std::vector<std::string>{"booked|1", "booked|2"}));
    // The bank account: 875.80 in on 10 December, 12.50 out on 1 December, both in period 12 (the
    // amounts as the feed wrote them).
    EXPECT_EQ(rows("SELECT t.date, t.period_number, l.amount, l.debit_credit FROM transaction_lines l JOIN "
                   "transactions t ON t.company_id = l.company_id AND t.id = l.transaction_id WHERE l.account_id = "
                   "'11000' ORDER BY t.id"),
              (std::vector<std::string>{"2026-12-10|12|875.8|Debit", "2026-12-01|12|12.5|Credit"}));

    // Either line booked again is refused, and nothing more is booked.
    for (const std::string& line : {income, coffee}) {
        const auto again = send("POST", "/api/v1/bank/book", head + line + "]}");
        EXPECT_EQ(again.status, 400) << again.body;
        EXPECT_NE(again.body.find(R"("error_key":"error.bank.line_already_booked")"), std::string::npos) << again.body;
    }
    EXPECT_EQ(one("SELECT COUNT(*) FROM transactions"), "2");
    // A later run stages none of them again.
    EXPECT_EQ(sync(id).value("events_skipped", 0), 2);
    // The count stays at 0, so the skipped lines were not put back as unbooked.
    EXPECT_EQ(send("GET", "/api/v1/bank/staging/count").body, R"({"count":0})");
}

}  // namespace
