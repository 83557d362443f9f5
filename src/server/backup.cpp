/*
 * One pass of the scheduled backup reads its settings from the database, makes the backup, records
 * the outcome and mails it, then hands back the number of hours to wait. Settings are read again
 * on each pass, so a change takes effect without a restart. The cleanup for the start finds its
 * folder through the same helper as the pass, so both work on the same place.
 */
#include "server/backup.hpp"

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "core/log.hpp"
#include "core/text.hpp"
#include "server/logging.hpp"
#include "shared/backup_protection.hpp"
#include "shared/mail.hpp"
#include "shared/settings.hpp"

namespace server {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t default_interval_hours = 24;
constexpr std::uint64_t max_interval_hours = 876'000;

fs::path configured_directory(sqlite::Pool& pool, const fs::path& database_path) {
    return backup_directory(storage_sqlite::get_setting(pool, "default", "backup_path", ""), database_path);
}

}  // namespace

// Text that does not parse counts as 24; a parsed 0 becomes 1, so the loop can't spin without a
// pause, and 900000 becomes 876000.
std::uint64_t backup_interval_hours(std::string_view text) noexcept {
    const std::uint64_t hours = parse_backup_number(text).value_or(default_interval_hours);
    return std::clamp<std::uint64_t>(hours, 1, max_interval_hours);
}

std::uint64_t run_backup_pass(sqlite::Pool& pool, const fs::path& database_path, const routes::email::Sender& send,
                              const integrations::MasterKey* master_key) {
    using storage_sqlite::get_setting;
    const std::string enabled = get_setting(pool, "default", "backup_enabled", "false");
    const std::uint64_t interval = backup_interval_hours(get_setting(pool, "default", "backup_interval_hours", "24"));
    // The interval is worked out before this test because a disabled pass must still tell the loop
    // when to look again; that later pass notices when backups are switched on.
    if (enabled != "true") return interval;

    const fs::path dir = configured_directory(pool, database_path);
    const std::uint64_t keep = backup_keep_count(get_setting(pool, "default", "backup_keep_count", "7"));
    // The steady clock keeps the duration right when the wall clock is adjusted. The time covers
    // opening the password and making the backup, not the mails.
    const auto started = std::chrono::steady_clock::now();
    auto stored = backup_protection::stored_password(pool, master_key);
    std::optional<std::string> password;
    // An empty stored password leaves the optional unset, which is a different case from a
    // password that could not be read.
    if (stored && !stored->empty()) password = std::move(*stored);
    // A password that cannot be opened fails the pass: the backup was meant to be encrypted.
    auto result = stored ? run_backup(database_path, dir, keep, password, core::clock::now(), master_key)
                         : core::DomainResult<BackupFile>(std::unexpected(core::DomainError::storage(stored.error())));
    // Logged at every attempt, so a password that cannot be opened never stops the backups
    // silently; the status names it too.
    if (!stored) core::log::error(log_target, "Backup not made: {}", core::escape_control(stored.error()));
    // When the password can't be opened there is none to look at, yet the failed attempt is still
    // recorded as an encrypted one.
    const bool encrypted = password.has_value() || !stored;
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto duration_ms =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());

    if (result) {
        // Recorded before any mail goes out, so a failing mail is merely logged and can't change
        // the recorded outcome.
        backups::record_backup_stats(pool, true, result->size, duration_ms, encrypted);
        if (get_setting(pool, "default", "backup_notify_success", "false") == "true") {
            const std::string to = get_setting(pool, "default", "notification_email", "");
            if (!to.empty()) {
                const std::string body =
                    "Backup aangemaakt: " + result->name + " (" + std::to_string(result->size) + " bytes)";
                if (auto sent = send(pool, to, "Corvanta - Backup geslaagd", body); !sent) {
                    core::log::warn(log_target, "Failed to send backup success email: {}",
                                    core::escape_control(sent.error()));
                }
            }
        }
    } else {
        backups::record_backup_stats(pool, false, 0, duration_ms, encrypted);
        // Unlike the success mail, this one has no switch of its own: a notification address is
        // enough.
        const std::string to = get_setting(pool, "default", "notification_email", "");
        if (!to.empty()) {
            const std::string body = "De automatische backup is mislukt: " + result.error().text() +
                                     "\n\nControleer de backup instellingen.";
            if (auto sent = send(pool, to, "Corvanta - Backup mislukt", body); !sent) {
                core::log::warn(log_target, "Failed to send backup failure email: {}",
                                core::escape_control(sent.error()));
            }
        }
    }
    return interval;
}

void remove_unfinished_backups_at_start(sqlite::Pool& pool, const fs::path& database_path) {
    remove_unfinished_backups(configured_directory(pool, database_path));
}

}  // namespace server
