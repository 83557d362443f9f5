#include "core/clock.hpp"
#include "core/date.hpp"
#include "http/module_registry.hpp"
#include "modules/email/routes.hpp"
#include "modules/email/weekly_summary.hpp"

namespace modules::email {

// Adds the mail routes and the hourly chance to send the weekly summaries.
void install(api::ModuleRegistry& registry) {
    registry.nest("/api/v1/email", routes::email::router());
    // A summary is due at most once a day on its weekday, so an hourly look suffices.
    registry.add_loop(
        "weekly_summary_loop", std::chrono::seconds(300), std::chrono::seconds(3600), [](const api::AppState& state) {
            routes::email::run_weekly_summary_pass(*state.pool, core::clock::today_local(), core::clock::now());
        });
}

}  // namespace modules::email
