// The register lookup against a fake register on loopback: what goes out (URL, number, key
// header), how answers and refusals come back over HTTP, and what happens when the register is
// slow, unreachable or answers no JSON.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "modules/relations/kvk.hpp"
#include "shared/integrations_registry.hpp"
#include "shared/seal.hpp"
#include "support/api_fixture.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_services.hpp"

namespace {

using namespace std::chrono_literals;

// The register's search service on a fake server.
class FakeRegister : public test_support::FakeHttpServer {
public:
    // The reply is fixed for the life of the server, so a test that needs another answer starts
    // another server.
    explicit FakeRegister(Reply reply) : FakeHttpServer(std::move(reply)) {}
    // The base URL of the register's search service on this server.
    [[nodiscard]] std::string url() const { return FakeHttpServer::url("/api/v1/zoeken"); }
};

// The postal address comes first on purpose: a lookup that took the first address would answer
// "Postbus 9". The trade name and the other name differ too, so the tests show which one is used.
constexpr const char* register_answer =
    R"({"pagina":1,"resultaten":[{"kvkNummer":"12345678","handelsnaam":"Bakker BV","naam":"Bakker Holding",)"
    R"("rechtsvorm":"Besloten Vennootschap","adressen":[{"type":"postadres","straatnaam":"Postbus","huisnummer":9},)"
    R"({"type":"bezoekadres","straatnaam":"Dorpsstraat","huisnummer":12,"postcode":"1234AB","plaats":"Ede",)"
    R"("land":"Nederland"}]}]})";

// Tests write the settings straight into the database, then either send a request through get() or
// call the lookup itself. The first shows the status and error key a client sees; the second gives
// the internal error text and lets the test choose the time-out and the master key.
class KvkLookup : public ::testing::Test {
protected:
    // A later call for the same key replaces the earlier value, which lets a test change the
    // address or empty the key halfway. The value is bound, not pasted into the SQL, so quotes and
    // line breaks are stored as they are.
    void set(std::string_view key, std::string_view value) {
        apitest::exec(fixture_.pool(),
                      "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', ?1, ?2)", key,
                      value);
    }

    // Sends the lookup as an administrator of company default.
    api::Response get(std::string_view query) {
        // The handler is built at the first request and then kept. State that a test puts into the
        // fixture, such as the master key, therefore has to be in place before its first get().
        if (!handler_) handler_ = fixture_.handler();
        api::Request request = apitest::make_request("GET", "/api/v1/relations/lookup-kvk" + std::string(query),
                                                     {{"x-session-id", "sess-admin"}});
        return handler_(request);
    }

    // Parsing without exceptions: a body that is not JSON gives a discarded value here instead of
    // throwing.
    static nlohmann::ordered_json body_of(const api::Response& response) {
        return nlohmann::ordered_json::parse(response.body, nullptr, false);
    }

    // The fake register on loopback stands in for the outside one, as the operator allows on a
    // test server.
    test_support::FakeServices fake_services_;
    // Declared after the fake services, so it is built once they are in force and destroyed before
    // they end.
    apitest::ApiFixture fixture_;
    api::Handler handler_;
};

TEST_F(KvkLookup, SendsTheTrimmedNumberAndKeyAndMapsTheVisitingAddress) {
    FakeRegister fake({.body = register_answer});
    set("kvk_api_key", "test-key");
    set("kvk_api_url", fake.url() + "//");  // trailing slashes are dropped before the query
    // The encoded spaces decode to blanks around the number, which must be gone both from the
    // outgoing query and from the answer.
    const api::Response response = get("?nr=%2012345678%20");
    ASSERT_EQ(response.status, 200) << response.body;
    // Compared as text, so the order of the fields is fixed as well as their values. Street and
    // house number are joined into one field.
    EXPECT_EQ(response.body, R"({"kvk_nummer":"12345678","naam":"Bakker BV","rechtsvorm":"Besloten Vennootschap",)"
                             R"("straat":"Dorpsstraat 12","postcode":"1234AB","plaats":"Ede","land":"Nederland"})");
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 1U);
    // The whole request line is checked: with the slashes left on, the path would read
    // "/zoeken//?kvkNummer=".
    EXPECT_TRUE(requests[0].starts_with("GET /api/v1/zoeken?kvkNummer=12345678 HTTP/1.1\r\n")) << requests[0];
    // The line breaks on both sides make sure that this is a header line of its own and that the
    // key is its complete value.
    EXPECT_NE(requests[0].find("\r\napikey: test-key\r\n"), std::string::npos) << requests[0];
}

