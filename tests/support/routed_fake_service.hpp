#pragma once
// An outside service on 127.0.0.1 for provider tests: each request's method and target (path
// and query) pick its answer from a table, and every request (head and body) is recorded. A
// request not in the table goes to the fallback when one is set, else answers 404. One answer per
// connection, then the connection closes.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/free_port.hpp"

namespace test_support {

class RoutedFakeService {
public:
    struct Reply {
        int status = 200;
        std::string reason = "OK";
        std::string body{};
        std::string extra_headers{};  // whole header lines, each ending in "\r\n"
        std::string content_type = "application/json";
        std::chrono::milliseconds delay{0};  // waited before answering, for time-out tests
    };

    // One request as received.
    struct Request {
        std::string method;
        std::string target;
        std::string head;
        std::string body;

        // Returns the value of the first header line of that name (case ignored), "" when none.
        [[nodiscard]] std::string header(std::string_view name) const {
            std::size_t at = head.find("\r\n");
            while (at != std::string::npos && at + 2 < head.size()) {
                const std::size_t end = head.find("\r\n", at + 2);
                const std::string line = head.substr(at + 2, end - at - 2);
                const std::size_t colon = line.find(':');
                if (colon != std::string::npos && colon == name.size() &&
                    std::equal(name.begin(), name.end(), line.begin(),
                               [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                    std::size_t start = colon + 1;
                    while (start < line.size() && line[start] == ' ') ++start;
                    return line.substr(start);
                }
                at = end;
            }
            return {};
        }
    };

    RoutedFakeService() {
        listener_ = loopback_listener(port_);
        if (listener_ < 0) {
            ADD_FAILURE() << "the fake service cannot listen";
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~RoutedFakeService() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    RoutedFakeService(const RoutedFakeService&) = delete;
    RoutedFakeService& operator=(const RoutedFakeService&) = delete;

    // Answers GET requests for exactly `target` (e.g. "/orders.json?limit=100") with `reply`.
    void on(std::string target, Reply reply) { on("GET", std::move(target), std::move(reply)); }
    // Answers `method` requests for exactly `target` with `reply`.
    void on(std::string method, std::string target, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[method + " " + target] = std::move(reply);
    }
    // Answers every request not in the table with what `answer` returns (called off the lock).
    void fallback(std::function<Reply(const Request&)> answer) {
        std::lock_guard lock(mutex_);
        fallback_ = std::make_shared<std::function<Reply(const Request&)>>(std::move(answer));
    }
    // Forgets the requests recorded so far, keeping the answers.
    void forget_requests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
    }
    // Forgets every configured answer and recorded request.
    void reset() {
        std::lock_guard lock(mutex_);
        replies_.clear();
        requests_.clear();
    }

    // "http://127.0.0.1:<port>".
    [[nodiscard]] std::string root() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // The requests so far, in order.
    [[nodiscard]] std::vector<Request> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    // The targets requested so far, in order.
    [[nodiscard]] std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const Request& request : requests()) out.push_back(request.target);
        return out;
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
        std::string data;
        char buffer[4096];
        const auto give_up = std::chrono::steady_clock::now() + 5s;
        std::size_t wanted = std::string::npos;
        while (std::chrono::steady_clock::now() < give_up && !stop_) {
            const std::size_t end = data.find("\r\n\r\n");
            if (end != std::string::npos && wanted == std::string::npos) {
                Request probe{"", "", data.substr(0, end + 2), ""};
                const std::string length = probe.header("Content-Length");
                wanted = end + 4 + (length.empty() ? 0 : std::strtoul(length.c_str(), nullptr, 10));
            }
            if (wanted != std::string::npos && data.size() >= wanted) break;
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 20) <= 0) continue;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) break;
            data.append(buffer, static_cast<std::size_t>(got));
        }
        Request request;
        const std::size_t end = data.find("\r\n\r\n");
        request.head = data.substr(0, end == std::string::npos ? data.size() : end + 2);
        if (end != std::string::npos) request.body = data.substr(end + 4);
        const auto first = request.head.find(' ');
        const auto second = request.head.find(' ', first + 1);
        if (first != std::string::npos && second != std::string::npos) {
            request.method = request.head.substr(0, first);
            request.target = request.head.substr(first + 1, second - first - 1);
        }
        Reply reply{404, "Not Found", R"({"status":404})"};
        std::shared_ptr<std::function<Reply(const Request&)>> chosen;
        {
            std::lock_guard lock(mutex_);
            if (auto found = replies_.find(request.method + " " + request.target); found != replies_.end()) {
                reply = found->second;
            } else {
                chosen = fallback_;
            }
            requests_.push_back(request);
        }
        if (chosen) reply = (*chosen)(request);
        const auto until = std::chrono::steady_clock::now() + reply.delay;
        while (std::chrono::steady_clock::now() < until && !stop_) std::this_thread::sleep_for(10ms);
        const std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason +
                                 "\r\nContent-Type: " + reply.content_type +
                                 "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\n" +
                                 reply.extra_headers + "Connection: close\r\n\r\n" + reply.body;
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
    std::shared_ptr<std::function<Reply(const Request&)>> fallback_;  // one instance: its state lasts
    std::vector<Request> requests_;
};

}  // namespace test_support
