#pragma once
// Beast's own plain servers, the yardsticks that benches measure the server beside. Their bodies
// are compiled once for all the benches (bare_servers.cpp): Asio and Beast cost more to compile
// than any bench's own code.

#include <cstdint>
#include <filesystem>
#include <memory>

namespace bench_bare {

// Beast's plain asynchronous server on a loopback port, answering every request with "Hello"
// (keep-alive as the client asks), on `io_threads` network threads; it stops at its end.
class HelloServer {
public:
    explicit HelloServer(unsigned io_threads);
    ~HelloServer();
    HelloServer(const HelloServer&) = delete;
    HelloServer& operator=(const HelloServer&) = delete;
    // The loopback port it listens on.
    [[nodiscard]] std::uint16_t port() const;

private:
    struct Running;
    std::unique_ptr<Running> running_;
};

// Beast's composed read of an announced body (at most 64 MB) into a file under `dir`, removed once
// read, on a bare server of `io_threads` network threads, answering "ok" and closing.
class BodyServer {
public:
    BodyServer(std::filesystem::path dir, unsigned io_threads);
    ~BodyServer();
    BodyServer(const BodyServer&) = delete;
    BodyServer& operator=(const BodyServer&) = delete;
    // The loopback port it listens on.
    [[nodiscard]] std::uint16_t port() const;

private:
    struct Running;
    std::unique_ptr<Running> running_;
};

}  // namespace bench_bare
