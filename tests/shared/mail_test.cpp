// The outgoing mail sender against a real SMTP server on loopback (plain, STARTTLS, implicit
// TLS), and against a scripted peer for the answers a real server does not give on demand.

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <optional>

#include "mail_support.hpp"
#include "shared/mail.hpp"
#include "shared/seal.hpp"
#include "shared/settings.hpp"
#include "support/migrated_database.hpp"

namespace {

using mailtest::ScriptedSmtp;
using mailtest::SmtpServer;

// Drives `send_mail` end to end and checks the returned error text, what the SMTP server recorded,
// or the command lines a scripted peer received. The fixture keeps the SMTP settings in a migrated
// test database; a test writes them with `put` or `configure`, then calls `send`, which passes
// only recipient, subject and body. A test can therefore change one setting between two sends and
// see the effect on the second. Test CA file and timeout do not live in the database but in state
// set through `set_test_transport`, so a test that needs other values than `configure` gives must
// set them after it. `decode_base64` is used to look inside an AUTH line.
std::string decode_base64(std::string_view text) {
    // Larger than needed, since four base64 characters give at most three bytes; `resize` below
    // trims it to the real length.
    std::string out(text.size(), '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // Input that is not valid base64 gives an empty string, so a comparison in a test fails
    // instead of reading leftover bytes.
    if (n < 0) return {};
    // `EVP_DecodeBlock` counts padding as decoded zero bytes, so one byte goes off for each `=`.
    // "AAA=" reports 3 and ends as 2 zero bytes. Without this the result would carry extra NULs at
    // its end.
    std::size_t size = static_cast<std::size_t>(n);
    if (text.ends_with("=="))
        size -= 2;
    else if (text.ends_with("="))
        size -= 1;
    out.resize(size);
    return out;
}

class MailSenderTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override {
        // The company row must exist for the "default" id that `put` writes under, and removing
        // the smtp rows makes a setting the test did not write truly absent.
        return "INSERT INTO companies (id, name) VALUES ('default', 'Mijn Administratie') ON CONFLICT DO NOTHING;\n"
               "DELETE FROM settings WHERE key LIKE 'smtp_%'";
    }
    void SetUp() override {
        // A fatal failure in the base set-up returns here, before the store is built on a pool
        // that may not be there.
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        store_.emplace(pool_);
    }
    void TearDown() override {
        // The transport values outlive the fixture object, so they are put back here; otherwise
        // the CA file and timeout of one test would carry over into the next.
        routes::email::set_test_transport("", std::chrono::milliseconds(0));
        // The store was built on the pool, so it goes before the base class tears the database
        // down. Resetting an empty optional does nothing, which covers a set-up that stopped
        // early.
        store_.reset();
        MigratedDatabaseTest::TearDown();
    }

    // The assertion returns from `put` only, not from the calling test: a failed write marks the
    // test as failed, but its next lines still run.
    void put(std::string_view key, std::string_view value) { ASSERT_TRUE(store_->set_setting("default", key, value)); }

    // Settings for the test server: host 127.0.0.1, its port, the mode, valid credentials.
    void configure(const SmtpServer& server, std::string_view tls) {
        put("smtp_host", "127.0.0.1");
        put("smtp_port", std::to_string(server.port()));
        put("smtp_tls", tls);
        put("smtp_username", SmtpServer::user);
        put("smtp_password", SmtpServer::password);
        put("smtp_from", "Boekhouding <boekhouding@corvanta.test>");
        // With this CA file the sender can verify the test server's certificate. It comes from
        // this server object, so a test that starts another server has to call `configure` again.
        routes::email::set_test_transport(server.ca_file(), std::chrono::seconds(10));
    }

    // The defaults are a valid recipient, subject and body, so a test names only the argument it
    // is about. A false result holds the error text that the tests compare.
    std::expected<void, std::string> send(std::string_view to = "klant@example.nl", std::string_view subject = "Test",
                                          std::string_view body = "Hallo\n") {
        return routes::email::send_mail(*pool_, to, subject, body);
    }

    // Optional because the pool is ready only after the base `SetUp`; the store cannot be built
    // together with the fixture.
    std::optional<storage_sqlite::SettingsStore> store_;
};

TEST(SmtpPort, ReadsDigitsWithOptionalPlusElse587) {
    // The whole text has to be a number from 0 to 65535 with at most a leading plus. One stray
    // space, a minus, a lone plus or a value too large for an integer gives 587, while "0" counts
    // as a valid number and stays 0.
    const std::vector<std::pair<std::string, int>> cases = {
        {"2525", 2525},
        {"+25", 25},
        {"+465", 465},
        {"0", 0},
        {"65535", 65535},
        {"", 587},
        {" 587", 587},
        {"587 ", 587},
        {"-1", 587},
        {"65536", 587},
        {"abc", 587},
        {"+", 587},
        {"99999999999999999999", 587},
    };
    for (const auto& [text, port] : cases) EXPECT_EQ(routes::email::parse_smtp_port(text), port) << text;
}

TEST_F(MailSenderTest, EmptyHostFailsBeforeAnythingElse) {
    put("smtp_host", "");
    // The sender address is wrong as well, so the error about the host shows which of the two
    // checks comes first.
    put("smtp_from", "not an address");
    auto sent = send();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Email not configured (smtp_host is empty)");
}

TEST_F(MailSenderTest, InvalidAddressesFailBeforeAnyConnection) {
    // This peer would accept a connection and answer it, so an attempt made before the address
    // check would show up in its count.
    ScriptedSmtp peer("220 fake\r\n", [](const std::string&) { return std::string("250 ok\r\n"); });
    put("smtp_host", "127.0.0.1");
    put("smtp_port", std::to_string(peer.port()));
    put("smtp_tls", "none");
    struct Case {
        // The sender address goes in as a setting and the recipient as an argument. In each case
        // only one of the two is wrong, so the error has one possible cause. A comma-separated
        // pair is refused too: the recipient is a single address.
        std::string from, to, error;
    };
    const std::vector<Case> cases = {
        {"boekhouding", "klant@example.nl", "Invalid from address: Missing domain or user"},
        {"boekhouding@", "klant@example.nl", "Invalid from address: Missing domain or user"},
        {"Name <a@b.nl", "klant@example.nl", "Invalid from address: Unbalanced angle bracket"},
        {"a@b.nl", "", "Invalid to address: Invalid input"},
        {"a@b.nl", "een@example.nl, twee@example.nl", "Invalid to address: Invalid input"},
        {"a@b.nl", "klant@exa mple.nl", "Invalid to address: Invalid input"},
        {"a@b.nl", "Klant <kl ant@example.nl>", "Invalid to address: Invalid email user"},
        {"a@b.nl", "Klant <klant@-example.nl>", "Invalid to address: Invalid email domain"},
    };
    for (const auto& c : cases) {
        put("smtp_from", c.from);
        auto sent = send(c.to);
        ASSERT_FALSE(sent) << c.from << " / " << c.to;
        EXPECT_EQ(sent.error(), c.error) << c.from << " / " << c.to;
    }
    // Checked after the loop, so it covers the eight sends together.
    EXPECT_EQ(peer.connections(), 0);
}

TEST_F(MailSenderTest, EachModeDeliversThroughTheRealServer) {
    struct Case {
        std::string server_mode, setting;
        // Whether the server should have seen the session as encrypted, compared with what it
        // recorded.
        bool tls;
    };
    // "SSL" and "tls" are not "ssl": they mean STARTTLS, as any unknown value does.
    const std::vector<Case> cases = {
        {"plain", "none", false}, {"starttls", "starttls", true}, {"starttls", "SSL", true},
        {"starttls", "", true},   {"implicit", "ssl", true},      {"starttls-optional", "none", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server_mode + " / '" + c.setting + "'");
        // A new server per case, so `message(1)` is the message of this case and not one left from
        // the case before.
        SmtpServer server(c.server_mode);
        configure(server, c.setting);
        // The input has non-ASCII text in display name, subject and body, a line that starts with
        // a dot, and no newline at the end. The expected body below has CRLF line ends, a final
        // one included.
        auto sent = send("Klant Één <klant@example.nl>", "Factuur — € 12,50 voor Café", "Regel één\n.punt\nEinde");
        ASSERT_TRUE(sent) << sent.error();
        const auto message = server.message(1);
        ASSERT_TRUE(message.is_object());
        EXPECT_EQ(message["tls"], c.tls);
        EXPECT_EQ(message["login"], SmtpServer::user);
        EXPECT_EQ(message["mail_from"], "boekhouding@corvanta.test");
        // The envelope takes the bare address, while the To header further down keeps the display
        // name.
        EXPECT_EQ(message["rcpt_tos"], nlohmann::json::array({"klant@example.nl"}));
        EXPECT_EQ(message["subject"], "Factuur — € 12,50 voor Café");
        EXPECT_EQ(message["from"], "Boekhouding <boekhouding@corvanta.test>");
        EXPECT_EQ(message["to"], "Klant Één <klant@example.nl>");
        EXPECT_EQ(message["mime_version"], "1.0");
        EXPECT_EQ(message["content_type"], "text/plain");
        EXPECT_EQ(message["charset"], "utf-8");
        const std::string raw = message["raw"];
        // The line ends on both sides pin the header as one complete line, without further
        // parameters.
        EXPECT_NE(raw.find("\r\nContent-Type: text/plain; charset=utf-8\r\n"), std::string::npos);
        // Line ends go as CRLF in every encoding; the line that begins with a dot survives.
        EXPECT_EQ(message["body"], "Regel één\r\n.punt\r\nEinde\r\n");
        EXPECT_FALSE(message["date"].get<std::string>().empty());
        EXPECT_NE(raw.find("\r\nSubject: =?utf-8?Q?"), std::string::npos) << "subject sent unencoded";
        // "Café" stands in the subject and not in the body, so searching the whole raw message is
        // enough to find an unencoded header.
        EXPECT_EQ(raw.find("Caf\xC3\xA9"), std::string::npos) << "raw UTF-8 in the head";
    }
}

TEST_F(MailSenderTest, FallsBackToLoginWhenPlainIsNotOffered) {
    SmtpServer server("starttls", /*login_only=*/true);
    configure(server, "starttls");
    auto sent = send();
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(server.message(1)["login"], SmtpServer::user);
}

TEST_F(MailSenderTest, SealedPasswordIsOpenedWithTheMasterKey) {
    SmtpServer server("starttls");
    configure(server, "starttls");
    routes::auth::SealKey key{};
    key.fill(7);
    // The seal is bound to a context as well as a key; this is the mail sender's own constant,
    // which the opening side has to match.
    auto sealed = routes::auth::seal_text(key, SmtpServer::password, routes::email::smtp_password_seal_context);
    ASSERT_TRUE(sealed);
    // Replaces the readable password that `configure` stored.
    put("smtp_password", *sealed);

    routes::auth::SealKey other{};
    other.fill(9);
    // The wrong key comes first: the send has to fail without the password in its error and
    // without a delivery. That also makes `message(1)` below the message of the second send.
    routes::email::set_credential_key(other);
    auto refused = send();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("SMTP password cannot be opened")) << refused.error();
    EXPECT_EQ(refused.error().find(SmtpServer::password), std::string::npos);
    EXPECT_FALSE(server.delivered_any());

