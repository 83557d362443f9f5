#pragma once
// A payment service on 127.0.0.1 for the client tests: each request's target (path and query)
// picks its answer from a table, and every request head is recorded. A target not in the table
// answers 404. One answer per connection, then the connection closes.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.hpp"

namespace payments_test {

class FakeService {
public:
    struct Reply {
        int status = 200;
        std::string reason = "OK";
        std::string body{};
        std::chrono::milliseconds delay{0};
    };

    FakeService() {
        listener_ = test_support::loopback_listener(port_);
        if (listener_ < 0) {
            ADD_FAILURE() << "the fake service cannot listen";
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FakeService() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // Answers requests for exactly `target` (e.g. "/payments?limit=250") with `reply`.
    void on(std::string target, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[std::move(target)] = std::move(reply);
    }

    // "http://127.0.0.1:<port>".
    [[nodiscard]] std::string root() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The targets requested so far, in order.
    [[nodiscard]] std::vector<std::string> targets() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const std::string& head : heads_) {
            const auto first = head.find(' ');
            const auto second = head.find(' ', first + 1);
            out.push_back(head.substr(first + 1, second - first - 1));
        }
        return out;
    }

    // The request heads so far, in order.
    [[nodiscard]] std::vector<std::string> heads() const {
        std::lock_guard lock(mutex_);
        return heads_;
    }

    // Forgets the requests recorded so far.
    void clear() {
        std::lock_guard lock(mutex_);
        heads_.clear();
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
        Reply reply{404, "Not Found", R"({"status":404})"};
        {
            std::lock_guard lock(mutex_);
            heads_.push_back(head);
            const auto first = head.find(' ');
            const auto second = head.find(' ', first + 1);
            if (first != std::string::npos && second != std::string::npos) {
                if (auto found = replies_.find(head.substr(first + 1, second - first - 1)); found != replies_.end()) {
                    reply = found->second;
                }
            }
        }
        const auto until = std::chrono::steady_clock::now() + reply.delay;
        while (std::chrono::steady_clock::now() < until && !stop_) std::this_thread::sleep_for(10ms);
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

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> heads_;
};

}  // namespace payments_test
