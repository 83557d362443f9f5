#include "server/loops.hpp"

#include <algorithm>
#include <optional>
#include <system_error>

#include "core/clock.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "modules/auth/public/sessions.hpp"
#include "server/backup.hpp"
#include "server/logging.hpp"
#include "server/master_key.hpp"
#include "server/supervisor.hpp"
#include "shared/mail.hpp"
#include "shared/settings.hpp"
#include "sql/file_health.hpp"

namespace server {

namespace fs = std::filesystem;

std::size_t cleanup_expired_sessions(sqlite::Pool& pool, const core::DateTime& now) {
    auto deleted = routes::auth::delete_expired_sessions(pool, now.to_rfc3339());
    if (!deleted) {
        // Retried at the next pass.
        core::log::warn(log_target, "Expired sessions not cleaned up: {}", deleted.error().to_string());
        return 0;
    }
    if (*deleted == 0) return 0;
    core::log::info(log_target, "Cleaned up {} expired sessions", *deleted);
    return *deleted;
}

namespace {

std::uint64_t log_bytes(const sqlite::Pool& pool) {
    std::error_code ec;
    const auto size = fs::file_size(pool.path() + "-wal", ec);
    return ec ? 0 : size;
}

}  // namespace

namespace {

// One checkpoint as checkpoint_wal describes it: whether the log was emptied, or the failure.
sqlite::Result<bool> checkpoint_once(sqlite::Pool& pool, std::chrono::milliseconds busy_wait, std::uint64_t log_limit) {
    const bool truncate = pool.waiting_count() == 0 || log_bytes(pool) >= log_limit;
    auto done = truncate ? pool.checkpoint(sqlite::CheckpointMode::Truncate, busy_wait)
                         : pool.checkpoint(sqlite::CheckpointMode::Passive, std::chrono::milliseconds{0});
    if (!done) return std::unexpected(std::move(done.error()));
    return truncate && done->complete;
}

}  // namespace

CheckpointWatch::CheckpointWatch(std::shared_ptr<sqlite::Pool> pool, std::uint64_t write_bound)
    : pool_(std::move(pool)), write_bound_(write_bound) {}

bool CheckpointWatch::checkpoint(std::chrono::milliseconds busy_wait, std::uint64_t log_limit) {
    auto done = checkpoint_once(*pool_, busy_wait, log_limit);
    const std::string& path = pool_->path();
    if (done) {
        // A stop of the writes ends with the checkpoint that emptied the log, in the pool.
        if (failing_) {
            core::log::info(log_target, "Write-ahead log checkpoints pass again");
            sqlite::set_checkpoint_problem(path, std::nullopt);
        }
        failing_ = false;
        return *done;
    }
    // Every checkpoint fails while the disk refuses the database file's flush: logged at every
    // try, ten writers made that a line every few seconds, and nothing said the log kept growing.
    const std::uint64_t held = log_bytes(*pool_);
    const std::string problem = done.error().to_string();
    if (!failing_) {
        core::log::error(log_target,
                         "Write-ahead log checkpoints fail: {}. The log ({} bytes) cannot be emptied and grows with "
                         "every change; changes stop at {} bytes until a checkpoint passes",
                         problem, held, write_bound_);
        failing_ = true;
    }
    sqlite::set_checkpoint_problem(path, problem);
    if (write_bound_ != 0 && held >= write_bound_) pool_->stop_commits_past_bound(held, write_bound_);
    return false;
}

bool checkpoint_wal(sqlite::Pool& pool, std::chrono::milliseconds busy_wait, std::uint64_t log_limit) {
    // Under auto-checkpoints alone a steady stream of readers keeps the log from ever being
    // restarted, so it grows for as long as the load lasts. A truncating checkpoint holds writers
    // up while it waits for readers: it runs while no request waits for a connection, and under
    // load once the log has reached its limit. Reads are short, so the wait is too; new readers
    // read the main file once every frame is in it, and the log starts again from nothing.
    auto done = checkpoint_once(pool, busy_wait, log_limit);
    if (!done) {
        core::log::warn(log_target, "Write-ahead log checkpoint failed: {}", done.error().to_string());
        return false;
    }
    return *done;
}

ObDeadline next_ob_deadline(const core::Date& today) {
    const std::int32_t y = today.year();
    const unsigned m = today.month();
    ObDeadline next;
    if (m == 1) {
        next = {4, y - 1, *core::Date::from_ymd(y, 1, 31), 0};
    } else if (m <= 4) {
        next = {1, y, *core::Date::from_ymd(y, 4, 30), 0};
    } else if (m <= 7) {
        next = {2, y, *core::Date::from_ymd(y, 7, 31), 0};
    } else if (m <= 10) {
        next = {3, y, *core::Date::from_ymd(y, 10, 31), 0};
    } else {
        next = {4, y, *core::Date::from_ymd(y + 1, 1, 31), 0};
    }
    next.days = next.deadline.days_since_epoch() - today.days_since_epoch();
    return next;
}

void check_ob_deadline(sqlite::Pool& pool, const core::Date& today, const routes::email::Sender& send) {
    using storage_sqlite::get_setting;
    const std::string to = get_setting(pool, "default", "notification_email", "");
    if (to.empty()) return;
    if (get_setting(pool, "default", "smtp_host", "").empty()) return;
    const ObDeadline next = next_ob_deadline(today);
    if (next.days > 30) return;
    const std::string marker = fmt::format("ob_deadline_notified_{}_Q{}", next.year, next.quarter);
    if (get_setting(pool, "default", marker, "false") == "true") return;

    const std::string subject = fmt::format("Corvanta - OB-aangifte deadline Q{} {}", next.quarter, next.year);
    const std::string deadline =
        fmt::format("{:02}-{:02}-{:04}", next.deadline.day(), next.deadline.month(), next.deadline.year());
    const std::string body = fmt::format(
        "De deadline voor de OB-aangifte Q{} {} is over {} dagen ({}).\n\nLog in om de aangifte te "
        "controleren.",
        next.quarter, next.year, next.days, deadline);
    if (auto sent = send(pool, to, subject, body); !sent) {
        core::log::error(log_target, "Failed to send OB deadline email: {}", core::escape_control(sent.error()));
        return;
    }
    core::log::info(log_target, "OB deadline reminder sent to {}", core::escape_control(to));
    // The mail is out; a marker that cannot be written only means a later pass may remind again.
    if (auto marked = storage_sqlite::write_setting(pool, "default", marker, "true", "Auto-set by notification",
                                                    storage_sqlite::DescriptionWrite::Replace);
        !marked) {
        core::log::warn(log_target, "OB deadline reminder marker not stored: {}", marked.error().to_string());
    }
}

void backup_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool, fs::path database_path,
                 integrations::MasterKey master_key, std::chrono::steady_clock::duration recheck) {
    using clock = std::chrono::steady_clock;
    // Asleep for the whole interval, a loop that found backups off saw them switched on only a
    // day later. It looks at the settings every `recheck` instead: backups switched on get their
    // first pass at once, and a shorter interval set meanwhile counts from the last pass.
    std::optional<clock::time_point> last_pass;
    for (;;) {
        const bool enabled = storage_sqlite::get_setting(*pool, "default", "backup_enabled", "false") == "true";
        if (!enabled) last_pass.reset();
        auto wait = recheck;
        if (enabled) {
            const auto interval = std::chrono::hours(
                backup_interval_hours(storage_sqlite::get_setting(*pool, "default", "backup_interval_hours", "24")));
            if (!last_pass || clock::now() - *last_pass >= interval) {
                (void)run_backup_pass(*pool, database_path, routes::email::send_mail, &master_key);
                // The wait starts once the pass has finished.
                last_pass = clock::now();
            }
            wait = std::min<clock::duration>(recheck, *last_pass + interval - clock::now());
        }
        if (!sleep_for(stop, std::max<clock::duration>(wait, std::chrono::milliseconds(1)))) return;
    }
}

