#pragma once
// What the tests that start the real executable share: a run of the binary in a scratch folder
// with a clean environment, a fixture that starts one and waits until it listens, and plain
// clients for its HTTP port and its database.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "modules/auth/public/password.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/date.hpp"
#include "modules/groups/public/seed.hpp"
#include "seeded_database.hpp"
#include "server/first_admin.hpp"
#include "server/seed.hpp"
#include "shared/settings.hpp"
#include "sql/sqlite.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

namespace startup_process {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using server_test::read_file;

// Returns how often `part` occurs in `text`, occurrences not overlapping.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Returns the lines of `text` without their line breaks.
inline std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using test_support::free_port;

// One run of the binary with a clean environment, its working directory and output files.
// `in_child` runs in the child just before the exec (async-signal-safe calls only); `arguments`
// follow the program's name.
class Process {
public:
    Process(const fs::path& cwd, std::map<std::string, std::string> env,
            const fs::path& binary = fs::path(CORVANTA_BINARY), void (*in_child)() = nullptr,
            std::vector<std::string> arguments = {})
        : cwd_(cwd) {
        stdout_ = cwd / "stdout.txt";
        stderr_ = cwd / "stderr.txt";
        std::vector<std::string> env_text;
        env_text.push_back("PATH=/usr/bin:/bin");
        env_text.push_back("ASAN_OPTIONS=detect_leaks=0");
        for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(cwd.c_str()) != 0) ::_exit(90);
            const int out = ::open(stdout_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            const int err = ::open(stderr_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> envp;
            for (auto& e : env_text) envp.push_back(e.data());
            envp.push_back(nullptr);
            std::string program = binary.string();
            std::vector<char*> argv{program.data()};
            for (auto& argument : arguments) argv.push_back(argument.data());
            argv.push_back(nullptr);
            if (in_child != nullptr) in_child();
            ::execve(program.c_str(), argv.data(), envp.data());
            ::_exit(91);
        }
    }
    ~Process() { kill(); }

    // Waits until the process exits; returns its exit status, nullopt on time-out.
    std::optional<int> wait_exit(std::chrono::seconds limit = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    // Waits until `log` holds `text` (true) or the process ended / time ran out (false).
    // A log shared with earlier runs must hold the text more often than `before` times.
    bool wait_for_log(const fs::path& log, const std::string& text, std::size_t before = 0,
                      std::chrono::seconds limit = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (occurrences(read_file(log), text) > before) return true;
            int status = 0;
            if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return occurrences(read_file(log), text) > before;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // True while the process has not ended.
    bool running() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }

    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Sends `signal_number` to the process while it runs.
    void signal(int signal_number) {
        if (pid_ > 0) ::kill(pid_, signal_number);
    }

    std::string err() const { return read_file(stderr_); }

    // The process id while it runs (-1 once it has been waited for).
    pid_t pid() const { return pid_; }

private:
    fs::path cwd_;
    fs::path stdout_;
    fs::path stderr_;
    pid_t pid_ = -1;
};

// A connected socket to the server, from the loopback address `source` when one is named, that
// waits at most `wait` seconds for an answer; -1 when it does not answer.
inline int connect_to(std::uint16_t port, long wait = 60, const char* source = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    timeval limit{wait, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if ((source != nullptr && (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
                               ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0)) ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `bytes` on a connection of its own and returns all the server answers until it closes the
// connection or `wait` seconds pass without a byte; empty when it does not answer.
inline std::string exchange(std::uint16_t port, std::string_view bytes, long wait) {
    const int fd = connect_to(port, wait);
    if (fd < 0) return {};
    (void)::send(fd, bytes.data(), bytes.size(), 0);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

// Sends one HTTP/1.1 request and returns the whole raw answer.
inline std::string http(std::uint16_t port, const std::string& method, const std::string& path) {
    return exchange(port, method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", 60);
}

// Sends `head` (a request head whose announced body never follows) and returns the answer the
// server gives to the head alone; empty when it waits for the body until the time-out.
inline std::string answer_to_head(std::uint16_t port, const std::string& head) { return exchange(port, head, 10); }

// Returns the value of the header `name` (lower case) in a raw answer; nullopt when absent.
inline std::optional<std::string> header(const std::string& answer, const std::string& name) {
    for (const auto& raw : lines_of(answer.substr(0, answer.find("\r\n\r\n")))) {
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == name) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return std::nullopt;
}

// Returns the integer the query `sql` gives first; -1 (and a failure) when it gives none.
inline std::int64_t count(sqlite::Connection& db, const std::string& sql) {
    auto rows = db.query(sql);
    EXPECT_TRUE(rows.has_value()) << sql;
    if (!rows || rows->empty()) return -1;
    return *rows->front().get_at<std::int64_t>(0);
}

// Returns the text the query `sql` gives first; "<none>" without a row, "<null>" for null.
inline std::string text_of(sqlite::Connection& db, const std::string& sql) {
    auto rows = db.query(sql);
    if (!rows || rows->empty()) return "<none>";
    auto value = rows->front().get_at<std::optional<std::string>>(0);
    return value && *value ? **value : "<null>";
}

// Waits (up to 30 s) until a connection to `port` succeeds; false when none did.
inline bool listening(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// A scratch folder and a free port for one start of the binary.
class StartupProcess : public ::testing::Test {
protected:
    test_support::TempDir dir{"startup"};
    std::uint16_t port = free_port();

    std::map<std::string, std::string> base_env() {
        fs::create_directories(dir.path() / "static");
        std::ofstream(dir.path() / "static" / "index.html") << "<!doctype html><title>Corvanta</title>";
        return {{"PORT", std::to_string(port)}, {"STATIC_DIR", (dir.path() / "static").string()}};
    }

    // Starts the binary and waits until it listens; the process is killed with the fixture.
    std::unique_ptr<Process> start_serving(std::map<std::string, std::string> env, const fs::path& log) {
        const std::size_t before = occurrences(read_file(log), "Open http://");
        auto process = std::make_unique<Process>(dir.path(), std::move(env));
        EXPECT_TRUE(process->wait_for_log(log, "Open http://", before)) << read_file(log) << process->err();
        // The address lines come once the port is bound, so a client may connect at once.
        EXPECT_TRUE(listening(port)) << read_file(log) << process->err();
        return process;
    }
};

// Sends all of `bytes`; false once the server stopped taking them.
inline bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Logs the seeded administrator in and returns the session id (empty on failure).
inline std::string log_in(std::uint16_t port, const std::string& password) {
    const std::string body = R"({"username":"admin","password":")" + password + R"("})";
    const int fd = connect_to(port);
    if (fd < 0) return {};
    send_all(fd,
             "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
             "application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    std::smatch found;
    if (!std::regex_search(answer, found, std::regex(R"re("session_id"\s*:\s*"([^"]+)")re"))) return {};
    return found[1].str();
}

}  // namespace startup_process
