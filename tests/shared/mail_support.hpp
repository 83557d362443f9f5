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

#include "support/temp_dir.hpp"

extern char** environ;

namespace mailtest {

inline void write_file(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline int run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A CA of its own and a server certificate signed by it for 127.0.0.1 and mail.corvanta.test
// (not for "localhost"), in `dir`: ca.pem, cert.pem, key.pem.
inline void make_test_certificates(const std::string& dir) {
    ASSERT_EQ(
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "2", "-subj", "/CN=Corvanta Mail Test CA"}),
        0);
    write_file(dir + "/san.cnf", "subjectAltName=IP:127.0.0.1,DNS:mail.corvanta.test\nbasicConstraints=CA:FALSE\n");
    ASSERT_EQ(run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                   dir + "/key.pem", "-out", dir + "/server.csr", "-subj", "/CN=mail.corvanta.test"}),
              0);
    ASSERT_EQ(
        run({"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey", dir + "/ca.key",
             "-CAcreateserial", "-out", dir + "/cert.pem", "-days", "2", "-extfile", dir + "/san.cnf"}),
        0);
}

// mail_smtpd.py in one mode ("plain", "starttls", "starttls-optional", "implicit"), with its own
// certificates; stopped (by its process id) on destruction.
class SmtpServer {
public:
    inline static const std::string user = "mailer";
    inline static const std::string password = "s3cret pass";

    explicit SmtpServer(const std::string& mode, bool login_only = false) : dir_("mail_smtpd") {
        const std::string d = dir_.path().string();
        make_test_certificates(d);
        const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        const std::string script = std::string(CORVANTA_SOURCE_DIR) + "/tests/shared/mail_smtpd.py";
        std::vector<std::string> args = {python, script, d, mode};
        if (login_only) args.emplace_back("--login-only");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        for (int i = 0; i < 400 && port_ == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const std::string text = read_file(d + "/port");
            if (!text.empty()) port_ = std::stoi(text);
        }
        EXPECT_NE(port_, 0) << "the SMTP server did not start";
    }
    ~SmtpServer() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    [[nodiscard]] std::string ca_file() const { return dir_.file("ca.pem"); }

    // The n-th delivered message (1-based) as the server decoded it; null when none arrived.
    [[nodiscard]] nlohmann::json message(int n) const {
        return nlohmann::json::parse(read_file(dir_.file("msg_" + std::to_string(n) + ".json")), nullptr, false);
    }
    [[nodiscard]] bool delivered_any() const { return std::filesystem::exists(dir_.file("msg_1.json")); }

private:
    test_support::TempDir dir_;
    pid_t pid_ = 0;
    int port_ = 0;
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
