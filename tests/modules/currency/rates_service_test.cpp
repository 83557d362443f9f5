// The rates service against a fake on loopback: what goes out (path, day, percent-encoded
// parameters), which rows a good answer stores, and that an error status, an answer without a
// day, a slow service, an oversized or broken answer store nothing. Also the currency list sync.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "modules/currency/rates_service.hpp"
#include "support/api_fixture.hpp"
#include "support/fake_http_server.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::FakeHttpServer;

// Drives the currency API and fetch_rates against a local HTTP server whose address travels
// through the CORVANTA_RATES_URL environment variable. send() sets that variable and passes a
// request to the API handler, after which a test looks at three places: the answer, the raw
// request the server recorded and the rows in the database. Tests that need their own time limit
// or address set the variable themselves and call fetch_rates directly. The variable belongs to
// the whole process, so the destructor clears it to keep one test's server address out of the
// next.
class RatesService : public ::testing::Test {
protected:
    ~RatesService() override { ::unsetenv("CORVANTA_RATES_URL"); }

    // Points the service at `server` and sends the request as an installation administrator.
    api::Response send(const FakeHttpServer& server, std::string method, std::string target) {
        ::setenv("CORVANTA_RATES_URL", server.url("").c_str(), 1);
        // Built on the first request and kept, so later calls in a test go to the same handler and
        // database.
        if (!handler_) handler_ = fixture_.handler();
        api::Request request =
            apitest::make_request(std::move(method), std::move(target), {{"x-session-id", "sess-admin"}});
        return handler_(request);
    }

    // Turns each row into one text with "|" between the columns and "-" for NULL.
    std::vector<std::string> rows(std::string_view sql) {
        auto found = fixture_.pool().query(sql);
        // Records a failure as well as returning an empty list; otherwise a broken query would
        // pass in the tests that expect no rows.
        EXPECT_TRUE(found.has_value());
        std::vector<std::string> out;
        if (!found) return out;
        for (const auto& row : *found) {
            std::string line;
            for (std::size_t i = 0; i < row.size(); ++i)
                line += (i ? "|" : "") + row.get_at<std::string>(i).value_or("-");
            out.push_back(line);
        }
        return out;
    }

    // Ordered by the foreign currency so that the expected lists do not depend on insertion order.
    std::vector<std::string> stored_rates() {
        return rows("SELECT from_currency, to_currency, rate, date FROM exchange_rates ORDER BY from_currency");
    }

    apitest::ApiFixture fixture_;
    api::Handler handler_;
};

TEST_F(RatesService, AGoodAnswerStoresTheInverseOfEachPositiveQuoteUnderTheAnswersDay) {
    // Four of the seven quotes must be passed over: XXX is zero, YYY is text and ZZZ is negative,
    // while HUGE is positive but its inverse, 0.00000002, is zero at the six decimals stored.
    FakeHttpServer server({.body =
                               R"({"amount":1.0,"base":"EUR","date":"2024-01-12","rates":)"
                               R"({"USD":1.085,"GBP":0.8567,"JPY":160.5,"XXX":0,"YYY":"1.2","ZZZ":-2,"HUGE":5e7}})"});
    // The day is given as 2024-1-13 and has to go out padded, as 2024-01-13.
    const auto answer = send(server, "POST", "/api/v1/currency/fetch?date=2024-1-13&currencies=USD,GBP,JPY");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, R"x({"status":"fetched","provider":"frankfurter","source":"European Central Bank (ECB)",)x"
                           R"x("date":"2024-01-12","rates_saved":3})x");
    // The service quotes how much foreign currency one euro buys, and the table keeps the
    // opposite: 1 / 1.085 = 0.921659 for USD. The date is the one in the answer, 2024-01-12, not
    // the day asked for.
    EXPECT_EQ(stored_rates(), (std::vector<std::string>{"GBP|EUR|1.167270|2024-01-12", "JPY|EUR|0.006231|2024-01-12",
                                                        "USD|EUR|0.921659|2024-01-12"}));
    ASSERT_EQ(server.requests().size(), 1u);
    // The commas between the codes stay as they are; only the values around them are encoded.
    EXPECT_TRUE(server.requests()[0].starts_with("GET /v1/2024-01-13?base=EUR&symbols=USD,GBP,JPY HTTP/1.1\r\n"))
        << server.requests()[0];
}

