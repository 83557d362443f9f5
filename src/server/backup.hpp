#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/date.hpp"
#include "shared/mail.hpp"
#include "sql/pool.hpp"

// Scheduled backups: consistent copies of the live database, named by the local minute, with
// the oldest pruned beyond the keep count.
namespace server {

// Returns the unsigned 64-bit value of a setting text (one optional leading "+", digits only);
// nullopt for anything else or on overflow. Pure.
[[nodiscard]] std::optional<std::uint64_t> parse_backup_number(std::string_view text) noexcept;

// Returns the interval in hours of a `backup_interval_hours` text: 24 when it does not parse,
// at least 1, at most 876000 (100 years). Pure.
[[nodiscard]] std::uint64_t backup_interval_hours(std::string_view text) noexcept;

// Returns the keep count of a `backup_keep_count` text: 7 when it does not parse, at least 1. Pure.
[[nodiscard]] std::uint64_t backup_keep_count(std::string_view text) noexcept;

// Returns the backup directory: `backup_path` when not empty, else the database's directory
// joined with "backups" ("backups" for a bare file name). Pure.
[[nodiscard]] std::filesystem::path backup_directory(std::string_view backup_path,
                                                     const std::filesystem::path& database_path);

// Returns true when the final name is valid UTF-8, starts with "corvanta_" and ends with ".db"
// or ".db.enc" (case-sensitive). Pure.
[[nodiscard]] bool is_backup_file_name(const std::filesystem::path& path);

// A written backup: its file name (no directory) and size in bytes.
struct BackupFile {
    std::string name;
    std::uint64_t size = 0;
};

// Writes one backup of the database into `backup_dir` as "corvanta_" + local "%Y-%m-%d_%H-%M" of
// `at` + ".db" (a further "_2", "_3", ... when that name is taken; an existing file is never
// replaced), taken with SQLite's online backup into a synced temporary file that is then
// linked into place; prunes to `keep_count` (at least 1) afterwards. With a password the
// snapshot is taken in memory and only its encrypted image (".db.enc", size = that image's
// length) reaches the disk, the same way. Error = the failure text. Blocking.
[[nodiscard]] std::expected<BackupFile, std::string> run_backup(const std::filesystem::path& database_path,
                                                                const std::filesystem::path& backup_dir,
                                                                std::uint64_t keep_count,
                                                                const std::optional<std::string>& password,
                                                                const core::DateTime& at = core::DateTime::now());

// Removes the oldest backup files (by name) beyond `keep_count` (at least 1) in the directory,
// logging each removal or failure. Never fails.
void prune_old_backups(const std::filesystem::path& backup_dir, std::uint64_t keep_count);

// Runs one pass of the backup loop (settings read afresh, backup, monitor settings, mails sent
// through `send`) and returns the hours to wait before the next pass. Never fails.
[[nodiscard]] std::uint64_t run_backup_pass(sqlite::Pool& pool, const std::filesystem::path& database_path,
                                            const routes::email::Sender& send = routes::email::send_mail);

}  // namespace server