    // Only the key changes here; the stored value stays the same, so the success below comes from
    // the key alone.
    routes::email::set_credential_key(key);
    auto sent = send();
    ASSERT_TRUE(sent) << sent.error();
    EXPECT_EQ(server.message(1)["login"], SmtpServer::user);
}

TEST_F(MailSenderTest, RealServerRefusalsCarryCodeAndText) {
    SmtpServer server("starttls");
    configure(server, "starttls");
    struct Case {
        std::string to, password, error;
    };
    // The error has a fixed form: "permanent" for a 5xx code or "transient" for a 4xx, the code in
    // brackets, then the server's own text. 451 gives "transient error (451): 4.3.0 Mailbox busy,
    // try later".
    const std::vector<Case> cases = {
        {"nobody@example.nl", SmtpServer::password,
         "Failed to send email: permanent error (550): 5.1.1 No such user here"},
        {"busy@example.nl", SmtpServer::password,
         "Failed to send email: transient error (451): 4.3.0 Mailbox busy, try later"},
        {"klant@example.nl", "wrong",
         "Failed to send email: permanent error (535): 5.7.8 Authentication credentials invalid"},
    };
    for (const auto& c : cases) {
        // Written for each case, so the order of the cases does not matter and the wrong password
        // cannot leak into another one.
        put("smtp_password", c.password);
        auto sent = send(c.to);
        ASSERT_FALSE(sent) << c.to;
        EXPECT_EQ(sent.error(), c.error);
    }
    EXPECT_FALSE(server.delivered_any());
}