// Finding nothing is a success, not an error. The number comes from the question, since the answer
// holds none, and the unknown fields are left out instead of being sent empty.
TEST_F(KvkLookup, AnAnswerWithoutResultsGivesTheNumberAlone) {
    FakeRegister fake({.body = R"({"resultaten":[]})"});
    set("kvk_api_key", "test-key");
    set("kvk_api_url", fake.url());
    const api::Response response = get("?nr=87654321");
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.body, R"({"kvk_nummer":"87654321"})");
}

// The fake register would answer successfully, so each 400 here must come from a check made before
// sending.
TEST_F(KvkLookup, BadNumbersAndAMissingKeyNeverReachTheRegister) {
    FakeRegister fake({.body = register_answer});
    set("kvk_api_url", fake.url());
    set("kvk_api_key", "test-key");
    // A number is exactly eight ASCII digits. The rows are: no parameter, seven digits, nine
    // digits, a letter, a plus sign with seven digits, and eight full-width digits. The last two
    // have eight characters, so counting characters would let them through.
    for (const char* query : {"", "?nr=1234567", "?nr=123456789", "?nr=1234567a", "?nr=%2B1234567",
                              "?nr=%EF%BC%91%EF%BC%92%EF%BC%93%EF%BC%94%EF%BC%95%EF%BC%96%EF%BC%97%EF%BC%98"}) {
        const api::Response response = get(query);
        EXPECT_EQ(response.status, 400) << query;
        EXPECT_EQ(body_of(response).value("error_key", ""), "error.kvk.invalid_number") << query;
    }
    set("kvk_api_key", "");
    const api::Response missing = get("?nr=12345678");
    EXPECT_EQ(missing.status, 400);
    EXPECT_EQ(body_of(missing).value("error_key", ""), "error.kvk.api_key_missing");
    // One server serves the whole test, so its empty list covers the bad numbers and the missing
    // key alike.
    EXPECT_TRUE(fake.requests().empty());
}

// The caller gets 400 whatever the register said; the register's own status travels in the error's
// parameters. 404 has its own key, 401 and 403 share one that points at the API key, and the other
// statuses tried share the general one.
TEST_F(KvkLookup, RefusalsCarryTheirKeyStatusAndTheStartOfTheBody) {
    struct Case {
        int status;
        const char* reason;
        const char* key;
    };
    const std::vector<Case> cases = {
        {404, "Not Found", "error.kvk.not_found"},
        {401, "Unauthorized", "error.kvk.api_key_invalid"},
        {403, "Forbidden", "error.kvk.api_key_invalid"},
        {402, "Payment Required", "error.kvk.lookup_failed"},
        {429, "Too Many Requests", "error.kvk.lookup_failed"},
        {500, "Internal Server Error", "error.kvk.lookup_failed"},
    };
    set("kvk_api_key", "test-key");
    const std::string long_body(500, 'x');
    for (const auto& c : cases) {
        // Each case has a server of its own, and with it a new address, so the setting must be
        // written again before the request.
        FakeRegister fake({.status = c.status, .reason = c.reason, .body = long_body});
        set("kvk_api_url", fake.url());
        const api::Response response = get("?nr=12345678");
        EXPECT_EQ(response.status, 400) << c.status;
        const auto body = body_of(response);
        EXPECT_EQ(body.value("error_key", ""), c.key) << c.status;
        EXPECT_EQ(body["error_params"].value("status", ""), std::to_string(c.status) + " " + c.reason);
        // Of the 500 characters sent, the first 200 are quoted, with no mark for the cut.
        EXPECT_EQ(body["error_params"].value("body", ""), std::string(200, 'x')) << c.status;
    }
}

