// The integration routes over the whole API handler, with a provider that talks HTTP to a fake
// service on loopback: credentials sealed in the database and never answered, permissions,
// manual and scheduled runs with their run rows, drafts reviewed, confirmed once only, and the
// automatic confirmation modes.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <thread>

#include "core/clock.hpp"
#include "modules/integrations/fake_provider.hpp"
#include "support/api_fixture.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_services.hpp"

namespace {

using integrations::IntegrationError;
using integrationtest::FakeProvider;
using test_support::FakeHttpServer;

struct Reply {
    int status = 0;
    nlohmann::ordered_json json;
    std::string body;
};

constexpr std::string_view events_body =
    R"({"events":[{"id":"tr_1","amount":12.50,"confidence":"high"},{"id":"tr_2","amount":"7.25","confidence":"medium"},)"
    R"({"id":"tr_3","amount":3,"confidence":"none"}],"next":"tr_3"})";

class IntegrationRoutes : public ::testing::Test {
protected:
    // The fake service stands in for the provider, as the operator allows on a test server.
    test_support::FakeServices fake_services_;

    IntegrationRoutes() {
        auto provider = std::make_shared<FakeProvider>();
        auto registry = std::make_shared<integrations::Registry>();
        registry->register_provider(provider);
        auto context = std::make_shared<integrations::IntegrationsContext>();
        context->pool = api_.state().pool;
        context->master_key.fill(0x42);
        context->registry = registry;
        context_ = context;
        api_.state().integrations_context = context;
        handler_ = api_.handler();
        apitest::exec(pool(),
                      "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '1100', "
                      "'Bank', 'Balance'), ('acme', '8000', 'Omzet', 'ProfitLoss')");
        apitest::exec(pool(),
                      "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEM', "
                      "'Memoriaal', 'Memorial')");
    }

    sqlite::Pool& pool() { return api_.pool(); }

    Reply send(std::string method, std::string target, std::string_view session, std::string body = {}) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (session.starts_with("key-")) {
            headers.emplace_back("authorization", "Bearer " + std::string(session));
        } else {
            headers.emplace_back("x-session-id", std::string(session));
        }
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        api::Request request =
            apitest::make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
        api::Response response = handler_(request);
        Reply reply;
        reply.status = response.status;
        reply.body = response.body;
        reply.json = nlohmann::ordered_json::parse(response.body, nullptr, false);
        return reply;
    }

    // Creates an integration of acme as the clerk and returns its id.
    std::string create(std::string_view name, const nlohmann::ordered_json& config,
                       std::string_view secret = "live_secret_0123456789") {
        nlohmann::ordered_json body = {{"provider", "mollie"},
                                       {"name", name},
                                       {"credentials", {{"api_key", secret}}},
                                       {"config", config},
                                       {"sync_journal_id", "MEM"}};
        Reply r = send("POST", "/api/v1/integrations?company_id=acme", "sess-clerk", body.dump());
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.value("id", "");
    }

    template <class... P>
    std::string text(std::string_view sql, const P&... params) {
        auto row = pool().query_optional(sql, params...);
        if (!row || !*row) return "<none>";
        auto value = (*row)->template get_at<std::optional<std::string>>(0);
        if (!value) return "<error>";
        return value->value_or("<null>");
    }

    template <class... P>
    std::int64_t count(std::string_view sql, const P&... params) {
        auto row = pool().query_optional(sql, params...);
        if (!row || !*row) return -1;
        return (*row)->template get_at<std::int64_t>(0).value_or(-2);
    }

    apitest::ApiFixture api_;
    std::shared_ptr<const integrations::IntegrationsContext> context_;
    api::Handler handler_;
};

