#include "core/crypto.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include <openssl/rand.h>
#include <openssl/sha.h>

#include "core/encoding.hpp"

namespace core {

// Every request hashes its credential. Straight through the block functions: each EVP
// initialisation, even with the implementation fetched once and the context kept, allocated,
// cleansed and freed the provider's context and asked for an engine, several times the cost of
// hashing a session id.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    std::array<std::uint8_t, 32> digest{};
    SHA256_CTX context;
    // OpenSSL 3 marks the block functions deprecated in favour of EVP; they run the same
    // implementation, without EVP's per-call context allocation and provider look-up.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    const bool hashed = SHA256_Init(&context) == 1 && SHA256_Update(&context, bytes.data(), bytes.size()) == 1 &&
                        SHA256_Final(digest.data(), &context) == 1;
#pragma GCC diagnostic pop
    if (!hashed) {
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
