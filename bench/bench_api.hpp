#pragma once
// The API service as start-up assembles it, for the benches that serve it in their own process.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "http/api_router.hpp"
#include "http/app_state.hpp"
#include "http/module_registry.hpp"
#include "server/module_list.hpp"
#include "sql/pool.hpp"

namespace bench_api {

// Every module installed over `pool`, with start-up's login and action limits and no CORS origin.
inline auto assembled_api(std::shared_ptr<sqlite::Pool> pool) {
    api::AppState state;
    state.pool = std::move(pool);
    state.login_limiter = std::make_shared<api::RateLimiter>(5, 15);
    state.action_limiter = std::make_shared<api::RateLimiter>(20, 5);
    api::ModuleRegistry modules;
    server::install_modules(modules);
    state.public_paths = modules.public_paths();
    state.started_at = std::chrono::steady_clock::now();
    api::ApiOptions options;
    options.cors = api::cors_settings_from(std::nullopt);
    return api::build_api_service(std::make_shared<const api::AppState>(std::move(state)), modules.router(),
                                  std::move(options));
}

}  // namespace bench_api
