// Secret settings saved over HTTP with the installation's master key: stored sealed where their
// readers open them, never answered, and the mask saved back changes nothing. A backup password
// stored in clear before passwords were sealed is still read, and sealed when next written.

#include <gtest/gtest.h>

#include <memory>

#include "modules/settings/rules.hpp"
#include "shared/backup_protection.hpp"
#include "shared/integrations_registry.hpp"
#include "shared/seal.hpp"
#include "support/api_fixture.hpp"

namespace {

class SecretSettings : public ::testing::Test {
protected:
    SecretSettings() {
        master_.fill(3);
        auto context = std::make_shared<integrations::IntegrationsContext>();
        context->master_key = master_;
        fixture_.state().integrations_context = context;
        handler_ = fixture_.handler();
    }

    api::Response send(std::string method, std::string target, std::string body = {}) {
        std::vector<std::pair<std::string, std::string>> headers = {{"x-session-id", "sess-admin"}};
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        api::Request request = apitest::make_request(std::move(method), std::move(target), headers, std::move(body));
        return handler_(request);
    }

    std::string stored(std::string_view key) {
        auto row = fixture_.pool().query_optional(
            "SELECT value FROM settings WHERE company_id = 'default' AND key = ?1", std::string(key));
        if (!row || !*row) return "<none>";
        return (*row)->get_at<std::string>(0).value_or("<null>");
    }

    apitest::ApiFixture fixture_;
    routes::auth::SealKey master_{};
    api::Handler handler_;
};

TEST_F(SecretSettings, SealedSecretsAreStoredSealedAndOpenOnlyInTheirOwnPlace) {
    for (const char* key : {"smtp_password", "mailbox_imap_password", "kvk_api_key", "backup_encryption_password"}) {
        const api::Response saved =
            send("POST", "/api/v1/settings", std::string(R"({"key":")") + key + R"(","value":"p@ss|w0rd"})");
        ASSERT_EQ(saved.status, 200) << key << saved.body;
        const std::string value = stored(key);
        EXPECT_TRUE(routes::auth::is_sealed_text(value)) << key << ": " << value;
        EXPECT_EQ(value.find("p@ss"), std::string::npos);
        auto opened = routes::auth::open_text(master_, value, routes::settings::seal_context(key));
        ASSERT_TRUE(opened.has_value()) << key;
        EXPECT_EQ(*opened, "p@ss|w0rd");
        // Copied under another key's place it does not open.
        EXPECT_FALSE(routes::auth::open_text(master_, value, "setting:other").has_value());

        const api::Response read = send("GET", std::string("/api/v1/settings/get?key=") + key);
        EXPECT_EQ(read.body, std::string(R"({"key":")") + key + R"(","value":"********"})");
    }
    const api::Response list = send("GET", "/api/v1/settings");
    EXPECT_EQ(list.body.find("gcm1:"), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find("p@ss"), std::string::npos) << list.body;
}

TEST_F(SecretSettings, TheMaskKeepsTheSecretAndAnEmptyValueClearsIt) {
    ASSERT_EQ(send("POST", "/api/v1/settings", R"({"key":"smtp_password","value":"eerste"})").status, 200);
    const std::string sealed = stored("smtp_password");
    ASSERT_EQ(send("POST", "/api/v1/settings", R"({"key":"smtp_password","value":"********"})").status, 200);
    EXPECT_EQ(stored("smtp_password"), sealed);
    ASSERT_EQ(send("POST", "/api/v1/settings", R"({"key":"smtp_password","value":""})").status, 200);
    EXPECT_EQ(stored("smtp_password"), "");
    EXPECT_EQ(send("GET", "/api/v1/settings/get?key=smtp_password").body, R"({"key":"smtp_password","value":""})");
}

TEST_F(SecretSettings, ABackupPasswordStoredInClearBeforeStillWorksAndIsSealedWhenNextWritten) {
    apitest::exec(fixture_.pool(),
                  "INSERT INTO settings (company_id, key, value) VALUES ('default', 'backup_encryption_password', "
                  "'oud-geheim') ON CONFLICT(company_id, key) DO UPDATE SET value = excluded.value");
    const auto& master = fixture_.state().integrations_context->master_key;
    auto legacy = backup_protection::stored_password(fixture_.pool(), &master);
    ASSERT_TRUE(legacy.has_value()) << legacy.error();
    EXPECT_EQ(*legacy, "oud-geheim");
    EXPECT_EQ(send("GET", "/api/v1/settings/get?key=backup_encryption_password").body,
              R"({"key":"backup_encryption_password","value":"********"})");

    // The mask sent back keeps the stored value; a new password is stored sealed.
    ASSERT_EQ(send("POST", "/api/v1/settings", R"({"key":"backup_encryption_password","value":"********"})").status,
              200);
    EXPECT_EQ(stored("backup_encryption_password"), "oud-geheim");
    ASSERT_EQ(send("POST", "/api/v1/settings", R"({"key":"backup_encryption_password","value":"nieuw-geheim"})").status,
              200);
    EXPECT_TRUE(routes::auth::is_sealed_text(stored("backup_encryption_password")));
    auto opened = backup_protection::stored_password(fixture_.pool(), &master);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(*opened, "nieuw-geheim");
    // Without the master key the sealed password does not silently become "no password".
    EXPECT_FALSE(backup_protection::stored_password(fixture_.pool(), nullptr).has_value());
}

TEST_F(SecretSettings, TheBackupPasswordIsNeverAnsweredEither) {
    ASSERT_EQ(send("POST", "/api/v1/settings", R"({"key":"backup_encryption_password","value":"zip-geheim"})").status,
              200);
    EXPECT_EQ(send("GET", "/api/v1/settings/get?key=backup_encryption_password").body,
              R"({"key":"backup_encryption_password","value":"********"})");
    EXPECT_EQ(send("GET", "/api/v1/settings?key=backup_encryption_password").body,
              R"({"key":"backup_encryption_password","value":"********"})");
    EXPECT_EQ(send("GET", "/api/v1/settings").body.find("zip-geheim"), std::string::npos);
}

}  // namespace
