// Starts the real executable at a descriptor limit of 1,024 (a cap of 768 connections) and holds
// it under attacks that fill every place from 3, 8 and 64 loopback addresses, each connection
// kept up (reconnected when the server ends it) for as long as the attack lasts: HTTP/2 streams
// whose answers the peer's window never lets out, and request bodies that keep the least rate or
// come a byte a second, over HTTP/1.1, chunked and HTTP/2. Meanwhile a client of a fresh address
// asks again and again; nine asks in ten are answered within 5 seconds.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "http_client.hpp"
#include "startup_process.hpp"

// Named: the test files of this folder are compiled together.
namespace startup_attacks {
namespace {

using namespace startup_process;
using Clock = std::chrono::steady_clock;

void descriptor_limit_of_1024() {
    rlimit limit{1024, 1024};
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

// What one attacking connection does.
enum class Kind {
    Window,        // HTTP/2, initial window 0, a GET whose answer never leaves; PINGs and new streams
    Http1Length,   // HTTP/1.1 login announcing 16,000 bytes (within its limit), fed ~1.1 KB a second
    Http1Chunked,  // HTTP/1.1 chunked login, fed ~1.1 KB a second
    Http2Body,     // HTTP/2 login of unannounced length, DATA of ~1.1 KB a second
    OneByte,       // HTTP/1.1 login announcing 10,000 bytes, fed a byte a second
};

constexpr auto tick = 250ms;
constexpr std::size_t piece = 280;  // body bytes a tick: ~1.1 KB a second

const std::string h2_preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

std::string login_head(std::string_view framing) {
    return "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + std::string(framing) +
           "\r\n\r\n";
}

std::string h2_get(std::uint32_t stream) {
    return test_http::frame(
        0x1, 0x5, stream,
        test_http::header_block(
            {{":method", "GET"}, {":scheme", "http"}, {":path", "/api/v1/auth/mode"}, {":authority", "x"}}));
}

// The opening bytes of a connection of `kind`.
std::string opening(Kind kind) {
    switch (kind) {
        case Kind::Window:
            // SETTINGS_INITIAL_WINDOW_SIZE = 0: no byte of an answer's body may leave.
            return h2_preface + test_http::frame(0x4, 0, 0, std::string("\0\x04\0\0\0\0", 6)) + h2_get(1);
        case Kind::Http1Length:
        case Kind::OneByte: return login_head("Content-Length: 1000000") + "{";
        case Kind::Http1Chunked: return login_head("Transfer-Encoding: chunked");
        case Kind::Http2Body:
            return h2_preface + test_http::frame(0x4, 0, 0, "") +
                   test_http::frame(0x1, 0x4, 1,
                                    test_http::header_block({{":method", "POST"},
                                                             {":scheme", "http"},
                                                             {":path", "/api/v1/auth/login"},
                                                             {":authority", "x"},
                                                             {"content-type", "application/json"}}));
    }
    return {};
}

// One attacking connection, kept up by the attack's thread.
struct Attacker {
    const char* source = nullptr;
    Kind kind = Kind::Window;
    int fd = -1;
    int ticks = 0;                  // since it was opened
    std::uint32_t next_stream = 3;  // the next stream a window attacker opens
    std::string received;           // HTTP/2 frames not yet looked at
    Clock::time_point closed_at{};
};

// Whether `received` (HTTP/2 frames from the server) holds an answer or a reset on a stream of
// its own; the frames looked at are consumed.
bool stream_ended(std::string& received) {
    bool ended = false;
    while (received.size() >= 9) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(received[i]); };
        const std::size_t length = (byte(0) << 16) | (byte(1) << 8) | byte(2);
        if (received.size() < 9 + length) break;
        const unsigned type = byte(3);
        const std::uint32_t stream = ((byte(5) & 0x7f) << 24) | (byte(6) << 16) | (byte(7) << 8) | byte(8);
        if (stream != 0 && (type == 0x1 || type == 0x3)) ended = true;
        received.erase(0, 9 + length);
    }
    return ended;
}

// The attack: `per_address` connections of each of `sources`, of the kinds `kind_of(i)` gives,
// each fed on every tick and opened again on the next tick when the server ends it, on
// a thread of its own until stop().
class Attack {
public:
    Attack(std::uint16_t port, const std::vector<std::string>& sources, int per_address,
           std::function<Kind(int)> kind_of)
        : port_(port), sources_(sources) {
        int i = 0;
        for (const auto& source : sources_) {
            for (int n = 0; n < per_address; ++n) {
                Attacker attacker{};
                attacker.source = source.c_str();
                attacker.kind = kind_of(i++);
                attackers_.push_back(std::move(attacker));
            }
        }
        for (auto& attacker : attackers_) open(attacker);
        thread_ = std::thread([this] { run(); });
    }
    ~Attack() { stop(); }
    Attack(const Attack&) = delete;
    Attack& operator=(const Attack&) = delete;

