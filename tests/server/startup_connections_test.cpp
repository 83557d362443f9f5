// Starts the real executable under a small descriptor limit and holds idle connections from two
// loopback addresses, more of them together than the limit: the server keeps answering
// newcomers, closing the connections idle the longest, and never runs out of descriptors.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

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

}  // namespace
