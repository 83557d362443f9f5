#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

#include "core/date.hpp"
#include "shared/integrations_registry.hpp"
#include "shared/mail.hpp"
#include "sql/pool.hpp"

// The eight background loops with their timers, and the work of the loops this subsystem owns
// (session clean-up, VAT-deadline reminder; the backup loop's work is in backup.hpp). Each loop
// runs until `stop` is requested, which in the server never happens.
namespace server {

// First wait and period of each loop.
namespace schedule {
using std::chrono::seconds;
inline constexpr seconds recurring_first{10}, recurring_period{3600};
inline constexpr seconds session_cleanup_first{3600}, session_cleanup_period{3600};
inline constexpr seconds notification_first{300}, notification_period{21600};
inline constexpr seconds mailbox_first{60};
inline constexpr seconds integrity_first{300}, integrity_period{86400};
inline constexpr seconds weekly_summary_first{300}, weekly_summary_period{3600};
inline constexpr seconds integrations_first{60}, integrations_period{300};
}  // namespace schedule

// Backup passes with no first wait, then `backup_interval_hours` hours after each pass; a sealed
// backup password is opened with the master key.
void backup_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool, std::filesystem::path database_path,
                 integrations::MasterKey master_key);
// Recurring bookings after 10 s, then hourly.
void recurring_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool,
                    integrations::IntegrationsContext context);
// Expired-session clean-up after 1 h, then hourly.
void session_cleanup_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool);
// VAT-deadline reminder after 5 min, then every 6 h, on the local date.
void notification_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool);
// Mailbox poll after 1 min, then after the minutes each poll returns (at least 1).
void mailbox_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool, integrations::IntegrationsContext context);
// Ledger integrity check after 5 min, then daily.
void integrity_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool);
// Weekly-summary chance after 5 min, then hourly.
void weekly_summary_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool);
// Integrations sync after 1 min, then every 5 min.
void integrations_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool,
                       integrations::IntegrationsContext context);

// Books the recurring templates that are due in every company (the templates module's sweep).
void run_recurring_bookings(sqlite::Pool& pool, const integrations::IntegrationsContext& context);
// Polls the receipt mailboxes; returns the minutes until the next poll (15 while none is polled).
[[nodiscard]] std::int64_t poll_mailbox(sqlite::Pool& pool, const integrations::IntegrationsContext& context);
// Mails the weekly summaries that are due (arrives with the mail subsystem; does nothing yet).
void send_weekly_summaries(sqlite::Pool& pool);
// Runs one pass of scheduled synchronisation; ends at once while no provider is registered.
void sync_integrations(sqlite::Pool& pool, const integrations::IntegrationsContext& context);

// Returns the seconds the mailbox loop waits after a poll that returned `minutes` (at least 1).
[[nodiscard]] std::chrono::seconds mailbox_wait(std::int64_t minutes) noexcept;

// Deletes the sessions whose RFC 3339 `expires_at` sorts before `now`'s; logs "Cleaned up N
// expired sessions" when N > 0. Returns N (0 when the delete fails, silently).
std::size_t cleanup_expired_sessions(sqlite::Pool& pool, const core::DateTime& now);

// The next VAT-return deadline on or after a date.
struct ObDeadline {
    unsigned quarter = 1;
    std::int32_t year = 0;  // the quarter's year
    core::Date deadline;    // last day of the month after the quarter
    std::int64_t days = 0;  // days from the date to the deadline
};

// Returns the next deadline on or after `today`. Pure.
[[nodiscard]] ObDeadline next_ob_deadline(const core::Date& today);

// Runs one VAT-deadline reminder pass for the local date `today`: mails `notification_email`
// through `send` within 30 days of the deadline once per quarter (marker setting). Never fails.
void check_ob_deadline(sqlite::Pool& pool, const core::Date& today,
                       const routes::email::Sender& send = routes::email::send_mail);

// Starts the eight loops, each under its supervisor, in their fixed order. Returns at once.
void start_background_loops(const std::shared_ptr<sqlite::Pool>& pool, const std::filesystem::path& database_path,
                            const integrations::IntegrationsContext& context);

}  // namespace server
