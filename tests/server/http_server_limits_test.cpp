// The limits of the network side: time-outs of idle and stalled connections over both
// protocols, the cap on connections per address, heads judged before their bodies are read, the
// bodies of one HTTP/2 session within the server's limit, and the write lane of requests run on
// the network thread.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "http_client.hpp"
#include "server/http_server.hpp"
#include "sql/pool.hpp"
#include "sql/write_lane.hpp"
#include "support/temp_dir.hpp"

namespace {

// A server with short time-outs, a small per-address cap, a 100 KiB server-wide body limit and a
// head check: "/api/v1/closed" refuses every caller, "/api/v1/upload" takes 64 KiB, every other
// API route 1 KiB. A request with "x-slow" is answered after 300 ms.
class HardenedServerTest : public ::testing::Test {
protected:
    static constexpr std::size_t cap = 4;

    void SetUp() override {
        server::ServeOptions options;
        options.io_threads = 2;
        options.handler_threads = 2;
        options.idle_timeout = std::chrono::milliseconds(300);
        options.io_timeout = std::chrono::milliseconds(300);
        options.max_connections_per_address = cap;
        options.max_body_bytes = 100 * 1024;
        options.admit = [this](const api::Request& head) {
            ++admitted_;
            if (head.path == "/api/v1/closed") return server::BodyAdmission{0, true};
            return server::BodyAdmission{head.path == "/api/v1/upload" ? 64u * 1024 : 1024u, false};
        };
        auto started = server::HttpServer::start(
            "127.0.0.1", 0,
            [this](api::Request& request) {
                bodies_seen_ += request.body.size();
                if (request.headers.contains("x-slow")) std::this_thread::sleep_for(std::chrono::milliseconds(300));
                if (request.path == "/api/v1/closed") return api::Response::empty(401);
                return api::Response::text(200, std::to_string(request.body.size()));
            },
            options);
        ASSERT_TRUE(started.has_value()) << started.error().to_string();
        server_ = std::move(*started);
    }

    [[nodiscard]] std::uint16_t port() const { return server_->port(); }

    std::atomic<int> admitted_{0};
    std::atomic<std::size_t> bodies_seen_{0};
    std::unique_ptr<server::HttpServer> server_;
};

TEST_F(HardenedServerTest, IdleConnectionsAreClosedForBothProtocols) {
    // The preface and an empty SETTINGS frame, then nothing: such a client once kept its socket
    // for ever, and enough of them used up the file limit.
    const std::string h2_idle =
        std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + std::string("\0\0\0\x04\0\0\0\0\0", 9);
    const struct {
        const char* name;
        std::string sent;
    } cases[] = {
        {"http2 after settings", h2_idle},
        {"http2 half a preface", "PRI * HTTP/2.0\r\n"},
        {"http1 nothing sent", ""},
        {"http1 half a head", "GET / HTTP/1.1\r\nhost: x\r\n"},
        {"http1 half a body", "POST /api/v1/upload HTTP/1.1\r\nhost: x\r\ncontent-length: 10\r\n\r\nabc"},
    };
    for (const auto& c : cases) {
        test_http::Connection connection(port());
        if (!c.sent.empty()) connection.send(c.sent);
        // Whatever the server says first (its SETTINGS), the stream then ends well before the
        // client's own 10-second receive time-out.
        bool closed = false;
        for (int i = 0; i < 16 && !closed; ++i) {
            try {
                closed = connection.receive_some().empty();
            } catch (const std::runtime_error&) {
                break;
            }
        }
        EXPECT_TRUE(closed) << c.name;
    }
}

TEST_F(HardenedServerTest, Http2RequestsStillAnsweredWithinTheTimeouts) {
    test_http::Http2Client client(port());
    auto first = client.exchange({{"GET", "/api/v1/x", {}, ""}});
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].status, 200);
    // Activity keeps the session; a second round on the same connection is served.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto second = client.exchange({{"POST", "/api/v1/upload", {}, "twelve bytes"}});
    EXPECT_EQ(second[0].body, "12");
}