void session_cleanup_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool) {
    for (;;) {
        if (!sleep_for(stop, schedule::session_cleanup_period)) return;
        (void)cleanup_expired_sessions(*pool, core::clock::now());
    }
}

void notification_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool) {
    if (!sleep_for(stop, schedule::notification_first)) return;
    for (;;) {
        check_ob_deadline(*pool, core::clock::today_local());
        if (!sleep_for(stop, schedule::notification_period)) return;
    }
}

void wal_checkpoint_loop(std::stop_token stop, std::shared_ptr<sqlite::Pool> pool, MasterKeyWatch key_watch) {
    using clock = std::chrono::steady_clock;
    auto next_minute = clock::now() + schedule::wal_checkpoint_first;
    const std::uint64_t bound = pool->log_limit_bytes() != 0
                                    ? pool->log_limit_bytes()
                                    : 2 * static_cast<std::uint64_t>(sqlite::journal_size_limit_bytes);
    CheckpointWatch checkpoints(pool, bound);
    for (;;) {
        if (!sleep_for(stop, schedule::wal_size_check_period)) return;
        const auto now = clock::now();
        if (now < next_minute && log_bytes(*pool) < sqlite::journal_size_limit_bytes) continue;
        (void)checkpoints.checkpoint(schedule::wal_checkpoint_busy_wait);
        if (now >= next_minute) {
            next_minute = now + schedule::wal_checkpoint_period;
            key_watch.check();
        }
    }
}

