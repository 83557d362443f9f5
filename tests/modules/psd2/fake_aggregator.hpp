#pragma once
// A stand-in for a bank-feed aggregator on 127.0.0.1: each connection carries one request, whose
// head and body are recorded and whose answer the test's function chooses from method and target.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.hpp"

namespace psd2test {

struct Exchange {
    std::string method;
    std::string target;  // path and query as sent
    std::string head;    // the whole head
    std::string body;
};

struct Answer {
    int status = 200;
    std::string reason = "OK";
    std::string body = "{}";
};

class FakeAggregator {
public:
    using Route = std::function<Answer(const Exchange&)>;

    explicit FakeAggregator(Route route) : route_(std::move(route)) {
        listener_ = test_support::loopback_listener(port_);
        if (listener_ < 0) {
            ADD_FAILURE() << "the fake aggregator cannot listen";
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeAggregator() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    FakeAggregator(const FakeAggregator&) = delete;
    FakeAggregator& operator=(const FakeAggregator&) = delete;

    // "http://127.0.0.1:<port>".
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The requests received so far, in order.
    [[nodiscard]] std::vector<Exchange> exchanges() const {
        std::lock_guard lock(mutex_);
        return exchanges_;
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

    static std::size_t content_length(const std::string& head) {
        std::string lower;
        for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) return 0;
        return static_cast<std::size_t>(std::stoul(head.substr(at + 17)));
    }

    void answer(int client) {
        using namespace std::chrono_literals;
        std::string data;
        char buffer[4096];
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        std::size_t head_end = std::string::npos;
        std::size_t wanted = 0;
        while (std::chrono::steady_clock::now() < give_up && !stop_) {
            if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
                wanted = head_end + 4 + content_length(data.substr(0, head_end + 2));
            }
            if (head_end != std::string::npos && data.size() >= wanted) break;
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0) continue;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        Exchange exchange;
        exchange.head = data.substr(0, head_end == std::string::npos ? data.size() : head_end + 2);
        if (head_end != std::string::npos) exchange.body = data.substr(head_end + 4);
        const std::size_t space = exchange.head.find(' ');
        exchange.method = exchange.head.substr(0, space);
        exchange.target = exchange.head.substr(space + 1, exchange.head.find(' ', space + 1) - space - 1);
        {
            std::lock_guard lock(mutex_);
            exchanges_.push_back(exchange);
        }
        const Answer reply = route_(exchange);
        const std::string text =
            "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason +
            "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(reply.body.size()) +
            "\r\nConnection: close\r\n\r\n" + reply.body;
        std::size_t sent = 0;
        while (sent < text.size()) {
            const ssize_t wrote = ::send(client, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) break;
            sent += static_cast<std::size_t>(wrote);
        }
    }

    Route route_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Exchange> exchanges_;
};

}  // namespace psd2test
