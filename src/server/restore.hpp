#pragma once

#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace server
