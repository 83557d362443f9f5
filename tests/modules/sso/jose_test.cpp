// ID-token verification against a key set: the signature under the key's own algorithm, the
// refusal of "none" and HMAC tokens, key selection by kid, and the claim checks.
#include <gtest/gtest.h>

#include "idp_support.hpp"
#include "modules/sso/jose.hpp"

namespace {

using Json = nlohmann::json;
using routes::oauth::jose::Expectations;
using routes::oauth::jose::parse_key_set;
using routes::oauth::jose::verify_id_token;

// Passed to the verifier through expected(), so time checks run against this fixed instant and not
// against the wall clock.
constexpr std::int64_t now = 1'800'000'000;

// The baseline payload agrees with expected() on issuer, audience and nonce and expires 300
// seconds after now. A test that changes one claim therefore knows which claim decided the
// outcome.
Json claims() {
    return {{"iss", "https://idp.example.com"},
            {"aud", "corvanta"},
            {"sub", "user-1"},
            {"exp", now + 300},
            {"iat", now},
            {"nonce", "n-1"}};
}

// The values are positional, so their order (issuer, audience, nonce, time) has to follow the
// field order of Expectations. The nonce can be reset, which turns that check off.
Expectations expected() { return {"https://idp.example.com", "corvanta", std::string("n-1"), now}; }

// Both key pairs are made once for the suite and shared by its tests. Tests only read them; one
// that needs a variant alters a copy of the JWK.
class IdToken : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The kids given here are the ones that the handwritten token headers below refer to.
        rsa_ = new ssotest::SigningKey(ssotest::SigningKey::rsa("rsa-1"));
        ec_ = new ssotest::SigningKey(ssotest::SigningKey::ec("ec-1"));
    }
    static void TearDownTestSuite() {
        delete rsa_;
        delete ec_;
    }
    // EXPECT is used because gtest's ASSERT macros need a function returning void. If parsing
    // fails, the test is already marked failed and the empty set merely lets it run on.
    static std::vector<routes::oauth::jose::PublicKey> keys(const Json& jwks) {
        auto parsed = parse_key_set(jwks);
        EXPECT_TRUE(parsed.has_value());
        return parsed.value_or(std::vector<routes::oauth::jose::PublicKey>{});
    }
    // With two keys in the set, a token has to name its key by kid; the single-key set in the
    // first test does not need that.
    static Json both() { return {{"keys", {rsa_->jwk(), ec_->jwk()}}}; }

    static ssotest::SigningKey* rsa_;
    static ssotest::SigningKey* ec_;
};
ssotest::SigningKey* IdToken::rsa_ = nullptr;
ssotest::SigningKey* IdToken::ec_ = nullptr;

TEST_F(IdToken, ValidTokensOfEitherKeyTypePass) {
    for (const auto* key : {rsa_, ec_}) {
        auto verified = verify_id_token(ssotest::sign_token(*key, claims()), keys(both()), expected());
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a result that holds a value.
        ASSERT_TRUE(verified.has_value()) << key->algorithm << ": " << verified.error();
        EXPECT_EQ((*verified)["sub"], "user-1");
    }
    // A single key is used whatever kid the header names.
    Json header = {{"alg", "RS256"}, {"kid", "other"}};
    EXPECT_TRUE(
        verify_id_token(ssotest::sign_token(*rsa_, claims(), header), keys({{"keys", {rsa_->jwk()}}}), expected())
            .has_value());
}

