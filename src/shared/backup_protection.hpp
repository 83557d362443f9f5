#pragma once
// The installation's backup password and what it means for a copy of the database that leaves
// the server: every download of the whole database, from whichever route, is encrypted the
// same way as the backup files once a password is set.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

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

// The table in which an encrypted backup's image carries the master key: one row, column
// `sealed`, the key sealed under the backup password (seal_master_key). Only copies that leave the
// server hold it; a live database holds it only between a restore's activation and the start
// that takes its key over.
inline constexpr std::string_view carried_key_table = "backup_master_key";
// The statements that put the carried-key table into a copy of the database (the second takes
// the sealed key as ?1); the table name in them is carried_key_table's.
inline constexpr std::string_view carried_key_create =
    "DROP TABLE IF EXISTS backup_master_key; CREATE TABLE backup_master_key (sealed BLOB NOT NULL)";
inline constexpr std::string_view carried_key_insert = "INSERT INTO backup_master_key (sealed) VALUES (?1)";

// Returns the key sealed under the password as the carried-key table holds it: the encrypted
// backup form (backup_crypto::encrypt_backup) of the 32 key bytes; error = the display text.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> seal_master_key(const integrations::MasterKey& key,
                                                                                    std::string_view password);

// Returns what a copy of the database that leaves the server carries of the master key: sealed
// under the stored backup password when one is set and `master_key` is given, else empty (a plain
// copy carries no key). Error text when the stored password cannot be opened or sealing fails.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> carried_key_for_download(
    sqlite::Pool& pool, const integrations::MasterKey* master_key);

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