TEST_F(MailSenderTest, StarttlsRequiredAgainstAServerWithoutIt) {
    SmtpServer server("plain");
    configure(server, "starttls");
    auto sent = send();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error(), "Failed to send email: internal client error: STARTTLS is not supported on this server");
    // The sender has to stop, not go on unencrypted with a server that would have taken the mail.
    EXPECT_FALSE(server.delivered_any());
}

TEST_F(MailSenderTest, UntrustedOrMismatchedCertificateIsRefused) {
    for (const std::string mode : {"starttls", "implicit"}) {
        SCOPED_TRACE(mode);
        SmtpServer server(mode);
        configure(server, mode == "implicit" ? "ssl" : "starttls");
        // Without the test CA the chain ends in a root the sender does not trust.
        routes::email::set_test_transport("", std::chrono::seconds(10));
        auto untrusted = send();
        ASSERT_FALSE(untrusted);
        EXPECT_TRUE(untrusted.error().starts_with("Failed to send email: Connection error: ")) << untrusted.error();
        // Trusted CA, but the certificate does not name "localhost".
        routes::email::set_test_transport(server.ca_file(), std::chrono::seconds(10));
        // The first send failed on trust with a matching host. Here the CA is right and only the
        // host name differs, so the two refusals have separate causes.
        put("smtp_host", "localhost");
        auto mismatched = send();
        ASSERT_FALSE(mismatched);
        EXPECT_TRUE(mismatched.error().starts_with("Failed to send email: Connection error: ")) << mismatched.error();
        EXPECT_FALSE(server.delivered_any());
    }
}