    void stop() {
        if (!thread_.joinable()) return;
        stopping_ = true;
        thread_.join();
        for (auto& attacker : attackers_) {
            if (attacker.fd >= 0) ::close(attacker.fd);
            attacker.fd = -1;
        }
    }

    // Connections of the attack open now (as its thread last saw them).
    [[nodiscard]] int open_now() const { return open_.load(); }
    // Connections the attack opened in all, the first ones included.
    [[nodiscard]] int opened() const { return opened_.load(); }

private:
    void open(Attacker& attacker) {
        attacker.fd = connect_to(port_, 1, attacker.source);
        attacker.ticks = 0;
        attacker.next_stream = 3;
        attacker.received.clear();
        if (attacker.fd < 0) {
            attacker.closed_at = Clock::now();
            return;
        }
        ++opened_;
        send_now(attacker, opening(attacker.kind));
    }

    void close(Attacker& attacker) {
        ::close(attacker.fd);
        attacker.fd = -1;
        attacker.closed_at = Clock::now();
    }

    static void send_now(Attacker& attacker, std::string_view bytes) {
        (void)::send(attacker.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    // Reads what the server sent; false once it ended the connection or answered the request
    // (a body attacker then starts over, as a client whose upload failed would).
    static bool keep(Attacker& attacker) {
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::recv(attacker.fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0) return false;
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
            switch (attacker.kind) {
                case Kind::Window: break;  // answers are reset by the server; new streams follow
                case Kind::Http2Body:
                    attacker.received.append(buffer, static_cast<std::size_t>(n));
                    if (stream_ended(attacker.received)) return false;
                    break;
                default: return false;  // an HTTP/1.1 answer (413, 408) ends the attempt
            }
        }
    }

    void feed(Attacker& attacker) {
        ++attacker.ticks;
        switch (attacker.kind) {
            case Kind::Window:
                // A PING every 2 s, a new stream every 3 s: neither is ever answered in full.
                if (attacker.ticks % 8 == 0) send_now(attacker, test_http::frame(0x6, 0, 0, "pingpong"));
                if (attacker.ticks % 12 == 0 && attacker.next_stream < 200) {
                    send_now(attacker, h2_get(attacker.next_stream));
                    attacker.next_stream += 2;
                }
                break;
            case Kind::Http1Length: send_now(attacker, std::string(piece, ' ')); break;
            case Kind::Http1Chunked: {
                char size[16];
                const int written = std::snprintf(size, sizeof size, "%zx\r\n", piece);
                send_now(attacker,
                         std::string(size, static_cast<std::size_t>(written)) + std::string(piece, ' ') + "\r\n");
                break;
            }
            case Kind::Http2Body: send_now(attacker, test_http::frame(0x0, 0, 1, std::string(piece, ' '))); break;
            case Kind::OneByte:
                if (attacker.ticks % 4 == 0) send_now(attacker, " ");
                break;
        }
    }

    void run() {
        while (!stopping_) {
            const auto started = Clock::now();
            int open = 0;
            for (auto& attacker : attackers_) {
                if (attacker.fd >= 0 && !keep(attacker)) close(attacker);
                if (attacker.fd < 0) {
                    if (started - attacker.closed_at < tick) continue;
                    this->open(attacker);
                    if (attacker.fd < 0) continue;
                } else {
                    feed(attacker);
                }
                ++open;
            }
            open_ = open;
            std::this_thread::sleep_until(started + tick);
        }
    }

    std::uint16_t port_;
    std::vector<std::string> sources_;
    std::vector<Attacker> attackers_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> open_{0};
    std::atomic<int> opened_{0};
    std::thread thread_;
};

// Asks GET /api/v1/auth/mode from 127.0.0.250 for `span`, four asks at a time, each asker once
// every 250 ms at most; returns the asks and how many were answered 200 within 5 s.
std::pair<int, int> fresh_client_asks(std::uint16_t port, std::chrono::seconds span) {
    std::atomic<int> asked{0};
    std::atomic<int> answered{0};
    const auto until = Clock::now() + span;
    const auto ask = [&] {
        while (Clock::now() < until) {
            const auto started = Clock::now();
            ++asked;
            const int fd = connect_to(port, 5, "127.0.0.250");
            if (fd >= 0 && send_all(fd, "GET /api/v1/auth/mode HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")) {
                std::string answer;
                char buffer[4096];
                for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                    answer.append(buffer, static_cast<std::size_t>(n));
                    if (Clock::now() - started > 5s) break;
                }
                if (answer.starts_with("HTTP/1.1 200") && Clock::now() - started <= 5s) ++answered;
            }
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_until(started + 250ms);
        }
    };
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i) askers.emplace_back(ask);
    for (auto& asker : askers) asker.join();
    return {asked.load(), answered.load()};
}

std::vector<std::string> addresses(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) out.push_back("127.0.1." + std::to_string(i + 1));
    return out;
}

