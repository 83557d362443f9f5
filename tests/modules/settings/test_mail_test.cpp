// The test mail goes out through the installation's own SMTP account to any address asked for:
// only an installation administrator sends it, and no more than five in ten minutes. Shown
// against a real SMTP server on loopback, counting what actually arrived.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "shared/mail.hpp"
#include "shared/mail_support.hpp"
#include "shared/smtp_settings.hpp"
#include "support/api_fixture.hpp"

namespace {

using mailtest::SmtpServer;

class TestMail : public ::testing::Test {
protected:
    TestMail() : handler_(fixture_.handler()) {}
    ~TestMail() override { routes::email::set_test_transport("", std::chrono::milliseconds(0)); }

    void configure(const SmtpServer& server) { mailtest::use_smtp_server(fixture_.pool(), server); }

    api::Response send_as(std::pair<std::string, std::string> credential, const std::string& to) {
        api::Request request = apitest::make_request("POST", "/api/v1/settings/send-test-email",
                                                     {std::move(credential), {"content-type", "application/json"}},
                                                     R"({"to":")" + to + R"("})");
        return handler_(request);
    }

    static int delivered(const SmtpServer& server) {
        int n = 0;
        while (server.message(n + 1).is_object()) ++n;
        return n;
    }

    apitest::ApiFixture fixture_;
    api::Handler handler_;
};

TEST_F(TestMail, OnlyAnInstallationAdministratorSendsOne) {
    SmtpServer server("starttls");
    configure(server);
    const struct {
        std::pair<std::string, std::string> credential;
        int status;
    } refused[] = {
        {{"x-session-id", "sess-auditor"}, 403},                       // bookkeeper of "default"
        {{"x-session-id", "sess-klant"}, 403},                         // client of "default"
        {{"x-session-id", "sess-clerk"}, 403},                         // bookkeeper of another company
        {{"authorization", "Bearer key-dflt-0123456789abcdef"}, 401},  // an API key
    };
    for (const auto& c : refused) {
        const api::Response answer = send_as(c.credential, "victim@example.nl");
        EXPECT_EQ(answer.status, c.status) << c.credential.second << ": " << answer.body;
    }
    EXPECT_EQ(delivered(server), 0) << "a refused caller got a mail out";

    const api::Response sent = send_as({"x-session-id", "sess-admin"}, "beheer@example.nl");
    ASSERT_EQ(sent.status, 200) << sent.body;
    ASSERT_EQ(delivered(server), 1);
    EXPECT_EQ(server.message(1)["rcpt_tos"], nlohmann::json::array({"beheer@example.nl"}));
}

TEST_F(TestMail, FiveInTenMinutesPerUserThenRefused) {
    SmtpServer server("starttls");
    configure(server);
    for (int i = 1; i <= 5; ++i) {
        const api::Response sent = send_as({"x-session-id", "sess-admin"}, "beheer@example.nl");
        ASSERT_EQ(sent.status, 200) << "mail " << i << ": " << sent.body;
    }
    const api::Response sixth = send_as({"x-session-id", "sess-admin"}, "beheer@example.nl");
    EXPECT_EQ(sixth.status, 429) << sixth.body;
    EXPECT_NE(sixth.body.find("error.settings.test_mail_rate_limited"), std::string::npos) << sixth.body;
    EXPECT_EQ(delivered(server), 5) << "the refused request still reached the mail server";

    // The count is the user's: another administrator still has all five.
    fixture_.add_user("u_admin2");
    fixture_.add_member("u_admin2", "default", "Admin");
    fixture_.add_session("sess-admin2", "u_admin2");
    EXPECT_EQ(send_as({"x-session-id", "sess-admin2"}, "beheer@example.nl").status, 200);
    EXPECT_EQ(delivered(server), 6);
}

TEST_F(TestMail, AFailedSendCountsTooSoTheServerCannotBeProbedEndlessly) {
    // No SMTP host: every send fails, and each one is still an attempt.
    for (int i = 1; i <= 5; ++i) {
        const api::Response failed = send_as({"x-session-id", "sess-admin"}, "beheer@example.nl");
        ASSERT_EQ(failed.status, 400) << failed.body;
    }
    EXPECT_EQ(send_as({"x-session-id", "sess-admin"}, "beheer@example.nl").status, 429);
}

}  // namespace
