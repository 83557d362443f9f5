#pragma once
// A payment service on 127.0.0.1 for the client tests: each request's target (path and query),
// whatever its method, picks its answer from a table, and every request head is recorded. A
// target not in the table answers 404, but for the refunds lists of both services, which answer
// an empty list until a test says otherwise. One answer per connection, then the connection
// closes.

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/routed_fake_service.hpp"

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
        service_.fallback([this](const test_support::RoutedFakeService::Request& request) {
            test_support::RoutedFakeService::Reply reply{404, "Not Found", R"({"status":404})"};
            std::lock_guard lock(mutex_);
            if (auto found = replies_.find(request.target); found != replies_.end()) {
                reply.status = found->second.status;
                reply.reason = found->second.reason;
                reply.body = found->second.body;
                reply.delay = found->second.delay;
            }
            return reply;
        });
        replies_["/refunds?limit=250"] = {200, "OK", R"({"_embedded":{"refunds":[]}})"};
        replies_["/refunds?limit=100"] = {200, "OK", R"({"object":"list","data":[],"has_more":false})"};
    }

    // Answers requests for exactly `target` (e.g. "/payments?limit=250") with `reply`.
    void on(std::string target, Reply reply) {
        std::lock_guard lock(mutex_);
        replies_[std::move(target)] = std::move(reply);
    }

    // "http://127.0.0.1:<port>".
    [[nodiscard]] std::string root() const { return service_.root(); }

    // The targets requested so far, in order.
    [[nodiscard]] std::vector<std::string> targets() const { return service_.targets(); }

    // The request heads so far, in order.
    [[nodiscard]] std::vector<std::string> heads() const {
        std::vector<std::string> out;
        for (const auto& request : service_.requests()) out.push_back(request.head);
        return out;
    }

    // Forgets the requests recorded so far.
    void clear() { service_.forget_requests(); }

private:
    std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    // Last, so it stops serving before the table it reads goes away.
    test_support::RoutedFakeService service_;
};

}  // namespace payments_test
