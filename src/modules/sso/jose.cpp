/*
 * Turns a provider's key set into OpenSSL public keys and checks ID tokens against them.
 * parse_key_set decodes the JWK members, builds an EVP_PKEY through rsa_key or ec_key and fixes
 * the algorithm it may verify. verify_id_token picks one of those keys, checks the signature over
 * the raw token text and only then reads the claims. Unusable keys are skipped, whereas the first
 * failed token check ends verification with an error text.
 */
#include "modules/sso/jose.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <array>

namespace routes::oauth::jose {

namespace {

using Json = nlohmann::json;

// PublicKey holds the key as shared_ptr<void>, so the type has to be restored before OpenSSL can
// free it.
struct EvpKeyDeleter {
    void operator()(void* key) const { EVP_PKEY_free(static_cast<EVP_PKEY*>(key)); }
};

// A member of another type counts as missing: {"kid": 7} gives nullopt just as {} does, where
// get<std::string>() on the number would throw.
std::optional<std::string> text_member(const Json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

// An EVP_PKEY from OSSL_PARAMs of one key type; nullptr when OpenSSL refuses them.
EVP_PKEY* key_from_params(const char* type, OSSL_PARAM* params) {
    // The context is needed only while the key is built and is freed on success and failure alike;
    // the key outlives it and belongs to the caller.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
    EVP_PKEY* key = nullptr;
    if (ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) {
        if (EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1) key = nullptr;
    }
    EVP_PKEY_CTX_free(ctx);
    return key;
}

// Both strings are big-endian numbers as decoded from the JWK, so an exponent of bytes 01 00 01
// becomes 65537. The caller owns the result.
EVP_PKEY* rsa_key(const std::string& modulus, const std::string& exponent) {
    BIGNUM* n =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(modulus.data()), static_cast<int>(modulus.size()), nullptr);
    BIGNUM* e =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(exponent.data()), static_cast<int>(exponent.size()), nullptr);
    EVP_PKEY* key = nullptr;
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    if (n != nullptr && e != nullptr && builder != nullptr &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
        OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, e) == 1) {
        OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
        if (params != nullptr) key = key_from_params("RSA", params);
        OSSL_PARAM_free(params);
    }
    // The builder only refers to n and e until OSSL_PARAM_BLD_to_param copies them, so they must
    // not be freed earlier. These free calls accept the null a failed allocation leaves.
    OSSL_PARAM_BLD_free(builder);
    BN_free(n);
    BN_free(e);
    return key;
}

// Ties a JWK curve name to OpenSSL's group name, the one JWS algorithm the curve may verify and
// the bytes in a coordinate, rounded up: 521 bits take 66 bytes.
struct Curve {
    std::string_view jwk_name;
    const char* group;
    std::string_view algorithm;
    std::size_t coordinate_size;
};
constexpr std::array<Curve, 3> curves = {
    {{"P-256", "prime256v1", "ES256", 32}, {"P-384", "secp384r1", "ES384", 48}, {"P-521", "secp521r1", "ES512", 66}}};

EVP_PKEY* ec_key(const Curve& curve, const std::string& x, const std::string& y) {
    if (x.size() != curve.coordinate_size || y.size() != curve.coordinate_size) return nullptr;
    // 0x04 marks an uncompressed point, followed by x and y at full width; for P-256 that is 1 +
    // 32 + 32 = 65 bytes. The border between x and y follows from length alone, hence the exact
    // size check above.
    std::string point = "\x04" + x + y;
    // The entries point into point and curve.group, so both must live until key_from_params
    // returns. The const_cast only satisfies the OSSL_PARAM signature; building the key reads the
    // name without changing it.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, const_cast<char*>(curve.group), 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
        OSSL_PARAM_construct_end()};
    return key_from_params("EC", params);
}

// Drops the two-letter family, so "RS384" and "ES384" both give SHA-384. substr(2) throws on text
// shorter than two characters, which parse_key_set never stores as an algorithm.
const EVP_MD* digest_of(std::string_view algorithm) {
    const std::string_view bits = algorithm.substr(2);
    if (bits == "256") return EVP_sha256();
    if (bits == "384") return EVP_sha384();
    if (bits == "512") return EVP_sha512();
    return nullptr;
}