TEST_F(RatesService, ValuesThatCouldChangeThePathOrAddParametersArePercentEncoded) {
    FakeHttpServer server({.body = R"({"date":"2024-01-12","rates":{"EUR":0.9217}})"});
    // The API decodes these to "U/S&D" and "EUR?x=1". Passed on as they are, the "&" would start a
    // new parameter, so they must be encoded again on the way out.
    const auto answer = send(server, "POST", "/api/v1/currency/fetch?base=U%2FS%26D&currencies=EUR%3Fx%3D1");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(server.requests()[0].starts_with("GET /v1/latest?base=U%2FS%26D&symbols=EUR%3Fx%3D1 HTTP/1.1"))
        << server.requests()[0];
    // The encoding is for the request alone: the row holds the decoded base, with 1 / 0.9217 =
    // 1.084952.
    EXPECT_EQ(stored_rates(), (std::vector<std::string>{"EUR|U/S&D|1.084952|2024-01-12"}));
}

// One answer that must not lead to stored rates. The name becomes part of the test's name, so it
// may hold only letters, digits and underscores; message is a piece of the expected error text.
struct FailedFetch {
    const char* name;
    FakeHttpServer::Reply reply;
    const char* message;
};

class FailedFetches : public RatesService, public ::testing::WithParamInterface<FailedFetch> {};

TEST_P(FailedFetches, StoreNothing) {
    FakeHttpServer server(GetParam().reply);
    const auto answer = send(server, "POST", "/api/v1/currency/fetch");
    EXPECT_EQ(answer.status, 400);
    // Searched for as a part because the full text can hold details that vary, such as the port of
    // the fake server.
    EXPECT_NE(answer.body.find(GetParam().message), std::string::npos) << answer.body;
    EXPECT_TRUE(stored_rates().empty());
}

