// Every setting the server reads from company "default" as the value of the whole installation is
// the installation administrator's to write: a bookkeeper of "default" (who holds "ledger.manage"
// there) is refused and nothing is stored; an installation administrator saves it.

#include <gtest/gtest.h>

#include <memory>

#include "shared/integrations_registry.hpp"
#include "support/api_fixture.hpp"

namespace {

// Each key with a value its reader takes (inside its range where it has one). The keys are those
// read from company "default" alone, and those whose "default" value every company inherits.
struct InstallationKey {
    const char* key;
    const char* value;
};
constexpr InstallationKey installation_keys[] = {
    // Client uploads of every company: 10^12 lifts the budget of all, 0 refuses all.
    {"client_upload_daily_bytes", "1000000000000"},
    {"client_upload_daily_files", "0"},
    // Login sessions.
    {"session_duration_hours", "8"},
    // Backups of the database file and the figures the monitor shows of them.
    {"backup_enabled", "true"},
    {"backup_interval_hours", "12"},
    {"backup_keep_count", "5"},
    {"backup_notify_success", "true"},
    {"backup_path", "/srv/corvanta/backups"},
    {"backup_encryption_password", "zip-geheim"},
    {"monitor.last_backup_at", "2026-01-01T00:00:00Z"},
    {"monitor.last_backup_bytes", "1"},
    {"monitor.last_backup_duration_ms", "1"},
    {"monitor.last_backup_status", "ok"},
    {"monitor.last_backup_encrypted", "true"},
    // The mail account every mail of the server goes out through, and where its alerts go.
    {"smtp_host", "smtp.example.com"},
    {"smtp_port", "2525"},
    {"smtp_username", "boekhouding"},
    {"smtp_password", "smtp-geheim"},
    {"smtp_from", "noreply@example.com"},
    {"smtp_tls", "tls"},
    {"notification_email", "alerts@example.com"},
    {"ob_deadline_notified_2026_Q1", "true"},
    // Outside services and the addresses the server names in its mails.
    {"public_base_url", "https://boeken.example.com"},
    {"kvk_api_key", "kvk-geheim"},
    {"kvk_api_url", "https://kvk.example.com"},
    {"update_check_enabled", "false"},
    {"update_check_url", "https://updates.example.com/manifest.json"},
    // Reading documents, and where they are kept.
    {"ocr_enabled", "true"},
    {"ocr_engine", "tesseract"},
    {"ocr_binary_path", "/usr/bin/tesseract"},
    {"ocr_languages", "nld"},
    {"lumiscan_service_url", "http://127.0.0.1:9999"},
    {"account_suggestions_enabled", "false"},
    {"document_storage", "filesystem"},
    {"document_storage_path", "/srv/corvanta/documents"},
    // The reporting currency of every balance.
    {"base_currency", "USD"},
};

class InstallationKeys : public ::testing::Test {
protected:
    InstallationKeys() {
        // The secrets among them are stored sealed under the master key.
        auto context = std::make_shared<integrations::IntegrationsContext>();
        context->master_key.fill(5);
        fixture_.state().integrations_context = context;
        handler_ = fixture_.handler();
    }

    api::Response save(std::string_view session, const InstallationKey& setting) {
        const std::string body = std::string(R"({"key":")") + setting.key + R"(","value":")" + setting.value + "\"}";
        api::Request request =
            apitest::make_request("POST", "/api/v1/settings?company_id=default",
                                  {{"x-session-id", std::string(session)}, {"content-type", "application/json"}}, body);
        return handler_(request);
    }

    std::string stored(std::string_view key) {
        auto row = fixture_.pool().query_optional(
            "SELECT value FROM settings WHERE company_id = 'default' AND key = ?1", std::string(key));
        if (!row || !*row) return "<none>";
        return (*row)->get_at<std::string>(0).value_or("<null>");
    }

    apitest::ApiFixture fixture_;
    api::Handler handler_;
};

TEST_F(InstallationKeys, ABookkeeperOfDefaultIsRefusedEachAndNothingIsStored) {
    for (const auto& setting : installation_keys) {
        const std::string before = stored(setting.key);
        const api::Response answer = save("sess-auditor", setting);
        EXPECT_EQ(answer.status, 403) << setting.key << ": " << answer.body;
        EXPECT_NE(answer.body.find(R"("error":"error.access_denied.admin_only")"), std::string::npos)
            << setting.key << ": " << answer.body;
        EXPECT_EQ(stored(setting.key), before) << setting.key;
    }
}

TEST_F(InstallationKeys, TheInstallationAdministratorSavesEach) {
    for (const auto& setting : installation_keys) {
        const api::Response answer = save("sess-admin", setting);
        EXPECT_EQ(answer.status, 200) << setting.key << ": " << answer.body;
        // A secret is stored sealed, every other value as sent.
        const std::string value = stored(setting.key);
        EXPECT_NE(value, "<none>") << setting.key;
        if (!std::string_view(setting.key).ends_with("_password") && std::string_view(setting.key) != "kvk_api_key") {
            EXPECT_EQ(value, setting.value) << setting.key;
        }
    }
}

}  // namespace