class StartupAttack : public StartupProcess {
protected:
    void SetUp() override {
        // The test itself holds the attack's sockets.
        rlimit own{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
        if (own.rlim_cur < own.rlim_max) {
            own.rlim_cur = own.rlim_max;
            (void)::setrlimit(RLIMIT_NOFILE, &own);
        }
        ASSERT_GE(own.rlim_cur, 1200u) << "this test holds 800 sockets";
        auto env = base_env();
        process_ = std::make_unique<Process>(dir.path(), env, fs::path(CORVANTA_BINARY), &descriptor_limit_of_1024);
        ASSERT_TRUE(process_->wait_for_log(log_, "Open http://")) << server_test::read_file(log_) << process_->err();
        ASSERT_TRUE(listening(port));
        ASSERT_NE(server_test::read_file(log_).find("Open connections held at most: 768 (descriptor limit 1024)"),
                  std::string::npos)
            << server_test::read_file(log_);
    }

    // Runs the attack from `address_count` addresses, 768 connections in all, and asks as the
    // fresh client once the attack's first bodies have been held for a while.
    void hold(int address_count, const std::function<Kind(int)>& kind_of, int held_at_least) {
        SCOPED_TRACE(std::to_string(address_count) + " addresses");
        Attack attack(port, addresses(address_count), 768 / address_count, kind_of);
        std::this_thread::sleep_for(6s);
        const int open_before = attack.open_now();
        const auto [asked, answered] = fresh_client_asks(port, 10s);
        const int open_after = attack.open_now();
        attack.stop();
        // The attack held its places throughout: those the fresh client took were taken again.
        EXPECT_GE(open_before, held_at_least) << "opened in all: " << attack.opened();
        EXPECT_GE(open_after, held_at_least) << "opened in all: " << attack.opened();
        EXPECT_GE(asked, 8);  // each asker at least twice, whatever the machine's load
        EXPECT_GE(answered * 10, asked * 9) << answered << " of " << asked << " answered within 5 s";
        EXPECT_TRUE(process_->running());
        // The places of the attack are let go before the next one.
        std::this_thread::sleep_for(1s);
    }

    const fs::path log_ = dir.path() / "corvanta.log";
    std::unique_ptr<Process> process_;
};

// 768 HTTP/2 connections each opened a GET with an initial window of 0 and sent a PING now and
// then: the answers could never leave, the connections counted as busy and the PINGs moved their
// time-outs on, and a fresh client got 2 answers of 75 in 150 s. The answer waiting for a window
// ends its stream after a few seconds, a session whose streams all wait on the peer makes room
// at the cap, and a PING is no progress.
TEST_F(StartupAttack, AnswersThePeerNeverLetsOutLeaveAFreshClientAnswered) {
    {
        // The answer waits for a window at most 5 s: its stream is reset (CANCEL), the session goes on.
        test_http::Connection connection(port, "127.0.0.9");
        connection.send(opening(Kind::Window));
        test_http::Http2Frames frames(connection);
        const auto began = Clock::now();
        const auto reset = frames.until(0x3, 1);
        ASSERT_TRUE(reset.has_value());
        EXPECT_EQ(reset->payload, std::string("\0\0\0\x08", 4)) << "RST_STREAM CANCEL";
        EXPECT_LT(Clock::now() - began, 9s);
        connection.send(test_http::frame(0x4, 0, 0, std::string("\0\x04\0\x01\0\0", 6)) + h2_get(3));
        const auto next = frames.until(0x1, 3);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(next->fields.at(":status"), "200");
    }
    for (const int address_count : {3, 8, 64})
        hold(
            address_count, [](int) { return Kind::Window; }, 600);
    EXPECT_EQ(server_test::read_file(log_).find("Too many open files"), std::string::npos)
        << server_test::read_file(log_);
}

// 768 logins whose bodies kept the least rate (or came a byte a second, starting again after
// each 408) held every place from a few addresses: 1 ask of 100 answered in 200 s. A login now
// takes 16 KiB, at the cap an address over its share gives up its own places busy or not, and a
// body arriving for 5 s may be closed for a newcomer.
TEST_F(StartupAttack, SlowBodiesOfEveryKindLeaveAFreshClientAnswered) {
    {
        // A login announcing a megabyte is answered before its body is read.
        const std::string answer = answer_to_head(port, login_head("Content-Length: 1000000"));
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
    }
    const auto mixed = [](int i) {
        constexpr Kind kinds[] = {Kind::Http1Length, Kind::Http1Chunked, Kind::Http2Body, Kind::OneByte};
        return kinds[i % 4];
    };
    // An attempt the server ends (413, 408, closed for a newcomer) starts over on the next tick,
    // so some are between attempts at any time.
    for (const int address_count : {3, 8, 64}) hold(address_count, mixed, 200);
    EXPECT_EQ(server_test::read_file(log_).find("Too many open files"), std::string::npos)
        << server_test::read_file(log_);
}

}  // namespace
}  // namespace startup_attacks
