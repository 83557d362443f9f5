/*
 * Seals credentials into one byte blob and opens them again with AES-256-GCM from OpenSSL. The
 * blob is the nonce, then the ciphertext, then the tag, and both functions find the parts by the
 * two sizes below, so no lengths are stored. The key is passed in on each call and no state is
 * kept between calls. Failures come back as crypto errors.
 */
#include <openssl/err.h>
#include <openssl/evp.h>

#include <limits>
#include <memory>

#include "core/crypto.hpp"
#include "modules/integrations/public/integrations.hpp"

namespace integrations {

namespace {

// These sizes fix the blob's layout: a 10-byte plaintext gives 12 + 10 + 16 = 38 bytes. Changing
// either one makes blobs sealed earlier unreadable.
constexpr std::size_t nonce_bytes = 12;
constexpr std::size_t tag_bytes = 16;

struct ContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using ContextPtr = std::unique_ptr<EVP_CIPHER_CTX, ContextFree>;

// Takes the oldest entry off the thread's OpenSSL error queue. The queue can be empty although a
// call failed, hence the fixed text for code 0.
std::string openssl_text() {
    const unsigned long code = ERR_get_error();
    if (code == 0) return "cipher refused";
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

}  // namespace

Result<std::vector<std::uint8_t>> encrypt_credentials(const MasterKey& key, std::string_view plaintext) {
    // OpenSSL takes the length as an int, so a longer text is refused before the cast below could
    // change its value.
    if (plaintext.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::unexpected(IntegrationError::crypto("encrypt: plaintext too long"));
    }
    const std::vector<std::uint8_t> nonce = core::random_bytes(nonce_bytes);
    std::vector<std::uint8_t> blob(nonce_bytes + plaintext.size() + tag_bytes);
    std::copy(nonce.begin(), nonce.end(), blob.begin());
    ContextPtr ctx(EVP_CIPHER_CTX_new());
    int length = 0;
    int final_length = 0;
    // The order matters: the cipher is chosen first, then the nonce length, and only then are key
    // and nonce given. The tag exists only after the final call. GCM does not pad, so the
    // ciphertext is exactly as long as the plaintext and the tag fits right behind it.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_bytes), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), blob.data() + nonce_bytes, &length,
                          reinterpret_cast<const unsigned char*>(plaintext.data()),
                          static_cast<int>(plaintext.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), blob.data() + nonce_bytes + length, &final_length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_bytes),
                            blob.data() + nonce_bytes + plaintext.size()) != 1) {
        return std::unexpected(IntegrationError::crypto("encrypt: " + openssl_text()));
    }
    return blob;
}

Result<std::string> decrypt_credentials(const MasterKey& key, std::span<const std::uint8_t> blob) {
    // The shortest blob is 28 bytes, nonce and tag around an empty plaintext. The check also keeps
    // the subtraction below from wrapping around.
    if (blob.size() < nonce_bytes + tag_bytes) return std::unexpected(IntegrationError::crypto("ciphertext too short"));
    const std::size_t cipher_size = blob.size() - nonce_bytes - tag_bytes;
    const auto failed = [] { return IntegrationError::crypto("decrypt failed (wrong master-key or corrupt blob)"); };
    ContextPtr ctx(EVP_CIPHER_CTX_new());
    std::string plain(cipher_size, '\0');
    int length = 0;
    int final_length = 0;
    // The tag is handed over before the final call, which verifies it; a copy because the call
    // takes a writable pointer.
    std::array<std::uint8_t, tag_bytes> tag{};
    std::copy(blob.end() - tag_bytes, blob.end(), tag.begin());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_bytes), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), blob.data()) != 1 ||
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, blob.data() + nonce_bytes,
                          static_cast<int>(cipher_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_bytes), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &final_length) != 1) {
        ERR_clear_error();
        return std::unexpected(failed());
    }
    // Reached only once the final call has accepted the tag; bytes decrypted before that are
    // dropped with the error.
    return plain;
}

}  // namespace integrations