// Two different faults look the same to the client, a 500 with the general storage key. The direct
// calls tell them apart by the prefix of the internal text: "kvk parse: " when an answer came but
// was not JSON, "kvk lookup failed: " when none came.
TEST_F(KvkLookup, NoJsonAndNoRegisterAreStorageFailures) {
    set("kvk_api_key", "test-key");
    {
        FakeRegister fake({.body = "<html>onderhoud</html>"});
        set("kvk_api_url", fake.url());
        const api::Response response = get("?nr=12345678");
        EXPECT_EQ(response.status, 500);
        EXPECT_EQ(body_of(response).value("error_key", ""), "error.storage");
        // The null master key does no harm here because the stored key is plain text.
        auto direct = relations::kvk::lookup(fixture_.pool(), nullptr, "12345678", 2s);
        ASSERT_FALSE(direct.has_value());
        EXPECT_TRUE(direct.error().text().starts_with("kvk parse: ")) << direct.error().text();
    }
    // The port of a register that has stopped: nothing listens there any more.
    std::string closed_url;
    {
        // The server is started only to obtain a port that was really in use; its address is kept
        // after the block ends.
        FakeRegister gone({});
        closed_url = gone.url();
    }
    set("kvk_api_url", closed_url);
    const api::Response response = get("?nr=12345678");
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(body_of(response).value("error_key", ""), "error.storage");
    auto direct = relations::kvk::lookup(fixture_.pool(), nullptr, "12345678", 2s);
    ASSERT_FALSE(direct.has_value());
    EXPECT_TRUE(direct.error().text().starts_with("kvk lookup failed: ")) << direct.error().text();
}

// The register is an outside service: a name of it that leads to this machine is refused when
// the connection opens, and nothing reaches the listener there.
TEST_F(KvkLookup, ANameThatLeadsToThisMachineIsRefusedWithoutTheTestSwitch) {
    // Overrides the fixture's permission for the length of this test, so the loopback register is
    // treated like any outside address.
    const test_support::FakeServices refused(false);
    FakeRegister fake({.body = register_answer});
    set("kvk_api_key", "test-key");
    std::string url = fake.url();
    // Replaces the nine characters of the numeric address and keeps port and path, so the name
    // still leads to the running listener. The refusal then cannot be mistaken for a failed
    // connection.
    url.replace(url.find("127.0.0.1"), 9, "localhost");
    set("kvk_api_url", url);
    auto direct = relations::kvk::lookup(fixture_.pool(), nullptr, "12345678", 2s);
    ASSERT_FALSE(direct.has_value());
    EXPECT_NE(direct.error().text().find("refused address: localhost is not public"), std::string::npos)
        << direct.error().text();
    EXPECT_TRUE(fake.requests().empty());
}

// The answer comes after 3 seconds and the lookup may wait 300 milliseconds, so only the time-out
// can end it early.
TEST_F(KvkLookup, AnAnswerPastTheTimeOutIsALookupFailure) {
    FakeRegister slow({.body = register_answer, .delay = 3s});
    set("kvk_api_key", "test-key");
    set("kvk_api_url", slow.url());
    const auto started = std::chrono::steady_clock::now();
    auto answer = relations::kvk::lookup(fixture_.pool(), nullptr, "12345678", 300ms);
    const auto waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_TRUE(answer.error().text().starts_with("kvk lookup failed: ")) << answer.error().text();
    // The bound is ten times the time-out, which leaves room for a slow machine and still proves
    // that the lookup did not wait for the answer.
    EXPECT_LT(waited, 3s);  // the lookup gave up instead of waiting for the answer
    // The request did arrive, so the failure lies in the waiting, and the lookup did not try a
    // second time.
    EXPECT_EQ(slow.requests().size(), 1U);
}

TEST_F(KvkLookup, ASealedKeyIsOpenedWithTheMasterKeyBeforeItIsSent) {
    FakeRegister fake({.body = R"({"resultaten":[]})"});
    routes::auth::SealKey master{};
    master.fill(7);
    // The context must be the one the lookup uses when it opens the key, hence the shared constant
    // instead of a text written out here.
    auto sealed = routes::auth::seal_text(master, "geheime-sleutel", relations::kvk::api_key_seal_context);
    ASSERT_TRUE(sealed.has_value());
    set("kvk_api_key", *sealed);
    set("kvk_api_url", fake.url());

    auto context = std::make_shared<integrations::IntegrationsContext>();
    context->master_key = master;
    // Has to happen before get(), which builds the handler.
    fixture_.state().integrations_context = context;
    const api::Response response = get("?nr=12345678");
    ASSERT_EQ(response.status, 200) << response.body;
    ASSERT_EQ(fake.requests().size(), 1U);
    EXPECT_NE(fake.requests()[0].find("\r\napikey: geheime-sleutel\r\n"), std::string::npos);

    // Without the master key, or under another one, the sealed text is never sent as the key.
    routes::auth::SealKey other{};
    other.fill(8);
    EXPECT_FALSE(relations::kvk::lookup(fixture_.pool(), nullptr, "12345678", 2s).has_value());
    EXPECT_FALSE(relations::kvk::lookup(fixture_.pool(), &other, "12345678", 2s).has_value());
    // Still the one request from the successful lookup: the two failures ended before anything was
    // sent.
    EXPECT_EQ(fake.requests().size(), 1U);
}

