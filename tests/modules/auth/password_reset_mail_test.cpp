// A forgotten password through the mail: the reset code is sent by the real sender to a real SMTP
// server on loopback (started by the test), and the code read from the delivered message resets
// the password.
#include <regex>

#include "modules/auth/routes.hpp"
#include "shared/mail.hpp"
#include "shared/mail_support.hpp"
#include "shared/smtp_settings.hpp"
#include "support/auth_fixture.hpp"

namespace {

using authtest::AuthFixture;
using authtest::Reply;
using mailtest::SmtpServer;

// The test first points the mail settings at its own SMTP server, then requests a code, reads it
// from the delivered message and spends it, so each step needs the one before.
class PasswordResetMail : public AuthFixture {
protected:
    // Runs after a failed ASSERT too, so the transport is reset however far the test got.
    void TearDown() override { routes::email::set_test_transport("", std::chrono::milliseconds(0)); }

    void configure(const SmtpServer& server) { mailtest::use_smtp_server(pool(), server); }
};

TEST_F(PasswordResetMail, TheMailedCodeResetsThePassword) {
    SmtpServer server("starttls");
    configure(server);
    const std::string id = add_user("kim", "old-password");
    apitest::exec(pool(), "UPDATE users SET email = 'kim@example.nl' WHERE id = ?1", id);

    // The unknown address goes first: an empty server proves something only while no mail has been
    // sent, and this answer is the reference for the known address.
    Reply unknown = send("POST", "/api/v1/auth/forgot-password", R"({"email":"nobody@example.nl"})");
    ASSERT_EQ(unknown.status, 200) << unknown.body;
    EXPECT_FALSE(server.delivered_any()) << "an unknown address gets no mail";

    // Blanks and capitals differ from the stored address, yet the account must be found.
    Reply asked = send("POST", "/api/v1/auth/forgot-password", R"({"email":" Kim@Example.NL "})");
    ASSERT_EQ(asked.status, 200) << asked.body;
    EXPECT_EQ(asked.body, unknown.body) << "the answer does not tell whether the address is known";
    const nlohmann::json message = server.message(1);
    // Stops here because reading a missing key from a const json below is undefined.
    ASSERT_TRUE(message.is_object()) << "no mail was delivered";
    EXPECT_EQ(message["rcpt_tos"], nlohmann::json::array({"kim@example.nl"}));
    EXPECT_EQ(message["subject"], "Corvanta - Password Reset");
    EXPECT_EQ(message["tls"], true);
    EXPECT_EQ(message["login"], SmtpServer::user);
    const std::string body = message.value("body", "");
    EXPECT_TRUE(body.starts_with("Dear kim,")) << body;

    std::smatch found;
    // The code stands alone after a blank line; \r? accepts both line endings, so "3f-a0\r\n"
    // yields "3f-a0".
    const std::regex code_line(R"(reset your password:\r?\n\r?\n([0-9a-f-]+)\r?\n)");
    ASSERT_TRUE(std::regex_search(body, found, code_line)) << body;
    const std::string code = found[1];
    // Only the code's digest is kept.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM password_reset_tokens WHERE token = ?1", code), 0);
    // Without this match the zero count above would also pass if no token had been stored.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM password_reset_tokens WHERE token = ?1 AND used = 0",
                      routes::auth::hash_token(code)),
              1);

    Reply reset = send("POST", "/api/v1/auth/reset-password-token",
                       nlohmann::json{{"token", code}, {"new_password", "new-password"}}.dump());
    ASSERT_EQ(reset.status, 200) << reset.body;
    login_ok("kim", "new-password");
    EXPECT_EQ(send("POST", "/api/v1/auth/login", login_body("kim", "old-password")).status, 401);
    // The error key tells a spent code from an unknown one.
    Reply again = send("POST", "/api/v1/auth/reset-password-token",
                       nlohmann::json{{"token", code}, {"new_password", "third-password"}}.dump());
    EXPECT_EQ(again.json.value("error_key", ""), "error.auth.reset_code_used");
}

}  // namespace
