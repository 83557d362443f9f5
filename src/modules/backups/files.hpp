#pragma once
// Backup files on disk as the backup routes handle them: making one backup (plain or encrypted),
// the client-given name rule, snapshots, and the private temporary folders in which decrypted or
// uploaded database images are examined. What the scheduled backup loop uses is in
// public/files.hpp. Everything here is blocking and keeps no state between calls.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "formats/backup_crypto.hpp"
#include "modules/backups/public/files.hpp"
#include "shared/integrations_registry.hpp"
#include "sql/pool.hpp"

namespace backups {

// Returns the backup directory of the installation: the setting `backup_path` of company
// "default" over the directory of the pool's database file. Reads one setting.
[[nodiscard]] std::filesystem::path configured_backup_directory(sqlite::Pool& pool);

// Returns true when a client-given name may name a backup: no "/", "\" or "..", and the backup
// file test (is_backup_file_name). The one name rule of every route that acts on a stored backup. Pure.
[[nodiscard]] bool is_acceptable_backup_name(std::string_view name);

// Orders backup names as text, except that runs of digits compare by value ("x_2" before
// "x_10"): the order in which the counter gave them out. Pure.
[[nodiscard]] bool backup_name_before(std::string_view a, std::string_view b);

// Returns the pending-restore file of a database: its directory joined with "pending_restore.db".
[[nodiscard]] std::filesystem::path pending_restore_path(const std::filesystem::path& database_path);

// Why a backup could not be made: the step that failed and the system's or database's text.
struct BackupFailure {
    enum class Step { Directory, Snapshot, Encrypt, Write };
    // What the failure says to the one who asked for the backup: the database file damaged (its
    // copy fails SQLite's quick check), or the backup folder's entry not made durable; Other for
    // every other failure. `detail` says it in words either way, naming no path.
    enum class Cause { Other, DamagedDatabase, FolderSync };
    Step step = Step::Snapshot;
    bool encrypted = false;
    std::string detail;
    Cause cause = Cause::Other;
};

// Writes one backup of the database into `backup_dir` as "corvanta_" + local "%Y-%m-%d_%H-%M-%S"
// of `at` + ".db" (a further "_2", "_3", ... above the highest counter of that second: a name is
// never given out twice, an existing file never replaced), taken with SQLite's online backup
// into a synced temporary file, held locked while written, that is then linked into place; prunes to `keep_count` (at
// least 1) afterwards, never removing the new file. With a password the snapshot is taken in memory and only its
// encrypted image (".db.enc", size = that image's length) reaches the disk, the same way; the image then carries
// `master_key`, when given, sealed under the password (carried_key_table). Blocking; logs nothing.
[[nodiscard]] std::expected<BackupFile, BackupFailure> make_backup(const std::filesystem::path& database_path,
                                                                   const std::filesystem::path& backup_dir,
                                                                   std::uint64_t keep_count,
                                                                   const std::optional<std::string>& password,
                                                                   const core::DateTime& at = core::clock::now(),
                                                                   const integrations::MasterKey* master_key = nullptr);

// Returns the key sealed under the password as the carried-key table holds it: the encrypted
// backup form (backup_crypto::encrypt_backup) of the 32 key bytes; error = the display text.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> seal_carried_key(const integrations::MasterKey& key,
                                                                                     std::string_view password);

// Returns the key of a sealed carried key; errors as backup_crypto::decrypt_backup, and Damaged
// when the opened value is not 32 bytes long.
[[nodiscard]] std::expected<integrations::MasterKey, backup_crypto::BackupCryptoError> open_carried_key(
    std::span<const std::uint8_t> sealed, std::string_view password);

// Returns the sealed key a database file carries (nullopt: it carries none), read through its
// read-only immutable URI; error = the database's text.
[[nodiscard]] std::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_carried_key(
    const std::filesystem::path& path);

// Returns the complete file image of one consistent snapshot of the database (committed
// transactions, write-ahead log included, header in rollback-journal form), taken in memory
// with SQLite's online backup, with the carried-key table holding `carried_key` when one is given
// (seal_carried_key); or the database's error text.
[[nodiscard]] std::expected<std::string, std::string> snapshot_bytes(const std::filesystem::path& database_path,
                                                                     std::span<const std::uint8_t> carried_key = {});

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

// Why a file was refused as a restore: its bytes are no database, fewer or more than its header
// names (cut short), it fails the integrity check, it lacks this system's tables (another
// application's database), or its audit chain does not verify.
struct RestoreRefusal {
    enum class Reason { NotADatabase, Truncated, Damaged, ForeignSchema, AuditChainBroken };
    Reason reason = Reason::NotADatabase;
    std::string detail;  // for the log: the first problem found, in English or SQLite's words
};

// The tables every database of this system holds; a restore candidate without any of them is
// another application's file. The schema has no table of applied migrations (every script is
// replayed at each start), so the tables themselves are the mark.
[[nodiscard]] std::span<const std::string_view> required_tables();

// The one check of every restore route and the preview on a file about to be restored or read:
// its size is exactly the header's page count times its page size, it passes the full
// integrity check, it holds every required table, and its audit chain verifies. The file is
// opened read-only and immutable; nothing is written. Blocking.
[[nodiscard]] std::expected<void, RestoreRefusal> check_restore_candidate(const std::filesystem::path& path);

// Writes the bytes as `target` atomically: a synced 0600 temporary file in the same directory,
// renamed into place, so `target` is either the old file or the complete new one. Returns the
// system's error text on failure (then `target` is unchanged).
[[nodiscard]] std::expected<void, std::string> replace_file(const std::filesystem::path& target,
                                                            std::span<const char> bytes);

}  // namespace backups
