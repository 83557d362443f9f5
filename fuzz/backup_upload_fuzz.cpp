// What the backup routes read from a client: the backup file name, and the bytes of an uploaded
// or stored backup (decryption, then the database check on a private copy).
//
// Input: a file name (up to the first NUL byte), then the file's bytes.
//
// Properties:
//   - an accepted name holds no "/", "\" or "..", starts with "corvanta_", ends with ".db" or
//     ".db.enc", is valid UTF-8, and joined to a folder names a direct child of that folder;
//   - decryption of the bytes (with cheap key-derivation parameters written into the header so
//     a run stays fast) fails with TooShort exactly below 64 bytes, with NotABackup exactly
//     when the magic differs, and on success gives exactly 64 bytes fewer; a successful
//     decryption under one password never succeeds under another;
//   - the master key a backup carries opens (under the same cheap parameters) exactly when the
//     bytes decrypt to 32 bytes, and is then those bytes;
//   - the database check of the bytes as a file never crashes, and passes only for bytes that
//     begin with the SQLite header; reading the carried key of the file never crashes, and finds
//     one only in bytes that begin with the SQLite header.
// fuzz-links: corvanta_module_backups

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/text.hpp"
#include "formats/backup_crypto.hpp"
#include "modules/backups/files.hpp"

#include "fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;

void check_name(std::string_view name) {
    if (!backups::is_acceptable_backup_name(name)) return;
    const bool shaped = name.starts_with("corvanta_") && (name.ends_with(".db") || name.ends_with(".db.enc"));
    if (!shaped || name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
        name.find("..") != std::string_view::npos || !core::is_valid_utf8(name)) {
        fuzz::fail("accepted name breaks the rule", name, "");
    }
    const fs::path folder = "/srv/backups";
    if ((folder / fs::path(name)).parent_path() != folder) fuzz::fail("accepted name leaves the folder", name, "");
}

void check_decrypt(std::string bytes) {
    if (bytes.size() >= 20) {
        // Memory 8 KiB, one pass, one lane: the derivation stays cheap whatever the input says.
        const unsigned char cheap[12] = {0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 1};
        bytes.replace(8, 12, reinterpret_cast<const char*>(cheap), 12);
    }
    const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    auto plain = backup_crypto::decrypt_backup(view, "geheim");
    using Kind = backup_crypto::BackupCryptoError::Kind;
    if (bytes.size() < 64) {
        if (plain || plain.error().kind() != Kind::TooShort) fuzz::fail("short input is TooShort", bytes, "");
        return;
    }
    const bool magic = bytes.starts_with(backup_crypto::magic);
    if (!magic) {
        if (plain || plain.error().kind() != Kind::NotABackup) fuzz::fail("no magic is NotABackup", bytes, "");
        return;
    }
    if (plain) {
        if (plain->size() + 64 != bytes.size()) fuzz::fail("plain is 64 bytes shorter", bytes, "");
        if (backup_crypto::decrypt_backup(view, "ander").has_value()) fuzz::fail("one password only", bytes, "");
    }
    auto key = backups::open_carried_key(view, "geheim");
    if (key.has_value() != (plain && plain->size() == 32)) fuzz::fail("a carried key is 32 opened bytes", bytes, "");
    if (key && !std::equal(key->begin(), key->end(), plain->begin())) {
        fuzz::fail("a carried key is the opened bytes", bytes, "");
    }
}

void check_database(std::string_view bytes) {
    auto folder = backups::PrivateFolder::create();
    if (!folder) return;
    auto file = folder->write_file(std::span<const char>(bytes.data(), bytes.size()));
    if (!file) return;
    const bool database = bytes.starts_with(std::string_view("SQLite format 3\0", 16));
    if (backups::check_database_file(*file) && !database) fuzz::fail("only a database passes the check", bytes, "");
    auto carried = backups::read_carried_key(*file);
    if (carried && *carried && !database) fuzz::fail("only a database carries a key", bytes, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    check_name(input.substr(0, nul));
    const std::string_view bytes = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    check_decrypt(std::string(bytes));
    check_database(bytes);
    return 0;
}
