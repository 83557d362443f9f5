// The administrator's whole-database downloads follow the backup password: once one is set, the
// database file and the SQL dump leave the server only in the encrypted backup form, which that
// password (and nothing else) opens. Without a password they stay plain.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "formats/backup_crypto.hpp"
#include "shared/integrations_registry.hpp"
#include "shared/seal.hpp"
#include "support/api_fixture.hpp"

namespace {

// The span points into the string's own buffer and copies nothing, so the string has to outlive
// it. The tests pass the body of a named response, which lives to the end of the test.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Drives the real request handler as an administrator. The fixture keeps the master key it hands
// to the handler's state, so a test can seal a password the handler is able to open, or seal one
// under another key that it cannot. GoogleTest builds a new object for each test, so a stored
// password does not reach the next one.
class DatabaseDownload : public ::testing::Test {
protected:
    DatabaseDownload() {
        master_.fill(7);
        auto context = std::make_shared<integrations::IntegrationsContext>();
        context->master_key = master_;
        // The context goes into the state before the handler is asked for, so the handler is made
        // from a state that already holds the key.
        fixture_.state().integrations_context = context;
        handler_ = fixture_.handler();
    }

    api::Response get(const std::string& target) {
        api::Request request = apitest::make_request("GET", target, {{"x-session-id", "sess-admin"}});
        return handler_(request);
    }

    // Writes the value exactly as given, sealed or clear, so the caller decides which form the
    // handler finds. A second call replaces the first value instead of failing on the duplicate
    // key.
    void store_password(const std::string& value) {
        apitest::exec(fixture_.pool(),
                      "INSERT INTO settings (company_id, key, value) VALUES ('default', 'backup_encryption_password', "
                      "?1) ON CONFLICT(company_id, key) DO UPDATE SET value = excluded.value",
                      value);
    }

    static std::string disposition(const api::Response& answer) {
        // A missing header becomes an empty text, which then fails the suffix checks with a
        // readable message.
        return std::string(answer.headers.get("content-disposition").value_or(""));
    }

    apitest::ApiFixture fixture_;
    integrations::MasterKey master_{};
    api::Handler handler_;
};

TEST_F(DatabaseDownload, WithoutAPasswordBothDownloadsArePlain) {
    const api::Response file = get("/api/v1/companies/backup");
    ASSERT_EQ(file.status, 200) << file.body;
    EXPECT_TRUE(file.body.starts_with("SQLite format 3")) << "a plain download became something else";
    EXPECT_TRUE(disposition(file).ends_with(".db\"")) << disposition(file);
    const api::Response dump = get("/api/v1/companies/backup-sql");
    ASSERT_EQ(dump.status, 200);
    EXPECT_TRUE(dump.body.starts_with("-- Corvanta database SQL dump"));
}

TEST_F(DatabaseDownload, ASealedPasswordEncryptsBothDownloadsAndOnlyItOpensThem) {
    // The last argument is "setting:" followed by the key that store_password writes.
    auto sealed = routes::auth::seal_text(master_, "zip-geheim", "setting:backup_encryption_password");
    ASSERT_TRUE(sealed.has_value());
    store_password(*sealed);

    const api::Response file = get("/api/v1/companies/backup");
    ASSERT_EQ(file.status, 200) << file.body;
    EXPECT_EQ(file.body.find("SQLite format 3"), std::string::npos) << "the database left the server plain";
    ASSERT_TRUE(backup_crypto::is_encrypted_backup(bytes_of(file.body)));
    EXPECT_EQ(file.headers.get("content-type").value_or(""), "application/octet-stream");
    EXPECT_TRUE(disposition(file).ends_with(".db.enc\"")) << disposition(file);
    auto opened = backup_crypto::decrypt_backup(bytes_of(file.body), "zip-geheim");
    ASSERT_TRUE(opened.has_value()) << opened.error().fmt();
    // The first 15 bytes are the visible part of the SQLite file header; the zero byte that
    // follows is left out of the comparison.
    EXPECT_EQ(std::string(opened->begin(), opened->begin() + 15), "SQLite format 3");
    // One trailing space makes it another password: nothing is trimmed before decrypting.
    EXPECT_FALSE(backup_crypto::decrypt_backup(bytes_of(file.body), "zip-geheim ").has_value());

    const api::Response dump = get("/api/v1/companies/backup-sql");
    ASSERT_EQ(dump.status, 200) << dump.body;
    EXPECT_EQ(dump.body.find("INSERT INTO"), std::string::npos) << "the SQL dump left the server plain";
    EXPECT_TRUE(disposition(dump).ends_with(".sql.enc\"")) << disposition(dump);
    auto script = backup_crypto::decrypt_backup(bytes_of(dump.body), "zip-geheim");
    ASSERT_TRUE(script.has_value()) << script.error().fmt();
    EXPECT_TRUE(std::string(script->begin(), script->end()).starts_with("-- Corvanta database SQL dump"));
}

TEST_F(DatabaseDownload, APasswordStoredInClearBeforeSealingStillEncrypts) {
    // The value is not sealed here, and the clear text itself must then work as the password.
    store_password("oud-geheim");
    const api::Response file = get("/api/v1/companies/backup");
    ASSERT_EQ(file.status, 200) << file.body;
    ASSERT_TRUE(backup_crypto::is_encrypted_backup(bytes_of(file.body)));
    EXPECT_TRUE(backup_crypto::decrypt_backup(bytes_of(file.body), "oud-geheim").has_value());
}

TEST_F(DatabaseDownload, APasswordThatCannotBeOpenedRefusesRatherThanSendingPlain) {
    integrations::MasterKey other{};
    // The fixture's key is filled with 7 and this one with 9, so sealing succeeds while the
    // handler, which holds the first key, cannot open the result.
    other.fill(9);
    auto sealed = routes::auth::seal_text(other, "zip-geheim", "setting:backup_encryption_password");
    ASSERT_TRUE(sealed.has_value());
    store_password(*sealed);
    for (const char* target : {"/api/v1/companies/backup", "/api/v1/companies/backup-sql"}) {
        const api::Response answer = get(target);
        EXPECT_EQ(answer.status, 500) << target << ": " << answer.body;
        // The status alone would not show that the error body is free of data, so each answer is
        // searched for the marks of both download forms.
        EXPECT_EQ(answer.body.find("SQLite format 3"), std::string::npos) << target;
        EXPECT_EQ(answer.body.find("INSERT INTO"), std::string::npos) << target;
    }
}

}  // namespace