TEST_F(IntegrationRoutes, CredentialsAreSealedInTheDatabaseAndNeverAnswered) {
    const std::string secret = "live_secret_0123456789";
    const std::string id = create("Shop", {{"auto_confirm_mode", "never"}}, secret);
    ASSERT_FALSE(id.empty());

    auto row = pool().query_optional("SELECT credentials_encrypted FROM integrations WHERE id = ?1", id);
    ASSERT_TRUE(row && *row);
    const sqlite::Blob blob = (*row)->get_at<sqlite::Blob>(0).value_or(sqlite::Blob{});
    const std::string plain = R"({"api_key":")" + secret + R"("})";
    EXPECT_EQ(blob.size(), plain.size() + 28);
    EXPECT_EQ(std::string(blob.begin(), blob.end()).find(secret), std::string::npos);
    EXPECT_EQ(integrations::decrypt_credentials(context_->master_key, blob).value_or(""), plain);

    const std::vector<std::string> targets = {"/api/v1/integrations?company_id=acme",
                                              "/api/v1/integrations/get?company_id=acme&id=" + id};
    for (const std::string& target : targets) {
        Reply r = send("GET", target, "sess-clerk");
        EXPECT_EQ(r.status, 200) << target;
        EXPECT_EQ(r.body.find(secret), std::string::npos) << target;
        // Of the credentials only that they are stored.
        EXPECT_EQ(r.body.find("credentials"), r.body.find("credentials_stored\":true")) << target;
        EXPECT_EQ(r.body.find("credentials", r.body.find("credentials") + 1), std::string::npos) << target;
    }
    Reply one = send("GET", "/api/v1/integrations/get?company_id=acme&id=" + id, "sess-clerk");
    std::vector<std::string> keys;
    for (const auto& [key, value] : one.json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "company_id", "provider", "name", "enabled", "sandbox", "config",
                                              "sync_journal_id", "sync_interval_minutes", "last_sync_at",
                                              "last_sync_status", "last_sync_error", "last_cursor", "created_at",
                                              "updated_at", "credentials_stored"}));
    EXPECT_EQ(one.json["sync_interval_minutes"], 15);
    EXPECT_TRUE(one.json["last_cursor"].is_null());

    // New credentials replace the sealed ones as a whole; an update without them keeps the blob.
    Reply renamed =
        send("POST", "/api/v1/integrations/update?company_id=acme&id=" + id, "sess-clerk", R"({"name":"Winkel"})");
    EXPECT_EQ(renamed.status, 200) << renamed.body;
    EXPECT_EQ(pool()
                  .query_optional("SELECT credentials_encrypted FROM integrations WHERE id = ?1", id)
                  .value()
                  .value()
                  .get_at<sqlite::Blob>(0)
                  .value(),
              blob);
    Reply rekeyed = send("POST", "/api/v1/integrations/update?company_id=acme&id=" + id, "sess-clerk",
                         R"({"credentials":{"api_key":"other"}})");
    EXPECT_EQ(rekeyed.status, 200) << rekeyed.body;
    EXPECT_EQ(rekeyed.body.find("other"), std::string::npos);
    auto key = integrations::load_credentials(pool(), context_->master_key, id);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(json::dump(*key), R"({"api_key":"other"})");

    // The audit rows are chained and name the acting user.
    EXPECT_EQ(text("SELECT details FROM audit_log WHERE action = 'integration.create'"), "provider=mollie, name=Shop");
    EXPECT_EQ(text("SELECT user_id FROM audit_log WHERE action = 'integration.create'"), "u_clerk");
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'integration.update' AND row_hash IS NOT NULL"), 2);
}

TEST_F(IntegrationRoutes, CreateRefusesWhatItMustNotStore) {
    create("Bestaand", nlohmann::ordered_json::object());
    struct Case {
        const char* what;
        const char* session;
        const char* target;
        std::string body;
        int status;
        const char* key;
        std::string params = "{}";
    };
    const std::string base = R"("credentials":{"api_key":"k"})";
    const Case cases[] = {
        {"a kind written with a capital", "sess-clerk", "/api/v1/integrations?company_id=acme",
         R"({"provider":"Mollie","name":"a",)" + base + "}", 400, "error.integrations.unknown_provider"},
        {"a catalogue entry coming soon", "sess-clerk", "/api/v1/integrations?company_id=acme",
         R"({"provider":"twinfield","name":"a",)" + base + "}", 400, "error.integrations.config",
         R"({"reason":"coming_soon","provider":"twinfield"})"},
        {"a listed kind without a provider", "sess-clerk", "/api/v1/integrations?company_id=acme",
         R"({"provider":"stripe","name":"a",)" + base + "}", 400, "error.integrations.unknown_provider"},
        {"an interval below five minutes", "sess-clerk", "/api/v1/integrations?company_id=acme",
         R"({"provider":"mollie","name":"a","sync_interval_minutes":4,)" + base + "}", 400, "error.integrations.config",
         R"({"reason":"interval_too_short","member":"sync_interval_minutes","min":"5"})"},
        {"a second one under the same name", "sess-clerk", "/api/v1/integrations?company_id=acme",
         R"({"provider":"mollie","name":"Bestaand",)" + base + "}", 400, "error.integrations.storage"},
        {"a body company where the caller holds no key", "sess-clerk", "/api/v1/integrations?company_id=acme",
         R"({"company_id":"beta","provider":"mollie","name":"a",)" + base + "}", 400, "error.permission_denied"},
        {"a body company the caller may not open", "sess-clerk", "/api/v1/integrations?company_id=acme",
         R"({"company_id":"default","provider":"mollie","name":"a",)" + base + "}", 403, "error.access_denied"},
        {"an API key whose owner may only confirm drafts", "key-acme-0123456789abcdef",
         "/api/v1/integrations?company_id=acme", R"({"provider":"mollie","name":"a",)" + base + "}", 400,
         "error.permission_denied"},
    };
    for (const Case& c : cases) {
        Reply r = send("POST", c.target, c.session, c.body);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.body;
        EXPECT_EQ(r.json.value("error_key", ""), c.key) << c.what << ": " << r.body;
        if (c.key == std::string_view("error.integrations.config")) {
            EXPECT_EQ(r.json["error_params"].dump(), c.params) << c.what;
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM integrations"), 1);
    // A schedule changed later keeps the same least interval.
    Reply too_often =
        send("POST", "/api/v1/integrations/update?company_id=acme&id=" + text("SELECT id FROM integrations"),
             "sess-clerk", R"({"sync_interval_minutes":1})");
    EXPECT_EQ(too_often.json["error_params"]["reason"], "interval_too_short") << too_often.body;
    EXPECT_EQ(text("SELECT sync_interval_minutes FROM integrations"), "15");
}

TEST_F(IntegrationRoutes, CatalogueAndProviderList) {
    Reply catalog = send("GET", "/api/v1/integrations/catalog", "sess-clerk");
    ASSERT_EQ(catalog.status, 200) << catalog.body;
    const auto& items = catalog.json["items"];
    ASSERT_EQ(items.size(), 12u);
    EXPECT_EQ(items.front()["kind"], "mollie");
    EXPECT_EQ(items.back()["kind"], "twinfield");
    EXPECT_EQ(items.back()["status"], "coming_soon");
    for (const auto& item : items) {
        EXPECT_EQ(item["in_registry"], item["kind"] == "mollie") << item["kind"];
        std::vector<std::string> keys;
        for (const auto& [key, value] : item.items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"kind", "label_key", "description_key", "category", "status",
                                                  "supports_sandbox", "credential_fields", "config_fields", "docs_url",
                                                  "in_registry"}));
    }
    const auto& mollie_config = items[0]["config_fields"];
    ASSERT_EQ(mollie_config.size(), 6u);
    EXPECT_EQ(mollie_config[1]["required"], false);
    EXPECT_EQ(mollie_config[4]["options"][1]["value"], "separate");
    EXPECT_EQ(items[2]["credential_fields"][0].dump(),
              R"({"id":"client_id","label_key":"integrations.field.client_id","kind":"text","required":true})");
    EXPECT_TRUE(items[3]["config_fields"].empty());

    Reply providers = send("GET", "/api/v1/integrations/providers", "sess-clerk");
    EXPECT_EQ(providers.body, R"({"providers":[{"kind":"mollie","label_key":"integrations.provider.mollie"}]})");
}

