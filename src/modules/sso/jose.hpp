#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// ID-token verification: the provider's JSON Web Key Set, compact JWS signatures and the claim
// checks of an OpenID Connect sign-in. The algorithm is fixed by the key that verifies (RSA keys
// RS256/RS384/RS512, EC keys by curve ES256/ES384/ES512); "none" and every HMAC algorithm are
// refused, and symmetric keys in a set are never used. Pure functions over bytes (time is an
// argument), thread-safe.
namespace routes::oauth::jose {

// One usable public key of a set.
struct PublicKey {
    std::optional<std::string> kid;
    std::string algorithm;          // the one algorithm this key verifies, e.g. "RS256"
    std::shared_ptr<void> evp_key;  // EVP_PKEY, freed with the last copy
};

// Returns the usable signature keys of a JWKS document ({"keys": [...]}); keys of another type,
// curve or use ("enc"), and malformed members, are left out. Error when the document is no
// object with a "keys" array.
[[nodiscard]] std::expected<std::vector<PublicKey>, std::string> parse_key_set(const nlohmann::json& document);

// What the claims must show.
struct Expectations {
    std::string issuer;
    std::string client_id;
    std::optional<std::string> nonce;  // when set, the token's "nonce" must equal it
    std::int64_t now = 0;              // seconds since the epoch
};

// Returns the payload claims of a compact JWS ID token whose signature verifies under the key
// the header selects (the only key, or the one whose "kid" matches when there are several) and
// whose claims pass: "iss" equal, "aud" holding the client id, "azp" present for several
// audiences and equal to the client id when present, "exp" after now, "nbf" not after now, the
// nonce, and a non-empty text "sub". Error text names the failed check.
[[nodiscard]] std::expected<nlohmann::json, std::string> verify_id_token(std::string_view token,
                                                                         const std::vector<PublicKey>& keys,
                                                                         const Expectations& expected);

// Decodes base64url without padding (the JOSE form); error on any other byte or length.
[[nodiscard]] std::expected<std::string, std::string> base64url_decode(std::string_view text);

}  // namespace routes::oauth::jose