TEST_F(HardenedServerTest, ConnectionsPerAddressAreCapped) {
    std::vector<std::unique_ptr<test_http::Connection>> held;
    for (std::size_t i = 0; i < cap; ++i) {
        held.push_back(std::make_unique<test_http::Connection>(port()));
        // An answer proves the server counts this connection.
        EXPECT_EQ(held.back()->request("GET", "/api/v1/x").status, 200);
    }
    {
        test_http::Connection over(port());
        EXPECT_TRUE(over.closed_by_peer());
    }
    // A slot comes free when a connection ends.
    held.pop_back();
    bool served = false;
    for (int attempt = 0; attempt < 50 && !served; ++attempt) {
        try {
            served = test_http::get(port(), "/api/v1/x").status == 200;
        } catch (const std::runtime_error&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    EXPECT_TRUE(served);
}

TEST_F(HardenedServerTest, HeadIsJudgedBeforeTheBodyIsRead) {
    const struct {
        const char* name;
        std::string head;  // sent alone: none of the announced body follows
        int status;
    } refused_early[] = {
        {"gate refuses: no body read", "POST /api/v1/closed HTTP/1.1\r\nhost: x\r\ncontent-length: 90000\r\n\r\n", 401},
        {"declared length over the route's limit", "POST /api/v1/x HTTP/1.1\r\nhost: x\r\ncontent-length: 1025\r\n\r\n",
         413},
        {"declared length over the upload limit",
         "POST /api/v1/upload HTTP/1.1\r\nhost: x\r\ncontent-length: 65537\r\n\r\n", 413},
        {"refused before 100-continue",
         "POST /api/v1/closed HTTP/1.1\r\nhost: x\r\ncontent-length: 10\r\nexpect: 100-continue\r\n\r\n", 401},
        {"static files take no large body", "POST /index.html HTTP/1.1\r\nhost: x\r\ncontent-length: 70000\r\n\r\n",
         413},
        {"declared length over the server's limit",
         "POST /api/v1/upload HTTP/1.1\r\nhost: x\r\ncontent-length: 60000000\r\n\r\n", 413},
    };
    for (const auto& c : refused_early) {
        test_http::Connection connection(port());
        connection.send(c.head);
        EXPECT_EQ(connection.read_reply().status, c.status) << c.name;
    }
    EXPECT_EQ(bodies_seen_.load(), 0u);

    // Within the limit the body is read and handed on; a GET without a body is not judged.
    const int before = admitted_.load();
    EXPECT_EQ(test_http::get(port(), "/api/v1/x").status, 200);
    EXPECT_EQ(admitted_.load(), before);
    test_http::Connection c(port());
    EXPECT_EQ(c.request("POST", "/api/v1/x", {}, std::string(1024, 'j')).body, "1024");
    EXPECT_EQ(c.request("POST", "/api/v1/upload", {}, std::string(40000, 'u')).body, "40000");
    EXPECT_EQ(admitted_.load(), before + 2);

    // A chunked body is counted against the route's limit as it arrives.
    test_http::Connection chunked(port());
    chunked.send("POST /api/v1/x HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n");
    try {
        for (int i = 0; i < 4; ++i) chunked.send("200\r\n" + std::string(512, 'c') + "\r\n");
        chunked.send("0\r\n\r\n");
    } catch (const std::runtime_error&) {
        // The server may close before every piece is sent.
    }
    EXPECT_EQ(chunked.read_reply().status, 413);
}

TEST_F(HardenedServerTest, ABodyThatArrivesWithItsHeadIsJudgedAsOneSentLater) {
    // Head and body in one write: the server has the whole body before it judges the head, and
    // must still refuse as for a head alone, hand nothing of the body on and close the connection.
    const struct {
        const char* name;
        std::string target;
        std::size_t body_size;
        int status;
    } refused[] = {
        {"gate refuses", "/api/v1/closed", 10, 401},
        {"over the route's limit", "/api/v1/x", 1025, 413},
        {"static files take no large body", "/index.html", 70000, 413},
    };
    for (const auto& c : refused) {
        test_http::Connection connection(port());
        connection.send("POST " + c.target + " HTTP/1.1\r\nhost: x\r\ncontent-length: " + std::to_string(c.body_size) +
                        "\r\n\r\n" + std::string(c.body_size, 'b'));
        const auto reply = connection.read_reply();
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_TRUE(connection.closed_by_peer()) << c.name;
    }
    EXPECT_EQ(bodies_seen_.load(), 0u);

    // Admitted, the body reaches the handler once per request and the connection stays open,
    // a second request pipelined behind the first included.
    const int before = admitted_.load();
    test_http::Connection kept(port());
    const std::string one = "POST /api/v1/x HTTP/1.1\r\nhost: x\r\ncontent-length: 3\r\n\r\nabc";
    kept.send(one + "POST /api/v1/upload HTTP/1.1\r\nhost: x\r\ncontent-length: 5\r\n\r\nvwxyz");
    EXPECT_EQ(kept.read_reply().body, "3");
    EXPECT_EQ(kept.read_reply().body, "5");
    kept.send(one);
    EXPECT_EQ(kept.read_reply().body, "3");
    EXPECT_EQ(admitted_.load(), before + 3);
    EXPECT_EQ(bodies_seen_.load(), 11u);
}

TEST_F(HardenedServerTest, Http2HeadIsJudgedBeforeTheBody) {
    test_http::Http2Client client(port());
    auto replies = client.exchange({
        {"POST", "/api/v1/closed", {}, std::string(5000, 'r')},
        {"POST", "/api/v1/x", {}, std::string(2048, 'o')},
        {"POST", "/api/v1/x", {{"content-length", "4096"}}, std::string(4096, 'd')},
        {"POST", "/api/v1/x", {}, std::string(1000, 'k')},
    });
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[0].status, 401);
    EXPECT_EQ(replies[1].status, 413);
    EXPECT_EQ(replies[2].status, 413);
    EXPECT_EQ(replies[3].status, 200);
    EXPECT_EQ(replies[3].body, "1000");
    EXPECT_EQ(bodies_seen_.load(), 1000u);
}

TEST_F(HardenedServerTest, Http2BodiesOfOneSessionShareTheServerLimit) {
    // Each body is within its route's limit, but three held at once are not within the server's:
    // one client's streams together once held up to 128 bodies of the largest size.
    test_http::Http2Client client(port());
    const std::vector<std::pair<std::string, std::string>> slow = {{"x-slow", "1"}};
    auto replies = client.exchange({
        {"POST", "/api/v1/upload", slow, std::string(60 * 1024, 'a')},
        {"POST", "/api/v1/upload", slow, std::string(60 * 1024, 'b')},
        {"POST", "/api/v1/upload", slow, std::string(60 * 1024, 'c')},
    });
    ASSERT_EQ(replies.size(), 3u);
    int served = 0, refused = 0;
    for (const auto& reply : replies) {
        if (reply.status == 200) ++served;
        if (reply.status == 413) ++refused;
    }
    EXPECT_GE(served, 1);
    EXPECT_GE(refused, 1);
    EXPECT_EQ(served + refused, 3);
    EXPECT_LE(bodies_seen_.load(), 100u * 1024);

    // Answered bodies no longer count: the same session takes a large body again.
    auto again = client.exchange({{"POST", "/api/v1/upload", {}, std::string(60 * 1024, 'd')}});
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].body, std::to_string(60 * 1024));
}

