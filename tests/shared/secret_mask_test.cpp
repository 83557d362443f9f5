// The mask of secrets in texts quoted from outside services: the forms the server writes a value
// in, the masking of each of them, and the installation's own secrets as the settings hold them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "shared/seal.hpp"
#include "shared/secret_mask.hpp"
#include "shared/settings.hpp"
#include "support/migrated_database.hpp"

namespace {

TEST(SecretMask, EveryFormTheServerWritesAValueInIsMasked) {
    // A token as a user pastes one: each byte a URL or JSON writes otherwise.
    const std::string token = "SeC15/x+y=z&w\"qpip";
    const std::string phrase = "pass word\\1";
    const struct {
        const char* form;
        std::string text;
        std::string masked;
    } table[] = {
        {"as is", "invalid token SeC15/x+y=z&w\"qpip.", "invalid token [redacted]."},
        {"URL query", "GET /v1/users/me?api_token=SeC15%2Fx%2By%3Dz%26w%22qpip",
         "GET /v1/users/me?api_token=[redacted]"},
        {"JSON", R"({"api_token":"SeC15/x+y=z&w\"qpip"})", R"({"api_token":"[redacted]"})"},
        {"form, blank as %20", "password=pass%20word%5C1&grant=x", "password=[redacted]&grant=x"},
        {"form, blank as +", "password=pass+word%5C1&grant=x", "password=[redacted]&grant=x"},
        {"JSON escaping a backslash", R"({"p":"pass word\\1"})", R"({"p":"[redacted]"})"},
        {"twice, in two forms", "SeC15/x+y=z&w\"qpip and SeC15%2Fx%2By%3Dz%26w%22qpip", "[redacted] and [redacted]"},
        {"another value", "api_token=other-value", "api_token=other-value"},
    };
    const std::vector<std::string> secrets{token, phrase};
    for (const auto& c : table) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(secret_mask::without_secrets(c.text, secrets), c.masked);
    }
}

// An outside answer that echoes a secret may have encoded it on its way: the common transport
// encodings are masked as well, base64 also where the secret lies inside a longer encoded text
// (a basic-auth token of user and secret), at each of the three byte alignments.
TEST(SecretMask, TheTransportEncodingsOfASecretAreMasked) {
    const std::string token = "SeC15/x+y=z&w\"qpip";
    // Its base64 holds "+" and "/", so the URL alphabet's form differs.
    const std::string binary = "~~~>>>???z";
    const struct {
        const char* form;
        std::string text;
        std::string masked;
    } table[] = {
        {"percent-encoded, lower-case hex", "GET /me?api_token=SeC15%2fx%2by%3dz%26w%22qpip HTTP/1.1",
         "GET /me?api_token=[redacted] HTTP/1.1"},
        {"every byte percent-encoded", "t=%53%65%43%31%35%2F%78%2B%79%3D%7A%26%77%22%71%70%69%70&x", "t=[redacted]&x"},
        {"every byte percent-encoded, lower case", "t=%53%65%43%31%35%2f%78%2b%79%3d%7a%26%77%22%71%70%69%70",
         "t=[redacted]"},
        {"hex, lower case", "key 53654331352f782b793d7a26772271706970 refused", "key [redacted] refused"},
        {"hex, upper case", "key 53654331352F782B793D7A26772271706970 refused", "key [redacted] refused"},
        {"base64", "echo U2VDMTUveCt5PXomdyJxcGlw.", "echo [redacted]."},
        {"base64 with padding", R"({"k":"fn5+Pj4+Pz8/eg=="})", R"({"k":"[redacted]"})"},
        {"base64 without padding", R"({"k":"fn5+Pj4+Pz8/eg"})", R"({"k":"[redacted]"})"},
        {"base64url with padding", "k=fn5-Pj4-Pz8_eg==&x", "k=[redacted]&x"},
        {"base64url without padding", "k=fn5-Pj4-Pz8_eg&x", "k=[redacted]&x"},
        // base64("ck:" + token + ":tail"), base64("abc:" ...), base64("c:" ...): the secret starts
        // at a multiple of three bytes, one past it and two past it.
        {"inside base64, first alignment",
         "Basic Y2s6U2VDMTUveCt5PXomdyJxcGlwOnRhaWw=", "Basic Y2s6[redacted]OnRhaWw="},
        {"inside base64, second alignment", "Basic YWJjOlNlQzE1L3greT16JncicXBpcDp0YWls",
         "Basic YWJjOl[redacted]Dp0YWls"},
        {"inside base64, third alignment",
         "Basic YzpTZUMxNS94K3k9eiZ3InFwaXA6dGFpbA==", "Basic Yzp[redacted]A6dGFpbA=="},
        {"another value's encodings stay", "Basic b3RoZXItdmFsdWU= 6f74686572", "Basic b3RoZXItdmFsdWU= 6f74686572"},
    };
    const std::vector<std::string> secrets{token, binary};
    for (const auto& c : table) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(secret_mask::without_secrets(c.text, secrets), c.masked);
    }
}

