#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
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

// The budgets a route's calls can be counted against (api::Route::rate_limited); each is one
// limiter of the state, shared by every route that names it, with one count per caller and scope.
enum class Budget {
    Actions,    // action_limiter: costly work (exports, imports, uploads, checks)
    TestMails,  // test_mail_limiter: mails sent to an address the caller names
};

// The calls a budget allows per caller and scope within its window.
struct BudgetSize {
    std::uint32_t calls = 0;
    std::uint32_t window_minutes = 0;
};

// Returns the size of a budget, which start-up builds its limiter with. Pure.
[[nodiscard]] constexpr BudgetSize budget_size(Budget budget) noexcept {
    switch (budget) {
        case Budget::Actions: return {20, 5};
        case Budget::TestMails: return {5, 10};
    }
    return {};
}

struct AppState {
    std::shared_ptr<sqlite::Pool> pool;
    std::shared_ptr<RateLimiter> login_limiter;      // 5 attempts per 15 minutes
    std::shared_ptr<RateLimiter> action_limiter;     // Budget::Actions
    std::shared_ptr<RateLimiter> test_mail_limiter;  // Budget::TestMails
    std::shared_ptr<const integrations::IntegrationsContext> integrations_context;
    PublicPaths public_paths;
    // Measures the uptime, so a wall-clock jump cannot make it negative.
    std::chrono::steady_clock::time_point started_at{};
    bool single_user = false;
    // The file in which a staged restore waits for the next start ("pending_restore.db" beside
    // the database); empty: none is looked for. While it exists the writes are refused: the
    // restore replaces the database they would go into.
    std::filesystem::path pending_restore_file;

    // Whether a staged restore waits for the next start: `pending_restore_file` is there, or
    // cannot be looked at (then it may be).
    [[nodiscard]] bool restore_waits() const;

    // Returns the limiter that counts `budget`; null when the state was built without it (then
    // the routes that name it are not limited).
    [[nodiscard]] RateLimiter* limiter(Budget budget) const noexcept {
        switch (budget) {
            case Budget::Actions: return action_limiter.get();
            case Budget::TestMails: return test_mail_limiter.get();
        }
        return nullptr;
    }
};

}  // namespace api
