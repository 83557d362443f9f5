#pragma once
// Outside services the tests start on loopback: a test CA with a server certificate (made by the
// openssl command) and a helper script that serves on a port it writes to a file.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace test_support {

inline void write_text_file(const std::string& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_text_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Runs a command found on PATH with its standard error discarded; returns its exit status, -1
// when it could not start or did not exit normally. Blocks until it ends.
inline int run_command(const std::vector<std::string>& args) {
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

// Writes into `dir` a CA of its own (ca.pem, ca.key) and a server certificate signed by it for
// 127.0.0.1 and `host_name` (cert.pem, key.pem; P-256, two days). Returns whether every step worked.
[[nodiscard]] inline bool make_test_certificates(const std::string& dir, std::string_view host_name,
                                                 std::string_view ca_name) {
    const std::string host(host_name);
    if (run_command({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", dir + "/ca.key", "-out", dir + "/ca.pem", "-days", "2", "-subj",
                     "/CN=" + std::string(ca_name)}) != 0)
        return false;
    write_text_file(dir + "/san.cnf", "subjectAltName=IP:127.0.0.1,DNS:" + host + "\nbasicConstraints=CA:FALSE\n");
    if (run_command({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
                     dir + "/key.pem", "-out", dir + "/server.csr", "-subj", "/CN=" + host}) != 0)
        return false;
    return run_command({"openssl", "x509", "-req", "-in", dir + "/server.csr", "-CA", dir + "/ca.pem", "-CAkey",
                        dir + "/ca.key", "-CAcreateserial", "-out", dir + "/cert.pem", "-days", "2", "-extfile",
                        dir + "/san.cnf"}) == 0;
}

// A Python script from the source tree run as `python3 <script> <dir> <args...>`; it is ready
// once it has written its port to `<dir>/port`. Stopped (SIGTERM, then reaped) on destruction.
class ScriptPeer {
public:
    ScriptPeer() = default;
    ScriptPeer(const ScriptPeer&) = delete;
    ScriptPeer& operator=(const ScriptPeer&) = delete;
    ~ScriptPeer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    // Starts the script (path relative to the source tree) and waits up to `wait` for its port;
    // returns the port, 0 when it did not come up.
    int start(std::string_view script, const std::string& dir, std::vector<std::string> args,
              std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        const std::string python = std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        std::vector<std::string> all = {python, std::string(CORVANTA_SOURCE_DIR) + "/" + std::string(script), dir};
        for (auto& a : args) all.push_back(std::move(a));
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = 0;
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (pid_ > 0 && port_ == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const std::string text = read_text_file(dir + "/port");
            if (!text.empty()) port_ = std::stoi(text);
        }
        return port_;
    }

    [[nodiscard]] int port() const { return port_; }

private:
    pid_t pid_ = 0;
    int port_ = 0;
};

}  // namespace test_support
