/*
 * Seals short texts for storage with OpenSSL's EVP interface and opens them again. seal_text
 * writes nonce, ciphertext and tag into one buffer and base64-encodes it behind the prefix;
 * open_text checks the prefix, decodes, and takes the same three parts back out by their fixed
 * sizes. Both must agree on that layout and be given the same key and associated data, or opening
 * fails at the tag check. Each call makes its own cipher context, so calls share no state.
 */
#include "shared/seal.hpp"

#include <openssl/evp.h>

#include <memory>
#include <vector>

#include "core/crypto.hpp"
#include "core/encoding.hpp"

namespace routes::auth {

namespace {

constexpr std::string_view prefix = sealed_text_prefix;
constexpr std::size_t nonce_bytes = 12;
constexpr std::size_t tag_bytes = 16;

// Lets unique_ptr release the context on each of the early error returns below.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

bool is_sealed_text(std::string_view text) noexcept { return text.starts_with(prefix); }

std::expected<std::string, std::string> seal_text(const SealKey& key, std::string_view plain,
                                                  std::string_view associated_data) {
    const std::vector<std::uint8_t> nonce = core::random_bytes(nonce_bytes);
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::unexpected(std::string("cipher context unavailable"));
    int length = 0;
    // Sized for the whole result at once: a 5-byte text needs 12 + 5 + 16 = 33 bytes. GCM
    // ciphertext is as long as its plain text.
    std::vector<std::uint8_t> out(nonce_bytes + plain.size() + tag_bytes);
    std::copy(nonce.begin(), nonce.end(), out.begin());
    // The order matters: the cipher is chosen first, then the nonce length set, and only then are
    // key and nonce loaded, since the nonce is read at the length in force.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_bytes), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
        return std::unexpected(std::string("cipher initialisation failed"));
    }
    // A null output pointer marks the input as associated data: it enters the tag but is not
    // stored. It has to go in before the text itself.
    if (!associated_data.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes_of(associated_data),
                                                      static_cast<int>(associated_data.size())) != 1) {
        return std::unexpected(std::string("associated data rejected"));
    }
    if (EVP_EncryptUpdate(ctx.get(), out.data() + nonce_bytes, &length, bytes_of(plain),
                          static_cast<int>(plain.size())) != 1) {
        return std::unexpected(std::string("encryption failed"));
    }
    int final_length = 0;
    // The tag exists only once the final call has succeeded, so it is fetched last, into the 16
    // bytes after the ciphertext.
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + nonce_bytes + length, &final_length) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_bytes),
                            out.data() + nonce_bytes + plain.size()) != 1) {
        return std::unexpected(std::string("encryption failed"));
    }
    return std::string(prefix) + core::base64_encode(std::span<const std::uint8_t>(out));
}

std::expected<std::string, std::string> open_text(const SealKey& key, std::string_view sealed,
                                                  std::string_view associated_data) {
    if (!is_sealed_text(sealed)) return std::unexpected(std::string("not a sealed value"));
    auto raw = core::base64_decode(sealed.substr(prefix.size()));
    if (!raw) return std::unexpected("sealed value unreadable: " + raw.error());
    // Keeps the subtraction below from wrapping. Exactly 28 bytes is allowed: that is a sealed
    // empty text.
    if (raw->size() < nonce_bytes + tag_bytes) return std::unexpected(std::string("sealed value too short"));
    const std::size_t cipher_size = raw->size() - nonce_bytes - tag_bytes;
    CtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::unexpected(std::string("cipher context unavailable"));
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_bytes), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), raw->data()) != 1) {
        return std::unexpected(std::string("cipher initialisation failed"));
    }
    int length = 0;
    if (!associated_data.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytes_of(associated_data),
                                                      static_cast<int>(associated_data.size())) != 1) {
        return std::unexpected(std::string("associated data rejected"));
    }
    // Filled before the tag is checked, so it must not leave this function until the final call
    // has succeeded.
    std::string plain(cipher_size, '\0');
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &length, raw->data() + nonce_bytes,
                          static_cast<int>(cipher_size)) != 1) {
        return std::unexpected(std::string("decryption failed"));
    }
    std::vector<std::uint8_t> tag(raw->end() - static_cast<std::ptrdiff_t>(tag_bytes), raw->end());
    int final_length = 0;
    // The expected tag must be set before the final call, which does the comparison. A wrong key,
    // other associated data and altered bytes all end here with the same error.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_bytes), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &final_length) != 1) {
        return std::unexpected(std::string("sealed value failed authentication"));
    }
    return plain;
}

}  // namespace routes::auth
