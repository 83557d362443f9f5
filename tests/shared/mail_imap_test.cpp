// The receipt mailbox's IMAP connection against a real IMAP server (Debian's dovecot, started
// by the test on loopback with a test CA and a throw-away mail folder).

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include "mail_support.hpp"
#include "shared/mail/imap_session.hpp"

namespace {

using mailbox::ImapConfig;
using mailbox::MailboxErrorKind;
using mailtest::Dovecot;
using mailtest::free_port;

TEST(ImapConnection, LogsInSelectsAndReportsEachFailingStep) {
    // One server is shared by all the cases, which differ only in the client's settings.
    Dovecot server;
    // The password holds a quote and a backslash: it must go escaped and still log in.
    auto ok = mailbox::test_connection(server.config(), server.options());
    // The baseline: unless the unchanged settings work, the failures below would say nothing about
    // the setting each case spoils.
    ASSERT_TRUE(ok) << ok.error().display() << "\n" << server.log();

    struct Case {
        std::string name;
        // Spoils one setting in copies of the working ones, so the expected error can be put down
        // to that setting.
        std::function<void(ImapConfig&, mailbox::ImapOptions&)> change;
        MailboxErrorKind kind;
        // Only the start is compared, as what follows can be the server's or the TLS library's own
        // wording.
        std::string display_prefix;
    };
    // Sent raw, the line break in the password would end the LOGIN line and start a second
    // command, so the case must fail as a login. "localhost" is not on the certificate, so that
    // case fails at TLS although the server is on loopback. The ".invalid" domain is reserved and
    // never resolves.
    const std::vector<Case> cases = {
        {"tls off", [](ImapConfig& c, mailbox::ImapOptions&) { c.tls = false; }, MailboxErrorKind::Connection,
         "IMAP connection failed: error.mailbox.tls_required"},
        {"wrong password", [](ImapConfig& c, mailbox::ImapOptions&) { c.password = "wrong"; }, MailboxErrorKind::Login,
         "IMAP login failed: "},
        {"line break in password", [](ImapConfig& c, mailbox::ImapOptions&) { c.password += "\r\nA1 LOGOUT"; },
         MailboxErrorKind::Login, "IMAP login failed: "},
        {"missing folder", [](ImapConfig& c, mailbox::ImapOptions&) { c.folder = "Nope"; }, MailboxErrorKind::Select,
         "IMAP folder select failed: "},
        {"untrusted CA", [](ImapConfig&, mailbox::ImapOptions& o) { o.ca_file = "/etc/ssl/certs/ca-certificates.crt"; },
         MailboxErrorKind::Connection, "IMAP connection failed: TLS: "},
        {"name not on the certificate", [](ImapConfig& c, mailbox::ImapOptions&) { c.host = "localhost"; },
         MailboxErrorKind::Connection, "IMAP connection failed: TLS: "},
        {"unknown host", [](ImapConfig& c, mailbox::ImapOptions&) { c.host = "no-such-host.invalid"; },
         MailboxErrorKind::Connection, "IMAP connection failed: TCP: could not resolve to any address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each case, so that no change carries over into the next.
        ImapConfig config = server.config();
        mailbox::ImapOptions options = server.options();
        c.change(config, options);
        auto failed = mailbox::test_connection(config, options);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind, c.kind);
        EXPECT_TRUE(failed.error().display().starts_with(c.display_prefix)) << failed.error().display();
    }
    // A refused port is a TCP failure.
    ImapConfig closed = server.config();
    // Only the port differs from the working settings, and the "TCP: " text below shows that the
    // failure came before TLS.
    closed.port = static_cast<std::uint16_t>(free_port());
    auto refused = mailbox::test_connection(closed, server.options());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("IMAP connection failed: TCP: ")) << refused.error().display();
}

}  // namespace
