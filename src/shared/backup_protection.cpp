/*
 * Decides from the stored backup password whether a database copy and the master key leave
 * encrypted, plain or not at all. Both download functions call stored_password first and stop on
 * its error, which keeps "cannot be opened" apart from the empty text that means no password is
 * set.
 */
#include "shared/backup_protection.hpp"

#include <cstdint>
#include <span>
#include <utility>

#include "formats/backup_crypto.hpp"
#include "shared/seal.hpp"
#include "shared/settings.hpp"

namespace backup_protection {

namespace {

constexpr std::string_view password_key = password_setting;

// The span borrows the text's memory, so the text must outlive it and stay unchanged.
std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::expected<std::string, std::string> stored_password(sqlite::Pool& pool, const integrations::MasterKey* master_key) {
    std::string stored = storage_sqlite::get_setting(pool, "default", password_key, "");
    if (!routes::auth::is_sealed_text(stored)) return stored;
    // Tested only after the seal check, so a value stored unsealed can still be read without a
    // master key.
    if (master_key == nullptr) return std::unexpected(std::string("backup password: no master key to open it"));
    // The setting's name is part of the associated data; renaming it would leave values already
    // sealed unopenable.
    auto opened = routes::auth::open_text(*master_key, stored, "setting:" + std::string(password_key));
    if (!opened) return std::unexpected("backup password: " + opened.error());
    return std::move(*opened);
}

std::expected<std::vector<std::uint8_t>, std::string> seal_master_key(const integrations::MasterKey& key,
                                                                      std::string_view password) {
    auto sealed = backup_crypto::encrypt_backup(std::span<const std::uint8_t>(key), password);
    if (!sealed) return std::unexpected(sealed.error().fmt());
    return std::move(*sealed);
}

std::expected<std::vector<std::uint8_t>, std::string> carried_key_for_download(
    sqlite::Pool& pool, const integrations::MasterKey* master_key) {
    auto password = stored_password(pool, master_key);
    if (!password) return std::unexpected(std::move(password.error()));
    // An empty vector is a success meaning "carry no key", so callers must tell it apart from the
    // error.
    if (password->empty() || master_key == nullptr) return std::vector<std::uint8_t>{};
    return seal_master_key(*master_key, *password);
}

std::expected<Download, std::string> protect_download(sqlite::Pool& pool, const integrations::MasterKey* master_key,
                                                      std::string bytes) {
    auto password = stored_password(pool, master_key);
    if (!password) return std::unexpected(std::move(password.error()));
    // Bytes already encrypted are passed through, not wrapped twice, and are flagged encrypted
    // even when no password is set now. The password is read before this, so an unopenable one
    // refuses them too.
    if (backup_crypto::is_encrypted_backup(as_bytes(bytes))) return Download{std::move(bytes), true};
    if (password->empty()) return Download{std::move(bytes), false};
    auto sealed = backup_crypto::encrypt_backup(as_bytes(bytes), *password);
    if (!sealed) return std::unexpected("backup encrypt: " + sealed.error().fmt());
    // The string serves as a byte container here; it is built from iterators, so zero bytes in the
    // sealed data are kept.
    return Download{std::string(sealed->begin(), sealed->end()), true};
}

}  // namespace backup_protection
