/*
 * Seals a database image under a password and opens it again, with header, ciphertext and tag in
 * one flat buffer. Encryption draws a salt and nonce, derives the key, fills in the header and
 * then runs GCM over header and image. Decryption reads the cost values, salt and nonce back from
 * the header, bounds them, derives the same key and repeats the GCM steps in the same order. The
 * plain bytes leave only after the tag has matched. The two directions share the offsets below and
 * derive_key, so a change to either also decides whether existing files can still be read.
 */
#include "formats/backup_crypto.hpp"

#include <argon2.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/crypto.hpp"
#include "core/text.hpp"

namespace backup_crypto {

namespace {

// GCM's own bound on one message: 2^39 - 256 bits.
constexpr std::uint64_t max_plain_bytes = (std::uint64_t{1} << 36) - 32;
// OpenSSL counts lengths in int; larger images go through in pieces.
constexpr std::size_t chunk_bytes = std::size_t{1} << 30;

// Byte positions in the header, each the end of the field before it: 8 magic bytes, three 4-byte
// numbers, then 20 + 16 = 36 for the nonce, whose 12 bytes end at header_size, 48.
constexpr std::size_t memory_offset = 8;
constexpr std::size_t iterations_offset = 12;
constexpr std::size_t lanes_offset = 16;
constexpr std::size_t salt_offset = 20;
constexpr std::size_t nonce_offset = 36;

// Lets each early return release the cipher context, which also holds key material once it is
// initialised.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Wipes the key when it goes out of scope, whichever way the function leaves.
struct KeyGuard {
    // A reference, not a copy: the guard must be declared after the key it wipes, so that it is
    // destroyed first.
    Key& key;
    ~KeyGuard() { OPENSSL_cleanse(key.data(), key.size()); }
};

// Most significant byte first, whatever the machine's own order: 65536 is stored as 00 01 00 00.
void put_u32(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value >> 24);
    out[1] = static_cast<std::uint8_t>(value >> 16);
    out[2] = static_cast<std::uint8_t>(value >> 8);
    out[3] = static_cast<std::uint8_t>(value);
}

// Inverse of put_u32. Each byte is widened to unsigned before its shift; as a promoted int, a
// first byte of 0x80 or more would be shifted into the sign bit.
std::uint32_t get_u32(const std::uint8_t* in) {
    return (std::uint32_t{in[0]} << 24) | (std::uint32_t{in[1]} << 16) | (std::uint32_t{in[2]} << 8) |
           std::uint32_t{in[3]};
}

// The parameter checks of the derivation, in their fixed order.
std::optional<std::string_view> parameter_problem(std::uint32_t memory_cost_kib, std::uint32_t iterations,
                                                  std::uint32_t lanes) {
    // The product wraps as a 32-bit number on purpose: that is how the limit is defined.
    const std::uint32_t lanes_minimum = static_cast<std::uint32_t>(8u * lanes);
    // Four lanes need at least 32 KiB. With 2^29 lanes the product wraps to 0, so this test passes
    // and the lane limit below refuses them instead.
    if (memory_cost_kib < 8 || memory_cost_kib < lanes_minimum) return "memory cost is too small";
    if (iterations == 0) return "time cost is too small";
    if (lanes == 0) return "not enough threads";
    if (lanes >= 16'777'216u) return "too many threads";
    return std::nullopt;
}

// Runs `update` over the input in int-sized pieces; false when OpenSSL refuses one.
template <class Update>
bool run_in_chunks(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t size, Update update) {
    // An input of 2.5 GiB goes through as 1 GiB, 1 GiB and 0.5 GiB. An empty one makes no call and
    // succeeds, so its pointers are never used.
    std::size_t done = 0;
    while (done < size) {
        const std::size_t piece = std::min(chunk_bytes, size - done);
        int written = 0;
        if (update(ctx, out + done, &written, in + done, static_cast<int>(piece)) != 1) return false;
        // GCM gives out as many bytes as it takes in. Any other count would put the next piece at
        // the wrong place in `out`.
        if (static_cast<std::size_t>(written) != piece) return false;
        done += piece;
    }
    return true;
}

}  // namespace

// Only key_derivation and cipher carry a text. Equality compares that text too, so two
// KeyDerivation errors with different texts are not equal.
BackupCryptoError BackupCryptoError::not_a_backup() { return {Kind::NotABackup, {}}; }
BackupCryptoError BackupCryptoError::wrong_password() { return {Kind::WrongPassword, {}}; }
BackupCryptoError BackupCryptoError::key_derivation(std::string text) { return {Kind::KeyDerivation, std::move(text)}; }
BackupCryptoError BackupCryptoError::cipher(std::string text) { return {Kind::Cipher, std::move(text)}; }
BackupCryptoError BackupCryptoError::too_short() { return {Kind::TooShort, {}}; }
BackupCryptoError BackupCryptoError::damaged() { return {Kind::Damaged, {}}; }