// The pointer refers into the constexpr table, so it stays valid for the whole run.
std::optional<const Curve*> curve_of(std::string_view algorithm) {
    for (const auto& curve : curves) {
        if (curve.algorithm == algorithm) return &curve;
    }
    return std::nullopt;
}

// JWS carries ECDSA signatures as the fixed-size r || s; OpenSSL verifies the DER form.
std::optional<std::string> ecdsa_der(std::string_view raw, std::size_t coordinate_size) {
    // For ES256 the raw form is exactly 64 bytes, r in 0 to 31 and s in 32 to 63. Other lengths
    // are refused before the reads below could pass the end.
    if (raw.size() != 2 * coordinate_size) return std::nullopt;
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(coordinate_size), nullptr);
    BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data() + coordinate_size),
                          static_cast<int>(coordinate_size), nullptr);
    std::optional<std::string> out;
    if (sig != nullptr && r != nullptr && s != nullptr && ECDSA_SIG_set0(sig, r, s) == 1) {
        // Ownership moves only when ECDSA_SIG_set0 succeeds. With both pointers cleared the
        // BN_free calls below do nothing; on failure they release the numbers.
        r = s = nullptr;  // owned by sig now
        unsigned char* der = nullptr;
        // Given a null der, i2d_ECDSA_SIG allocates the buffer itself, hence the OPENSSL_free
        // after the copy.
        const int length = i2d_ECDSA_SIG(sig, &der);
        if (length > 0) out = std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length));
        OPENSSL_free(der);
    }
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    return out;
}

bool signature_verifies(const PublicKey& key, std::string_view signing_input, std::string_view signature) {
    const EVP_MD* digest = digest_of(key.algorithm);
    if (digest == nullptr) return false;
    std::string der;
    if (key.algorithm.starts_with("ES")) {
        auto curve = curve_of(key.algorithm);
        if (!curve) return false;
        auto converted = ecdsa_der(signature, (*curve)->coordinate_size);
        if (!converted) return false;
        der = std::move(*converted);
        // signature now views der, which is declared outside this block so that its bytes live
        // until EVP_DigestVerify has run.
        signature = der;
    }
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    bool ok = false;
    if (ctx != nullptr &&
        EVP_DigestVerifyInit(ctx, nullptr, digest, nullptr, static_cast<EVP_PKEY*>(key.evp_key.get())) == 1) {
        // A mismatch gives 0 and other errors may give a negative number, which would read as
        // true; only 1 means verified.
        ok = EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                              reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) == 1;
    }
    EVP_MD_CTX_free(ctx);
    return ok;
}

// count tells the caller how many audiences the token names, for its azp rule. For ["a", "b"] and
// client "b" it becomes 2 and the result is true. Entries that are not text are counted too; an
// aud that is neither text nor array leaves count as it was.
bool audience_holds(const Json& audience, std::string_view client_id, std::size_t& count) {
    if (audience.is_string()) {
        count = 1;
        return audience.get<std::string>() == client_id;
    }
    if (!audience.is_array()) return false;
    count = audience.size();
    bool found = false;
    for (const auto& entry : audience) {
        if (entry.is_string() && entry.get<std::string>() == client_id) found = true;
    }
    return found;
}

std::optional<std::int64_t> numeric_date(const Json& claims, const char* name) {
    const auto found = claims.find(name);
    if (found == claims.end() || !found->is_number()) return std::nullopt;
    if (found->is_number_float()) return static_cast<std::int64_t>(found->get<double>());
    if (found->is_number_unsigned()) {
        const auto value = found->get<std::uint64_t>();
        // Clamped because a plain cast would turn a huge value negative and make a far-off expiry
        // look past.
        return value > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(value);
    }
    return found->get<std::int64_t>();
}

