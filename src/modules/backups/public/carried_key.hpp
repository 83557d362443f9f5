#pragma once
// The integrations master key as an encrypted backup carries it: sealed under the backup password
// in a table of the backup's image only, so a restore on another installation can open the
// credentials the backup holds. A plain backup carries no key.

#include <filesystem>
#include <string_view>

#include "core/domain_error.hpp"
#include "shared/backup_protection.hpp"
#include "sql/pool.hpp"

namespace backups {

// The table of an encrypted backup's image that holds the sealed key (one row, column `sealed`:
// the encrypted backup form of the 32 key bytes under the backup password). A live database holds
// it only between a restore's activation and the start that takes its key over.
inline constexpr std::string_view carried_key_table = backup_protection::carried_key_table;

// What the answer and the log of a plain backup say.
inline constexpr std::string_view plain_backup_note =
    "A plain backup carries no master key: its sealed credentials open only with this installation's "
    "integrations master key file. Keep a copy of that file with the backup, or set a backup password "
    "so that backups carry the key.";

// What the answer and the log of a restore staged from a backup that carries no key say.
inline constexpr std::string_view restore_without_key_note =
    "This backup carries no master key: its sealed credentials open only with the integrations master key "
    "file of the installation that made it.";

// Returns the file in which the master key of a staged restore waits for the next start: the
// database's directory joined with "pending_restore.key" (the key file's form, mode 0600).
[[nodiscard]] std::filesystem::path pending_restore_key_path(const std::filesystem::path& database_path);

// Returns true when the live database holds the carried-key table: a restored database whose key
// has not been taken over yet. Reads the schema only.
[[nodiscard]] core::DomainResult<bool> holds_carried_key(sqlite::Pool& pool);

// Drops the carried-key table from the live database (nothing when there is none).
[[nodiscard]] core::DomainResult<void> forget_carried_key(sqlite::Pool& pool);

}  // namespace backups
