#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "http/rate_limiter.hpp"
#include "shared/integrations_registry.hpp"
#include "sql/pool.hpp"

// The application state every API handler receives through one shared pointer. Built once at
// start-up; no field is replaced afterwards (the limiters change only inside, under their locks).
namespace api {

// The paths the gate lets through without credentials, as the modules registered them.
struct PublicPaths {
    std::vector<std::string> exact;     // whole paths
    std::vector<std::string> prefixes;  // path beginnings
};

struct AppState {
    std::shared_ptr<sqlite::Pool> pool;
    std::shared_ptr<RateLimiter> login_limiter;      // 5 attempts per 15 minutes
    std::shared_ptr<RateLimiter> action_limiter;     // 20 attempts per 5 minutes
    std::shared_ptr<RateLimiter> test_mail_limiter;  // 5 test mails per 10 minutes per user
    std::shared_ptr<const integrations::IntegrationsContext> integrations_context;
    PublicPaths public_paths;
    // Measures the uptime, so a wall-clock jump cannot make it negative.
    std::chrono::steady_clock::time_point started_at{};
    bool single_user = false;
};

}  // namespace api
