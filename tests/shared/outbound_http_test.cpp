// The one client of outside services against fake services on loopback: answers of every status
// come back whole within the cap, an answer past the cap ends the call (whether its length was
// declared or not), error texts quote no more than the start of a body, and a user-given host
// reaches public addresses only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/outbound_http.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_services.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::FakeHttpServer;

outbound_http::Request get(std::string url) {
    outbound_http::Request request;
    request.url = std::move(url);
    request.timeout = 10s;
    return request;
}

TEST(OutboundHttp, AnswersWithinTheCapComeBackWhole) {
    FakeHttpServer ok({.body = R"({"a":1})"});
    auto request = get(ok.url("/x"));
    request.headers.push_back("apikey: secret");
    request.user_agent = "Corvanta/test";
    const auto answer = outbound_http::send(request);
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->reason, "OK");
    EXPECT_EQ(answer->body, R"({"a":1})");
    ASSERT_EQ(ok.requests().size(), 1u);
    EXPECT_TRUE(ok.requests()[0].starts_with("GET /x HTTP/1.1\r\n"));
    EXPECT_NE(ok.requests()[0].find("apikey: secret\r\n"), std::string::npos);
    EXPECT_NE(ok.requests()[0].find("User-Agent: Corvanta/test\r\n"), std::string::npos);

    // A failed answer is an answer; exactly the cap is still within it; a redirect is not followed.
    FakeHttpServer failed({.status = 500, .reason = "Internal Server Error", .body = std::string(1 << 20, 'e')});
    const auto error = outbound_http::send(get(failed.url("/")));
    ASSERT_TRUE(error) << error.error().text;
    EXPECT_EQ(error->status, 500);
    EXPECT_EQ(error->reason, "Internal Server Error");
    EXPECT_EQ(error->body.size(), std::size_t{1} << 20);
    FakeHttpServer moved({.status = 302, .reason = "Found", .extra_headers = "Location: http://127.0.0.1:1/\r\n"});
    const auto redirect = outbound_http::send(get(moved.url("/")));
    ASSERT_TRUE(redirect) << redirect.error().text;
    EXPECT_EQ(redirect->status, 302);
}

TEST(OutboundHttp, AnAnswerPastTheCapEndsTheCall) {
    const std::string big(8 << 20, 'x');
    for (const bool declared : {true, false}) {
        for (const int status : {200, 500}) {
            FakeHttpServer service({.status = status, .reason = "R", .body = big, .declare_length = declared});
            const auto answer = outbound_http::send(get(service.url("/")));
            ASSERT_FALSE(answer) << declared << " " << status;
            EXPECT_EQ(answer.error().text, "answer larger than 1048576 bytes") << declared << " " << status;
            EXPECT_EQ(answer.error().status, status) << "the head that arrived is told";
        }
    }
    // A request may set a smaller cap of its own.
    FakeHttpServer small({.body = std::string(101, 'y'), .declare_length = false});
    auto request = get(small.url("/"));
    request.answer_limit = 100;
    EXPECT_EQ(outbound_http::send(request).error().text, "answer larger than 100 bytes");
    request.answer_limit = 101;
    EXPECT_TRUE(outbound_http::send(request).has_value());
}

TEST(OutboundHttp, RefusedBeforeAnythingIsSent) {
    FakeHttpServer service({});
    auto injected = get(service.url("/"));
    injected.headers.push_back("apikey: a\r\nx-injected: 1");
    EXPECT_EQ(outbound_http::send(injected).error().text, "invalid header value");
    auto file = get("file:///etc/passwd");
    EXPECT_FALSE(outbound_http::send(file).has_value());
    auto only_https = get(service.url("/"));
    only_https.protocols = "https";
    EXPECT_FALSE(outbound_http::send(only_https).has_value());
    EXPECT_TRUE(service.requests().empty());
}

TEST(OutboundHttp, QuotesAreShortAndValidText) {
    const struct {
        std::string body;
        std::string quoted;
    } cases[] = {
        {"busy", "busy"},
        {"", ""},
        {std::string(200, 'a'), std::string(200, 'a')},
        {std::string(201, 'a'), std::string(200, 'a') + "..."},
        {std::string(300'000'000 / 1000, 'b'), std::string(200, 'b') + "..."},
        {std::string(199, 'c') + "\xC3\xA9\xC3\xA9", std::string(199, 'c') + "\xC3\xA9..."},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"cut \xC3", "cut \xEF\xBF\xBD"},
    };
    for (const auto& c : cases) EXPECT_EQ(outbound_http::quote(c.body), c.quoted) << c.body.substr(0, 20);
}

}  // namespace