// The echoed text holds secrets in several spellings: the API key as it is and percent-encoded, a
// mail password stored in plain text, a sealed backup password with "+" for its space, and the
// master key in base64. Redaction therefore has to cover other settings than the one used for the
// lookup, opened first where they are sealed, and their encoded forms too.
TEST_F(KvkLookup, ARefusalThatEchoesTheRequestQuotesNoInstallationSecret) {
    // The answer's start is quoted to any caller of any company: a register that echoed the
    // request put the installation's key into a Readonly user's answer.
    routes::auth::SealKey master{};
    master.fill(7);
    auto sealed = routes::auth::seal_text(master, "geheim/sleutel+1", relations::kvk::api_key_seal_context);
    ASSERT_TRUE(sealed.has_value());
    set("kvk_api_key", *sealed);
    set("smtp_password", "smtp-wachtwoord");
    // Sealed under a context that names its own setting, unlike the API key, so each needs its own
    // context to be opened.
    auto backup = routes::auth::seal_text(master, "backup wachtwoord", "setting:backup_encryption_password");
    ASSERT_TRUE(backup.has_value());
    set("backup_encryption_password", *backup);
    auto context = std::make_shared<integrations::IntegrationsContext>();
    context->master_key = master;
    fixture_.state().integrations_context = context;
    // base64 of 32 bytes of 7: the master key as its file holds it.
    const std::string echoed =
        "apikey: geheim/sleutel+1; q=geheim%2Fsleutel%2B1; smtp=smtp-wachtwoord; "
        "b=backup+wachtwoord; m=BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc=; end";
    FakeRegister fake({.status = 400, .reason = "Bad Request", .body = echoed});
    set("kvk_api_url", fake.url());
    const api::Response response = get("?nr=12345678");
    EXPECT_EQ(response.status, 400) << response.body;
    // The labels and the final "end" survive, which shows that only the secrets are replaced. The
    // echoed text is shorter than the 200 characters that are quoted, so nothing is missing merely
    // because of the cut.
    EXPECT_EQ(body_of(response)["error_params"].value("body", ""),
              "apikey: [redacted]; q=[redacted]; smtp=[redacted]; b=[redacted]; m=[redacted]; end");
    ASSERT_EQ(fake.requests().size(), 1U);
    EXPECT_NE(fake.requests()[0].find("\r\napikey: geheim/sleutel+1\r\n"), std::string::npos) << "sent as it is";
}

// A line break in a header value would end that header and turn the rest into a second one. The
// lookup fails as a whole instead of sending a shortened or altered key.
TEST_F(KvkLookup, AKeyWithALineBreakCannotAddHeaders) {
    FakeRegister fake({.body = register_answer});
    set("kvk_api_key", "abc\r\nx-injected: 1");
    set("kvk_api_url", fake.url());
    auto answer = relations::kvk::lookup(fixture_.pool(), nullptr, "12345678", 2s);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().text().starts_with("kvk lookup failed: "));
    EXPECT_TRUE(fake.requests().empty());
}

TEST_F(KvkLookup, AnOversizedAnswerEndsTheLookupWithAShortText) {
    // The limit applies to both outcomes. A 500 with a small body would be reported as a refusal
    // with its quote; with too large a body it becomes a storage failure like the 200.
    for (const int status : {200, 500}) {
        // 3 << 20 is 3145728 bytes, three times the limit of 1048576.
        FakeRegister fake({.status = status, .reason = "X", .body = std::string(3 << 20, 'x')});
        set("kvk_api_key", "abc");
        set("kvk_api_url", fake.url());
        auto answer = relations::kvk::lookup(fixture_.pool(), nullptr, "12345678", 5s);
        ASSERT_FALSE(answer.has_value()) << status;
        EXPECT_EQ(answer.error().kind(), core::DomainError::Kind::Storage);
        // The whole text is compared, so no part of the oversized body can have found its way into
        // the error.
        EXPECT_EQ(answer.error().text(), "kvk lookup failed: answer larger than 1048576 bytes") << status;
    }
}

}  // namespace
