#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "http/app_state.hpp"
#include "http/module_registry.hpp"
#include "server/master_key.hpp"
#include "shared/integrations_registry.hpp"
#include "shared/mail.hpp"
#include "sql/pool.hpp"
#include "sql/sqlite.hpp"

// The background loops: the server's own four (backup, session clean-up, VAT-deadline reminder,
// write-ahead log checkpoint) with their timers and work (the backup pass is
// in backup.hpp), and the runner of the loops the modules registered. Each loop runs until `stop` is requested, which
// in the server never happens.
namespace server {

// First wait and period of each of the server's own loops.
namespace schedule {
using std::chrono::seconds;
inline constexpr seconds session_cleanup_first{3600}, session_cleanup_period{3600};
inline constexpr seconds notification_first{300}, notification_period{21600};
inline constexpr seconds wal_checkpoint_first{60}, wal_checkpoint_period{60};
// How often the size of the log is looked at between the minute's checkpoints: under sustained
// load the log grows by tens of megabytes a minute.
inline constexpr seconds wal_size_check_period{5};
// How long the minute's truncating checkpoint may hold up writers (it holds the write lock
// while it waits for readers); one that does not finish in time is tried again next minute.
inline constexpr std::chrono::milliseconds wal_checkpoint_busy_wait{1000};
// At start-up and at a clean stop nobody is served, so the checkpoint may wait as long as any
// connection waits for a lock.
inline constexpr std::chrono::milliseconds wal_checkpoint_quiet_wait{10'000};
}  // namespace schedule

// Backup passes with no first wait, then `backup_interval_hours` hours after each pass; a sealed
// backup password is opened with the master key. The settings are looked at every `recheck`: a
// switch to backups on brings a pass at once, and a changed interval counts from the last pass.
void backup_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool, std::filesystem::path database_path,
                 integrations::MasterKey master_key,
                 std::chrono::steady_clock::duration recheck = std::chrono::minutes(1));
// Expired-session clean-up after 1 h, then hourly.
void session_cleanup_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool);
// VAT-deadline reminder after 5 min, then every 6 h, on the local date.
void notification_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool);
// Write-ahead log checkpoint every minute, and whenever the log, looked at every few seconds,
// has grown to `sqlite::journal_size_limit_bytes`; the master key file is looked at (`key_watch`)
// after each minute's checkpoint.
// Checkpoint failures go through a CheckpointWatch whose write bound is the pool's log bound
// (twice journal_size_limit_bytes without one).
void wal_checkpoint_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool, MasterKeyWatch key_watch);

// Keeps the checkpoints of one pool in view: a failing one is logged at ERROR once (until one
// passes again) and named for the monitor (sqlite::set_checkpoint_problem); while they fail
// with the -wal file at `write_bound` bytes or more, the pool's commits are stopped
// (sqlite::Pool::stop_commits_past_bound, saying why) until a checkpoint empties the log. Use
// from one thread.
class CheckpointWatch {
public:
    CheckpointWatch(std::shared_ptr<sqlite::Pool> pool, std::uint64_t write_bound);

    // Checkpoints as checkpoint_wal does and takes note of the outcome; returns whether the -wal
    // file was emptied. Never fails.
    bool checkpoint(std::chrono::milliseconds busy_wait, std::uint64_t log_limit = sqlite::journal_size_limit_bytes);

private:
    std::shared_ptr<sqlite::Pool> pool_;
    std::uint64_t write_bound_;
    bool failing_ = false;
};

// Checkpoints the write-ahead log: truncating (waiting up to `busy_wait`) while nobody queues for
// a pooled connection or once the -wal file holds `log_limit` bytes or more, else passive,
// waiting for nothing. Logs a failure at WARN. Returns whether the -wal file was emptied; never
// fails.
bool checkpoint_wal(sqlite::Pool& pool, std::chrono::milliseconds busy_wait,
                    std::uint64_t log_limit = sqlite::journal_size_limit_bytes);

// Deletes the sessions whose RFC 3339 `expires_at` sorts before `now`'s; logs "Cleaned up N
// expired sessions" when N > 0, the failure at WARN when the delete fails. Returns N (0 when the
// delete fails).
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

// Runs a module's loop: its first pass `loop.first_wait` after the start, then each pass after the
// wait the one before returned, until `stop` is requested. While a restore waits for the restart
// no pass runs; the loop looks again after `recheck`.
void module_loop(std::stop_token stop, const api::BackgroundLoop& loop, const api::AppState& state,
                 std::chrono::steady_clock::duration recheck = std::chrono::seconds(30));

// Starts the server's own four loops, then every loop of `module_loops` in their order, each
// under its supervisor. Returns at once.
void start_background_loops(const std::shared_ptr<sqlite::Pool>& pool, const std::filesystem::path& database_path,
                            const integrations::IntegrationsContext& context,
                            const std::shared_ptr<const api::AppState>& state,
                            const std::vector<api::BackgroundLoop>& module_loops);

}  // namespace server