// A write request whose route makes its writes through the lane runs on the network thread that
// read it, and only its write goes to the write threads, where the other writes run whole; its
// head is still judged first, and a refused one closes the connection with its answer.
TEST(HttpServerLane, ALanedRequestHandsOnlyItsWriteToTheWriteThreads) {
    test_support::TempDir dir;
    auto pool = sqlite::Pool::open(dir.file("books.db"));
    ASSERT_TRUE(pool.has_value());
    server::ServeOptions options;
    options.io_threads = 3;
    options.handler_threads = 2;
    options.write_handler_threads = 2;
    options.inline_handlers = 2;
    options.admit = [](const api::Request& head) {
        return server::BodyAdmission{1024, head.path == "/api/v1/refused"};
    };
    options.writes_on_lane = [](const api::Request& head) { return head.path != "/api/v1/whole"; };
    std::mutex mutex;
    // Per path: the thread the handler ran on and the one its write ran on.
    std::map<std::string, std::pair<std::thread::id, std::thread::id>> seen;
    auto started = server::HttpServer::start(
        "127.0.0.1", 0,
        [&](api::Request& request) {
            if (request.path == "/api/v1/refused") return api::Response::empty(401);
            std::thread::id wrote_on;
            if (!sqlite::run_write(**pool, [&] { wrote_on = std::this_thread::get_id(); })) {
                return api::Response::empty(503);
            }
            std::lock_guard lock(mutex);
            seen[request.path] = {std::this_thread::get_id(), wrote_on};
            return api::Response::text(200, std::string(request.body.data(), request.body.size()));
        },
        options);
    ASSERT_TRUE(started.has_value()) << started.error().to_string();
    const auto port = (*started)->port();

    test_http::Connection connection(port);
    const auto post = [](std::string_view path) {
        return "POST " + std::string(path) + " HTTP/1.1\r\nhost: x\r\ncontent-length: 3\r\n\r\nabc";
    };
    for (const char* path : {"/api/v1/whole", "/api/v1/laned"}) {
        connection.send(post(path));
        const auto reply = connection.read_reply();
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.body, "abc") << path;
    }
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(seen.size(), 2u);
        const auto [whole_handler, whole_write] = seen["/api/v1/whole"];
        const auto [laned_handler, laned_write] = seen["/api/v1/laned"];
        EXPECT_EQ(whole_handler, whole_write) << "a write without the lane runs whole where it runs";
        EXPECT_NE(laned_handler, laned_write);
        // The write threads keep up, so the lead ran both writes.
        EXPECT_EQ(laned_write, whole_write);
    }

    test_http::Connection refused(port);
    refused.send(post("/api/v1/refused"));
    EXPECT_EQ(refused.read_reply().status, 401);
    EXPECT_TRUE(refused.closed_by_peer());
}

