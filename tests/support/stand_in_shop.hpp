#pragma once
// A web shop on 127.0.0.1 for the shop integrations' tests: it answers every order request with
// the orders it holds now, as both shops do when asked for what changed: one page, whatever the
// cursor (Shopify's under "orders", WooCommerce's as the list of its first page).

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <utility>

#include "support/routed_fake_service.hpp"

namespace test_support {

class StandInShop {
public:
    explicit StandInShop(bool shopify) {
        service_.fallback([this, shopify](const RoutedFakeService::Request& request) {
            std::lock_guard lock(mutex_);
            if (shopify) return RoutedFakeService::Reply{200, "OK", nlohmann::ordered_json{{"orders", orders_}}.dump()};
            const bool first = request.target.find("&page=1&") != std::string::npos;
            return RoutedFakeService::Reply{200, "OK", first ? orders_.dump() : "[]"};
        });
    }
    // The orders every later request is answered with.
    void hold(nlohmann::ordered_json orders) {
        std::lock_guard lock(mutex_);
        orders_ = std::move(orders);
    }
    // The shop's address, "http://127.0.0.1:<port>".
    [[nodiscard]] std::string root() const { return service_.root(); }

private:
    std::mutex mutex_;
    nlohmann::ordered_json orders_ = nlohmann::ordered_json::array();
    RoutedFakeService service_;
};

}  // namespace test_support
