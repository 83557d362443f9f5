#pragma once
// The installation's backup password and what it means for a copy of the database that leaves
// the server: every download of the whole database, from whichever route, is encrypted the
// same way as the backup files once a password is set.

#include <expected>
#include <string>
#include <string_view>

#include "shared/integrations_registry.hpp"
#include "sql/pool.hpp"

namespace backup_protection {

// The setting that holds the backup password.
inline constexpr std::string_view password_setting = "backup_encryption_password";

// The error key of a backup refused because the stored backup password, sealed, cannot be opened
// with this installation's master key.
inline constexpr std::string_view unreadable_password_key = "error.backup.password_unreadable";

// Returns the installation's backup password (`backup_encryption_password` of company "default";
// empty: none). A value sealed under the master key is opened with `master_key` (associated
// data "setting:backup_encryption_password"); a value stored before passwords were sealed is
// read as it stands. Error text when a sealed value cannot be opened, so that a backup meant to
// be encrypted is never written or sent plain. Reads one setting.
[[nodiscard]] std::expected<std::string, std::string> stored_password(sqlite::Pool& pool,
                                                                      const integrations::MasterKey* master_key);

// A copy of the database as it is to leave the server.
struct Download {
    std::string bytes;
    bool encrypted = false;  // true when `bytes` are in the encrypted backup form
};

// Returns the bytes encrypted with the stored password (backup_crypto::encrypt_backup) when one
// is set and they are not in the encrypted form already; else as given. Error text when the
// password cannot be opened or the encryption fails: the plain bytes are never the answer then.
[[nodiscard]] std::expected<Download, std::string> protect_download(sqlite::Pool& pool,
                                                                    const integrations::MasterKey* master_key,
                                                                    std::string bytes);

}  // namespace backup_protection
