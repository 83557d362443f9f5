#pragma once

#include <cstdint>
#include <string_view>

#include "modules/backups/public/files.hpp"
#include "shared/integrations_registry.hpp"
#include "shared/mail.hpp"
#include "sql/pool.hpp"

// The scheduled backup loop's pass. Making a backup, the backup folder, the name rule and
// pruning belong to the backups module (modules/backups/public/files.hpp), shared with the routes.
namespace server {

using backups::backup_directory;
using backups::backup_keep_count;
using backups::BackupFile;
using backups::is_backup_file_name;
using backups::parse_backup_number;
using backups::prune_old_backups;
using backups::remove_unfinished_backups;
using backups::run_backup;

// Returns the interval in hours of a `backup_interval_hours` text: 24 when it does not parse,
// at least 1, at most 876000 (100 years). Pure.
[[nodiscard]] std::uint64_t backup_interval_hours(std::string_view text) noexcept;

// Runs one pass of the backup loop (settings read afresh, backup, monitor settings, mails sent
// through `send`) and returns the hours to wait before the next pass. A sealed backup password
// is opened with `master_key`; one that cannot be opened fails the pass (no plain backup is
// written in its place). Never fails.
[[nodiscard]] std::uint64_t run_backup_pass(sqlite::Pool& pool, const std::filesystem::path& database_path,
                                            const routes::email::Sender& send = routes::email::send_mail,
                                            const integrations::MasterKey* master_key = nullptr);

// Removes what backups a crash cut short left in the configured backup folder (the setting
// `backup_path`, else beside the database); for the start, before any backup runs. Never fails.
void remove_unfinished_backups_at_start(sqlite::Pool& pool, const std::filesystem::path& database_path);

}  // namespace server
