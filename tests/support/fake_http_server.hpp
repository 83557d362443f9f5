#pragma once
// A one-answer-per-connection HTTP server on 127.0.0.1 for tests of the server's calls to outside
// services: it records each request head and gives the configured answer after the configured
// delay, then closes the connection.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/free_port.hpp"

namespace test_support {

class FakeHttpServer {
public:
    struct Reply {
        int status = 200;
        std::string reason = "OK";
        std::string body{};
        std::chrono::milliseconds delay{0};
        std::string extra_headers{};  // whole header lines, each ending in "\r\n"
        bool declare_length = true;   // false: no Content-Length, the body runs to the close
    };

    explicit FakeHttpServer(Reply reply) : reply_(std::move(reply)) {
        listener_ = test_support::loopback_listener(port_);
        if (listener_ < 0) {
            ADD_FAILURE() << "the fake HTTP server cannot listen";
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeHttpServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // "http://127.0.0.1:<port>" followed by `path`.
    [[nodiscard]] std::string url(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }

    // The request heads received so far, in order.
    [[nodiscard]] std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            answer(client);
            ::close(client);
        }
    }

    void answer(int client) {
        using namespace std::chrono_literals;
        std::string head;
        char buffer[4096];
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        while (head.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < give_up && !stop_) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0) continue;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(head);
        }
        // Sleeps in short steps so that a test that is done does not wait for the whole delay.
        const auto until = std::chrono::steady_clock::now() + reply_.delay;
        while (std::chrono::steady_clock::now() < until && !stop_) std::this_thread::sleep_for(10ms);
        const std::string text =
            "HTTP/1.1 " + std::to_string(reply_.status) + " " + reply_.reason +
            "\r\nContent-Type: application/json\r\n" +
            (reply_.declare_length ? "Content-Length: " + std::to_string(reply_.body.size()) + "\r\n" : std::string()) +
            reply_.extra_headers + "Connection: close\r\n\r\n" + reply_.body;
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t wrote = ::send(client, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) break;
            sent += static_cast<std::size_t>(wrote);
        }
    }

    Reply reply_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace test_support