TEST_F(IdToken, RefusedTokens) {
    // Each call starts from a fresh copy of the baseline. A null value removes the claim, so
    // passing nullptr means "absent" and no case sends a literal JSON null.
    const auto with = [](const char* name, Json value) {
        Json c = claims();
        if (value.is_null()) {
            c.erase(name);
        } else {
            c[name] = std::move(value);
        }
        return c;
    };
    std::string tampered = ssotest::sign_token(*rsa_, claims());
    // The replacement is 'A', or 'B' where an 'A' already stood, so the token always differs from
    // the signed one in exactly one character.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    // These bytes are public, since the key set publishes them. A verifier that let the header's
    // alg decide how a key is used would accept an HMAC made with them.
    const std::string rsa_public = ssotest::SigningKey::bn_bytes(rsa_->key.get(), "n");
    // It carries the same kid as rsa_ but is a different key pair. Selection by kid succeeds,
    // which leaves the signature check to refuse the token.
    const ssotest::SigningKey stranger = ssotest::SigningKey::rsa("rsa-1");

    // The time cases fix the limits: a token whose exp equals now is already expired, so exp must
    // be later than now, and an nbf 60 seconds ahead is refused. No leeway is granted on expiry.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"tampered", tampered},
        {"signed by another key with the same kid", ssotest::sign_token(stranger, claims())},
        {"alg none", ssotest::unsigned_token(claims())},
        {"HS256 keyed with the public modulus", ssotest::hmac_token(claims(), rsa_public, "rsa-1")},
        {"RS256 header on the EC key", ssotest::sign_token(*rsa_, claims(), {{"alg", "RS256"}, {"kid", "ec-1"}})},
        {"unknown kid", ssotest::sign_token(*rsa_, claims(), {{"alg", "RS256"}, {"kid", "nope"}})},
        {"no kid before several keys", ssotest::sign_token(*rsa_, claims(), {{"alg", "RS256"}})},
        {"expired", ssotest::sign_token(*rsa_, with("exp", now - 1))},
        {"expiring now", ssotest::sign_token(*rsa_, with("exp", now))},
        {"no expiry", ssotest::sign_token(*rsa_, with("exp", nullptr))},
        {"not yet valid", ssotest::sign_token(*rsa_, with("nbf", now + 60))},
        {"other issuer", ssotest::sign_token(*rsa_, with("iss", "https://evil.example.com"))},
        {"other audience", ssotest::sign_token(*rsa_, with("aud", "someone-else"))},
        {"several audiences without azp", ssotest::sign_token(*rsa_, with("aud", Json::array({"corvanta", "x"})))},
        {"azp of another client", ssotest::sign_token(*rsa_, with("azp", "x"))},
        {"nonce mismatch", ssotest::sign_token(*rsa_, with("nonce", "n-2"))},
        {"nonce missing", ssotest::sign_token(*rsa_, with("nonce", nullptr))},
        {"no subject", ssotest::sign_token(*rsa_, with("sub", nullptr))},
        {"two parts", "abc.def"},
        {"garbage header", "!!.e30.AA"},
    };
    for (const auto& [name, token] : refused) {
        auto verified = verify_id_token(token, keys(both()), expected());
        EXPECT_FALSE(verified.has_value()) << name;
    }
}

TEST_F(IdToken, SeveralAudiencesPassWithTheClientAsAuthorizedParty) {
    Json c = claims();
    c["aud"] = Json::array({"corvanta", "other"});
    // The azp claim must equal the expected audience. The refused list covers its absence beside
    // several audiences, and a wrong value beside a single one.
    c["azp"] = "corvanta";
    EXPECT_TRUE(verify_id_token(ssotest::sign_token(*rsa_, c), keys(both()), expected()).has_value());
    // Without a nonce to expect, a token's nonce claim is not looked at.
    Expectations no_nonce = expected();
    no_nonce.nonce.reset();
    c["nonce"] = "anything";
    EXPECT_TRUE(verify_id_token(ssotest::sign_token(*rsa_, c), keys(both()), no_nonce).has_value());
}

TEST_F(IdToken, KeySetKeepsOnlyUsableSignatureKeys) {
    // The two good keys come first and five unusable entries follow. An unusable entry is skipped
    // without failing the parse, and the survivors keep their order, hence RS256 at index 0 and
    // ES256 at index 1.
    Json set = both();
    set["keys"].push_back({{"kty", "oct"}, {"k", "c2VjcmV0"}, {"kid", "hmac"}});  // symmetric: never used
    // A copy of an accepted key, so its "use" value is the only thing that can get it dropped.
    Json enc = rsa_->jwk();
    enc["use"] = "enc";
    set["keys"].push_back(enc);
    set["keys"].push_back({{"kty", "RSA"}, {"n", "AQAB"}, {"e", "AQAB"}});  // far too short
    // Two base64url characters carry one byte, while a P-256 coordinate takes 32.
    set["keys"].push_back({{"kty", "EC"}, {"crv", "P-256"}, {"x", "AA"}, {"y", "AA"}});
    set["keys"].push_back("not an object");
    auto parsed = parse_key_set(set);
    ASSERT_TRUE(parsed.has_value());
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[0].algorithm, "RS256");
    EXPECT_EQ((*parsed)[1].algorithm, "ES256");
    // A wrong overall shape fails the whole parse, unlike a bad entry inside the array.
    EXPECT_FALSE(parse_key_set(Json::array()).has_value());
    EXPECT_FALSE(parse_key_set({{"keys", "x"}}).has_value());
    // An HS256 token naming the symmetric key's kid is refused: that key is not in the set.
    EXPECT_FALSE(verify_id_token(ssotest::hmac_token(claims(), "secret", "hmac"), *parsed, expected()).has_value());
}

TEST(Base64Url, DecodesTheUnpaddedFormOnly) {
    using routes::oauth::jose::base64url_decode;
    EXPECT_EQ(base64url_decode("aGk").value_or("?"), "hi");
    // Covers '-' and '_', the two characters that differ from plain base64. The explicit length of
    // 2 compares raw bytes.
    EXPECT_EQ(base64url_decode("-_8").value_or("?"), std::string("\xfb\xff", 2));
    EXPECT_FALSE(base64url_decode("aGk=").has_value());
    EXPECT_FALSE(base64url_decode("a+/b").has_value());
    // One character carries 6 bits, which is less than a byte, so no valid encoding has this
    // length.
    EXPECT_FALSE(base64url_decode("a").has_value());
}

}  // namespace
