// The update check against a fake manifest server on loopback: what goes out (GET, the user
// agent, no redirect followed) and each way the answer comes back (read, refused, no JSON, too
// slow, nobody listening), then the route's answer over HTTP.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "json/encode.hpp"
#include "modules/settings/update_check.hpp"
#include "support/api_fixture.hpp"
#include "support/fake_http_server.hpp"
#include "support/fake_services.hpp"

namespace {

using namespace std::chrono_literals;
using namespace routes::settings;

// The release manifest on a fake server.
class FakeManifest : public test_support::FakeHttpServer {
public:
    FakeManifest(int status, std::string reason, std::string body, std::string extra_headers = {},
                 std::chrono::milliseconds delay = std::chrono::milliseconds(0))
        : FakeHttpServer({status, std::move(reason), std::move(body), delay, std::move(extra_headers)}) {}
    [[nodiscard]] std::string url(std::string_view path = "/downloads/corvanta/release.json") const {
        return FakeHttpServer::url(path);
    }
};

std::string encoded(const UpdateCheckAnswer& answer) {
    return std::visit([](const auto& value) { return json::to_json_string(value); }, answer);
}

TEST(UpdateCheck, ReadsTheManifestWithTheUserAgentAndNothingElse) {
    const test_support::FakeServices fake_services;  // the manifest's stand-in listens on loopback
    FakeManifest fake(200, "OK",
                      R"({"latest":"0.96.0","download_url":"https://x/y.zip","released_at":"2026-01-02",)"
                      R"("notes":"Nieuw","other":1})");
    const auto answer = check_manifest(fake.url(), 2s);
    EXPECT_EQ(encoded(answer),
              R"({"current":"0.95.33","latest":"0.96.0","released_at":"2026-01-02","download_url":"https://x/y.zip",)"
              R"("notes":"Nieuw","update_available":true,"enabled":true,"source":")" +
                  fake.url() + R"("})");
    ASSERT_EQ(fake.requests().size(), 1U);
    const std::string head = fake.requests()[0];
    EXPECT_TRUE(head.starts_with("GET /downloads/corvanta/release.json HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: Corvanta/0.95.33\r\n"), std::string::npos) << head;
}

TEST(UpdateCheck, ManifestMembersOfAnotherTypeCountAsAbsent) {
    const test_support::FakeServices fake_services;  // the manifest's stand-in listens on loopback
    const struct {
        const char* body;
        const char* latest;
        bool update;
    } cases[] = {
        {R"({"latest":"0.96.0"})", "0.96.0", true},
        {R"({"latest":"0.95.33"})", "0.95.33", false},
        {R"({"latest":"v0.95.33"})", "v0.95.33", false},
        {R"({"latest":" 0.95.33 "})", " 0.95.33 ", false},
        {R"({"latest":1})", "", false},
        {R"({"latest":null,"notes":5})", "", false},
        {R"(["0.99.0"])", "", false},
        {R"({"latest":"0.95.33.1"})", "0.95.33.1", false},
        {R"({"latest":"0.95.34-rc1"})", "0.95.34-rc1", true},
    };
    for (const auto& c : cases) {
        const auto answer = manifest_answer(c.body, "src");
        ASSERT_TRUE(std::holds_alternative<UpdateCheckRead>(answer)) << c.body;
        const auto& read = std::get<UpdateCheckRead>(answer);
        EXPECT_EQ(read.latest, c.latest) << c.body;
        EXPECT_EQ(read.update_available, c.update) << c.body;
        EXPECT_FALSE(read.notes.has_value()) << c.body;
        EXPECT_FALSE(read.released_at.has_value()) << c.body;
    }
}

TEST(UpdateCheck, EachFailureIsAnAnswerWithItsReason) {
    const test_support::FakeServices fake_services;  // the manifest's stand-in listens on loopback
    FakeManifest missing(404, "Not Found", "nope");
    FakeManifest html(200, "OK", "<html>hallo</html>");
    FakeManifest moved(302, "Found", "", "Location: http://127.0.0.1:1/x\r\n");
    FakeManifest slow(200, "OK", R"({"latest":"9.9.9"})", "", 3s);
    const int closed = [] {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return static_cast<int>(ntohs(address.sin_port));
    }();
    const struct {
        std::string url;
        std::string reason_start;
    } cases[] = {
        {missing.url(), "HTTP 404 Not Found"},
        {html.url(), "parse: "},
        {moved.url(), "HTTP 302 Found"},
        {slow.url(), "fetch: "},
        {"http://127.0.0.1:" + std::to_string(closed) + "/r.json", "fetch: "},
        {"", "fetch: "},
        {"file:///etc/passwd", "fetch: "},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const auto answer = check_manifest(c.url, 500ms);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 2500ms) << c.url;
        ASSERT_TRUE(std::holds_alternative<UpdateCheckFailed>(answer)) << c.url << " " << encoded(answer);
        const auto& failed = std::get<UpdateCheckFailed>(answer);
        EXPECT_TRUE(failed.reason.starts_with(c.reason_start)) << c.url << ": " << failed.reason;
        EXPECT_EQ(failed.source, c.url);
        if (c.reason_start.starts_with("HTTP")) {
            EXPECT_EQ(failed.reason, c.reason_start);
        }
    }
    // The redirect was not followed: only the first server was asked.
    EXPECT_EQ(moved.requests().size(), 1U);
}

// The manifest is outside: a name of it that leads to this machine is refused when the connection
// opens, and nothing reaches the listener there.
TEST(UpdateCheck, ANameThatLeadsToThisMachineIsRefusedWithoutTheTestSwitch) {
    const test_support::FakeServices refused(false);
    FakeManifest fake(200, "OK", R"({"latest":"9.9.9"})");
    std::string url = fake.url();
    url.replace(url.find("127.0.0.1"), 9, "localhost");
    const auto answer = check_manifest(url, 2s);
    ASSERT_TRUE(std::holds_alternative<UpdateCheckFailed>(answer)) << encoded(answer);
    EXPECT_EQ(std::get<UpdateCheckFailed>(answer).reason, "fetch: refused address: localhost is not public");
    EXPECT_TRUE(fake.requests().empty());
}

TEST(UpdateCheck, TheRouteAsksTheConfiguredAddress) {
    const test_support::FakeServices fake_services;  // the manifest's stand-in listens on loopback
    FakeManifest fake(200, "OK", R"({"latest":"0.96.0"})");
    apitest::ApiFixture fixture;
    apitest::exec(fixture.pool(), "INSERT INTO settings (company_id, key, value) VALUES ('default', ?1, ?2)",
                  std::string("update_check_url"), fake.url());
    auto handler = fixture.handler();
    api::Request request =
        apitest::make_request("GET", "/api/v1/settings/version-check", {{"x-session-id", "sess-admin"}});
    const api::Response response = handler(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, R"({"current":"0.95.33","latest":"0.96.0","released_at":null,"download_url":null,)"
                             R"("notes":null,"update_available":true,"enabled":true,"source":")" +
                                 fake.url() + R"("})");
    EXPECT_EQ(fake.requests().size(), 1U);
}

}  // namespace
