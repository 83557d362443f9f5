// Starting and stopping the server: a port already taken, a stop at once, and the graceful stop
// that closes the listener and waits for the requests under way, over HTTP/1.1 and HTTP/2.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "http_client.hpp"
#include "server/app.hpp"
#include "server/http_server.hpp"

namespace {

TEST(HttpServerStart, BindFailureAndStop) {
    auto first = server::HttpServer::start("127.0.0.1", 0, [](api::Request&) { return api::Response::empty(204); });
    ASSERT_TRUE(first.has_value());
    auto second = server::HttpServer::start("127.0.0.1", (*first)->port(),
                                            [](api::Request&) { return api::Response::empty(204); });
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().message, "Failed to bind address");

    EXPECT_EQ(test_http::get((*first)->port(), "/").status, 204);
    (*first)->stop();
    EXPECT_TRUE((*first)->wait().has_value());
}

// The first half of a graceful stop: the listener closes at once, a request under way is still
// answered, one that arrives on an open connection meanwhile is the connection's last, and the
// wait ends when none is left or at its deadline.
TEST(HttpServerStart, DrainClosesTheListenerAndWaitsForTheRequestsUnderWay) {
    using namespace std::chrono_literals;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto started = server::HttpServer::start("127.0.0.1", 0, [released](api::Request& request) {
        if (request.path == "/slow") released.wait();
        return api::Response::text(200, "done " + request.path);
    });
    ASSERT_TRUE(started.has_value());
    server::HttpServer& server = **started;
    test_http::Connection idle(server.port());
    EXPECT_EQ(idle.request("GET", "/first").status, 200);
    test_http::Http2Client h2(server.port());
    EXPECT_EQ(h2.exchange({{"GET", "/h2-first", {}, ""}})[0].status, 200);
    // An answer counts until its last byte is written, which may be after the client has read
    // it: the count is back to none before it may stand for the slow request alone.
    for (int i = 0; i < 1000 && server.requests_under_way() != 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.requests_under_way(), 0u);
    test_http::Connection busy(server.port());
    busy.send("GET /slow HTTP/1.1\r\nhost: x\r\n\r\n");
    for (int i = 0; i < 1000 && server.requests_under_way() == 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(server.requests_under_way(), 1u);

    const auto first_wait = std::chrono::steady_clock::now();
    EXPECT_FALSE(server.drain(first_wait + 200ms)) << "the slow request is still under way";
    EXPECT_GE(std::chrono::steady_clock::now() - first_wait, 200ms);
    EXPECT_THROW(test_http::Connection{server.port()}, std::runtime_error) << "the listener is closed";
    const test_http::Reply last = idle.request("GET", "/last");
    EXPECT_EQ(last.body, "done /last");
    EXPECT_EQ(last.headers.get("connection").value_or(""), "close");
    // Over HTTP/2 the streams sent so far are answered, and the session is told they are the last.
    // A frame that opens no stream, taken in alone first, must not turn away the request right
    // behind it: the client sent that before it could hear of the stop.
    h2.ping();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(h2.exchange({{"GET", "/h2-last", {}, ""}})[0].body, "done /h2-last");
    bool served_after = false;
    try {
        served_after = h2.exchange({{"GET", "/h2-after", {}, ""}})[0].status == 200;
    } catch (const std::runtime_error&) {
        // the server closed the session
    }
    EXPECT_FALSE(served_after);

    std::thread releaser([&release] {
        std::this_thread::sleep_for(100ms);
        release.set_value();
    });
    EXPECT_TRUE(server.drain(std::chrono::steady_clock::now() + 30s));
    EXPECT_EQ(busy.read_reply().body, "done /slow");
    releaser.join();
    server.stop();
    EXPECT_TRUE(server.wait().has_value());
}

// A client that goes on opening streams once it has answered the PING after the stop notice is
// not served them: the final GOAWAY names the last stream answered, and the session then ends.
TEST(HttpServerStart, DrainNamesTheLastHttp2StreamOnceTheClientHasHeardOfTheStop) {
    using namespace std::chrono_literals;
    auto started = server::HttpServer::start(
        "127.0.0.1", 0, [](api::Request& request) { return api::Response::text(200, "done " + request.path); });
    ASSERT_TRUE(started.has_value());
    server::HttpServer& server = **started;
    test_http::Connection h2(server.port());
    h2.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
    h2.send(test_http::frame(4, 0, 0, ""));   // SETTINGS
    std::string pending = h2.receive_some();  // the server's SETTINGS: the session runs
    ASSERT_FALSE(pending.empty());
    EXPECT_TRUE(server.drain(std::chrono::steady_clock::now() + 5s));

    auto request = [](std::uint32_t id, const std::string& path) {
        return test_http::frame(
            1, 5, id,  // HEADERS, END_STREAM | END_HEADERS
            test_http::header_block({{":method", "GET"}, {":scheme", "http"}, {":path", path}, {":authority", "x"}}));
    };
    h2.send(request(1, "/before"));
    // Big-endian number of `bytes` bytes at `at`, the reserved top bit of stream ids cleared.
    auto number = [](std::string_view text, std::size_t at, std::size_t bytes) {
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) value = (value << 8) | static_cast<std::uint8_t>(text[at + i]);
        return value & 0x7fffffffu;
    };
    std::vector<std::uint32_t> goaway_last;
    std::set<std::uint32_t> answered;
    std::map<std::uint32_t, std::string> bodies;
    bool pinged = false;
    for (;;) {
        if (pending.size() < 9 || pending.size() < 9 + number(pending, 0, 3)) {
            std::string more = h2.receive_some();
            if (more.empty()) break;  // the server ended the session
            pending += more;
            continue;
        }
        const std::size_t length = number(pending, 0, 3);
        const auto type = static_cast<std::uint8_t>(pending[3]);
        const auto flags = static_cast<std::uint8_t>(pending[4]);
        const std::uint32_t stream = number(pending, 5, 4);
        const std::string payload = pending.substr(9, length);
        pending.erase(0, 9 + length);
        if (type == 0) bodies[stream] += payload;
        if (type == 1) answered.insert(stream);
        if (type == 7 && payload.size() >= 4) goaway_last.push_back(number(payload, 0, 4));
        if (type == 6 && (flags & 1) == 0) {
            pinged = true;
            h2.send(test_http::frame(6, 1, 0, payload));  // PING ACK
            h2.send(request(3, "/after"));
        }
    }
    EXPECT_TRUE(pinged);
    EXPECT_EQ(goaway_last, (std::vector<std::uint32_t>{0x7fffffffu, 1u}));
    EXPECT_EQ(bodies[1], "done /before");
    EXPECT_FALSE(answered.contains(3)) << "a stream opened after the client heard of the stop";
    server.stop();
    EXPECT_TRUE(server.wait().has_value());
}

TEST(HttpServerStart, ServeLogsTheBindFailureWithItsReasonAndNoAddress) {
    auto holder = server::HttpServer::start("127.0.0.1", 0, [](api::Request&) { return api::Response::empty(204); });
    ASSERT_TRUE(holder.has_value());
    core::log::CaptureSink capture;
    auto result = server::serve({"127.0.0.1", (*holder)->port()}, nullptr);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message, "Failed to bind address");
    EXPECT_NE(result.error().detail.find("os error"), std::string::npos) << result.error().detail;
    EXPECT_EQ(capture.lines(),
              (std::vector<std::string>{"ERROR corvanta: Failed to bind address: " + result.error().detail}));

    auto bad = server::serve({"localhost", 8080}, nullptr);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "CORVANTA_BIND must be a valid IP address (e.g. 127.0.0.1 or 0.0.0.0)");
}

}  // namespace
