#pragma once
// Loopback ports for tests: one that was free a moment ago, for a server process of the test's
// own, and a listening socket for a fake peer inside the test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <random>

namespace test_support {

// Returns a port on 127.0.0.1 that was free a moment ago, for a server process the test starts.
// It is picked at random below Linux's ephemeral range (32768 and up): a port there, as the
// kernel hands one out to a bind of port 0, may be taken by the local end of any connection the
// tests running beside it open before the server binds it, which failed starts with "Address
// already in use". Below the range only another test picking the same port at once can take it.
inline std::uint16_t free_port() {
    // Binds 127.0.0.1:`port` (0: one the kernel picks) and lets it go; the port bound, 0 when none.
    const auto bound = [](std::uint16_t port) -> std::uint16_t {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        socklen_t len = sizeof addr;
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        ::close(fd);
        return ok ? ntohs(addr.sin_port) : std::uint16_t{0};
    };
    static std::mutex guard;
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(20'000, 32'767);
    for (int attempt = 0; attempt < 200; ++attempt) {
        std::uint16_t port = 0;
        {
            const std::lock_guard lock(guard);
            port = static_cast<std::uint16_t>(pick(random));
        }
        if (bound(port) != 0) return port;
    }
    // Every pick taken: one the kernel hands out, as a last resort.
    return bound(0);
}

// Returns a socket listening on 127.0.0.1 at a port the kernel chose, and that port in `port`;
// -1 when it cannot listen. The caller closes the socket.
inline int loopback_listener(std::uint16_t& port, int backlog = 8) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace test_support