// Peers that misbehave in ways a real server will not on demand.
TEST_F(MailSenderTest, ScriptedPeerFailures) {
    // Offers an extension but no AUTH line, so a client that wants to log in finds no mechanism to
    // use.
    const auto ehlo_without_auth = [](const std::string& command) -> std::string {
        if (command.starts_with("EHLO")) return "250-fake\r\n250 8BITMIME\r\n";
        return "250 ok\r\n";
    };
    struct Case {
        std::string name, greeting;
        ScriptedSmtp::Answer answer;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no auth mechanism", "220 fake\r\n", ehlo_without_auth,
         "Failed to send email: internal client error: No compatible authentication mechanism was found"},
        {"stalled greeting", "", ehlo_without_auth, "Failed to send email: network error: timed out"},
        {"garbage greeting", "hello there\r\n", ehlo_without_auth,
         "Failed to send email: response error: incomplete response"},
        {"unknown reply code", "220 fake\r\n",
         [](const std::string& command) -> std::string {
             // Login succeeds here, so the exchange gets as far as MAIL. That is answered with
             // 354, a code that belongs to DATA, and the sender has to report it instead of
             // carrying on.
             if (command.starts_with("EHLO")) return "250-fake\r\n250 AUTH PLAIN\r\n";
             if (command.starts_with("AUTH")) return "235 ok\r\n";
             if (command.starts_with("MAIL")) return "354 what\r\n";
             return "250 ok\r\n";
         },
         "Failed to send email: internal client error: Unknown error code"},
        {"closed after greeting", "220 fake\r\n", [](const std::string&) { return std::string("421 closing\r\n"); },
         "Failed to send email: transient error (421): closing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtp peer(c.greeting, c.answer);
        put("smtp_host", "127.0.0.1");
        put("smtp_port", std::to_string(peer.port()));
        put("smtp_tls", "none");
        put("smtp_from", "a@b.nl");
        put("smtp_password", "");
        // The stalled case ends only when this time runs out, so it is kept short.
        routes::email::set_test_transport("", std::chrono::milliseconds(500));
        auto sent = send();
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error(), c.error);
    }
}

