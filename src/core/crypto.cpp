#include "core/crypto.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/encoding.hpp"

namespace core {

namespace {

// Every request hashes its credential: the implementation is fetched once and each thread keeps
// its digest context, where EVP_Digest with EVP_sha256() fetched the one and allocated the other
// on every call.
const EVP_MD* sha256_method() {
    static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return fetched != nullptr ? fetched : EVP_sha256();
}

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                       &EVP_MD_CTX_free);
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex2(context.get(), sha256_method(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        // Only a broken OpenSSL installation gets here; a wrong digest would corrupt hash chains.
        std::fputs("fatal: SHA-256 unavailable\n", stderr);
        std::abort();
    }
    return digest;
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
    return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string sha256_hex(std::string_view bytes) { return hex_encode(sha256(bytes)); }

std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    std::size_t done = 0;
    while (done < n) {
        const std::size_t chunk = std::min<std::size_t>(n - done, INT_MAX);
        if (RAND_bytes(out.data() + done, static_cast<int>(chunk)) != 1) {
            // Keys, tokens and ids built on weak bytes would be guessable: stop instead.
            std::fputs("fatal: secure random source failed\n", stderr);
            std::abort();
        }
        done += chunk;
    }
    return out;
}

std::string uuid_v4() {
    auto b = random_bytes(16);
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    const std::string hex = hex_encode(b);
    std::string out;
    out.reserve(36);
    out.append(hex, 0, 8).append(1, '-').append(hex, 8, 4).append(1, '-').append(hex, 12, 4).append(1, '-');
    out.append(hex, 16, 4).append(1, '-').append(hex, 20, 12);
    return out;
}

std::string random_hex(std::size_t n_bytes) { return hex_encode(random_bytes(n_bytes)); }

}  // namespace core