TEST(OutboundHttp, AUserGivenHostReachesOnlyPublicAddresses) {
    struct Case {
        std::vector<std::uint8_t> bytes;
        bool open;
    };
    const Case cases[] = {
        {{93, 184, 216, 34}, true},
        {{8, 8, 8, 8}, true},
        {{127, 0, 0, 1}, false},
        {{0, 0, 0, 0}, false},
        {{10, 1, 2, 3}, false},
        {{100, 64, 0, 1}, false},
        {{100, 128, 0, 1}, true},
        {{169, 254, 169, 254}, false},
        {{172, 16, 0, 1}, false},
        {{172, 32, 0, 1}, true},
        {{192, 168, 1, 1}, false},
        {{192, 0, 2, 1}, false},
        {{198, 18, 0, 1}, false},
        {{224, 0, 0, 1}, false},
        {{255, 255, 255, 255}, false},
        // ::1, ::, a mapped 127.0.0.1 and a mapped public address, unique local, link-local,
        // multicast, NAT64 and 6to4 of a private address, documentation, a public one.
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}, false},
        {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 8, 8, 8, 8}, true},
        {{0xFD, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {{0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {{0xFF, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {{0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 1}, false},
        {{0x20, 0x02, 192, 168, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
        {{0x2A, 0x00, 0x14, 0x50, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true},
        {{1, 2, 3}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outbound_http::public_address(c.bytes), c.open) << testing::PrintToString(c.bytes);
    }

    // A public-looking name that resolves to this machine: no connection is opened, whatever it
    // would have answered; the same request without the rule reaches it.
    FakeHttpServer local({.body = "geheim"});
    const std::string port = local.url("").substr(std::string("http://127.0.0.1:").size());
    auto request = get("http://winkel.example:" + port + "/orders");
    request.resolve = {"winkel.example:" + port + ":127.0.0.1"};
    request.headers.push_back("Authorization: Basic c2VjcmV0");
    request.reach = outbound_http::Reach::public_only;
    const auto refused = outbound_http::send(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "refused address: winkel.example is not public");
    EXPECT_TRUE(local.requests().empty());
    request.reach = outbound_http::Reach::any;
    const auto reached = outbound_http::send(request);
    ASSERT_TRUE(reached) << reached.error().text;
    EXPECT_EQ(reached->body, "geheim");
}

TEST(OutboundHttp, AServiceNameThatLeadsToThisMachineIsReachedOnlyAsAnAllowedStandIn) {
    // A provider's or identity provider's name that resolves to loopback (localhost itself, or a
    // name the hosts file or a name server points there) is refused as 127.0.0.1 would be: the
    // check is of the address the connection goes to. While the operator lets fakes stand in,
    // loopback is reached, and still no private network address.
    FakeHttpServer local({.body = "stand-in"});
    const std::string port = local.url("").substr(std::string("http://127.0.0.1:").size());
    const struct {
        const char* what;
        std::string url;
        std::vector<std::string> resolve;
        bool fakes_allowed;
        outbound_http::Reach reach;
        bool reached;
    } cases[] = {
        {"localhost",
         "http://localhost:" + port + "/x",
         {"localhost:" + port + ":127.0.0.1"},
         false,
         outbound_http::Reach::stand_ins,
         false},
        {"a name pointed at loopback",
         "http://idp.example:" + port + "/x",
         {"idp.example:" + port + ":127.0.0.1"},
         false,
         outbound_http::Reach::stand_ins,
         false},
        {"a name in another loopback address",
         "http://idp.example:" + port + "/x",
         {"idp.example:" + port + ":127.0.0.2"},
         false,
         outbound_http::Reach::stand_ins,
         false},
        {"an allowed stand-in",
         "http://localhost:" + port + "/x",
         {"localhost:" + port + ":127.0.0.1"},
         true,
         outbound_http::Reach::stand_ins,
         true},
        {"a user's address, fakes allowed or not",
         "http://localhost:" + port + "/x",
         {"localhost:" + port + ":127.0.0.1"},
         true,
         outbound_http::Reach::public_only,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::FakeServices fakes(c.fakes_allowed);
        auto request = get(c.url);
        request.resolve = c.resolve;
        request.reach = c.reach;
        const std::size_t before = local.requests().size();
        const auto answer = outbound_http::send(request);
        EXPECT_EQ(answer.has_value(), c.reached) << (answer ? answer->body : answer.error().text);
        if (!c.reached) {
            EXPECT_TRUE(!answer && answer.error().text.starts_with("refused address: ")) << answer.error().text;
            EXPECT_EQ(local.requests().size(), before) << "no connection was opened";
        }
    }
    EXPECT_TRUE(outbound_http::loopback_address(std::vector<std::uint8_t>{127, 1, 2, 3}));
    EXPECT_TRUE(
        outbound_http::loopback_address(std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(outbound_http::loopback_address(
        std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1}));
    EXPECT_FALSE(outbound_http::loopback_address(std::vector<std::uint8_t>{10, 0, 0, 1}));
    EXPECT_FALSE(
        outbound_http::loopback_address(std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2}));
}