// The switch has no default, so a compiler that warns about unhandled enumerators points out a new
// Kind without a text here.
std::string BackupCryptoError::fmt() const {
    switch (kind_) {
        case Kind::NotABackup: return "Niet een geldige Corvanta-backup";
        case Kind::WrongPassword: return "Onjuist backup-wachtwoord";
        case Kind::KeyDerivation: return "Key derivation mislukt: " + detail_;
        case Kind::Cipher: return "Decrypt/encrypt mislukt: " + detail_;
        case Kind::TooShort: return "Backup-bestand is te kort om geldig te zijn";
        case Kind::Damaged: return "Backup-bestand is beschadigd of onvolledig";
    }
    return {};
}

Result<Key> derive_key(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t memory_cost_kib,
                       std::uint32_t iterations, std::uint32_t lanes) {
    if (auto problem = parameter_problem(memory_cost_kib, iterations, lanes)) {
        return std::unexpected(BackupCryptoError::key_derivation(std::string(*problem)));
    }
    // Over-long input is refused with the library's own wording before any hashing. A salt that is
    // too short is left for the library to report through `rc`.
    if (password.size() > ARGON2_MAX_PWD_LENGTH) {
        return std::unexpected(BackupCryptoError::key_derivation(argon2_error_message(ARGON2_PWD_TOO_LONG)));
    }
    if (salt.size() > ARGON2_MAX_SALT_LENGTH) {
        return std::unexpected(BackupCryptoError::key_derivation(argon2_error_message(ARGON2_SALT_TOO_LONG)));
    }
    Key key{};
    // The library takes iterations before memory, the reverse of this function's parameters. Both
    // are 32-bit numbers, so a swap would compile and give a different key.
    const int rc = argon2id_hash_raw(iterations, memory_cost_kib, lanes, password.data(), password.size(), salt.data(),
                                     salt.size(), key.data(), key.size());
    if (rc != ARGON2_OK) {
        OPENSSL_cleanse(key.data(), key.size());
        return std::unexpected(BackupCryptoError::key_derivation(argon2_error_message(rc)));
    }
    return key;
}

Result<std::vector<std::uint8_t>> encrypt_backup(std::span<const std::uint8_t> plain, std::string_view password) {
    return encrypt_backup_with(plain, password, writer_params);
}

// The values in `params` must stay within reader_limits for decrypt_backup to accept the result;
// here they pass only derive_key's checks.
Result<std::vector<std::uint8_t>> encrypt_backup_with(std::span<const std::uint8_t> plain, std::string_view password,
                                                      const KdfParams& params) {
    // Fresh for each file: the new salt gives the same password another key, and GCM must never
    // meet the same key and nonce twice.
    const std::vector<std::uint8_t> salt = core::random_bytes(salt_size);
    const std::vector<std::uint8_t> nonce = core::random_bytes(nonce_size);
    auto derived = derive_key(password, salt, params.memory_cost_kib, params.iterations, params.lanes);
    if (!derived) return std::unexpected(std::move(derived.error()));
    Key& key = *derived;
    // Bound to the key inside `derived`, which outlives the guard, so the key is wiped on every
    // return below.
    const KeyGuard wipe{key};

    const auto aead_error = [] { return std::unexpected(BackupCryptoError::cipher("aead::Error")); };
    if (plain.size() > max_plain_bytes) return aead_error();

    // Sized once for the whole file. An image of 100 bytes gives 164: header at 0, ciphertext at
    // 48, tag at 148.
    std::vector<std::uint8_t> out(plain.size() + overhead);
    std::copy(magic.begin(), magic.end(), out.begin());
    put_u32(out.data() + memory_offset, params.memory_cost_kib);
    put_u32(out.data() + iterations_offset, params.iterations);
    put_u32(out.data() + lanes_offset, params.lanes);
    std::copy(salt.begin(), salt.end(), out.begin() + salt_offset);
    std::copy(nonce.begin(), nonce.end(), out.begin() + nonce_offset);

    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // The order matters: choose the cipher, set the nonce length, then give key and nonce. The
    // update without an output buffer feeds the header in as associated data, so its fields must
    // all be filled in by now and must precede the content.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, out.data(), static_cast<int>(header_size)) != 1) {
        return aead_error();
    }
    if (!run_in_chunks(ctx.get(), plain.data(), out.data() + header_size, plain.size(), EVP_EncryptUpdate)) {
        return aead_error();
    }
    // GCM emits nothing at the end; the spare buffer only keeps the pointer valid.
    std::array<std::uint8_t, 16> spare{};
    int final_length = 0;
    // The tag exists only after the final call; it goes directly behind the ciphertext.
    if (EVP_EncryptFinal_ex(ctx.get(), spare.data(), &final_length) != 1 || final_length != 0 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                            out.data() + header_size + plain.size()) != 1) {
        return aead_error();
    }
    return out;
}

