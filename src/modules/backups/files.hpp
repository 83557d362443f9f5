#pragma once
// Backup files on disk: the backup folder and its name rule, making one backup (plain or
// encrypted), pruning, the monitor statistics, and the private temporary folders in which
// decrypted or uploaded database images are examined. Shared by the backup routes and the
// scheduled backup loop. Everything here is blocking and keeps no state between calls.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/clock.hpp"
#include "core/date.hpp"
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

// Returns the backup directory of the installation: the setting `backup_path` of company
// "default" over the directory of the pool's database file. Reads one setting.
[[nodiscard]] std::filesystem::path configured_backup_directory(sqlite::Pool& pool);

// Returns the installation's backup password (`backup_encryption_password` of company "default";
// empty: none). A value sealed under the master key is opened with `master_key` (associated
// data "setting:backup_encryption_password"); error text when it cannot be opened, so that a
// backup meant to be encrypted is never written or sent plain. Reads one setting.
[[nodiscard]] std::expected<std::string, std::string> stored_password(sqlite::Pool& pool,
                                                                      const integrations::MasterKey* master_key);

// Returns true when the final name is valid UTF-8, starts with "corvanta_" and ends with ".db"
// or ".db.enc" (case-sensitive). Pure.
[[nodiscard]] bool is_backup_file_name(const std::filesystem::path& path);

// Returns true when a client-given name may name a backup: no "/", "\" or "..", and the backup
// file test above. The one name rule of every route that acts on a stored backup. Pure.
[[nodiscard]] bool is_acceptable_backup_name(std::string_view name);

// Returns the pending-restore file of a database: its directory joined with "pending_restore.db".
[[nodiscard]] std::filesystem::path pending_restore_path(const std::filesystem::path& database_path);

// A written backup: its file name (no directory) and size in bytes.
struct BackupFile {
    std::string name;
    std::uint64_t size = 0;
};

// Why a backup could not be made: the step that failed and the system's or database's text.
struct BackupFailure {
    enum class Step { Directory, Snapshot, Encrypt, Write };
    Step step = Step::Snapshot;
    bool encrypted = false;
    std::string detail;
};

// Writes one backup of the database into `backup_dir` as "corvanta_" + local "%Y-%m-%d_%H-%M" of
// `at` + ".db" (a further "_2", "_3", ... when that name is taken; an existing file is never
// replaced), taken with SQLite's online backup into a synced temporary file that is then
// linked into place; prunes to `keep_count` (at least 1) afterwards, never removing the new file.
// With a password the snapshot is taken in memory and only its encrypted image (".db.enc",
// size = that image's length) reaches the disk, the same way. Blocking; logs nothing.
[[nodiscard]] std::expected<BackupFile, BackupFailure> make_backup(const std::filesystem::path& database_path,
                                                                   const std::filesystem::path& backup_dir,
                                                                   std::uint64_t keep_count,
                                                                   const std::optional<std::string>& password,
                                                                   const core::DateTime& at = core::clock::now());

// make_backup with the scheduled loop's failure texts ("Failed to create backup directory: ",
// "Backup failed: ", "Failed to read db: ", "Failed to encrypt backup: ", "Failed to write
// encrypted backup: "), logging the plain-backup failures and each created file.
[[nodiscard]] std::expected<BackupFile, std::string> run_backup(const std::filesystem::path& database_path,
                                                                const std::filesystem::path& backup_dir,
                                                                std::uint64_t keep_count,
                                                                const std::optional<std::string>& password,
                                                                const core::DateTime& at = core::clock::now());

// Removes the oldest backup files (by name) beyond `keep_count` (at least 1) in the directory,
// logging each removal or failure; `protect` (a file name in that directory) is never removed
// and counts as one of those kept. Never fails.
void prune_old_backups(const std::filesystem::path& backup_dir, std::uint64_t keep_count,
                       std::optional<std::string_view> protect = std::nullopt);

// Writes the five "monitor.last_backup_" settings of company "default" (time now, bytes,
// duration, "ok"/"failed", "true"/"false"); a row that cannot be written is skipped.
void record_backup_stats(sqlite::Pool& pool, bool ok, std::uint64_t bytes, std::uint64_t duration_ms, bool encrypted);

// Returns the complete file image of one consistent snapshot of the database (committed
// transactions, write-ahead log included, header in rollback-journal form), taken in memory
// with SQLite's online backup; or the database's error text.
[[nodiscard]] std::expected<std::string, std::string> snapshot_bytes(const std::filesystem::path& database_path);

// Returns the whole content of a file, or the system's error text.
[[nodiscard]] std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path);

// A private folder for temporary database copies: made with mkdtemp (mode 0700) in the system's
// temporary directory, removed with everything in it when the object ends. Move-only.
class PrivateFolder {
public:
    // Returns a new folder, or the system's error text.
    [[nodiscard]] static std::expected<PrivateFolder, std::string> create();
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&&) = delete;
    PrivateFolder(const PrivateFolder&) = delete;
    ~PrivateFolder();

    // Writes the bytes into a new 0600 file with a random name in the folder, synced; returns
    // its path or the system's error text.
    [[nodiscard]] std::expected<std::filesystem::path, std::string> write_file(std::span<const char> bytes) const;

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    explicit PrivateFolder(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

// Returns the SQLite URI filename of a file opened read-only and immutable ("file:" + the
// absolute path with '%', '?', '#', blanks and non-ASCII bytes percent-encoded +
// "?mode=ro&immutable=1"): no locks, no -wal/-shm files, also for a header naming WAL mode. Pure
// but for making a relative path absolute.
[[nodiscard]] std::string readonly_uri(const std::filesystem::path& path);

// Refuses a file that does not start with the SQLite header (an empty file included), then opens
// it read-only without taking locks or creating any side file and runs "PRAGMA integrity_check";
// returns nothing when it answers "ok", else the first problem (or the open failure) as text.
[[nodiscard]] std::expected<void, std::string> check_database_file(const std::filesystem::path& path);

// Writes the bytes as `target` atomically: a synced 0600 temporary file in the same directory,
// renamed into place, so `target` is either the old file or the complete new one. Returns the
// system's error text on failure (then `target` is unchanged).
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                                            std::span<const char> bytes);

}  // namespace backups
