#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain_error.hpp"

// The encrypted backup file (".db.enc"): a 48-byte header (magic "BKHBAK01", Argon2id memory
// cost in KiB, iterations and lanes as big-endian 32-bit numbers, 16-byte salt, 12-byte nonce),
// then the AES-256-GCM ciphertext of the database image and the 16-byte tag. The header is the
// cipher's associated data, so any change to it fails like a wrong password. Everything here is
// stateless, works on buffers only and is safe to call from any number of threads.
namespace backup_crypto {

inline constexpr std::string_view magic = "BKHBAK01";
inline constexpr std::size_t header_size = 48;
inline constexpr std::size_t salt_size = 16;
inline constexpr std::size_t nonce_size = 12;
inline constexpr std::size_t tag_size = 16;
inline constexpr std::size_t key_size = 32;
// An encrypted file is always exactly this much longer than the database image it holds.
inline constexpr std::size_t overhead = header_size + tag_size;
// The first bytes of every database image the file holds.
inline constexpr std::string_view database_magic{"SQLite format 3\0", 16};

// The Argon2id cost parameters stored in a file's header.
struct KdfParams {
    std::uint32_t memory_cost_kib = 65536;
    std::uint32_t iterations = 3;
    std::uint32_t lanes = 1;
};

// What the writer always puts into a new file.
inline constexpr KdfParams writer_params{};

// The most a file being read may demand; beyond it decryption fails with KeyDerivation, so a
// crafted upload cannot make the server allocate terabytes or spin for hours.
inline constexpr KdfParams reader_limits{.memory_cost_kib = 1u << 20, .iterations = 16, .lanes = 16};

using Key = std::array<std::uint8_t, key_size>;

// A failed encryption or decryption; a plain value. The display text is `fmt()`.
class BackupCryptoError {
public:
    enum class Kind { NotABackup, WrongPassword, KeyDerivation, Cipher, TooShort, Damaged };

    // Return the case of that name; the two carrying cases take the library's failure text.
    [[nodiscard]] static BackupCryptoError not_a_backup();
    [[nodiscard]] static BackupCryptoError wrong_password();
    [[nodiscard]] static BackupCryptoError key_derivation(std::string text);
    [[nodiscard]] static BackupCryptoError cipher(std::string text);
    [[nodiscard]] static BackupCryptoError too_short();
    [[nodiscard]] static BackupCryptoError damaged();

    // Returns the case.
    [[nodiscard]] Kind kind() const noexcept { return kind_; }
    // Returns the carried failure text of KeyDerivation / Cipher; empty for the other cases.
    [[nodiscard]] const std::string& detail() const noexcept { return detail_; }
    // Returns the display text, e.g. "Key derivation mislukt: not enough threads".
    [[nodiscard]] std::string fmt() const;
    // Returns the display text (the same as fmt()).
    [[nodiscard]] std::string to_string() const { return fmt(); }

    friend bool operator==(const BackupCryptoError&, const BackupCryptoError&) = default;

private:
    BackupCryptoError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

    Kind kind_;
    std::string detail_;
};

template <class T>
using Result = std::expected<T, BackupCryptoError>;

// Returns the 32-byte Argon2id (version 0x13) key of the password bytes under the salt and
// parameters; error KeyDerivation with the parameter check's or the library's text.
[[nodiscard]] Result<Key> derive_key(std::string_view password, std::span<const std::uint8_t> salt,
                                     std::uint32_t memory_cost_kib, std::uint32_t iterations, std::uint32_t lanes);

// Returns the complete encrypted file image (header, ciphertext, tag; plain size + 64 bytes)
// under a fresh random salt and nonce with the writer's parameters; error KeyDerivation or
// Cipher ("aead::Error" when the image exceeds the cipher's limit). The password is used as
// given (no trimming); callers never pass an empty one.
[[nodiscard]] Result<std::vector<std::uint8_t>> encrypt_backup(std::span<const std::uint8_t> plain,
                                                               std::string_view password);

// Returns the encrypted file image as encrypt_backup does, with the given key-derivation
// parameters written into the header (for files a reader must accept); same errors.
[[nodiscard]] Result<std::vector<std::uint8_t>> encrypt_backup_with(std::span<const std::uint8_t> plain,
                                                                    std::string_view password, const KdfParams& params);

// Returns the plain database image of a complete encrypted file, checking in order: length
// (TooShort below 64 bytes), magic (NotABackup), the header's parameters (KeyDerivation, also
// beyond `reader_limits`), authentication (Damaged when it fails although the key turns the
// first bytes into the SQLite header, i.e. a cut-short or altered file under the right
// password; else WrongPassword). The result is not checked for the SQLite header.
[[nodiscard]] Result<std::vector<std::uint8_t>> decrypt_backup(std::span<const std::uint8_t> file,
                                                               std::string_view password);

// Returns true when the bytes begin with the encrypted file's magic. Pure.
[[nodiscard]] bool is_encrypted_backup(std::span<const std::uint8_t> bytes) noexcept;

// Returns the Validation error of a decryption failure: "error.backup.wrong_password" for
// WrongPassword, "error.backup.damaged" for Damaged, else "error.backup.decrypt_failed" with parameter msg = the
// display text.
[[nodiscard]] core::DomainError to_domain_error(const BackupCryptoError& error);

}  // namespace backup_crypto
