#pragma once
// The mail tests' peers: a test CA with a loopback server certificate (made by the openssl
// command), the real SMTP server of mail_smtpd.py and the real IMAP server dovecot, and scripted
// SMTP and IMAP fakes for answers a real server does not give on demand.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/mail/imap_session.hpp"
#include "support/free_port.hpp"
#include "support/loopback_peer.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace mailtest {

inline constexpr auto& write_file = test_support::write_text_file;
inline constexpr auto& read_file = test_support::read_text_file;
inline constexpr auto& run = test_support::run_command;

// A CA of its own and a server certificate signed by it for 127.0.0.1 and mail.corvanta.test
// (not for "localhost"), in `dir`: ca.pem, cert.pem, key.pem.
inline void make_test_certificates(const std::string& dir) {
    ASSERT_TRUE(test_support::make_test_certificates(dir, "mail.corvanta.test", "Corvanta Mail Test CA"));
}

// mail_smtpd.py in one mode ("plain", "starttls", "starttls-optional", "implicit"), with its own
// certificates; stopped on destruction.
class SmtpServer {
public:
    inline static const std::string user = "mailer";
    inline static const std::string password = "s3cret pass";

    explicit SmtpServer(const std::string& mode, bool login_only = false) : dir_("mail_smtpd") {
        const std::string d = dir_.path().string();
        make_test_certificates(d);
        std::vector<std::string> args = {mode};
        if (login_only) args.emplace_back("--login-only");
        EXPECT_NE(peer_.start("tests/shared/mail_smtpd.py", d, std::move(args)), 0) << "the SMTP server did not start";
    }
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    [[nodiscard]] int port() const { return peer_.port(); }
    [[nodiscard]] std::string ca_file() const { return dir_.file("ca.pem"); }

    // The n-th delivered message (1-based) as the server decoded it; null when none arrived.
    [[nodiscard]] nlohmann::json message(int n) const {
        return nlohmann::json::parse(read_file(dir_.file("msg_" + std::to_string(n) + ".json")), nullptr, false);
    }
    [[nodiscard]] bool delivered_any() const { return std::filesystem::exists(dir_.file("msg_1.json")); }

private:
    test_support::TempDir dir_;
    test_support::ScriptPeer peer_;  // stopped before its folder goes
};

// A loopback SMTP peer that plays a script: it greets, then answers each command line with the
// reply `answer` gives for it (an empty reply means: say nothing and wait until closed). Serves
// one connection; records the command lines it read.
class ScriptedSmtp {
public:
    using Answer = std::function<std::string(const std::string& command)>;

