// The receipt mailbox's IMAP connection against a real IMAP server (Debian's dovecot, started
// by the test on loopback with a test CA and a throw-away mail folder).

#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>

#include "mail_support.hpp"
#include "shared/mail/imap_client.hpp"

namespace {

using mailbox::ImapConfig;
using mailbox::MailboxErrorKind;

// A free loopback port: bound, read back and released for the server to take.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

// dovecot with IMAPS only, one user whose password holds a quote and a backslash; stopped by
// its process id on destruction.
class Dovecot {
public:
    inline static const std::string user = "mailer";
    inline static const std::string password = "s3cret \"q\\pass";

    Dovecot() : dir_("mail_dovecot") { start(); }
    ~Dovecot() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        std::error_code ignored;
        if (!run_dir_.empty()) std::filesystem::remove_all(run_dir_, ignored);
    }
    Dovecot(const Dovecot&) = delete;
    Dovecot& operator=(const Dovecot&) = delete;

    void start() {
        const std::string d = dir_.path().string();
        // Its sockets need a short path: the test folder's name is too long for them.
        char run_template[] = "/tmp/cvdXXXXXX";
        ASSERT_NE(::mkdtemp(run_template), nullptr);
        run_dir_ = run_template;
        ::chmod(run_template, 0755);
        mailtest::make_test_certificates(d);
        port_ = free_port();
        std::filesystem::create_directories(d + "/mail/" + user + "/Maildir");
        // Mail is kept by an unprivileged user, as dovecot refuses root.
        const passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(d + "/mail")) {
            ASSERT_EQ(::chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        ASSERT_EQ(::chown((d + "/mail").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        std::filesystem::permissions(d, std::filesystem::perms::all, std::filesystem::perm_options::add);
        mailtest::write_file(d + "/users", user + ":{PLAIN}" + password + "::::::\n");
        mailtest::write_file(
            d + "/dovecot.conf",
            "base_dir = " + run_dir_ + "\nstate_dir = " + d + "/state\nlog_path = " + d +
                "/dovecot.log\nprotocols = imap\nlisten = 127.0.0.1\nssl = required\nssl_cert = <" + d +
                "/cert.pem\nssl_key = <" + d +
                "/key.pem\ndisable_plaintext_auth = yes\nfirst_valid_uid = 1\nmail_location = maildir:" + d +
                "/mail/%u/Maildir\n"
                "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " +
                d +
                "/users\n}\n"
                "userdb {\n  driver = static\n  args = uid=nobody gid=nogroup home=" +
                d +
                "/mail/%u\n}\n"
                "service imap-login {\n  inet_listener imap {\n    port = 0\n  }\n  inet_listener imaps {\n"
                "    port = " +
                std::to_string(port_) +
                "\n    ssl = yes\n  }\n}\n"
                "service stats {\n  unix_listener stats-reader {\n    mode = 0666\n  }\n"
                "  unix_listener stats-writer {\n    mode = 0666\n  }\n}\n");
        std::vector<std::string> args = {"/usr/sbin/dovecot", "-F", "-c", d + "/dovecot.conf"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        ASSERT_NE(pid_, 0) << "dovecot did not start";
        // Ready once it accepts a connection.
        for (int i = 0; i < 200; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port_));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(fd);
            if (up) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ADD_FAILURE() << "dovecot does not listen: " << mailtest::read_file(d + "/dovecot.log");
    }

    [[nodiscard]] ImapConfig config() const {
        ImapConfig config;
        config.host = "127.0.0.1";
        config.port = static_cast<std::uint16_t>(port_);
        config.username = user;
        config.password = password;
        return config;
    }
    [[nodiscard]] mailbox::ImapOptions options() const { return {dir_.file("ca.pem"), std::chrono::seconds(10)}; }
    [[nodiscard]] std::string log() const { return mailtest::read_file(dir_.file("dovecot.log")); }

private:
    test_support::TempDir dir_;
    std::string run_dir_;
    pid_t pid_ = 0;
    int port_ = 0;
};

TEST(ImapConnection, LogsInSelectsAndReportsEachFailingStep) {
    Dovecot server;
    // The password holds a quote and a backslash: it must go escaped and still log in.
    auto ok = mailbox::test_connection(server.config(), server.options());
    ASSERT_TRUE(ok) << ok.error().display() << "\n" << server.log();

    struct Case {
        std::string name;
        std::function<void(ImapConfig&, mailbox::ImapOptions&)> change;
        MailboxErrorKind kind;
        std::string display_prefix;
    };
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
    closed.port = static_cast<std::uint16_t>(free_port());
    auto refused = mailbox::test_connection(closed, server.options());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().display().starts_with("IMAP connection failed: TCP: ")) << refused.error().display();
}

}  // namespace
