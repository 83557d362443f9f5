#pragma once
// A stand-in for a bank-feed aggregator on 127.0.0.1: each connection carries one request, whose
// head and body are recorded and whose answer the test's function chooses from method and target.

#include <functional>
#include <string>
#include <vector>

#include "support/routed_fake_service.hpp"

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

    explicit FakeAggregator(Route route) {
        service_.fallback([route = std::move(route)](const test_support::RoutedFakeService::Request& request) {
            const Answer answer = route(exchange_of(request));
            return test_support::RoutedFakeService::Reply{answer.status, answer.reason, answer.body};
        });
    }

    // "http://127.0.0.1:<port>".
    [[nodiscard]] std::string url() const { return service_.root(); }

    // The requests received so far, in order.
    [[nodiscard]] std::vector<Exchange> exchanges() const {
        std::vector<Exchange> out;
        for (const auto& request : service_.requests()) out.push_back(exchange_of(request));
        return out;
    }

private:
    static Exchange exchange_of(const test_support::RoutedFakeService::Request& request) {
        return Exchange{request.method, request.target, request.head, request.body};
    }

    test_support::RoutedFakeService service_;
};

}  // namespace psd2test
