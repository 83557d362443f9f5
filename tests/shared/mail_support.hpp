#pragma once
// The mail sender's test peers: a test CA with a loopback server certificate (made by the openssl
// command), the real SMTP server of mail_smtpd.py, and a scripted fake for answers a real server
// does not give on demand.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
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
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        socklen_t size = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
        port_ = ntohs(address.sin_port);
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
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> commands_;
    std::thread thread_;
};

}  // namespace mailtest