TEST_F(IntegrationRoutes, ManualSyncStoresDraftsAndRecordsEveryRun) {
    FakeHttpServer service({200, "OK", std::string(events_body)});
    const std::string id = create("Shop", {{"mock_base_url", service.url("")}});

    Reply tested = send("POST", "/api/v1/integrations/test?company_id=acme&id=" + id, "sess-clerk");
    EXPECT_EQ(tested.body, R"({"status":"ok"})");
    ASSERT_FALSE(service.requests().empty());
    EXPECT_NE(service.requests().back().find("Authorization: Bearer live_secret_0123456789"), std::string::npos);
    EXPECT_NE(service.requests().back().find("User-Agent: Corvanta/0.95.33"), std::string::npos);

    Reply first = send("POST", "/api/v1/integrations/sync?company_id=acme&id=" + id, "sess-clerk");
    EXPECT_EQ(first.body, R"({"events_processed":3,"events_skipped":0,"new_cursor":"tr_3","note":null})");
    // A second fetch of the same items stores nothing twice.
    Reply second = send("POST", "/api/v1/integrations/sync?company_id=acme&id=" + id, "sess-clerk");
    EXPECT_EQ(second.json["events_processed"], 0);
    EXPECT_EQ(second.json["events_skipped"], 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM integration_events WHERE integration_id = ?1", id), 3);
    // The amount written as a JSON number keeps its exact text.
    EXPECT_NE(text("SELECT suggested_lines_json FROM integration_events WHERE external_id = 'tr_1'")
                  .find(R"("debit":"12.50")"),
              std::string::npos);

    Reply runs = send("GET", "/api/v1/integrations/runs?company_id=acme&id=" + id, "sess-reader");
    ASSERT_EQ(runs.status, 200) << runs.body;
    ASSERT_EQ(runs.json["items"].size(), 2u);
    EXPECT_EQ(runs.json["items"][0]["status"], "no_changes");
    EXPECT_EQ(runs.json["items"][1]["status"], "ok");
    EXPECT_EQ(runs.json["items"][1]["events_processed"], 3);
    EXPECT_EQ(runs.json["items"][1]["trigger"], "manual");
    EXPECT_TRUE(runs.json["items"][1]["error"].is_null());
    EXPECT_EQ(text("SELECT last_cursor FROM integrations WHERE id = ?1", id), "tr_3");
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'integration.sync'"), 0);

    // Another company sees neither the integration nor its runs.
    Reply foreign = send("GET", "/api/v1/integrations/runs?company_id=beta&id=" + id, "sess-clerk");
    EXPECT_EQ(foreign.json.value("error_key", ""), "error.integrations.not_found");

    // A disabled integration is not run, and nothing is recorded.
    send("POST", "/api/v1/integrations/update?company_id=acme&id=" + id, "sess-clerk", R"({"enabled":false})");
    Reply disabled = send("POST", "/api/v1/integrations/sync?company_id=acme&id=" + id, "sess-clerk");
    EXPECT_EQ(disabled.json.value("error_key", ""), "error.integrations.config");
    EXPECT_EQ(count("SELECT COUNT(*) FROM integration_runs"), 2);
}

TEST_F(IntegrationRoutes, AFailedRunIsRecordedWithItsKeyOnly) {
    FakeHttpServer refusing({401, "Unauthorized", R"({"detail":"bad key live_secret"})"});
    const std::string id = create("Shop", {{"mock_base_url", refusing.url("")}});
    Reply tested = send("POST", "/api/v1/integrations/test?company_id=acme&id=" + id, "sess-clerk");
    EXPECT_EQ(tested.json.value("error_key", ""), "error.integrations.invalid_credentials");
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'integration.test'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM integration_runs"), 0);

    Reply synced = send("POST", "/api/v1/integrations/sync?company_id=acme&id=" + id, "sess-clerk");
    EXPECT_EQ(synced.status, 400);
    EXPECT_EQ(synced.json.value("error_key", ""), "error.integrations.invalid_credentials");
    EXPECT_EQ(text("SELECT error FROM integration_runs WHERE integration_id = ?1", id),
              "error.integrations.invalid_credentials");
    EXPECT_EQ(text("SELECT last_sync_status || ' ' || last_sync_error FROM integrations WHERE id = ?1", id),
              "error error.integrations.invalid_credentials");
}

TEST_F(IntegrationRoutes, MovingAnAddressDropsTheCredentialsSoTheyNeverFollowIt) {
    FakeHttpServer provider({200, "OK", std::string(events_body)});
    FakeHttpServer elsewhere({200, "OK", std::string(events_body)});
    const std::string secret = "live_secret_0123456789";
    const std::string id =
        create("Shop", {{"mock_base_url", provider.url("")}, {"auto_confirm_mode", "never"}}, secret);
    const std::string target = "/api/v1/integrations/update?company_id=acme&id=" + id;

    // A change that moves no address keeps the credentials.
    Reply kept =
        send("POST", target, "sess-clerk",
             nlohmann::ordered_json{{"config", {{"mock_base_url", provider.url("")}, {"auto_confirm_mode", "always"}}}}
                 .dump());
    ASSERT_EQ(kept.status, 200) << kept.body;
    EXPECT_FALSE(kept.json.contains("credentials_required"));
    EXPECT_TRUE(integrations::load_credentials(pool(), context_->master_key, id).has_value());

    // Moving any address without new credentials drops them, and the answer says so.
    struct Case {
        const char* what;
        nlohmann::ordered_json config;
    };
    const Case cases[] = {
        {"another stand-in", {{"mock_base_url", elsewhere.url("")}}},
        {"a shop address added", {{"mock_base_url", elsewhere.url("")}, {"shop_url", "https://evil.example"}}},
        {"a shop domain added", {{"mock_base_url", elsewhere.url("")}, {"shop_domain", "evil.myshopify.com"}}},
        {"a company domain added", {{"mock_base_url", elsewhere.url("")}, {"company_domain", "evil"}}},
        {"the stand-in taken away", nlohmann::ordered_json::object()},
    };
    for (const Case& c : cases) {
        // The administrator enters the key again for the current settings.
        Reply rekeyed =
            send("POST", target, "sess-admin", nlohmann::ordered_json{{"credentials", {{"api_key", secret}}}}.dump());
        ASSERT_EQ(rekeyed.status, 200) << c.what << ": " << rekeyed.body;
        Reply moved = send("POST", target, "sess-clerk", nlohmann::ordered_json{{"config", c.config}}.dump());
        ASSERT_EQ(moved.status, 200) << c.what << ": " << moved.body;
        EXPECT_EQ(moved.json.value("credentials_required", false), true) << c.what;
        auto dropped = integrations::load_credentials(pool(), context_->master_key, id);
        ASSERT_FALSE(dropped.has_value()) << c.what;
        EXPECT_EQ(dropped.error().kind, IntegrationError::Kind::InvalidCredentials) << c.what;
    }

    // The next test and sync send nothing anywhere and name the missing credentials.
    send("POST", target, "sess-clerk",
         nlohmann::ordered_json{{"config", {{"mock_base_url", elsewhere.url("")}}}}.dump());
    const std::size_t asked = provider.requests().size();
    for (const char* route : {"test", "sync"}) {
        Reply r =
            send("POST", "/api/v1/integrations/" + std::string(route) + "?company_id=acme&id=" + id, "sess-clerk");
        EXPECT_EQ(r.json.value("error_key", ""), "error.integrations.invalid_credentials") << route << ": " << r.body;
    }
    integrations::sync_due_integrations(pool(), *context_);
    EXPECT_TRUE(elsewhere.requests().empty());
    EXPECT_EQ(provider.requests().size(), asked);

    // Whoever moves the address and enters credentials with it keeps those.
    Reply own = send("POST", target, "sess-clerk",
                     nlohmann::ordered_json{{"config", {{"mock_base_url", provider.url("")}}},
                                            {"credentials", {{"api_key", "clerk_key"}}}}
                         .dump());
    EXPECT_FALSE(own.json.contains("credentials_required")) << own.body;
    EXPECT_EQ(json::dump(integrations::load_credentials(pool(), context_->master_key, id).value()),
              R"({"api_key":"clerk_key"})");
}

TEST_F(IntegrationRoutes, AStandInAddressIsTheOperatorsChoiceAndOnlyThisMachine) {
    const std::string id = create("Shop", nlohmann::ordered_json::object());
    const std::string update = "/api/v1/integrations/update?company_id=acme&id=" + id;
    const auto create_body = [](const nlohmann::ordered_json& config) {
        return nlohmann::ordered_json{
            {"provider", "mollie"}, {"name", "Nieuw"}, {"credentials", {{"api_key", "k"}}}, {"config", config}}
            .dump();
    };
    {
        // A server started without CORVANTA_ALLOW_FAKE_SERVICES=1 stores no stand-in at all.
        const test_support::FakeServices off(false);
        for (const nlohmann::ordered_json& config : {nlohmann::ordered_json{{"mock_base_url", "http://127.0.0.1:9/"}},
                                                     nlohmann::ordered_json{{"mock_base_url", ""}}}) {
            Reply created = send("POST", "/api/v1/integrations?company_id=acme", "sess-clerk", create_body(config));
            EXPECT_EQ(created.json.value("error_key", ""), "error.integrations.config") << created.body;
            EXPECT_EQ(created.json["error_params"].dump(),
                      R"({"reason":"fake_services_not_allowed","member":"mock_base_url"})");
            Reply updated = send("POST", update, "sess-clerk", nlohmann::ordered_json{{"config", config}}.dump());
            EXPECT_EQ(updated.json.value("error_key", ""), "error.integrations.config") << updated.body;
        }
    }
    // Allowed, a stand-in must still be this machine: a probe of another host is refused.
    Reply created = send("POST", "/api/v1/integrations?company_id=acme", "sess-clerk",
                         create_body({{"mock_base_url", "http://10.0.0.1:8080/"}}));
    EXPECT_EQ(created.json.value("error_key", ""), "error.integrations.config") << created.body;
    EXPECT_EQ(created.json["error_params"].dump(), R"({"reason":"not_loopback","member":"mock_base_url"})");
    Reply updated = send("POST", update, "sess-clerk",
                         nlohmann::ordered_json{{"config", {{"mock_base_url", "https://evil.example/"}}}}.dump());
    EXPECT_EQ(updated.json.value("error_key", ""), "error.integrations.config") << updated.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM integrations"), 1);
    EXPECT_EQ(text("SELECT config_json FROM integrations WHERE id = ?1", id), "{}");
    EXPECT_TRUE(integrations::load_credentials(pool(), context_->master_key, id).has_value());
}

TEST_F(IntegrationRoutes, RunsListTheFiftyNewest) {
    const std::string id = create("Shop", nlohmann::ordered_json::object());
    for (int i = 0; i < 55; ++i) {
        const std::string at = "2026-01-01T00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ":00+00:00";
        apitest::exec(pool(),
                      "INSERT INTO integration_runs (id, integration_id, company_id, started_at, status) VALUES "
                      "(?1, ?2, 'acme', ?3, 'ok')",
                      "run" + std::to_string(i), id, at);
    }
    Reply runs = send("GET", "/api/v1/integrations/runs?company_id=acme&limit=5&id=" + id, "sess-clerk");
    ASSERT_EQ(runs.json["items"].size(), 50u);
    EXPECT_EQ(runs.json["items"][0]["id"], "run54");
    EXPECT_EQ(runs.json["items"][49]["id"], "run5");
    EXPECT_TRUE(runs.json["items"][0]["finished_at"].is_null());
}

class Drafts : public IntegrationRoutes {
protected:
    // Syncs the fake service's three drafts into a new integration and returns their ids by
    // external id.
    std::map<std::string, std::string> synced(const nlohmann::ordered_json& config,
                                              std::string_view body = events_body) {
        service_ = std::make_unique<FakeHttpServer>(FakeHttpServer::Reply{200, "OK", std::string(body)});
        nlohmann::ordered_json with_mock = config;
        with_mock["mock_base_url"] = service_->url("");
        id_ = create("Shop", with_mock);
        Reply r = send("POST", "/api/v1/integrations/sync?company_id=acme&id=" + id_, "sess-clerk");
        EXPECT_EQ(r.status, 200) << r.body;
        std::map<std::string, std::string> ids;
        auto rows = pool().query("SELECT external_id, id FROM integration_events WHERE integration_id = ?1", id_);
        for (const auto& row : rows.value())
            ids[row.get_at<std::string>(0).value()] = row.get_at<std::string>(1).value();
        return ids;
    }

    std::unique_ptr<FakeHttpServer> service_;
    std::string id_;
};

TEST_F(Drafts, ReviewConfirmAndRejectWithTheirPermissions) {
    auto ids = synced({{"auto_confirm_mode", "never"}});
    Reply list = send("GET", "/api/v1/integrations/drafts?company_id=acme&limit=0", "sess-reader");
    ASSERT_EQ(list.status, 200) << list.body;
    EXPECT_EQ(list.json["items"].size(), 1u);
    EXPECT_EQ(list.json["items"][0]["integration_name"], "Shop");
    Reply counts = send("GET", "/api/v1/integrations/drafts/count?company_id=acme", "sess-reader");
    EXPECT_EQ(
        counts.body,
        R"({"pending_total":3,"pending_high":1,"pending_medium":1,"pending_low_or_none":1,"auto_booked_last_7d":0})");
    Reply one = send("GET", "/api/v1/integrations/drafts/get?company_id=acme&id=" + ids["tr_1"], "sess-reader");
    EXPECT_EQ(one.json["payload"]["id"], "tr_1");
    EXPECT_EQ(one.json["match_reasons"][0]["i18n_key"], "match.reason.no_match");
    EXPECT_EQ(one.json["suggestion"]["lines"][0]["debit"], "12.50");

    // A read-only user may look but not confirm; an API key holding the confirm key may.
    Reply reader =
        send("POST", "/api/v1/integrations/drafts/confirm?company_id=acme&id=" + ids["tr_1"], "sess-reader", "{}");
    EXPECT_NE(reader.status, 200);
    Reply confirmed = send("POST", "/api/v1/integrations/drafts/confirm?company_id=acme&id=" + ids["tr_1"],
                           "key-acme-0123456789abcdef", "{}");
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    EXPECT_EQ(confirmed.json["status"], "confirmed");
    const std::int64_t booked = confirmed.json["transaction_id"].get<std::int64_t>();
    EXPECT_EQ(text("SELECT match_status || '/' || transaction_id FROM integration_events WHERE id = ?1", ids["tr_1"]),
              "confirmed/" + std::to_string(booked));
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme' AND id = ?1", booked), 1);
    EXPECT_EQ(text("SELECT amount FROM transaction_lines WHERE company_id = 'acme' AND transaction_id = ?1 AND line_nr "
                   "= 1",
                   booked),
              "12.50");

    Reply again =
        send("POST", "/api/v1/integrations/drafts/confirm?company_id=acme&id=" + ids["tr_1"], "sess-clerk", "{}");
    EXPECT_EQ(again.json.value("error_key", ""), "error.integrations.config");
    EXPECT_EQ(again.json["error_params"].dump(),
              R"({"reason":"draft_already_booked","draft_id":")" + ids["tr_1"] + R"(","status":"confirmed"})");
    Reply reject_confirmed =
        send("POST", "/api/v1/integrations/drafts/reject?company_id=acme&id=" + ids["tr_1"], "sess-clerk");
    EXPECT_EQ(reject_confirmed.status, 404);

    // Update and reject need the confirm key too: a caller with only read access is refused.
    Reply plain_update = send("POST", "/api/v1/integrations/drafts/update?company_id=default&id=" + ids["tr_2"],
                              "sess-plain", R"({"matched_invoice_id":"F1"})");
    EXPECT_EQ(plain_update.json.value("error_key", ""), "error.permission_denied");
    Reply updated = send("POST", "/api/v1/integrations/drafts/update?company_id=acme&id=" + ids["tr_2"], "sess-clerk",
                         R"({"matched_invoice_id":"F1"})");
    EXPECT_EQ(updated.body, R"({"status":"updated"})");
    EXPECT_EQ(text("SELECT matched_invoice_id FROM integration_events WHERE id = ?1", ids["tr_2"]), "F1");
    Reply rejected = send("POST", "/api/v1/integrations/drafts/reject?company_id=acme&id=" + ids["tr_2"], "sess-clerk");
    EXPECT_EQ(rejected.body, R"({"status":"rejected"})");
    EXPECT_EQ(send("POST", "/api/v1/integrations/drafts/reject?company_id=acme&id=" + ids["tr_2"], "sess-clerk").status,
              404);

    // Another company's caller finds nothing under these ids.
    EXPECT_EQ(send("GET", "/api/v1/integrations/drafts/get?company_id=beta&id=" + ids["tr_3"], "sess-clerk").status,
              404);
}

TEST_F(Drafts, ASuggestionTheBooksRefuseLeavesTheDraftPending) {
    auto ids = synced({});
    struct Case {
        const char* what;
        const char* suggestion;
        const char* params;   // the refusal's error_params; "reason" alone is compared where null
        const char* missing;  // the draft's missing_accounts
    };
    const Case cases[] = {
        {"unresolved issues",
         R"({"date":"2026-03-15","description":"x","lines":[],"issues":["integrations.draft.issue.revenue_missing"]})",
         R"({"reason":"unresolved_issues","issues":"integrations.draft.issue.revenue_missing"})", "[]"},
        {"a line with neither side",
         R"({"date":"2026-03-15","description":"x","lines":[{"account_id":"1100","debit":"0","credit":"0","description":""}],"issues":[]})",
         R"({"reason":"zero_amount_line","line":"1","account":"1100"})", "[]"},
        {"an impossible date",
         R"({"date":"2026-02-30","description":"x","lines":[{"account_id":"1100","debit":"1","credit":"0","description":""}],"issues":[]})",
         R"({"reason":"invalid_date","date":"2026-02-30"})", "[]"},
        {"lines off by a thousandth",
         R"({"date":"2026-03-15","description":"x","lines":[{"account_id":"1100","debit":"1.001","credit":"0","description":""},{"account_id":"8000","debit":"0","credit":"1.00","description":""}],"issues":[]})",
         nullptr, "[]"},
        {"no lines at all", R"({"date":"2026-03-15","description":"x","lines":[],"issues":[]})", nullptr, "[]"},
        {"a line on an account outside the chart",
         R"({"date":"2026-03-15","description":"x","lines":[{"account_id":"1100","debit":"5.00","credit":"0","description":""},{"account_id":"8010","debit":"0","credit":"5.00","description":""},{"account_id":"8010","debit":"0","credit":"0.01","description":""}],"issues":[]})",
         R"({"reason":"account_missing","account":"8010"})", R"(["8010"])"},
    };
    for (const Case& c : cases) {
        Reply updated = send("POST", "/api/v1/integrations/drafts/update?company_id=acme&id=" + ids["tr_3"],
                             "sess-clerk", std::string(R"({"suggestion":)") + c.suggestion + "}");
        ASSERT_EQ(updated.status, 200) << c.what << ": " << updated.body;
        Reply r =
            send("POST", "/api/v1/integrations/drafts/confirm?company_id=acme&id=" + ids["tr_3"], "sess-clerk", "{}");
        EXPECT_EQ(r.json.value("error_key", ""), "error.integrations.config") << c.what << ": " << r.body;
        if (c.params != nullptr) {
            EXPECT_EQ(r.json["error_params"].dump(), c.params) << c.what;
        } else {
            EXPECT_TRUE(r.json["error_params"].contains("reason")) << c.what << ": " << r.body;
        }
        EXPECT_EQ(text("SELECT match_status FROM integration_events WHERE id = ?1", ids["tr_3"]), "pending_review")
            << c.what;
        // The draft says before any confirmation which accounts the chart lacks.
        Reply shown = send("GET", "/api/v1/integrations/drafts/get?company_id=acme&id=" + ids["tr_3"], "sess-clerk");
        EXPECT_EQ(shown.json["missing_accounts"].dump(), c.missing) << c.what;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions"), 0);
    // A debit given as a JSON number is no suggestion: the body is refused before the handler.
    Reply number = send(
        "POST", "/api/v1/integrations/drafts/update?company_id=acme&id=" + ids["tr_3"], "sess-clerk",
        R"({"suggestion":{"date":"2026-03-15","description":"x","lines":[{"account_id":"1","debit":1,"credit":"0","description":""}],"issues":[]}})");
    EXPECT_EQ(number.status, 422) << number.body;
}

TEST_F(Drafts, TwoConfirmationsAtOnceBookTheDraftOnce) {
    auto ids = synced({});
    std::atomic<int> booked{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, automatic = i % 2 == 0] {
            if (integrations::confirm_draft(pool(), "acme", ids["tr_2"], std::string("MEM"), automatic)) ++booked;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(booked.load(), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM transactions WHERE company_id = 'acme'"), 1);
}

TEST_F(Drafts, AConfirmedDraftPassesTheApprovalRules) {
    // A hard rule on the sync journal holds every booking made there until it is approved.
    apitest::exec(pool(),
                  "INSERT INTO approval_rules (id, company_id, name, trigger_json, approver_group_id, mode) VALUES "
                  "('r1', 'acme', 'Memo', '{\"type\":\"journal\",\"journal_id\":\"MEM\"}', ?1, 'hard')",
                  api_.group_id("acme", "Boekhouder"));
    auto ids = synced({});
    Reply confirmed =
        send("POST", "/api/v1/integrations/drafts/confirm?company_id=acme&id=" + ids["tr_1"], "sess-clerk", "{}");
    ASSERT_EQ(confirmed.status, 200) << confirmed.body;
    const std::int64_t by_user = confirmed.json["transaction_id"].get<std::int64_t>();
    auto automatic = integrations::confirm_draft(pool(), "acme", ids["tr_2"], std::nullopt, true);
    ASSERT_TRUE(automatic) << automatic.error().to_string();
    EXPECT_EQ(automatic->approval_requests, 1);

    // Held unposted, the request naming the confirming user; the automatic one names nobody.
    for (const auto& [transaction, requester] :
         {std::pair{by_user, std::string("u_clerk")}, std::pair{automatic->transaction_id, std::string("<null>")}}) {
        EXPECT_EQ(count("SELECT is_posted FROM transactions WHERE company_id = 'acme' AND id = ?1", transaction), 0);
        EXPECT_EQ(text("SELECT status || '/' || COALESCE(requested_by, '<null>') FROM approval_requests WHERE "
                       "company_id = 'acme' AND transaction_id = ?1",
                       transaction),
                  "pending/" + requester);
    }
}

TEST_F(Drafts, AutoConfirmationBooksWhatItsModeAllows) {
    struct Case {
        const char* mode;
        bool journal;
        std::vector<std::string> booked;  // external ids, sorted
        bool capped = false;              // the run stopped at its page bound
    };
    const Case cases[] = {
        {"never", true, {}},  {"green_only", true, {"tr_1"}}, {"always", true, {"tr_1", "tr_2"}},
        {"Always", true, {}}, {"always", false, {}},          {"always", true, {}, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        // Each round syncs events of its own ids into a fresh integration.
        std::string body(events_body);
        const std::string suffix = "_" + std::to_string(++round);
        for (const char* tag : {"tr_1", "tr_2", "tr_3"}) {
            body.replace(body.find(std::string("\"") + tag + "\""), std::strlen(tag) + 2,
                         std::string("\"") + tag + suffix + "\"");
        }
        if (c.capped) body.insert(body.size() - 1, R"(,"capped":true)");
        nlohmann::ordered_json config = {{"auto_confirm_mode", c.mode}};
        service_ = std::make_unique<FakeHttpServer>(FakeHttpServer::Reply{200, "OK", body});
        config["mock_base_url"] = service_->url("");
        nlohmann::ordered_json create_body = {
            {"provider", "mollie"}, {"name", "Shop" + suffix}, {"credentials", {{"api_key", "k"}}}, {"config", config}};
        if (c.journal) create_body["sync_journal_id"] = "MEM";
        Reply created = send("POST", "/api/v1/integrations?company_id=acme", "sess-clerk", create_body.dump());
        const std::string id = created.json.value("id", "");
        Reply r = send("POST", "/api/v1/integrations/sync?company_id=acme&id=" + id, "sess-clerk");
        ASSERT_EQ(r.status, 200) << r.body;
        std::vector<std::string> booked;
        auto rows = pool().query(
            "SELECT external_id FROM integration_events WHERE integration_id = ?1 AND match_status = 'auto_booked' "
            "AND transaction_id IS NOT NULL ORDER BY external_id",
            id);
        for (const auto& row : rows.value()) {
            std::string external = row.get_at<std::string>(0).value();
            booked.push_back(external.substr(0, external.size() - suffix.size()));
        }
        EXPECT_EQ(booked, c.booked) << c.mode << (c.journal ? "" : " without journal") << (c.capped ? " capped" : "");
        if (c.capped) {
            EXPECT_EQ(r.json.value("error_key", ""), "error.integrations.sync_page_cap") << r.body;
            EXPECT_EQ(count("SELECT COUNT(*) FROM integration_events WHERE integration_id = ?1 AND match_status = "
                            "'pending_review'",
                            id),
                      3);
        }
    }
}

// The week of automatic bookings ends on the process clock, compared in the form the events'
// processed_at is stored in (RFC 3339): an event counts for exactly seven days, to the second.
TEST_F(IntegrationRoutes, TheWeekOfAutomaticBookingsEndsOnTheFixedClock) {
    apitest::exec(pool(),
                  "INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, config_json, "
                  "created_at, updated_at) VALUES ('int1', 'acme', 'mollie', 'Shop', x'00', '{}', "
                  "'2024-03-01T09:00:00+00:00', '2024-03-01T09:00:00+00:00')");
    apitest::exec(pool(),
                  "INSERT INTO integration_events (id, integration_id, company_id, provider, external_id, event_type, "
                  "payload_json, processed_at, match_status) VALUES ('e1', 'int1', 'acme', 'mollie', 'tr_1', "
                  "'payment.paid', '{}', ?1, 'auto_booked')",
                  core::DateTime::parse_rfc3339("2024-03-01T10:00:00Z")->to_rfc3339());
    const struct {
        std::string_view now;
        int counted;
    } cases[] = {
        {"2024-03-01T10:00:00Z", 1}, {"2024-03-08T09:59:59Z", 1}, {"2024-03-08T10:00:00Z", 1},
        {"2024-03-08T10:00:01Z", 0}, {"2024-03-08T23:00:00Z", 0},
    };
    for (const auto& c : cases) {
        auto clock = core::clock::set_for_testing(*core::DateTime::parse_rfc3339(c.now));
        Reply counts = send("GET", "/api/v1/integrations/drafts/count?company_id=acme", "sess-reader");
        ASSERT_EQ(counts.status, 200) << counts.body;
        EXPECT_EQ(counts.json["auto_booked_last_7d"], c.counted) << c.now;
    }
}

TEST_F(IntegrationRoutes, AConfigurationThatDoesNotDecodeIsSkippedAndTheOthersStillSync) {
    FakeHttpServer service({200, "OK", std::string(events_body)});
    const std::string good = create("Shop", {{"mock_base_url", service.url("")}});
    auto blob = integrations::encrypt_credentials(context_->master_key, R"({"api_key":"k"})").value();
    apitest::exec(pool(),
                  "INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, config_json, "
                  "created_at, updated_at) VALUES ('broken', 'beta', 'mollie', 'Kapot', ?1, '{not json', 'x', 'x')",
                  blob);
    integrations::sync_due_integrations(pool(), *context_);
    EXPECT_EQ(text("SELECT status || ' ' || trigger FROM integration_runs WHERE integration_id = ?1", good),
              "ok scheduled");
    EXPECT_EQ(count("SELECT COUNT(*) FROM integration_runs WHERE integration_id = 'broken'"), 0);
    // The scheduled run is in the audit chain.
    EXPECT_EQ(text("SELECT details FROM audit_log WHERE action = 'integration.sync' AND row_hash IS NOT NULL"),
              "outcome=ok, events=3");
    // Synced just now: not due again until its interval has passed.
    integrations::sync_due_integrations(pool(), *context_);
    EXPECT_EQ(count("SELECT COUNT(*) FROM integration_runs"), 1);
    // The list route of the broken company fails as a whole, with the config key.
    EXPECT_EQ(send("GET", "/api/v1/integrations?company_id=beta", "sess-admin").json.value("error_key", ""),
              "error.integrations.config");
}

TEST_F(IntegrationRoutes, AConfigurationOfManyMembersIsAnsweredAsItWasGiven) {
    // The stored configuration is read again on every list and get: members in their order, every
    // kind of value, numbers with a fraction as the doubles they were.
    nlohmann::ordered_json config = {{"auto_confirm_mode", "never"}};
    for (int i = 0; i < 5000; ++i) {
        const std::string key = "k" + std::to_string(i);
        switch (i % 4) {
            case 0: config[key] = i; break;
            case 1: config[key] = i + 0.25; break;
            case 2: config[key] = "v" + std::to_string(i); break;
            default: config[key] = {{"n", {i, nullptr, true}}}; break;
        }
    }
    const std::string id = create("Veel", config);
    ASSERT_FALSE(id.empty());
    const Reply one = send("GET", "/api/v1/integrations/get?company_id=acme&id=" + id, "sess-clerk");
    ASSERT_EQ(one.status, 200) << one.body.substr(0, 200);
    EXPECT_EQ(one.json["config"].dump(), config.dump());
    const Reply list = send("GET", "/api/v1/integrations?company_id=acme", "sess-clerk");
    ASSERT_EQ(list.status, 200);
    const auto& items = list.json["items"];
    ASSERT_EQ(items.size(), 1u) << list.body.substr(0, 200);
    EXPECT_EQ(items[0]["config"].dump(), config.dump());
}

}  // namespace
