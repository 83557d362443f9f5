// Starts the real executable under a small descriptor limit and holds idle connections, or
// requests whose bodies hardly move, from a few loopback addresses, more of them together than
// the cap: the server keeps answering newcomers, closing the connections idle (or stalled) the
// longest, and never runs out of descriptors.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "http_client.hpp"
#include "startup_process.hpp"

namespace {

using namespace startup_process;

constexpr rlim_t small_limit = 256;

// Runs in the child before the exec: soft and hard limit alike, so the start can raise nothing.
void lower_descriptor_limit() {
    rlimit limit{small_limit, small_limit};
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// Idle clients of a few addresses, each within the cap per address, took every descriptor: the
// server logged "accept error: Too many open files" and answered no one until they let go.
TEST_F(StartupProcess, IdleConnectionsOfAFewAddressesLeaveRoomForNewcomers) {
    auto env = base_env();
    const fs::path log = dir.path() / "corvanta.log";
    Process process(dir.path(), env, fs::path(CORVANTA_BINARY), &lower_descriptor_limit);
    ASSERT_TRUE(process.wait_for_log(log, "Open http://")) << read_file(log) << process.err();
    ASSERT_TRUE(listening(port));
    EXPECT_NE(read_file(log).find("Open connections held at most: 192 (descriptor limit 256)"), std::string::npos)
        << read_file(log);

    std::vector<int> held;
    for (const char* source : {"127.0.0.2", "127.0.0.3"}) {
        for (int i = 0; i < 160; ++i) held.push_back(connect_to(port, 5, source));  // idle: it sends nothing
    }
    EXPECT_EQ(std::count(held.begin(), held.end(), -1), 0);
    for (int i = 0; i < 3; ++i) {
        const std::string answer =
            answer_to_head(port, "GET /api/v1/auth/mode HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << "newcomer " << i << ": " << answer;
    }
    // The first connections made room; the last ones are still held.
    char byte = 0;
    EXPECT_EQ(::recv(held.front(), &byte, 1, 0), 0) << "the one idle the longest was closed";
    EXPECT_EQ(::recv(held.back(), &byte, 1, MSG_DONTWAIT), -1) << "a young one stays open";
    EXPECT_TRUE(process.running());
    EXPECT_EQ(read_file(log).find("Too many open files"), std::string::npos) << read_file(log);
    for (const int fd : held) {
        if (fd >= 0) ::close(fd);
    }
}

constexpr rlim_t attack_limit = 1024;

void descriptor_limit_of_1024() {
    rlimit limit{attack_limit, attack_limit};
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// From four addresses, connections each opening a login whose announced body (within the
// login's limit) came a byte now and then filled the cap (768 at 1,024 descriptors): every other
// client was closed for as long as they were held, minutes on end. A body that has stalled counts
// as idle at the cap, no address takes more than its share of it while others wait, and a body
// behind its least rate is answered 408 with its connection (HTTP/1.1) or stream (HTTP/2) ended.
TEST_F(StartupProcess, SlowBodiesFromAFewAddressesLeaveOtherClientsAnswered) {
    // The test itself holds the attack's sockets.
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur < own.rlim_max) {
        own.rlim_cur = own.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &own);
    }
    ASSERT_GE(own.rlim_cur, 1000u) << "this test holds 800 sockets";
    auto env = base_env();
    constexpr int grace_seconds = 6;
    env["CORVANTA_BODY_GRACE_SECONDS"] = std::to_string(grace_seconds);
    const fs::path log = dir.path() / "corvanta.log";
    Process process(dir.path(), env, fs::path(CORVANTA_BINARY), &descriptor_limit_of_1024);
    ASSERT_TRUE(process.wait_for_log(log, "Open http://")) << read_file(log) << process.err();
    ASSERT_TRUE(listening(port));
    EXPECT_NE(read_file(log).find("Open connections held at most: 768 (descriptor limit 1024)"), std::string::npos)
        << read_file(log);

    const std::string body_start = R"({"username":"admin")";
    const std::string http1_head =
        "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nContent-Length: "
        "10000\r\n\r\n";
    const std::string h2_open = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + test_http::frame(0x4, 0, 0, "") +
                                test_http::frame(0x1, 0x4, 1,
                                                 test_http::header_block({{":method", "POST"},
                                                                          {":scheme", "http"},
                                                                          {":path", "/api/v1/auth/login"},
                                                                          {":authority", "x"},
                                                                          {"content-type", "application/json"},
                                                                          {"content-length", "10000"}})) +
                                test_http::frame(0x0, 0, 1, body_start.substr(0, 1));
    const auto attack_began = std::chrono::steady_clock::now();
    std::vector<std::unique_ptr<test_http::Connection>> http1;
    std::vector<std::unique_ptr<test_http::Connection>> http2;
    for (const char* source : {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        for (int i = 0; i < 200; ++i) {
            std::unique_ptr<test_http::Connection> connection;
            try {
                connection = std::make_unique<test_http::Connection>(port, source);
                connection->send(i % 10 == 0 ? http1_head + body_start.substr(0, 1) : h2_open);
            } catch (const std::runtime_error&) {
                // Closed at once: the address had its share of a full cap.
            }
            if (connection) (i % 10 == 0 ? http1 : http2).push_back(std::move(connection));
        }
    }
    // Past the stall, well within the grace: the bodies are held, and have stopped moving.
    std::this_thread::sleep_for(2500ms);
    for (int i = 0; i < 3; ++i) {
        // A newcomer that is not answered within 2 s gets nothing.
        const int fd = connect_to(port, 2);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, "GET /api/v1/auth/mode HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        std::string answer;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << "newcomer " << i << ": " << answer;
    }

    // Past the grace every body still held is answered 408 (or its connection was closed for a
    // newcomer, or at once).
    std::this_thread::sleep_until(attack_began + std::chrono::seconds(grace_seconds + 3));
    int timed_out = 0;
    for (auto& connection : http1) {
        std::string answer;
        try {
            for (std::string more; !(more = connection->receive_some()).empty();) answer += more;
        } catch (const std::runtime_error&) {
            // Reset: closed with its byte unread, at once or for a newcomer. Only a wait is wrong.
            EXPECT_NE(errno, EAGAIN) << "an HTTP/1.1 slow body still held past its grace";
        }
        if (answer.empty()) continue;
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 408")) << answer;
        ++timed_out;
    }
    EXPECT_GT(timed_out, 0);
    int reset = 0;
    for (std::size_t i = 0; i < http2.size(); i += 10) {
        test_http::Http2Frames frames(*http2[i]);
        const auto answer = frames.until(0x1, 1);
        if (!answer) continue;
        EXPECT_EQ(answer->fields.at(":status"), "408");
        const auto stop = frames.until(0x3, 1);
        EXPECT_TRUE(stop.has_value()) << "the client is told to stop sending the body";
        ++reset;
    }
    EXPECT_GT(reset, 0);
    EXPECT_TRUE(process.running());
    EXPECT_EQ(read_file(log).find("Too many open files"), std::string::npos) << read_file(log);
}

}  // namespace
