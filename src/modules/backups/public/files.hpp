#pragma once
// Backup files on disk as the scheduled backup loop makes them: the backup folder and its name
// rule, making one backup, pruning and the monitor statistics. Everything
// here is blocking and keeps no state between calls.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "core/domain_error.hpp"
#include "formats/sqlite_header.hpp"
#include "shared/integrations_registry.hpp"
#include "sql/pool.hpp"

namespace backups {

// Returns the unsigned 64-bit value of a setting text (one optional leading "+", digits only);
// nullopt for anything else or on overflow. Pure.
[[nodiscard]] std::optional<std::uint64_t> parse_backup_number(std::string_view text) noexcept;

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

// Writes one backup of the database into `backup_dir` ("corvanta_" + local "%Y-%m-%d_%H-%M-%S" of
// `at` + ".db", or ".db.enc" encrypted with the password and carrying `master_key` sealed under it
// (modules/backups/public/carried_key.hpp); a counter "_2", "_3", ... above any of
// that second, so no name is ever given out twice and no file replaced) and prunes to `keep_count` (at least 1), never
// removing the new file. Failures are Storage with the scheduled loop's texts ("Failed to create backup directory: ",
// "Backup failed: ", "Failed to read db: ", "Failed to encrypt backup: ", "Failed to write encrypted backup: "); logs
// the plain-backup failures, each created file and, for a plain one, that its sealed credentials need the key
// file (plain_backup_note). Blocking.
[[nodiscard]] core::DomainResult<BackupFile> run_backup(const std::filesystem::path& database_path,
                                                        const std::filesystem::path& backup_dir,
                                                        std::uint64_t keep_count,
                                                        const std::optional<std::string>& password,
                                                        const core::DateTime& at = core::clock::now(),
                                                        const integrations::MasterKey* master_key = nullptr);

// Removes the temporary files of backups a crash cut short (".corvanta_backup-*.tmp" that no
// writer holds, and their SQLite journals); a backup still being written, by this process or
// another, keeps its file. Logs each removal. Never fails.
void remove_unfinished_backups(const std::filesystem::path& backup_dir);

// Removes what a restore staging cut short left beside the database at `database_path`: the
// temporary files (".corvanta_pending-*.tmp") a staged image or key is written into before it
// takes its name. Logs each removal. Call at the start, before any request can stage; never fails.
void remove_unfinished_staging(const std::filesystem::path& database_path);

// Removes the unfinished backups (remove_unfinished_backups), then the oldest backup files beyond `keep_count` (at
// least 1) in the directory, oldest by modification time, ties by name with numbers compared by value ("_2" before
// "_10"); logs each removal or failure. `protect` (a file name in that directory) is never removed and counts as one of
// those kept. Never fails.
void prune_old_backups(const std::filesystem::path& backup_dir, std::uint64_t keep_count,
                       std::optional<std::string_view> protect = std::nullopt);

// The outcome of a backup run as the monitor shows it.
struct BackupOutcome {
    std::string at;  // RFC 3339
    std::uint64_t bytes = 0;
    std::uint64_t duration_ms = 0;
    bool ok = false;
    bool encrypted = false;
};

// Writes the five "monitor.last_backup_" settings of company "default" (time now, bytes,
// duration, "ok"/"failed", "true"/"false"); a row that cannot be written is skipped. The outcome
// is kept in memory as well (last_backup_outcome), since a full disk that fails the backup
// fails these rows too. Thread-safe.
void record_backup_stats(sqlite::Pool& pool, bool ok, std::uint64_t bytes, std::uint64_t duration_ms, bool encrypted);

// Returns the outcome this process recorded last (record_backup_stats) for the database behind
// `pool`; nullopt before its first backup run. What the monitor shows over the stored rows.
// Thread-safe.
[[nodiscard]] std::optional<BackupOutcome> last_backup_outcome(const sqlite::Pool& pool);

// Returns nothing when the database file's size is exactly its header's page count times its
// page size, else the problem (NotADatabase also when the file cannot be read). A file cut short
// still opens and passes SQLite's checks, its lost tail read as zeros: this is the check that
// finds it. Reads the first 100 bytes and the size only.
[[nodiscard]] std::expected<void, sqlite_header::SizeProblem> check_database_length(const std::filesystem::path& path);

}  // namespace backups