TEST(SecretMask, TheLongestFormGoesFirstAndShortValuesStay) {
    // "abcd" is part of "abcd1234": the longer is masked whole, not as "[redacted]1234".
    const std::vector<std::string> secrets{"abcd", "abcd1234", "ab"};
    EXPECT_EQ(secret_mask::without_secrets("k=abcd1234 l=abcd m=ab", secrets), "k=[redacted] l=[redacted] m=ab");
    // A mask is never looked into again, so a secret spelled like the mask's own word ends too.
    EXPECT_EQ(secret_mask::without_secrets("redacted redacted", std::vector<std::string>{"redacted"}),
              "[redacted] [redacted]");
    EXPECT_EQ(secret_mask::without_secrets("nothing here", {}), "nothing here");
}

TEST(SecretMask, AQuoteCutInsideASecretHasItsStartMasked) {
    // A provider's answer is cut to its first characters before the mask sees it.
    const std::vector<std::string> secrets{"SeC15/x+y=z&w\"qpip"};
    const struct {
        const char* form;
        std::string text;
        std::string masked;
    } table[] = {
        {"cut with an ellipsis", "echo: api_token=SeC15%2Fx%2B\xE2\x80\xA6", "echo: api_token=[redacted]\xE2\x80\xA6"},
        {"cut without one", "echo: token SeC15/x", "echo: token [redacted]"},
        {"a whole one before the cut", "SeC15/x+y=z&w\"qpip and SeC1\xE2\x80\xA6",
         "[redacted] and [redacted]\xE2\x80\xA6"},
        // Fewer bytes than a secret must have are an ordinary word's end, never masked.
        {"three bytes of its start", "echo: SeC\xE2\x80\xA6", "echo: SeC\xE2\x80\xA6"},
        {"its start not at the end", "SeC15/x then more", "SeC15/x then more"},
    };
    for (const auto& c : table) {
        SCOPED_TRACE(c.form);
        EXPECT_EQ(secret_mask::without_secrets(c.text, secrets), c.masked);
    }
}

TEST(SecretMask, WrittenFormsAreEachOnceAndTheBasicTokenIsTheHeaders) {
    EXPECT_EQ(secret_mask::written_forms("plain-Value_1.~"), std::vector<std::string>{"plain-Value_1.~"});
    EXPECT_EQ(secret_mask::written_forms("a b"), (std::vector<std::string>{"a b", "a%20b", "a+b"}));
    EXPECT_EQ(secret_mask::written_forms("q\"\xC3\xA9"),
              (std::vector<std::string>{"q\"\xC3\xA9", "q%22%C3%A9", "q\\\"\xC3\xA9"}));
    EXPECT_EQ(secret_mask::basic_auth_token("ck", "cs-secret"), "Y2s6Y3Mtc2VjcmV0");
}

// Each test's own migrated database with the company "default".
class InstallationSecrets : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('default', 'Mijn Administratie')";
    }
    void put(const std::string& key, const std::string& value) {
        ASSERT_TRUE(pool_->execute(
            "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', ?1, ?2)", key, value));
    }
};

TEST_F(InstallationSecrets, AreTheSecretSettingsInTheClearAndTheMasterKey) {
    routes::auth::SealKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i + 1);
    const auto sealed = routes::auth::seal_text(key, "kvk-key-in-clear", "setting:kvk_api_key");
    ASSERT_TRUE(sealed.has_value());
    ASSERT_NO_FATAL_FAILURE(put("kvk_api_key", *sealed));
    ASSERT_NO_FATAL_FAILURE(put("smtp_password", "smtp-stored-plain"));
    // Sealed for another place: not opened here, so only its sealed text is known.
    const auto elsewhere = routes::auth::seal_text(key, "imap-elsewhere", "setting:smtp_password");
    ASSERT_TRUE(elsewhere.has_value());
    ASSERT_NO_FATAL_FAILURE(put("mailbox_imap_password", *elsewhere));
    ASSERT_NO_FATAL_FAILURE(put("backup_path", "/srv/not-a-secret"));

    const std::string echoed = "echo: apikey=kvk-key-in-clear smtp=smtp-stored-plain path=/srv/not-a-secret key=" +
                               std::string("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=") +
                               " hex=" + "0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";
    EXPECT_EQ(secret_mask::without_installation_secrets(*pool_, &key, echoed),
              "echo: apikey=[redacted] smtp=[redacted] path=/srv/not-a-secret key=[redacted] hex=[redacted]");
    // Without the master key a sealed value stays unknown in the clear.
    EXPECT_EQ(secret_mask::without_installation_secrets(*pool_, nullptr, "apikey=kvk-key-in-clear " + *sealed),
              "apikey=kvk-key-in-clear [redacted]");
    const auto secrets = secret_mask::installation_secrets(*pool_, &key);
    EXPECT_EQ(std::count(secrets.begin(), secrets.end(), "imap-elsewhere"), 0);
}

}  // namespace