// A server holding at most three connections of any address, each answered "ok" (after 300 ms
// with "x-slow").
std::unique_ptr<server::HttpServer> capped_server() {
    server::ServeOptions options;
    options.io_threads = 2;
    options.handler_threads = 4;
    options.max_connections_per_address = 0;
    options.max_connections = 3;
    auto started = server::HttpServer::start(
        "127.0.0.1", 0,
        [](api::Request& request) {
            if (request.headers.contains("x-slow")) std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return api::Response::text(200, "ok");
        },
        options);
    EXPECT_TRUE(started.has_value()) << started.error().to_string();
    return started ? std::move(*started) : nullptr;
}

// Reads until the server ends the stream (true) or its own bytes stop coming without an end.
bool ends_stream(test_http::Connection& connection) {
    for (int i = 0; i < 16; ++i) {
        try {
            if (connection.receive_some().empty()) return true;
        } catch (const std::runtime_error&) {
            return false;
        }
    }
    return false;
}

// A few addresses holding idle sockets took every descriptor, and the server answered no one
// ("Too many open files") for as long as they cared to hold them. At the overall cap the
// connection idle the longest, of either protocol, makes room for the newcomer.
TEST(HttpServerConnectionCap, TheConnectionIdleTheLongestMakesRoomForANewOne) {
    auto server = capped_server();
    ASSERT_TRUE(server);
    const auto port = server->port();
    for (const bool http2_oldest : {false, true}) {
        SCOPED_TRACE(http2_oldest ? "an idle HTTP/2 session the oldest" : "HTTP/1.1 only");
        std::vector<std::unique_ptr<test_http::Connection>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<test_http::Connection>(port));
            if (i == 0 && http2_oldest) {
                held.back()->send(std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") +
                                  std::string("\0\0\0\x04\0\0\0\0\0", 9));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            } else {
                // An answer proves the server counts it; each waits longer than the next.
                EXPECT_EQ(held.back()->request("GET", "/api/v1/x").status, 200);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        test_http::Connection newcomer(port);
        EXPECT_EQ(newcomer.request("GET", "/api/v1/x").status, 200);
        EXPECT_TRUE(ends_stream(*held[0])) << "the oldest idle one was closed";
        for (std::size_t i = 1; i < held.size(); ++i) {
            EXPECT_EQ(held[i]->request("GET", "/api/v1/x").status, 200) << "the younger ones stay, " << i;
        }
        // Room is made again for the next one, the one idle the longest now being the newcomer.
        held.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

TEST(HttpServerConnectionCap, AConnectionWhoseHandlerRunsIsNeverClosedForANewcomer) {
    auto server = capped_server();
    ASSERT_TRUE(server);
    const auto port = server->port();
    std::vector<std::unique_ptr<test_http::Connection>> busy;
    for (int i = 0; i < 3; ++i) {
        busy.push_back(std::make_unique<test_http::Connection>(port));
        busy.back()->send("GET /api/v1/slow HTTP/1.1\r\nhost: x\r\nx-slow: 1\r\n\r\n");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    {
        test_http::Connection newcomer(port);
        EXPECT_TRUE(newcomer.closed_by_peer()) << "with none idle, the newcomer waits its turn outside";
    }
    for (auto& connection : busy) EXPECT_EQ(connection->read_reply().status, 200);
}

// A server whose bodies must come at 1,000 bytes a second after a grace of 300 ms, with time-outs
// far longer (a slow body is ended by its rate alone), answering each request with its body's
// size; a cap of `cap` connections when given.
std::unique_ptr<server::HttpServer> rate_server(std::optional<std::size_t> cap = std::nullopt,
                                                std::chrono::milliseconds stall = std::chrono::milliseconds(2000),
                                                std::chrono::milliseconds grace = std::chrono::milliseconds(300)) {
    server::ServeOptions options;
    options.io_threads = 2;
    options.handler_threads = 2;
    options.idle_timeout = std::chrono::seconds(20);
    options.io_timeout = std::chrono::seconds(20);
    options.body_grace = grace;
    options.body_min_rate = 1000;
    options.body_stall = stall;
    options.max_connections = cap;
    auto started = server::HttpServer::start(
        "127.0.0.1", 0,
        [](api::Request& request) { return api::Response::text(200, std::to_string(request.body.size())); }, options);
    EXPECT_TRUE(started.has_value()) << started.error().to_string();
    return started ? std::move(*started) : nullptr;
}

const std::string h2_preface = std::string("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n") + test_http::frame(0x4, 0, 0, "");

// The head of a POST on HTTP/2 stream `id` that announces `length` bytes; its body follows apart.
std::string h2_post_head(std::uint32_t id, std::size_t length) {
    return test_http::frame(0x1, 0x4, id,
                            test_http::header_block({{":method", "POST"},
                                                     {":scheme", "http"},
                                                     {":path", "/api/v1/upload"},
                                                     {":authority", "x"},
                                                     {"content-length", std::to_string(length)}}));
}

// A client sending a byte now and then held its connection (HTTP/1.1) or stream (HTTP/2) as
// long as it liked, and a few hundred of them every place the server had. A body that falls
// behind its least rate is answered 408 and its connection, or only its stream, ended; one that
// keeps up is served however long it takes.
TEST(HttpServerBodyRate, ABodyBehindItsLeastRateIsAnswered408AndOneThatKeepsUpIsServed) {
    auto server = rate_server();
    ASSERT_TRUE(server);
    const auto port = server->port();
    const struct {
        const char* name;
        std::string head;
        std::vector<std::string> pieces;  // sent 250 ms apart
        int status;
    } http1_cases[] = {
        {"a declared length, one byte",
         "POST /api/v1/upload HTTP/1.1\r\nhost: x\r\ncontent-length: 100000\r\n\r\n",
         {"a"},
         408},
        {"chunked, one chunk",
         "POST /api/v1/upload HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n",
         {"1\r\na\r\n"},
         408},
        {"bytes now and then",
         "POST /api/v1/upload HTTP/1.1\r\nhost: x\r\ncontent-length: 100000\r\n\r\n",
         {"a", "b", "c", "d", "e", "f"},
         408},
        {"at twice the rate, past the grace",
         "POST /api/v1/upload HTTP/1.1\r\nhost: x\r\ncontent-length: 2000\r\n\r\n",
         {std::string(500, 'a'), std::string(500, 'b'), std::string(500, 'c'), std::string(500, 'd')},
         200},
    };
    for (const auto& c : http1_cases) {
        SCOPED_TRACE(c.name);
        test_http::Connection connection(port);
        connection.send(c.head);
        for (const auto& piece : c.pieces) {
            try {
                connection.send(piece);
            } catch (const std::runtime_error&) {
                break;  // answered and closed meanwhile
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        const auto reply = connection.read_reply();
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(reply.body, "2000");
        } else {
            EXPECT_EQ(reply.headers.get("connection").value_or(""), "close");
            EXPECT_TRUE(ends_stream(connection));
        }
    }

    // HTTP/2: the slow stream alone is answered and told to stop; the session serves on.
    test_http::Connection connection(port);
    connection.send(h2_preface + h2_post_head(1, 100000) + test_http::frame(0x0, 0, 1, "a"));
    test_http::Http2Frames frames(connection);
    const auto answer = frames.until(0x1, 1);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->fields.at(":status"), "408");
    const auto reset = frames.until(0x3, 1);
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(reset->payload, std::string(4, '\0')) << "RST_STREAM with NO_ERROR";
    connection.send(
        test_http::frame(0x1, 0x5, 3,
                         test_http::header_block(
                             {{":method", "GET"}, {":scheme", "http"}, {":path", "/api/v1/x"}, {":authority", "x"}})));
    const auto next = frames.until(0x1, 3);
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(next->fields.at(":status"), "200");
}

// At the cap, connections whose bodies have stalled held every place, and every newcomer was
// closed for as long as they were held: such a connection counts as idle since its last byte.
TEST(HttpServerConnectionCap, AConnectionStalledOnItsBodyMakesRoomForANewcomer) {
    // No 408 within the test: only the stall lets a place go.
    auto server = rate_server(3, std::chrono::milliseconds(100), std::chrono::milliseconds(20000));
    ASSERT_TRUE(server);
    const auto port = server->port();
    for (const bool http2 : {false, true}) {
        SCOPED_TRACE(http2 ? "an HTTP/2 stream stalled the longest" : "an HTTP/1.1 body stalled the longest");
        std::vector<std::unique_ptr<test_http::Connection>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<test_http::Connection>(port));
            if (i == 0 && http2) {
                held.back()->send(h2_preface + h2_post_head(1, 100000) + test_http::frame(0x0, 0, 1, "a"));
            } else {
                held.back()->send("POST /api/v1/upload HTTP/1.1\r\nhost: x\r\ncontent-length: 100000\r\n\r\na");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        test_http::Connection newcomer(port);
        EXPECT_EQ(newcomer.request("GET", "/api/v1/x").status, 200);
        EXPECT_TRUE(ends_stream(*held[0])) << "the one stalled the longest was closed";
        // A body that moves again is not stalled: the others keep their places while it does.
        held.clear();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// One address holding its share of the cap took the places of the others' idle connections as
// well; at the cap it now trades only its own, while a newcomer of another address takes the
// place of one of an address over its share before anyone else's.
TEST(HttpServerConnectionCap, AnAddressAtItsShareTradesOnlyItsOwnPlaces) {
    ASSERT_EQ(server::connection_share_for(16), 2u);
    ASSERT_EQ(server::connection_share_for(768), 96u);
    ASSERT_EQ(server::connection_share_for(3), 1u);
    auto server = rate_server(16);
    ASSERT_TRUE(server);
    const auto port = server->port();
    std::vector<std::unique_ptr<test_http::Connection>> many;  // 127.0.0.2, far over its share
    std::vector<std::unique_ptr<test_http::Connection>> few;   // 127.0.0.3, at its share
    const auto held = [&](std::vector<std::unique_ptr<test_http::Connection>>& into, const char* source) {
        into.push_back(std::make_unique<test_http::Connection>(port, source));
        EXPECT_EQ(into.back()->request("GET", "/api/v1/x").status, 200) << source;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    };
    for (int i = 0; i < 2; ++i) held(few, "127.0.0.3");
    for (int i = 0; i < 14; ++i) held(many, "127.0.0.2");
    // The cap is full; the address at its share takes the place of its own oldest.
    held(few, "127.0.0.3");
    EXPECT_TRUE(ends_stream(*few[0])) << "its own oldest made room";
    EXPECT_EQ(few[1]->request("GET", "/api/v1/x").status, 200);
    EXPECT_EQ(many[0]->request("GET", "/api/v1/x").status, 200) << "the other address keeps its places";
    // A newcomer of a third address: the address over its share gives up the one idle the longest.
    test_http::Connection newcomer(port, "127.0.0.4");
    EXPECT_EQ(newcomer.request("GET", "/api/v1/x").status, 200);
    EXPECT_TRUE(ends_stream(*many[1])) << "idle the longest of the address over its share";
    EXPECT_EQ(few[2]->request("GET", "/api/v1/x").status, 200);
}

// A server with a cap of `cap` connections, bodies held at most `hold` at the cap, HTTP/2
// answers waiting `window_wait` for a window, and short time-outs; each request is answered
// with its body's size.
std::unique_ptr<server::HttpServer> peer_bound_server(std::size_t cap, std::size_t per_address,
                                                      std::chrono::milliseconds hold,
                                                      std::chrono::milliseconds window_wait,
                                                      std::chrono::milliseconds idle = std::chrono::seconds(20)) {
    server::ServeOptions options;
    options.io_threads = 2;
    options.handler_threads = 2;
    options.idle_timeout = idle;
    options.io_timeout = idle;
    options.body_grace = std::chrono::seconds(20);
    options.body_min_rate = 1000;
    options.body_stall = std::chrono::seconds(20);
    options.body_hold = hold;
    options.window_wait = window_wait;
    options.max_connections = cap;
    options.max_connections_per_address = per_address;
    auto started = server::HttpServer::start(
        "127.0.0.1", 0,
        [](api::Request& request) { return api::Response::text(200, std::to_string(request.body.size())); }, options);
    EXPECT_TRUE(started.has_value()) << started.error().to_string();
    return started ? std::move(*started) : nullptr;
}

// Connections whose bodies keep coming, a piece every 50 ms from the test's own thread, until
// the server ends them or the feed stops.
class SteadyBodies {
public:
    SteadyBodies(std::uint16_t port, const char* source, int count) {
        for (int i = 0; i < count; ++i) {
            connections_.push_back(std::make_unique<test_http::Connection>(port, source));
            connections_.back()->send("POST /api/v1/upload HTTP/1.1\r\nhost: x\r\ncontent-length: 100000\r\n\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        feeder_ = std::thread([this] {
            while (!stop_) {
                for (auto& connection : connections_) {
                    try {
                        connection->send(std::string(100, 'a'));
                    } catch (const std::runtime_error&) {
                        // Ended by the server: what the test looks at.
                    }
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~SteadyBodies() {
        stop_ = true;
        feeder_.join();
    }
    SteadyBodies(const SteadyBodies&) = delete;
    SteadyBodies& operator=(const SteadyBodies&) = delete;

    // How many the server has closed (a read then ends or fails at once).
    int closed() {
        int n = 0;
        for (auto& connection : connections_) {
            char byte = 0;
            const ssize_t got = ::recv(connection->fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
            if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) ++n;
        }
        return n;
    }

private:
    std::vector<std::unique_ptr<test_http::Connection>> connections_;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

// Bodies that kept the least rate were busy, never closed for a newcomer, and held every place
// for as long as they lasted. At the cap an address over its share now gives up one of its
// places busy or not, and a body arriving longer than the hold may be closed for a newcomer.
TEST(HttpServerConnectionCap, BodiesThatKeepComingMakeRoomOverTheShareOrPastTheHold) {
    const struct {
        const char* name;
        std::size_t per_address;  // 0: no share, so only the hold lets a place go
        std::chrono::milliseconds wait;
        bool answered;
    } cases[] = {
        {"an address over its share, its bodies young", 256, std::chrono::milliseconds(100), true},
        {"no share, the bodies younger than the hold", 0, std::chrono::milliseconds(100), false},
        {"no share, a body past the hold", 0, std::chrono::milliseconds(1200), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto server = peer_bound_server(3, c.per_address, std::chrono::milliseconds(800), std::chrono::seconds(20));
        ASSERT_TRUE(server);
        SteadyBodies bodies(server->port(), "127.0.0.2", 3);
        std::this_thread::sleep_for(c.wait);
        test_http::Connection newcomer(server->port(), "127.0.0.3");
        if (c.answered) {
            EXPECT_EQ(newcomer.request("GET", "/api/v1/x").status, 200);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_EQ(bodies.closed(), 1) << "one body made room, the others go on";
        } else {
            EXPECT_TRUE(newcomer.closed_by_peer()) << "the bodies keep their places while young";
            EXPECT_EQ(bodies.closed(), 0);
        }
    }
}

// A peer that set its window to 0 and sent a PING now and then held a stream whose answer could
// never leave, and its connection with it, for good. The answer now ends its stream after the
// window wait, and a PING moves no time-out on: the session closes once idle for its time-out.
// At the cap, a session whose answers wait for the window makes room at once.
TEST(HttpServerHttp2, AnAnswerThePeersWindowNeverLetsOutEndsItsStreamAndPingsAreNoProgress) {
    const std::string window_shut =
        h2_preface + test_http::frame(0x4, 0, 0, std::string("\0\x04\0\0\0\0", 6)) +
        test_http::frame(0x1, 0x5, 1,
                         test_http::header_block(
                             {{":method", "GET"}, {":scheme", "http"}, {":path", "/api/v1/x"}, {":authority", "x"}}));
    {
        auto server = peer_bound_server(0, 256, std::chrono::seconds(5), std::chrono::milliseconds(300),
                                        std::chrono::milliseconds(1500));
        ASSERT_TRUE(server);
        test_http::Connection connection(server->port());
        const auto began = std::chrono::steady_clock::now();
        connection.send(window_shut);
        test_http::Http2Frames frames(connection);
        const auto answer = frames.until(0x1, 1);
        ASSERT_TRUE(answer.has_value()) << "the head of the answer takes no window";
        const auto reset = frames.until(0x3, 1);
        ASSERT_TRUE(reset.has_value());
        EXPECT_EQ(reset->payload, std::string("\0\0\0\x08", 4)) << "RST_STREAM CANCEL";
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1400));
        // PINGs every 200 ms: answered, yet the session closes 1.5 s after the last request.
        bool closed = false;
        while (!closed && std::chrono::steady_clock::now() - began < std::chrono::seconds(5)) {
            try {
                connection.send(test_http::frame(0x6, 0, 0, "pingpong"));
            } catch (const std::runtime_error&) {
                closed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            char byte = 0;
            while (::recv(connection.fd(), &byte, 1, MSG_DONTWAIT) > 0) {}
            const ssize_t got = ::recv(connection.fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
            closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
        }
        EXPECT_TRUE(closed) << "PINGs kept the session open";
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
    }
    {
        auto server = peer_bound_server(1, 256, std::chrono::seconds(20), std::chrono::seconds(20));
        ASSERT_TRUE(server);
        test_http::Connection held(server->port(), "127.0.0.2");
        held.send(window_shut);
        test_http::Http2Frames frames(held);
        ASSERT_TRUE(frames.until(0x1, 1).has_value());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        test_http::Connection newcomer(server->port(), "127.0.0.3");
        EXPECT_EQ(newcomer.request("GET", "/api/v1/x").status, 200);
        EXPECT_TRUE(ends_stream(held)) << "the session waiting on its peer was closed";
    }
}

}  // namespace