std::expected<Json, std::string> decode_json_part(std::string_view part, std::string_view what) {
    auto bytes = base64url_decode(part);
    if (!bytes) return std::unexpected(std::string(what) + " is not base64url: " + bytes.error());
    // The false argument turns exceptions off, so broken JSON comes back as a discarded value.
    // Requiring an object lets callers look members up by name.
    Json value = Json::parse(*bytes, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::unexpected(std::string(what) + " is not a JSON object");
    return value;
}

}  // namespace

// Collects six bits a character and emits a byte once eight are there. "QUI" stands for 16, 20, 8:
// after two characters 1044 >> 4 is 65 ('A'), after three the low byte of 66824 >> 2 is 66 ('B'),
// with two zero bits left over. Empty text decodes to an empty string.
std::expected<std::string, std::string> base64url_decode(std::string_view text) {
    // A single character beyond the groups of four carries six bits, too few for a byte.
    if (text.size() % 4 == 1) return std::unexpected("invalid length");
    std::string out;
    out.reserve(text.size() * 3 / 4);
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        if (c >= '0' && c <= '9') value = c - '0' + 52;
        if (c == '-') value = 62;
        if (c == '_') value = 63;
        if (value < 0) return std::unexpected("invalid character");
        // Old bits may shift out at the top: at most six unread bits precede this step, so twelve
        // matter after it.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buffer >> bits) & 0xff));
        }
    }
    // Leftover bits must be zero so that a byte string has one spelling; "QUJ" would otherwise
    // decode to "AB" just as "QUI" does.
    if (bits > 0 && (buffer & ((1u << bits) - 1)) != 0) return std::unexpected("non-zero trailing bits");
    return out;
}

// One unknown or broken entry does not fail the set, so the remaining keys still work. The result
// can therefore be empty, which verify_id_token refuses.
std::expected<std::vector<PublicKey>, std::string> parse_key_set(const Json& document) {
    // contains has to come before [], because [] on a const JSON object must not be given a
    // missing key.
    if (!document.is_object() || !document.contains("keys") || !document["keys"].is_array()) {
        return std::unexpected("key set without a \"keys\" array");
    }
    std::vector<PublicKey> keys;
    for (const auto& jwk : document["keys"]) {
        if (!jwk.is_object()) continue;
        const auto kty = text_member(jwk, "kty");
        const auto use = text_member(jwk, "use");
        const auto declared = text_member(jwk, "alg");
        if (!kty || (use && *use != "sig")) continue;
        PublicKey key;
        key.kid = text_member(jwk, "kid");
        EVP_PKEY* evp = nullptr;
        if (*kty == "RSA") {
            // A key without "alg" is pinned to RS256, so a token whose header says RS512 is later
            // refused under it.
            key.algorithm = declared.value_or("RS256");
            if (key.algorithm != "RS256" && key.algorithm != "RS384" && key.algorithm != "RS512") continue;
            const auto n = text_member(jwk, "n");
            const auto e = text_member(jwk, "e");
            if (!n || !e) continue;
            auto modulus = base64url_decode(*n);
            auto exponent = base64url_decode(*e);
            // Under 2048 bits an RSA signature is no proof of anything.
            if (!modulus || !exponent || modulus->size() < 256 - 1) continue;
            evp = rsa_key(*modulus, *exponent);
        } else if (*kty == "EC") {
            const auto crv = text_member(jwk, "crv");
            const Curve* curve = nullptr;
            for (const auto& candidate : curves) {
                if (crv && candidate.jwk_name == *crv) curve = &candidate;
            }
            // The curve settles the algorithm; a declared "alg" can confirm it but not change it,
            // so P-256 with "ES384" is skipped.
            if (curve == nullptr || (declared && *declared != curve->algorithm)) continue;
            key.algorithm = std::string(curve->algorithm);
            const auto x = text_member(jwk, "x");
            const auto y = text_member(jwk, "y");
            if (!x || !y) continue;
            auto x_bytes = base64url_decode(*x);
            auto y_bytes = base64url_decode(*y);
            if (!x_bytes || !y_bytes) continue;
            evp = ec_key(*curve, *x_bytes, *y_bytes);
        }
        // Still null for a type other than RSA and EC, such as "oct", and when the key builders
        // refused the values.
        if (evp == nullptr) continue;
        key.evp_key = std::shared_ptr<void>(evp, EvpKeyDeleter{});
        keys.push_back(std::move(key));
    }
    return keys;
}

