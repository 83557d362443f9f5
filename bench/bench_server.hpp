#pragma once
// The real server for the benches that measure it from outside: the corvanta executable beside
// the bench, started as an operator starts it on a database of the bench's, and spoken to over
// the loopback as a browser would.

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "http_load.hpp"
#include "support/free_port.hpp"

namespace bench_server {

// build/bench-data beside the bench executables' own build folder: the large books the benches
// build once and keep between runs.
inline std::filesystem::path data_folder() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    const std::filesystem::path build =
        ec ? std::filesystem::current_path() / "build" : exe.parent_path().parent_path();
    return build / "bench-data";
}

// The corvanta executable built beside this bench.
inline std::filesystem::path executable() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "corvanta";
}

using bench_load::connect_to;
using test_support::free_port;

// Whether something accepts connections on the loopback's `port`.
inline bool listening(std::uint16_t port) {
    const int client = connect_to(port);
    if (client < 0) return false;
    ::close(client);
    return true;
}

// Starts the server on the database file `database` and `port`, its output discarded; the
// child's process id. `single_user` bypasses the login screen as the operator's switch does.
inline pid_t start(const std::filesystem::path& database, std::uint16_t port, bool single_user) {
    const std::filesystem::path server = executable();
    const pid_t child = ::fork();
    if (child == 0) {
        const int quiet = ::open("/dev/null", O_WRONLY);
        ::dup2(quiet, STDOUT_FILENO);
        ::dup2(quiet, STDERR_FILENO);
        ::setenv("DATABASE_URL", ("sqlite:" + database.string()).c_str(), 1);
        ::setenv("PORT", std::to_string(port).c_str(), 1);
        ::setenv("CORVANTA_BIND", "127.0.0.1", 1);
        if (single_user) ::setenv("CORVANTA_SINGLE_USER", "1", 1);
        ::execl(server.c_str(), server.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return child;
}

// Waits until the server listens on `port`, for at most two minutes; whether it does.
inline bool wait_until_listening(std::uint16_t port) {
    for (int tries = 0; tries < 6000; ++tries) {
        if (listening(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Stops the server as the operator's SIGTERM does and waits for its end.
inline void stop(pid_t child) {
    ::kill(child, SIGTERM);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// One answer, read to its end: the status, how many bytes came in all and, when asked for, the
// body (chunks joined).
struct Answer {
    int status = 0;
    std::size_t bytes = 0;
    std::string body;
};

// The body of the raw answer `raw` (head and body), its chunks joined when it came chunked.
inline std::string body_of(std::string_view raw) {
    const std::size_t end_of_head = raw.find("\r\n\r\n");
    if (end_of_head == std::string_view::npos) return {};
    std::string head(raw.substr(0, end_of_head));
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view rest = raw.substr(end_of_head + 4);
    if (head.find("transfer-encoding: chunked") == std::string::npos) return std::string(rest);
    std::string body;
    for (;;) {
        const std::size_t line_end = rest.find("\r\n");
        if (line_end == std::string_view::npos) break;
        const std::size_t size = std::strtoul(std::string(rest.substr(0, line_end)).c_str(), nullptr, 16);
        if (size == 0 || rest.size() < line_end + 2 + size) break;
        body.append(rest.substr(line_end + 2, size));
        rest.remove_prefix(std::min(rest.size(), line_end + 2 + size + 2));
    }
    return body;
}

// Sends one request on a connection of its own (closed after the answer) and reads the answer to
// the end, keeping its body only when `keep_body`; status 0 when the server could not be reached
// or answered nothing. `head_lines` are extra header lines, each ending in "\r\n".
inline Answer request(std::uint16_t port, std::string_view method, std::string_view target,
                      std::string_view head_lines = {}, std::string_view body = {}, bool keep_body = false) {
    Answer answer;
    const int client = connect_to(port);
    if (client < 0) return answer;
    std::string head = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nhost: 127.0.0.1\r\n";
    head += "connection: close\r\n";
    head += head_lines;
    if (!body.empty() || method == "POST") head += "content-length: " + std::to_string(body.size()) + "\r\n";
    head += "\r\n";
    if (bench_load::send_all(client, head) && bench_load::send_all(client, body)) {
        std::string raw;
        std::string buffer(1 << 16, '\0');
        for (;;) {
            const ssize_t got = ::recv(client, buffer.data(), buffer.size(), 0);
            if (got <= 0) break;
            const auto count = static_cast<std::size_t>(got);
            if (keep_body || raw.size() < 16)
                raw.append(buffer, 0, keep_body ? count : std::min<std::size_t>(count, 16));
            answer.bytes += count;
        }
        // "HTTP/1.1 200 OK"
        if (raw.size() >= 12 && raw.starts_with("HTTP/1.")) answer.status = std::atoi(raw.c_str() + 9);
        if (keep_body) answer.body = body_of(raw);
    }
    ::close(client);
    return answer;
}

}  // namespace bench_server
