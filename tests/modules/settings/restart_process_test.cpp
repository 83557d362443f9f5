// The restart of the real executable: the answer comes first, then the process starts itself
// afresh (same process id, same arguments) and serves again on the same port with the same data;
// a second request while the first is pending starts nothing more.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/guards.hpp"
#include "sql/sqlite.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"
#include "support/values.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::read_file;

// Counts matches that do not overlap, since the search resumes behind the last match: "aaaa" holds
// "aa" twice. The part must not be empty, as the search would then find the same place without
// end.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

using test_support::free_port;

// Sends one HTTP/1.1 request and returns the whole raw answer (empty when nobody listens).
std::string http(std::uint16_t port, const std::string& method, const std::string& path,
                 const std::string& extra_headers = {}) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ten seconds bound each single receive, not the whole answer. When the limit passes, recv
    // returns -1 and the read loop stops with what it has gathered so far.
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    // "Connection: close" asks the server to end the connection, and that end is what finishes the
    // read loop without parsing a length. Each extra header must bring its own CR LF, because
    // Content-Length follows it directly.
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n" +
                                extra_headers + "Content-Length: 0\r\n\r\n";
    // With MSG_NOSIGNAL a peer that has already gone away gives an error here; without it SIGPIPE
    // could end the test program while the server is restarting.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
        ::close(fd);
        return {};
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

// Polls every 50 ms on the steady clock, so a change of the wall clock does not move the deadline.
// The deadline is looked at only between calls: a slow condition can overrun the limit.
bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

class RestartProcess : public ::testing::Test {
protected:
    // The guard matters: kill with -1 would signal every process the user may signal. Waiting
    // after the kill reaps the child, and this body runs before the members are destroyed, so the
    // server is gone before its directory object is.
    ~RestartProcess() override {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Starts the server in the temporary directory with just the four variables listed here;
    // nothing of the test program's own environment reaches it.
    void start(std::uint16_t port) {
        fs::create_directories(dir.path() / "static");
        std::ofstream(dir.path() / "static" / "index.html") << "<!doctype html><title>Corvanta</title>";
        std::vector<std::string> env_text = {"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0",
                                             "PORT=" + std::to_string(port),
                                             "STATIC_DIR=" + (dir.path() / "static").string()};
        const fs::path out = dir.path() / "stdout.txt";
        const fs::path err = dir.path() / "stderr.txt";
        pid_ = ::fork();
        // The child leaves only through execve or _exit, so it never runs the exit handlers of the
        // test program it was copied from. Exit code 90 means the directory could not be entered,
        // 91 that the program could not be executed.
        if (pid_ == 0) {
            if (::chdir(dir.path().c_str()) != 0) ::_exit(90);
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(o, 1);
            ::dup2(e, 2);
            // The pointers lead into env_text, which must therefore stay alive and unchanged until
            // execve; the closing null ends the list.
            std::vector<char*> envp;
            for (auto& v : env_text) envp.push_back(v.data());
            envp.push_back(nullptr);
            std::string program = CORVANTA_BINARY;
            char* argv[] = {program.data(), nullptr};
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(91);
        }
    }

    // waitpid gives 0 only while this very child is still running. A server that had ended and
    // left its work to a new process would have another id and fail here.
    [[nodiscard]] bool still_running() {
        int status = 0;
        return pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == 0;
    }

    std::string log() { return read_file(dir.path() / "corvanta.log"); }

    test_support::TempDir dir{"restart"};
    pid_t pid_ = -1;
};

TEST_F(RestartProcess, TheProcessComesBackOnTheSamePortWithItsData) {
    const std::uint16_t port = free_port();
    start(port);
    ASSERT_TRUE(wait_until([&] { return occurrences(log(), "Open http://") >= 1; }))
        << log() << read_file(dir.path() / "stderr.txt");

    // An administrator session and a row to find again after the restart.
    {
        auto db = sqlite::Connection::open((dir.path() / "data" / "corvanta.db").string());
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(
            db->execute("INSERT INTO users (id, username, password_hash, display_name, role, active) VALUES "
                        "('u_root', 'root', 'x', 'Root', 'Admin', 1)"));
        // The group id comes from a SELECT: without a group named Admin the statement would still
        // succeed and insert no row.
        ASSERT_TRUE(
            db->execute("INSERT INTO user_groups (company_id, user_id, group_id) SELECT 'default', 'u_root', id "
                        "FROM groups WHERE company_id = 'default' AND name = 'Admin'"));
        ASSERT_TRUE(
            db->execute("INSERT INTO sessions (id, user_id, expires_at, verified) VALUES (?1, 'u_root', "
                        "'2999-01-01T00:00:00+00:00', 1)",
                        api::credential_digest("sess-root")));
        ASSERT_TRUE(
            db->execute("INSERT INTO settings (company_id, key, value) VALUES ('default', 'restart_probe', 'kept')"));
    }

    // The kernel separates the arguments in this file with null bytes, so it is read whole as
    // binary and not as a line of text.
    const auto command_line = [&] {
        std::ifstream cmdline("/proc/" + std::to_string(pid_) + "/cmdline", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    };
    const std::string first_command_line = command_line();
    ASSERT_NE(first_command_line, "");

    const std::string answer = http(port, "POST", "/api/v1/settings/restart", "x-session-id: sess-root\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_NE(
        answer.find(R"({"status":"restarting","message":"Server-proces sluit af; zelf-respawn-helper is gestart. )"
                    R"(UI ververst zichzelf zodra de server weer reageert."})"),
        std::string::npos)
        << answer;
    // A second request while the first is pending is answered alike and starts nothing more.
    const std::string again = http(port, "POST", "/api/v1/settings/restart", "x-session-id: sess-root\r\n");
    // An empty answer is accepted too, since the process may already be replacing itself when this
    // request arrives.
    EXPECT_TRUE(again.empty() || again.starts_with("HTTP/1.1 200")) << again;

    ASSERT_TRUE(wait_until([&] { return occurrences(log(), "Open http://") >= 2; })) << log();
    EXPECT_TRUE(still_running());  // the same process, started afresh in place
    std::string version;
    // While nothing listens yet, http returns an empty text, which fails the check and leads to
    // another try.
    ASSERT_TRUE(wait_until([&] {
        version = http(port, "GET", "/api/v1/settings/version");
        return version.starts_with("HTTP/1.1 200");
    }));
    EXPECT_NE(version.find(R"({"current":"0.95.33"})"), std::string::npos) << version;
    const std::string probe =
        http(port, "GET", "/api/v1/settings/get?key=restart_probe", "x-session-id: sess-root\r\n");
    EXPECT_NE(probe.find(R"({"key":"restart_probe","value":"kept"})"), std::string::npos) << probe;

    // Two more seconds give a surplus restart time to show itself in the log. The counts are exact
    // for that reason: the first start plus one restart makes two starts, against two logged
    // requests and a single exit.
    std::this_thread::sleep_for(2s);
    const std::string text = log();
    EXPECT_EQ(occurrences(text, "Corvanta v0.95.33 starting..."), 2U) << text;
    EXPECT_EQ(occurrences(text, "restart_app: admin requested process restart"), 2U) << text;
    EXPECT_EQ(occurrences(text, "restart_app: exiting now"), 1U) << text;
    // The fresh start kept the command line it was first given (the server takes no argument
    // but the program's own name: any other stops it before it starts).
    EXPECT_EQ(command_line(), first_command_line);
}

}  // namespace