std::expected<Json, std::string> verify_id_token(std::string_view token, const std::vector<PublicKey>& keys,
                                                 const Expectations& expected) {
    // Exactly two dots are required. For "aa.bb.cc" first is 2 and second is 5, so the payload is
    // substr(3, 2) and the signed text is "aa.bb".
    const auto first = token.find('.');
    const auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
    if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
        return std::unexpected("ID token is no compact JWS");
    }
    auto header = decode_json_part(token.substr(0, first), "ID token header");
    if (!header) return std::unexpected(header.error());
    const auto algorithm = text_member(*header, "alg");
    if (!algorithm) return std::unexpected("ID token header names no algorithm");
    // "crit" lists extensions a receiver must understand. None is handled here, so its mere
    // presence refuses the token.
    if (header->contains("crit")) return std::unexpected("ID token header has critical extensions");

    if (keys.empty()) return std::unexpected("no usable key in the provider's key set");
    const PublicKey* key = nullptr;
    if (keys.size() == 1) {
        key = &keys.front();
    } else {
        const auto kid = text_member(*header, "kid");
        if (!kid) return std::unexpected("ID token header names no key id");
        // A key without a kid never equals the header's id, and if two keys share an id the later
        // one is taken.
        for (const auto& candidate : keys) {
            if (candidate.kid == *kid) key = &candidate;
        }
        if (key == nullptr) return std::unexpected("no key matches the ID token's key id");
    }
    // The key decides the algorithm: a header asking for "none", an HMAC or another family is refused.
    if (*algorithm != key->algorithm) {
        return std::unexpected("ID token algorithm " + *algorithm + " does not match the key's " + key->algorithm);
    }
    auto signature = base64url_decode(token.substr(second + 1));
    if (!signature) return std::unexpected("ID token signature is not base64url: " + signature.error());
    // The signature covers the encoded text before the second dot, not the decoded JSON, so those
    // exact characters are passed on.
    if (!signature_verifies(*key, token.substr(0, second), *signature)) {
        return std::unexpected("ID token signature does not verify");
    }

    auto claims = decode_json_part(token.substr(first + 1, second - first - 1), "ID token payload");
    if (!claims) return std::unexpected(claims.error());
    // An empty optional is unequal to any string, so a missing or non-text "iss" fails this same
    // comparison. The nonce check below relies on that too.
    if (text_member(*claims, "iss") != expected.issuer) return std::unexpected("ID token issuer mismatch");
    std::size_t audiences = 0;
    if (!claims->contains("aud") || !audience_holds((*claims)["aud"], expected.client_id, audiences)) {
        return std::unexpected("ID token audience does not hold the client id");
    }
    const auto azp = text_member(*claims, "azp");
    if (audiences > 1 && !azp) return std::unexpected("ID token with several audiences names no authorized party");
    // Presence is tested apart from the text: an "azp" that is not a string reads as nullopt and
    // is refused, not passed over.
    if (claims->contains("azp") && azp != expected.client_id) {
        return std::unexpected("ID token authorized party is another client");
    }
    const auto expiry = numeric_date(*claims, "exp");
    if (!expiry) return std::unexpected("ID token has no expiry");
    // There is no leeway for clock differences: with now at 1000, an "exp" of 1000 has expired,
    // while an "nbf" of 1000 is already met.
    if (expected.now >= *expiry) return std::unexpected("ID token has expired");
    if (claims->contains("nbf")) {
        const auto not_before = numeric_date(*claims, "nbf");
        if (!not_before || expected.now < *not_before) return std::unexpected("ID token is not valid yet");
    }
    if (expected.nonce && text_member(*claims, "nonce") != *expected.nonce) {
        return std::unexpected("ID token nonce mismatch");
    }
    const auto subject = text_member(*claims, "sub");
    if (!subject || subject->empty()) return std::unexpected("ID token has no subject");
    return std::move(*claims);
}

}  // namespace routes::oauth::jose