Result<std::vector<std::uint8_t>> decrypt_backup(std::span<const std::uint8_t> file, std::string_view password) {
    // Guarantees that the header reads below stay inside the file and that the later subtraction
    // of `overhead` cannot wrap. Exactly 64 bytes is allowed and means an empty image.
    if (file.size() < overhead) return std::unexpected(BackupCryptoError::too_short());
    if (!is_encrypted_backup(file)) return std::unexpected(BackupCryptoError::not_a_backup());

    const std::uint32_t memory_cost_kib = get_u32(file.data() + memory_offset);
    const std::uint32_t iterations = get_u32(file.data() + iterations_offset);
    const std::uint32_t lanes = get_u32(file.data() + lanes_offset);
    const std::span<const std::uint8_t> salt = file.subspan(salt_offset, salt_size);
    const std::span<const std::uint8_t> nonce = file.subspan(nonce_offset, nonce_size);

    // Runs before the reader's limits, so 2^24 lanes report "too many threads" while 17 lanes with
    // enough memory report "too many lanes".
    if (auto problem = parameter_problem(memory_cost_kib, iterations, lanes)) {
        return std::unexpected(BackupCryptoError::key_derivation(std::string(*problem)));
    }
    // These numbers come from the file and are not yet authenticated, as that takes the key they
    // help derive. They are therefore bounded before Argon2 allocates anything; the memory limit
    // is 1 GiB.
    if (memory_cost_kib > reader_limits.memory_cost_kib) {
        return std::unexpected(BackupCryptoError::key_derivation("memory cost is too large"));
    }
    if (iterations > reader_limits.iterations) {
        return std::unexpected(BackupCryptoError::key_derivation("time cost is too large"));
    }
    if (lanes > reader_limits.lanes) {
        return std::unexpected(BackupCryptoError::key_derivation("too many lanes"));
    }

    auto derived = derive_key(password, salt, memory_cost_kib, iterations, lanes);
    if (!derived) return std::unexpected(std::move(derived.error()));
    Key& key = *derived;
    const KeyGuard wipe{key};

    const std::size_t plain_size = file.size() - overhead;
    const std::uint8_t* ciphertext = file.data() + header_size;
    // The tag is copied because OpenSSL takes it through a non-const pointer.
    std::array<std::uint8_t, tag_size> tag{};
    std::copy_n(file.data() + header_size + plain_size, tag_size, tag.begin());

    std::vector<std::uint8_t> plain(plain_size);
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    // Mirrors the steps of encryption, with the expected tag set before the final call. What lands
    // in `plain` is provisional until that call succeeds.
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), nullptr, &length, file.data(), static_cast<int>(header_size)) != 1 ||
        !run_in_chunks(ctx.get(), ciphertext, plain.data(), plain_size, EVP_DecryptUpdate) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size), tag.data()) != 1) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::unexpected(BackupCryptoError::wrong_password());
    }
    std::array<std::uint8_t, 16> spare{};
    int final_length = 0;
    // The final call compares the tags, so a changed header, ciphertext or tag, or another key,
    // fails here. An image shorter than the 16 magic bytes cannot show that the key was right and
    // is reported as a wrong password.
    if (EVP_DecryptFinal_ex(ctx.get(), spare.data(), &final_length) != 1 || final_length != 0) {
        // The counter mode turns the first bytes back into the database header only under the
        // right key: then the password was right and the file itself is cut short or altered.
        const bool right_key = plain.size() >= database_magic.size() &&
                               std::equal(database_magic.begin(), database_magic.end(), plain.begin(),
                                          [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
        // Unauthenticated plain bytes never leave this function, not even in freed memory.
        OPENSSL_cleanse(plain.data(), plain.size());
        return std::unexpected(right_key ? BackupCryptoError::damaged() : BackupCryptoError::wrong_password());
    }
    return plain;
}

// Looks at the first 8 bytes only; a true result does not mean that the file is complete or can be
// decrypted.
bool is_encrypted_backup(std::span<const std::uint8_t> bytes) noexcept {
    return bytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin());
}

// Wrong password and damage have their own message keys; the remaining kinds share one and differ
// only in the text passed as `msg`.
core::DomainError to_domain_error(const BackupCryptoError& error) {
    if (error.kind() == BackupCryptoError::Kind::WrongPassword) {
        return core::DomainError::validation("error.backup.wrong_password");
    }
    if (error.kind() == BackupCryptoError::Kind::Damaged) return core::DomainError::validation("error.backup.damaged");
    return core::DomainError::validation(core::key_text("error.backup.decrypt_failed", {{"msg", error.fmt()}}));
}

}  // namespace backup_crypto