// Apart from error_status and no_json, the answers contain a usable USD rate, so storing nothing
// there is due to the day or the size. The oversized one is valid JSON with 300 KiB of padding.
INSTANTIATE_TEST_SUITE_P(
    Answers, FailedFetches,
    ::testing::Values(FailedFetch{"error_status",
                                  {.status = 404, .reason = "Not Found", .body = "{}"},
                                  "Provider returned error 404 Not Found: http://127.0.0.1:"},
                      // Stored under the text "latest" such rows would never be found by a day.
                      FailedFetch{
                          "no_date", {.body = R"({"rates":{"USD":1.085}})"}, "Rates answer without a valid date"},
                      FailedFetch{"unreadable_date",
                                  {.body = R"({"date":"12-01-2024x","rates":{"USD":1.085}})"},
                                  "Rates answer without a valid date"},
                      FailedFetch{"no_json", {.body = "<html>"}, "Invalid JSON: "},
                      FailedFetch{"oversized",
                                  {.body = R"({"date":"2024-01-12","rates":{"USD":1.085},"pad":")" +
                                           std::string(300 * 1024, 'x') + "\"}"},
                                  "Could not fetch rates: answer larger than"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RatesService, ASlowServiceRunsIntoTheTimeLimit) {
    // The answer itself is good and comes after 3 seconds. The limit is 300 ms and the check
    // allows 2 seconds, which leaves room for a busy machine yet stays below the delay.
    FakeHttpServer server({.body = R"({"date":"2024-01-12","rates":{"USD":1.085}})", .delay = 3s});
    ::setenv("CORVANTA_RATES_URL", server.url("").c_str(), 1);
    const auto started = std::chrono::steady_clock::now();
    // Called directly because the time limit is an argument here, while the API request offers no
    // way to set it.
    auto fetched = currency::rates_service::fetch_rates(fixture_.pool(), {}, 300ms);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_TRUE(fetched.error().text().starts_with("Could not fetch rates: ")) << fetched.error().text();
    EXPECT_TRUE(stored_rates().empty());
}

// Names under .invalid are reserved and never resolve, so this test cannot reach an outside host.
TEST_F(RatesService, PlainHttpIsOnlyForTheLoopbackAddress) {
    ::setenv("CORVANTA_RATES_URL", "http://rates.example.invalid", 1);
    auto fetched = currency::rates_service::fetch_rates(fixture_.pool(), {}, 1s);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_TRUE(fetched.error().text().starts_with("Could not fetch rates: ")) << fetched.error().text();
}

// Plain HTTP and any address are for the operator's own service named on this machine's loopback;
// every other address is outside, and one that leads to this machine is refused when the
// connection opens, before anything is sent.
TEST_F(RatesService, AnotherAddressOfThisMachineIsRefusedWhenTheConnectionOpens) {
    FakeHttpServer server({.body = R"({"date":"2024-01-12","rates":{"USD":1.085}})"});
    std::string url = server.url("");
    url.replace(url.find("http://127.0.0.1"), 16, "https://127.0.0.2");
    ::setenv("CORVANTA_RATES_URL", url.c_str(), 1);
    auto fetched = currency::rates_service::fetch_rates(fixture_.pool(), {}, 1s);
    ASSERT_FALSE(fetched.has_value());
    EXPECT_NE(fetched.error().text().find("refused address: 127.0.0.2 is not public"), std::string::npos)
        << fetched.error().text();
    // The server listens on the same port but must not see a single request.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(stored_rates().empty());
}

// 2024-02-30 has the right form but is no day of the calendar, so checking the pattern alone would
// let it through.
TEST_F(RatesService, AnUnreadableDayIsRefusedBeforeAnythingIsSent) {
    FakeHttpServer server({.body = "{}"});
    const auto answer = send(server, "POST", "/api/v1/currency/fetch?date=2024-02-30");
    EXPECT_EQ(answer.status, 400);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RatesService, TheSyncAddsUnknownCodesSwitchedOffAndKeepsKnownOnes) {
    FakeHttpServer server({.body = R"({"USD":"United States Dollar","XAU":"Gold"})"});
    const auto answer = send(server, "POST", "/api/v1/currency/currencies/sync");
    ASSERT_EQ(answer.status, 200) << answer.body;
    // Both codes count as available, but just XAU is new.
    EXPECT_EQ(answer.body, R"({"status":"synced","total_available":2,"added":1})");
    EXPECT_TRUE(server.requests()[0].starts_with("GET /v1/currencies HTTP/1.1")) << server.requests()[0];
    // USD keeps its stored name, symbol and active flag although the service calls it "United
    // States Dollar". XAU gets its own code as symbol, two decimals and active 0.
    EXPECT_EQ(rows("SELECT code, name, symbol, decimals, active FROM currencies WHERE code IN ('USD', 'XAU') "
                   "ORDER BY code"),
              (std::vector<std::string>{"USD|US Dollar|$|2|1", "XAU|Gold|XAU|2|0"}));
}

TEST_F(RatesService, ASyncAnswerThatIsNoObjectOfNamesAddsNothing) {
    // XAU is well formed and XAG has a number for a name. The answer is refused as a whole, so XAU
    // must not be added either.
    FakeHttpServer server({.body = R"({"XAU":"Gold","XAG":1})"});
    const auto answer = send(server, "POST", "/api/v1/currency/currencies/sync");
    EXPECT_EQ(answer.status, 400);
    EXPECT_NE(answer.body.find("Invalid JSON: "), std::string::npos) << answer.body;
    EXPECT_TRUE(rows("SELECT code FROM currencies WHERE code IN ('XAU', 'XAG')").empty());
}

}  // namespace
