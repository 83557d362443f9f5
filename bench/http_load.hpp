#pragma once
// Keep-alive HTTP/1.1 load over loopback for the benches: each client connection has one request
// in flight and sends the next as soon as the answer is complete.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <time.h>

namespace bench_load {

// CPU time the calling thread has used so far.
inline std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// CPU time every thread of the process has used so far.
inline std::chrono::nanoseconds process_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// The machine's CPU time so far in clock ticks, as /proc/stat counts it: all of it, and the part
// the host gave to others while this machine wanted to run (steal); zeros where it cannot be read.
struct MachineTicks {
    std::uint64_t total = 0;
    std::uint64_t steal = 0;
};
inline MachineTicks machine_ticks() {
    MachineTicks ticks;
    std::FILE* stat = std::fopen("/proc/stat", "r");
    if (stat == nullptr) return ticks;
    std::array<unsigned long long, 8> field{};  // user nice system idle iowait irq softirq steal
    if (std::fscanf(stat, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &field[0], &field[1], &field[2], &field[3],
                    &field[4], &field[5], &field[6], &field[7]) == 8) {
        for (const auto value : field) ticks.total += value;
        ticks.steal = field[7];
    }
    std::fclose(stat);
    return ticks;
}
// Percent of the machine's CPU time the host took between `before` and now: a run with more than
// a little is not one on a quiet machine.
inline double steal_percent_since(const MachineTicks& before) {
    const MachineTicks now = machine_ticks();
    const auto total = now.total - before.total;
    return total == 0 ? 0.0 : 100.0 * static_cast<double>(now.steal - before.steal) / static_cast<double>(total);
}

// One keep-alive client connection with one request in flight.
struct ClientConnection {
    int fd = -1;
    std::string in;
    std::size_t need = 0;  // bytes of the current answer once its head was read; 0 while unknown
};

inline int connect_to(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

inline bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Returns the total length of the answer at the front of `in` once its head is complete, 0 while
// it is not; -1 when the answer is not "200" or has no content-length.
inline long answer_length(std::string_view in) {
    auto end = in.find("\r\n\r\n");
    if (end == std::string_view::npos) return 0;
    if (!in.starts_with("HTTP/1.1 200 ")) return -1;
    std::string_view head = in.substr(0, end);
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
        std::string_view line = head.substr(at + 2, head.find("\r\n", at + 2) - (at + 2));
        constexpr std::string_view name = "content-length:";
        if (line.size() <= name.size()) continue;
        bool match = true;
        for (std::size_t i = 0; i < name.size() && match; ++i) match = (line[i] | 0x20) == name[i];
        if (!match) continue;
        std::string_view digits = line.substr(name.size());
        while (!digits.empty() && digits.front() == ' ') digits.remove_prefix(1);
        long length = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), length);
        return static_cast<long>(end + 4) + length;
    }
    return -1;
}

// Completed requests per second against `port` from `client_threads` threads, each driving
// `connections_per_thread` keep-alive connections through epoll for `seconds`; negative when an
// answer was not a 200 or a connection failed. With `client_cpu`, the CPU time the client threads
// used is added to it, so that a server in the same process can be told apart from its load.
template <unsigned client_threads, std::size_t connections_per_thread>
inline double measure_rate(std::uint16_t port, const std::string& request, double seconds,
                           std::chrono::nanoseconds* client_cpu = nullptr) {
    std::atomic<std::uint64_t> completed{0};
    std::atomic<std::int64_t> clients_cpu_ns{0};
    std::atomic<bool> failed{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    auto drive = [&] {
        int ep = ::epoll_create1(EPOLL_CLOEXEC);
        std::vector<ClientConnection> connections(connections_per_thread);
        for (std::size_t i = 0; i < connections.size(); ++i) {
            connections[i].fd = connect_to(port);
            if (connections[i].fd < 0 || !send_all(connections[i].fd, request)) {
                failed = true;
                break;
            }
            epoll_event ev{};
            ev.events = EPOLLIN;
            ev.data.u64 = i;
            ::epoll_ctl(ep, EPOLL_CTL_ADD, connections[i].fd, &ev);
        }
        std::uint64_t done = 0;
        std::array<epoll_event, connections_per_thread> events{};
        std::array<char, 16 * 1024> chunk{};
        while (!failed && std::chrono::steady_clock::now() < deadline) {
            int n = ::epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
            for (int e = 0; e < n && !failed; ++e) {
                auto& c = connections[events[static_cast<std::size_t>(e)].data.u64];
                ssize_t got = ::recv(c.fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
                if (got <= 0) {
                    if (got < 0 && errno == EAGAIN) continue;
                    failed = true;
                    break;
                }
                c.in.append(chunk.data(), static_cast<std::size_t>(got));
                if (c.need == 0) {
                    long length = answer_length(c.in);
                    if (length < 0) failed = true;
                    c.need = length > 0 ? static_cast<std::size_t>(length) : 0;
                }
                if (c.need != 0 && c.in.size() >= c.need) {
                    c.in.erase(0, c.need);
                    c.need = 0;
                    ++done;
                    if (!send_all(c.fd, request)) failed = true;
                }
            }
        }
        for (auto& c : connections) {
            if (c.fd >= 0) ::close(c.fd);
        }
        ::close(ep);
        completed += done;
        clients_cpu_ns += thread_cpu_time().count();
    };
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < client_threads; ++i) threads.emplace_back(drive);
    for (auto& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (client_cpu != nullptr) *client_cpu += std::chrono::nanoseconds(clients_cpu_ns.load());
    if (failed) return -1;
    return static_cast<double>(completed.load()) / elapsed;
}

}  // namespace bench_load