    explicit ScriptedSmtp(std::string greeting, Answer answer)
        : greeting_(std::move(greeting)), answer_(std::move(answer)) {
        listener_ = test_support::loopback_listener(port_, 4);
        EXPECT_GE(listener_, 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedSmtp() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        {
            std::lock_guard lock(mutex_);
            if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        }
        thread_.join();
        ::close(listener_);
    }
    ScriptedSmtp(const ScriptedSmtp&) = delete;
    ScriptedSmtp& operator=(const ScriptedSmtp&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::vector<std::string> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    [[nodiscard]] int connections() const { return connections_; }

private:
    void serve() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        {
            std::lock_guard lock(mutex_);
            client_ = client;
        }
        ++connections_;
        send_text(client, greeting_);
        std::string buffer;
        bool in_data = false;
        char chunk[1024];
        while (!stopping_) {
            const ssize_t got = ::recv(client, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            buffer.append(chunk, static_cast<std::size_t>(got));
            std::size_t end = 0;
            while ((end = buffer.find("\r\n")) != std::string::npos) {
                const std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                {
                    std::lock_guard lock(mutex_);
                    commands_.push_back(line);
                }
                // Message lines after DATA get no reply of their own; the final dot does.
                if (in_data && line != ".") continue;
                in_data = false;
                const std::string reply = answer_(line);
                if (line == "DATA" && reply.starts_with("354")) in_data = true;
                send_text(client, reply);
            }
        }
        std::lock_guard lock(mutex_);
        ::close(client);
        client_ = -1;
    }
    static void send_text(int fd, const std::string& text) {
        if (!text.empty()) ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    }

    std::string greeting_;
    Answer answer_;
    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

// A loopback IMAP peer over TLS from the first byte, with test certificates shared by every such
// peer of the process (trusted through ca_file()). It sends `greeting`, then answers each
// command line with the first step whose prefix the command (after its tag) starts with; "{tag}"
// in the answer is the command's tag. A command no step names gets "{tag} BAD unexpected command". A step may
// then close the connection at once (no TLS close) or stall: say nothing more until the peer
// is destroyed. Serves one connection at a time; records the command lines it read.
class ScriptedImap {
public:
    enum class Then { Continue, Close, Stall };
    struct Step {
        std::string prefix;
        std::string answer;
        Then then = Then::Continue;
    };

    ScriptedImap(std::string greeting, std::vector<Step> steps)
        : greeting_(std::move(greeting)), steps_(std::move(steps)) {
        const std::string d = certificates().path().string();
        context_ = SSL_CTX_new(TLS_server_method());
        if (SSL_CTX_use_certificate_chain_file(context_, (d + "/cert.pem").c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(context_, (d + "/key.pem").c_str(), SSL_FILETYPE_PEM) != 1) {
            ADD_FAILURE() << "the fake IMAP server has no certificate";
        }
        listener_ = test_support::loopback_listener(port_, 4);
        EXPECT_GE(listener_, 0);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedImap() {
        stopping_ = true;
        {
            std::lock_guard lock(mutex_);
            if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
        }
        thread_.join();
        ::close(listener_);
        SSL_CTX_free(context_);
    }
    ScriptedImap(const ScriptedImap&) = delete;
    ScriptedImap& operator=(const ScriptedImap&) = delete;

    // The settings that reach this peer: 127.0.0.1 (on its certificate), the fake's port.
    [[nodiscard]] mailbox::ImapConfig config() const {
        mailbox::ImapConfig config;
        config.host = "127.0.0.1";
        config.port = static_cast<std::uint16_t>(port_);
        config.username = "mailer";
        config.password = "secret";
        return config;
    }
    [[nodiscard]] std::string ca_file() const { return certificates().file("ca.pem"); }
    // The command lines read so far, without their tags.
    [[nodiscard]] std::vector<std::string> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }

private:
    // The folder of the certificates every fake of the process serves: made once, as each set
    // costs three openssl runs.
    static const test_support::TempDir& certificates() {
        struct Made {
            test_support::TempDir dir{"mail_imap_fake"};
            Made() { make_test_certificates(dir.path().string()); }
        };
        static const Made made;
        return made.dir;
    }

    void serve() {
        // A write to a client that went away fails here rather than ending the test.
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
        while (!stopping_) {
            pollfd waiting{listener_, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            {
                std::lock_guard lock(mutex_);
                client_ = client;
            }
            SSL* ssl = SSL_new(context_);
            SSL_set_fd(ssl, client);
            if (SSL_accept(ssl) == 1) converse(ssl);
            SSL_free(ssl);
            std::lock_guard lock(mutex_);
            ::close(client);
            client_ = -1;
        }
    }
    void converse(SSL* ssl) {
        if (!send(ssl, greeting_)) return;
        std::string buffer;
        char chunk[4096];
        while (!stopping_) {
            const int got = SSL_read(ssl, chunk, sizeof chunk);
            if (got <= 0) return;
            buffer.append(chunk, static_cast<std::size_t>(got));
            std::size_t end = 0;
            while ((end = buffer.find("\r\n")) != std::string::npos) {
                const std::string line = buffer.substr(0, end);
                buffer.erase(0, end + 2);
                const std::size_t space = line.find(' ');
                const std::string tag = line.substr(0, space);
                const std::string command = space == std::string::npos ? "" : line.substr(space + 1);
                {
                    std::lock_guard lock(mutex_);
                    commands_.push_back(command);
                }
                Step step{"", "{tag} BAD unexpected command\r\n"};
                for (const Step& each : steps_) {
                    if (command.starts_with(each.prefix)) {
                        step = each;
                        break;
                    }
                }
                std::string answer = step.answer;
                for (std::size_t at = 0; (at = answer.find("{tag}", at)) != std::string::npos;) {
                    answer.replace(at, 5, tag);
                    at += tag.size();
                }
                if (!send(ssl, answer)) return;
                if (step.then == Then::Close) return;  // no TLS close: the peer just goes away
                if (step.then == Then::Stall) {
                    while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    return;
                }
            }
        }
    }
    static bool send(SSL* ssl, const std::string& text) {
        return text.empty() || SSL_write(ssl, text.data(), static_cast<int>(text.size())) > 0;
    }

    std::string greeting_;
    std::vector<Step> steps_;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    int client_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

using test_support::free_port;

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

    [[nodiscard]] mailbox::ImapConfig config() const {
        mailbox::ImapConfig config;
        config.host = "127.0.0.1";
        config.port = static_cast<std::uint16_t>(port_);
        config.username = user;
        config.password = password;
        return config;
    }
    [[nodiscard]] mailbox::ImapOptions options() const { return {dir_.file("ca.pem"), std::chrono::seconds(10)}; }
    // Drops a raw message into the user's folder as new (unseen) mail under `name`.
    void deliver(const std::string& name, const std::string& raw) const {
        const std::string maildir = dir_.path().string() + "/mail/" + user + "/Maildir/";
        const passwd* nobody = ::getpwnam("nobody");
        for (const char* sub : {"new", "cur", "tmp"}) {
            std::filesystem::create_directories(maildir + sub);
            ASSERT_EQ(::chown((maildir + sub).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        const std::string file = maildir + "new/" + name;
        mailtest::write_file(file, raw);
        ASSERT_EQ(::chown(file.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    // Returns whether the message delivered under `name` carries the \Seen flag now.
    [[nodiscard]] bool seen(const std::string& name) const {
        const std::string cur = dir_.path().string() + "/mail/" + user + "/Maildir/cur";
        if (!std::filesystem::exists(cur)) return false;
        for (const auto& entry : std::filesystem::directory_iterator(cur)) {
            const std::string file = entry.path().filename().string();
            if (!file.starts_with(name)) continue;
            const std::size_t flags = file.find(":2,");
            return flags != std::string::npos && file.find('S', flags) != std::string::npos;
        }
        return false;
    }
    [[nodiscard]] std::string log() const { return mailtest::read_file(dir_.file("dovecot.log")); }

private:
    test_support::TempDir dir_;
    std::string run_dir_;
    pid_t pid_ = 0;
    int port_ = 0;
};

}  // namespace mailtest
