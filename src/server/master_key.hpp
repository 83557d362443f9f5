#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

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

// Returns true when the database holds any value sealed under a master key: a text in the sealed
// form (routes::auth::sealed_text_prefix) in any table, or stored integration credentials.
// Storage error when the database cannot be read.
[[nodiscard]] std::expected<bool, integrations::IntegrationError> holds_sealed_values(sqlite::Pool& pool);

// Returns what the start says when the key file is missing while sealed values exist: where the
// key is looked for (as a whole path), and how to bring it back.
[[nodiscard]] std::string lost_key_text(const std::filesystem::path& key_file);

// Returns what the start says when the key file holds a key that opens none of the sealed
// values: where the key was read (as a whole path), and how to bring the right one back.
[[nodiscard]] std::string foreign_key_text(const std::filesystem::path& key_file);

// Returns whether `key` opens the values sealed in the database whose place is known (company
// "default"'s sealed settings, integration credentials; up to sixteen of each): true when one
// opens, false when every one tried fails, nullopt when there is none to try. Storage error when
// the database cannot be read.
[[nodiscard]] std::expected<std::optional<bool>, integrations::IntegrationError> key_opens_sealed_values(
    sqlite::Pool& pool, const integrations::MasterKey& key);

// Returns the key: from the file, once it opens a sealed value (key_opens_sealed_values; Config
// carrying foreign_key_text when it opens none; a file of white space only counts as no file);
// else moved there from an older database's settings row (the row is then deleted); else a new
// one written to the file, but only while the database holds no sealed value
// (holds_sealed_values): then Config carrying lost_key_text and no file is made. Two
// processes creating at once end with the same key. Errors as IntegrationError (Storage for file
// and database failures).
[[nodiscard]] std::expected<integrations::MasterKey, integrations::IntegrationError> ensure_master_key(
    sqlite::Pool& pool, const std::filesystem::path& key_file);

// Looks after the key file while the server runs. The process keeps sealing and opening with
// the key it loaded whatever becomes of the file, but the next start needs the file: one deleted
// or replaced now would otherwise go unnoticed until that start.
class MasterKeyWatch {
public:
    // Watches `key_file`, which held `key` at the start.
    MasterKeyWatch(std::filesystem::path key_file, const integrations::MasterKey& key);

    // Looks at the key file once: logs at ERROR when it is gone, cannot be read or holds another
    // key than the one in use, once until that changes, and at INFO when it holds the key again.
    // Never fails; blocking (reads the file).
    void check();

private:
    enum class Seen { Holds, Missing, Unreadable, Differs };
    std::filesystem::path key_file_;
    integrations::MasterKey key_;
    Seen seen_ = Seen::Holds;
};

}  // namespace server