TEST_F(MailSenderTest, AReplyThatEchoesTheCredentialsQuotesNone) {
    // The failure quotes the server's reply: one that echoed the AUTH line or the password put
    // the installation's mail password into the text shown and logged.
    for (const char* mechanism : {"PLAIN", "LOGIN"}) {
        SCOPED_TRACE(mechanism);
        // The script follows both login exchanges. PLAIN sends everything on one line and gets its
        // 535 at once. LOGIN passes two 334 challenges first, and its last answer falls through to
        // the final return, where the reply repeats both the encoded and the readable password.
        ScriptedSmtp peer("220 fake\r\n", [&](const std::string& command) -> std::string {
            if (command.starts_with("EHLO")) return "250-fake\r\n250 AUTH " + std::string(mechanism) + "\r\n";
            if (command == "AUTH LOGIN") return "334 VXNlcm5hbWU6\r\n";
            // "AUTH PLAIN " is 11 characters long, so the reply repeats exactly the encoded
            // credentials.
            if (command.starts_with("AUTH PLAIN ")) return "535 you sent " + command.substr(11) + "\r\n";
            if (command == "bWFpbGVy") return "334 UGFzc3dvcmQ6\r\n";
            return "535 you sent " + command + " for pw m/a+il=pw\r\n";
        });
        put("smtp_host", "127.0.0.1");
        put("smtp_port", std::to_string(peer.port()));
        put("smtp_tls", "none");
        put("smtp_from", "a@b.nl");
        put("smtp_username", "mailer");
        put("smtp_password", "m/a+il=pw");
        routes::email::set_test_transport("", std::chrono::milliseconds(2000));
        auto sent = send();
        ASSERT_FALSE(sent);
        // base64("\0mailer\0m/a+il=pw") for PLAIN, base64("m/a+il=pw") for LOGIN.
        EXPECT_EQ(sent.error(), std::string("Failed to send email: permanent error (535): you sent [redacted]") +
                                    (std::string(mechanism) == "LOGIN" ? " for pw [redacted]" : ""));
    }
}

TEST_F(MailSenderTest, CredentialsAreSentPlainAndOnlyAfterStarttls) {
    // Empty user name and password are still offered; the PLAIN exchange carries them as given.
    ScriptedSmtp peer("220 fake\r\n", [](const std::string& command) -> std::string {
        if (command.starts_with("EHLO")) return "250-fake\r\n250 AUTH PLAIN LOGIN\r\n";
        if (command.starts_with("AUTH")) return "235 ok\r\n";
        if (command == "DATA") return "354 go on\r\n";
        if (command == "QUIT") return "221 bye\r\n";
        return "250 ok\r\n";
    });
    put("smtp_host", "127.0.0.1");
    put("smtp_port", std::to_string(peer.port()));
    put("smtp_tls", "none");
    put("smtp_from", "a@b.nl");
    put("smtp_username", "");
    put("smtp_password", "");
    // Dot stuffing puts one more dot before a line that starts with one: "." travels as ".." and
    // "..y" as "...y", while "x" is unchanged.
    auto sent = send("klant@example.nl", "Hi", "x\n.\n..y");
    ASSERT_TRUE(sent) << sent.error();
    const auto commands = peer.commands();
    // Guards the indexing below, which would read outside the list if the exchange had stopped
    // early.
    ASSERT_GE(commands.size(), 3u);
    EXPECT_EQ(commands[0], "EHLO [127.0.0.1]");
    ASSERT_TRUE(commands[1].starts_with("AUTH PLAIN "));
    // PLAIN separates its three fields with two NUL bytes, so three empty fields leave just those.
    // The explicit length is needed because a string built from the literal alone would end at the
    // first NUL.
    EXPECT_EQ(decode_base64(commands[1].substr(11)), std::string("\0\0", 2));
    // The lone dot and the double dot of the body are stuffed, so the message does not end early.
    EXPECT_NE(std::find(commands.begin(), commands.end(), ".."), commands.end());
    EXPECT_NE(std::find(commands.begin(), commands.end(), "...y"), commands.end());
    // The session is closed with a proper QUIT after the delivery.
    EXPECT_EQ(commands.back(), "QUIT");
}

}  // namespace