void module_loop(std::stop_token stop, const api::BackgroundLoop& loop, const api::AppState& state,
                 std::chrono::steady_clock::duration recheck) {
    if (!sleep_for(stop, loop.first_wait)) return;
    for (;;) {
        // What a pass writes while a restore waits would be set aside with the database the
        // restore replaces: a mail fetched from the mailbox, a synced event, a recurring booking.
        // The passes wait for the restart, as the routes' writes do.
        std::chrono::steady_clock::duration wait = recheck;
        // Nor while writes are stopped (a damaged file, a log no checkpoint empties).
        const bool stopped = state.pool && sqlite::writes_stopped(state.pool->path());
        if (!state.restore_waits() && !stopped) wait = loop.pass(state);
        if (!sleep_for(stop, wait)) return;
    }
}

void start_background_loops(const std::shared_ptr<sqlite::Pool>& pool, const fs::path& database_path,
                            const integrations::IntegrationsContext& context,
                            const std::shared_ptr<const api::AppState>& state,
                            const std::vector<api::BackgroundLoop>& module_loops) {
    // Each factory holds its own copies, so a restarted loop starts from the same values.
    spawn_supervised("backup_loop", [pool, database_path, key = context.master_key] {
        return LoopRun(
            [pool, database_path, key](std::stop_token stop) { backup_loop(stop, pool, database_path, key); });
    });
    spawn_supervised("session_cleanup_loop",
                     [pool] { return LoopRun([pool](std::stop_token stop) { session_cleanup_loop(stop, pool); }); });
    spawn_supervised("notification_loop",
                     [pool] { return LoopRun([pool](std::stop_token stop) { notification_loop(stop, pool); }); });
    // The key file is looked at once a minute, beside the minute's checkpoint.
    spawn_supervised("wal_checkpoint_loop",
                     [pool, key_file = master_key_path(database_path), key = context.master_key] {
                         return LoopRun([pool, key_file, key](std::stop_token stop) {
                             wal_checkpoint_loop(stop, pool, MasterKeyWatch(key_file, key));
                         });
                     });
    for (const api::BackgroundLoop& loop : module_loops) {
        spawn_supervised(loop.name, [loop, state] {
            return LoopRun([loop, state](std::stop_token stop) { module_loop(stop, loop, *state); });
        });
    }
}

}  // namespace server
