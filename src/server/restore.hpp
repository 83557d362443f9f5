#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "sql/pool.hpp"

// Activation of a restored database that waits as "pending_restore.db" beside the live file.
namespace server {

// What the activation did.
enum class RestoreOutcome {
    NoPendingFile,  // nothing to do
    Activated,      // the pending file is the live database now
    Refused,        // the pending file is not a usable database; everything left in place
    KeptLive,       // the live database could not be moved aside; everything left in place
    RolledBack,     // the pending file could not take its place; the old database is back
    LiveMissing,    // the old database could not be put back: no database at the live path
};

struct RestoreResult {
    RestoreOutcome outcome = RestoreOutcome::NoPendingFile;
    std::optional<std::filesystem::path> set_aside;  // the pre-restore file, when one was made
    std::string detail;                              // the operating system's text of a failure
};

// Returns the pending file's path: the database's directory joined with "pending_restore.db".
[[nodiscard]] std::filesystem::path pending_restore_path(const std::filesystem::path& database_path);

// Checkpoints the live database's write-ahead log into its main file (a database in use by
// another process, whose log cannot be emptied, stays live: KeptLive), moves it with its "-wal"
// and "-shm" files aside as "pre_restore_" + local "%Y-%m-%d_%H-%M-%S" + ".db" (with
// "-wal"/"-shm"), then moves the pending file into place; on a failure everything already moved
// goes back. A crash between any two moves loses nothing: both copies are whole in one file each. Logs each step under
// "corvanta". Blocking; call before any connection to the database exists.
RestoreResult activate_pending_restore(const std::filesystem::path& database_path);

// Moves a pending restore aside (with a pending key beside it) as "refused_restore_" + local
// "%Y-%m-%d_%H-%M-%S" + ".db" (".key") when none of the values sealed in it opens under the key
// that would serve it (the pending key, else the key file's; with neither, when it seals any):
// activated, the start would stop on it and every later one too. Logs at ERROR why and the
// way back; returns the new name. Nothing happens, and nullopt comes back, when there is no
// pending file, it seals nothing, a key opens it, or it or a key cannot be read (the activation
// and the key's own step judge those). Call before activate_pending_restore.
std::optional<std::filesystem::path> refuse_restore_no_key_opens(const std::filesystem::path& database_path,
                                                                 const std::filesystem::path& key_file);

// Takes over the master key that a restore brought ("pending_restore.key", staged with an
// encrypted backup whose key differs from the installation's) once that restore's database is
// live (`restore` activated it, or the live database still holds the carried-key table of an
// earlier start cut short): no key file → the key becomes it; a key file with another key → that
// file is moved beside the database set aside (same name, ".key") and the restored key takes its
// place, except a key file named by CORVANTA_MASTER_KEY_FILE, which may serve other databases and
// stays unchanged (logged at every start). Then drops the carried-key table and the pending key.
// A pending key whose image still waits stays; one without a restored database is removed.
// Error text when a file or the database fails; call before ensure_master_key, so that no new key
// is ever made for restored data.
[[nodiscard]] std::expected<void, std::string> take_over_restored_key(sqlite::Pool& pool,
                                                                      const std::filesystem::path& database_path,
                                                                      const std::filesystem::path& key_file,
                                                                      const RestoreResult& restore);

}  // namespace server
