#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "shared/integrations_registry.hpp"
#include "sql/pool.hpp"

// The integrations master key: 32 random bytes kept as standard base64 in a key file beside the
// database (mode 0600), never in the database, so a copied database file does not carry it.
namespace server {

// The variable that may name another key file.
inline constexpr const char* master_key_file_variable = "CORVANTA_MASTER_KEY_FILE";

// Returns the key file: `CORVANTA_MASTER_KEY_FILE` when set, else "integrations_master.key" in the
// database's directory.
[[nodiscard]] std::filesystem::path master_key_path(const std::filesystem::path& database_path);

// Returns the 32 bytes of a stored base64 text (white space at both ends ignored); errors:
// Crypto "base64 decode: ..." or "master-key has wrong length N (expected 32)". Pure.
[[nodiscard]] std::expected<integrations::MasterKey, integrations::IntegrationError> decode_master_key(
    std::string_view text);

// Returns the key in the file, nullopt when there is no file, or the error (Storage for an
// unreadable file, Crypto as decode_master_key). Tightens a looser file mode to 0600.
[[nodiscard]] std::expected<std::optional<integrations::MasterKey>, integrations::IntegrationError> load_master_key(
    const std::filesystem::path& key_file);

// Writes the key as a new key file (base64, mode 0600, synced) that is never half-written; returns
// false, writing nothing, when the file exists already. Error Storage for file failures.
[[nodiscard]] std::expected<bool, integrations::IntegrationError> create_master_key_file(
    const std::filesystem::path& key_file, const integrations::MasterKey& key);

// Returns the key: from the file; else moved there from an older database's settings row (the
// row is then deleted); else a new one written to the file. Two processes creating at once end
// with the same key. Errors as IntegrationError (Storage for file and database failures).
[[nodiscard]] std::expected<integrations::MasterKey, integrations::IntegrationError> ensure_master_key(
    sqlite::Pool& pool, const std::filesystem::path& key_file);

}  // namespace server
