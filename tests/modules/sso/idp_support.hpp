#pragma once
// Test keys, ID-token signing and the fake identity provider (fake_idp.py over HTTPS on
// loopback, with a certificate authority made for the test by the openssl command).

#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/encoding.hpp"
#include "support/loopback_peer.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace ssotest {

inline std::string b64url(std::string_view bytes) {
    return core::base64url_encode_unpadded(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A signing key of the test provider with its public JWK.
struct SigningKey {
    KeyPtr key;
    std::string algorithm;  // "RS256" or "ES256"
    std::string kid;

    static SigningKey rsa(std::string kid) {
        return {KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(2048))), "RS256", std::move(kid)};
    }
    static SigningKey ec(std::string kid) {
        return {KeyPtr(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")), "ES256", std::move(kid)};
    }

    static std::string bn_bytes(const EVP_PKEY* key, const char* name) {
        BIGNUM* bn = nullptr;
        EVP_PKEY_get_bn_param(key, name, &bn);
        std::string out(static_cast<std::size_t>(BN_num_bytes(bn)), '\0');
        BN_bn2bin(bn, reinterpret_cast<unsigned char*>(out.data()));
        BN_free(bn);
        return out;
    }

    nlohmann::json jwk() const {
        nlohmann::json j = {{"kid", kid}, {"use", "sig"}};
        if (algorithm == "RS256") {
            j["kty"] = "RSA";
            j["n"] = b64url(bn_bytes(key.get(), OSSL_PKEY_PARAM_RSA_N));
            j["e"] = b64url(bn_bytes(key.get(), OSSL_PKEY_PARAM_RSA_E));
        } else {
            unsigned char point[65];
            size_t length = 0;
            EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &length);
            j["kty"] = "EC";
            j["crv"] = "P-256";
            j["x"] = b64url(std::string_view(reinterpret_cast<char*>(point + 1), 32));
            j["y"] = b64url(std::string_view(reinterpret_cast<char*>(point + 33), 32));
        }
        return j;
    }

    // The JWS signature of the input: PKCS#1 v1.5 for RSA, raw r || s for ECDSA.
    std::string sign(std::string_view input) const {
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key.get());
        size_t length = 0;
        EVP_DigestSign(ctx, nullptr, &length, reinterpret_cast<const unsigned char*>(input.data()), input.size());
        std::string signature(length, '\0');
        EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(signature.data()), &length,
                       reinterpret_cast<const unsigned char*>(input.data()), input.size());
        signature.resize(length);
        EVP_MD_CTX_free(ctx);
        if (algorithm != "ES256") return signature;
        const auto* der = reinterpret_cast<const unsigned char*>(signature.data());
        ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &der, static_cast<long>(signature.size()));
        std::string raw(64, '\0');
        BN_bn2binpad(ECDSA_SIG_get0_r(sig), reinterpret_cast<unsigned char*>(raw.data()), 32);
        BN_bn2binpad(ECDSA_SIG_get0_s(sig), reinterpret_cast<unsigned char*>(raw.data() + 32), 32);
        ECDSA_SIG_free(sig);
        return raw;
    }
};

inline std::int64_t now_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Returns header.payload.signature signed by the key with its own algorithm and kid.
inline std::string sign_token(const SigningKey& key, const nlohmann::json& claims, nlohmann::json header = {}) {
    if (header.is_null()) header = {{"alg", key.algorithm}, {"typ", "JWT"}, {"kid", key.kid}};
    const std::string input = b64url(header.dump()) + "." + b64url(claims.dump());
    return input + "." + b64url(key.sign(input));
}

// Returns an unsigned token: header {"alg":"none"} and an empty signature.
inline std::string unsigned_token(const nlohmann::json& claims) {
    return b64url(R"({"alg":"none","typ":"JWT"})") + "." + b64url(claims.dump()) + ".";
}

// Returns a token "signed" with HMAC-SHA256 under `secret` (the public key, in the classic attack).
inline std::string hmac_token(const nlohmann::json& claims, std::string_view secret, std::string kid) {
    const std::string input =
        b64url(nlohmann::json{{"alg", "HS256"}, {"typ", "JWT"}, {"kid", kid}}.dump()) + "." + b64url(claims.dump());
    unsigned char mac[32];
    size_t length = sizeof mac;
    EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret.data(), secret.size(),
              reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, sizeof mac, &length);
    return input + "." + b64url(std::string_view(reinterpret_cast<char*>(mac), length));
}

inline constexpr auto& write_file = test_support::write_text_file;
inline constexpr auto& read_file = test_support::read_text_file;
inline constexpr auto& run = test_support::run_command;

// The name the tests give the fake provider where the issuer check refuses loopback addresses.
inline constexpr std::string_view idp_host = "idp.corvanta.test";

// The fake provider process with its own CA; stopped on destruction.
class FakeIdp {
public:
    FakeIdp() : dir_("sso_idp") {
        const std::string d = dir_.path().string();
        // A CA, and a server certificate for 127.0.0.1 and the test host name signed by it.
        EXPECT_TRUE(test_support::make_test_certificates(d, idp_host, "Corvanta Test CA"));
        set_discovery(R"({"issuer":"{issuer}","authorization_endpoint":"{issuer}/authorize",)"
                      R"("token_endpoint":"{issuer}/token","jwks_uri":"{issuer}/jwks"})");
        EXPECT_NE(peer_.start("tests/modules/sso/fake_idp.py", d, {}, std::chrono::seconds(5)), 0)
            << "the fake identity provider did not start";
    }
    FakeIdp(const FakeIdp&) = delete;
    FakeIdp& operator=(const FakeIdp&) = delete;

    [[nodiscard]] int port() const { return peer_.port(); }
    [[nodiscard]] std::string ca_bundle() const { return dir_.file("ca.pem"); }
    // The issuer as reached on loopback.
    [[nodiscard]] std::string loopback_issuer() const { return "https://127.0.0.1:" + std::to_string(peer_.port()); }
    // The issuer under the test host name (resolved to loopback by the client options).
    [[nodiscard]] std::string named_issuer() const {
        return "https://" + std::string(idp_host) + ":" + std::to_string(peer_.port());
    }
    [[nodiscard]] std::string resolve_entry() const {
        return std::string(idp_host) + ":" + std::to_string(peer_.port()) + ":127.0.0.1";
    }

    void set_discovery(std::string_view json, int status = 200) {
        write_file(dir_.file("discovery.json"), json);
        write_file(dir_.file("discovery.status"), std::to_string(status));
    }
    void set_keys(const nlohmann::json& jwks) { write_file(dir_.file("jwks.json"), jwks.dump()); }
    void set_token_answer(const nlohmann::json& body, int status = 200) {
        write_file(dir_.file("token.json"), body.dump());
        write_file(dir_.file("token.status"), std::to_string(status));
    }
    // The last token request: {"authorization", "content_type", "body"}; null when none came.
    [[nodiscard]] nlohmann::json last_token_request() const {
        return nlohmann::json::parse(read_file(dir_.file("token_request.json")), nullptr, false);
    }

private:
    test_support::TempDir dir_;
    test_support::ScriptPeer peer_;  // stopped before its folder goes
};

}  // namespace ssotest
