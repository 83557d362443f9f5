#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/multipart.hpp"
#include "http_client.hpp"
#include "server/http_server.hpp"

namespace {

namespace fs = std::filesystem;

// FNV-1a: enough to tell a body that arrived intact from one that lost or moved bytes.
std::string digest(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return std::to_string(h);
}

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng() & 0xff);
    return out;
}

std::string hex(std::size_t n) {
    char digits[20];
    auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n, 16);
    return std::string(digits, end);
}

std::size_t files_in(const std::string& folder) {
    if (folder.empty() || !fs::exists(folder)) return 0;
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator{}));
}

// Waits (up to a generous bound, for slow sanitizer builds) until `done` holds; returns it.
template <class Done>
bool eventually(Done done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
}

using test_http::frame;
using test_http::header_block;

// A server whose in-memory threshold is 32 KiB (its default limit 64 KiB). "/api/v1/restore"
// admits 8 MiB (so its large bodies are spooled), every other route 32 KiB. The handler answers the body's digest and
// whether it came as a map of a spooled file, and notes how many spool files it could see.
class LargeBodyTest : public ::testing::Test {
protected:
    static constexpr std::size_t threshold = 32 * 1024;
    static constexpr std::size_t restore_limit = 8u * 1024 * 1024;

    void SetUp() override {
        parent_ = fs::temp_directory_path() / ("corvanta_spool_" + std::to_string(::getpid()));
        fs::remove_all(parent_);
        fs::create_directories(parent_);
        server::ServeOptions options;
        options.io_threads = 2;
        options.handler_threads = 2;
        options.max_body_bytes = 2 * threshold;
        options.max_memory_body_bytes = threshold;
        options.spool_parent = parent_.string();
        options.admit = [](const api::Request& head) {
            return server::BodyAdmission{head.path == "/api/v1/restore" ? restore_limit : 32u * 1024, false};
        };
        auto started = server::HttpServer::start(
            "127.0.0.1", 0,
            [this](api::Request& request) {
                files_seen_by_handler_ = files_in(server_->spool_directory());
                // A copy shares the map; the original going away must not take the bytes along.
                api::Body kept = request.body;
                request.body.clear();
                return api::Response::text(200, digest(kept) + (kept.is_mapped() ? " mapped" : " memory"));
            },
            options);
        ASSERT_TRUE(started.has_value()) << started.error().to_string();
        server_ = std::move(*started);
    }

    void TearDown() override {
        server_.reset();
        fs::remove_all(parent_);
    }

    [[nodiscard]] std::uint16_t port() const { return server_->port(); }
    [[nodiscard]] std::string folder() const { return server_->spool_directory(); }

    fs::path parent_;
    std::unique_ptr<server::HttpServer> server_;
    std::atomic<std::size_t> files_seen_by_handler_{99};
};

TEST_F(LargeBodyTest, LargeBodiesArriveIntactOverBothProtocols) {
    const std::string body = random_bytes(3 * 1024 * 1024 + 17, 11);
    const std::string expected = digest(body) + " mapped";

    test_http::Connection http1(port());
    auto sized = http1.request("POST", "/api/v1/restore", {}, body);
    EXPECT_EQ(sized.status, 200);
    EXPECT_EQ(sized.body, expected);

    // The same connection goes on after a spooled body, and takes a chunked one as well.
    std::string chunked = "POST /api/v1/restore HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 100000) {
        const std::string_view piece = std::string_view(body).substr(at, 100000);
        chunked += hex(piece.size()) + "\r\n" + std::string(piece) + "\r\n";
    }
    chunked += "0\r\n\r\n";
    http1.send(chunked);
    auto streamed = http1.read_reply();
    EXPECT_EQ(streamed.status, 200);
    EXPECT_EQ(streamed.body, expected);

    // One stream at a time: a handler that ran while another stream's body was still being
    // written would see that stream's file.
    test_http::Http2Client h2(port());
    for (const auto& headers : std::vector<std::vector<std::pair<std::string, std::string>>>{
             {}, {{"content-length", std::to_string(body.size())}}}) {
        auto replies = h2.exchange({{"POST", "/api/v1/restore", headers, body}});
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].status, 200);
        EXPECT_EQ(replies[0].body, expected);
    }

    // The file is gone before the handler runs (the map keeps the bytes), and the folder is private.
    EXPECT_EQ(files_seen_by_handler_.load(), 0u);
    EXPECT_EQ(files_in(folder()), 0u);
    ASSERT_FALSE(folder().empty());
    EXPECT_EQ(fs::path(folder()).parent_path(), parent_);
    struct stat info {};
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(LargeBodyTest, BodiesWithinTheThresholdStayInMemory) {
    const std::string small = random_bytes(1000, 3);
    test_http::Connection http1(port());
    EXPECT_EQ(http1.request("POST", "/api/v1/restore", {}, small).body, digest(small) + " memory");
    EXPECT_EQ(http1.request("POST", "/api/v1/other", {}, small).body, digest(small) + " memory");
    test_http::Http2Client h2(port());
    auto replies = h2.exchange({{"POST", "/api/v1/restore", {{"content-length", "1000"}}, small}});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].body, digest(small) + " memory");
    EXPECT_TRUE(folder().empty());  // no private folder made for nothing
}

TEST_F(LargeBodyTest, BodiesBeyondTheRouteLimitGetTheSame413) {
    const std::string over(restore_limit + 1, 'o');
    const struct {
        const char* name;
        std::string request;
    } http1_cases[] = {
        {"declared length over the large limit",
         "POST /api/v1/restore HTTP/1.1\r\nhost: x\r\ncontent-length: " + std::to_string(over.size()) + "\r\n\r\n"},
        {"declared length over a small route's limit",
         "POST /api/v1/other HTTP/1.1\r\nhost: x\r\ncontent-length: 40000\r\n\r\n"},
    };
    for (const auto& c : http1_cases) {
        test_http::Connection connection(port());
        connection.send(c.request);
        auto reply = connection.read_reply();
        EXPECT_EQ(reply.status, 413) << c.name;
        EXPECT_EQ(reply.body, "Failed to buffer the request body: length limit exceeded") << c.name;
    }

    // Counted as it arrives: a chunked body runs over the limit while being spooled (by a few
    // bytes only, so the answer is not lost to a reset over unread bytes).
    test_http::Connection chunked(port());
    chunked.send("POST /api/v1/restore HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n");
    try {
        const std::string piece = "100000\r\n" + std::string(0x100000, 'c') + "\r\n";
        for (int i = 0; i < 8; ++i) chunked.send(piece);
        chunked.send("10\r\n" + std::string(16, 'c') + "\r\n");
    } catch (const std::runtime_error&) {
        // The server may answer and close before every piece is sent.
    }
    auto chunked_reply = chunked.read_reply();
    EXPECT_EQ(chunked_reply.status, 413);
    EXPECT_EQ(chunked_reply.body, "Failed to buffer the request body: length limit exceeded");

    test_http::Http2Client h2(port());
    auto replies = h2.exchange({
        {"POST", "/api/v1/restore", {}, over},
        {"POST", "/api/v1/restore", {{"content-length", std::to_string(over.size())}}, over},
    });
    ASSERT_EQ(replies.size(), 2u);
    for (const auto& reply : replies) {
        EXPECT_EQ(reply.status, 413);
        EXPECT_EQ(reply.body, "Failed to buffer the request body: length limit exceeded");
    }
    EXPECT_TRUE(eventually([&] { return files_in(folder()) == 0; }));
}

TEST_F(LargeBodyTest, AnAbandonedUploadLeavesNoFile) {
    {
        test_http::Connection http1(port());
        http1.send("POST /api/v1/restore HTTP/1.1\r\nhost: x\r\ncontent-length: 1000000\r\n\r\n");
        http1.send(std::string(200000, 'a'));
        // The body goes to disk as it arrives, not to memory.
        ASSERT_TRUE(eventually([&] { return files_in(folder()) == 1; }));
    }
    EXPECT_TRUE(eventually([&] { return files_in(folder()) == 0; }));

    {
        test_http::Connection h2(port());
        h2.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n");
        h2.send(frame(4, 0, 0, ""));  // SETTINGS
        h2.send(frame(1, 4, 1,
                      header_block({{":method", "POST"},
                                    {":scheme", "http"},
                                    {":path", "/api/v1/restore"},
                                    {":authority", "x"}})));  // HEADERS, END_HEADERS
        // DATA within the frame size and the first window, past the threshold; stream left open.
        for (int i = 0; i < 3; ++i) h2.send(frame(0, 0, 1, std::string(16000, 'b')));
        ASSERT_TRUE(eventually([&] { return files_in(folder()) == 1; }));
    }
    EXPECT_TRUE(eventually([&] { return files_in(folder()) == 0; }));
    EXPECT_EQ(files_seen_by_handler_.load(), 99u);  // the handler never saw either
}

// A server with small body budgets (1 MiB per caller, 3 MiB in all, 32 KiB held in memory).
// "/api/v1/held" answers the body's digest only once the test opens the gate, so the bodies it
// has stay in flight; "/api/v1/form" answers the parts of a multipart body.
class BodyBudgetTest : public ::testing::Test {
protected:
    static constexpr std::size_t per_caller = 1024 * 1024;
    static constexpr std::size_t in_flight = 3 * 1024 * 1024;

    void SetUp() override {
        parent_ = fs::temp_directory_path() / ("corvanta_budget_" + std::to_string(::getpid()));
        fs::remove_all(parent_);
        fs::create_directories(parent_);
        server::ServeOptions options;
        options.io_threads = 2;
        options.handler_threads = 8;  // the head checks run there too, beside the held handlers
        options.max_body_bytes = 64 * 1024;
        options.max_memory_body_bytes = 32 * 1024;
        options.max_body_bytes_per_caller = per_caller;
        options.max_body_bytes_in_flight = in_flight;
        options.spool_parent = parent_.string();
        options.admit = [](const api::Request&) { return server::BodyAdmission{8u * 1024 * 1024, false}; };
        auto started = server::HttpServer::start(
            "127.0.0.1", 0, [this](api::Request& request) { return handle(request); }, options);
        ASSERT_TRUE(started.has_value()) << started.error().to_string();
        server_ = std::move(*started);
    }

    void TearDown() override {
        open_gate();
        server_.reset();
        fs::remove_all(parent_);
    }

    api::Response handle(api::Request& request) {
        if (request.path == "/api/v1/form") {
            files_seen_by_handler_ = files_in(server_->spool_directory());
            auto form = api::Multipart::open(request.header("content-type"), request.body, 8u * 1024 * 1024);
            if (!form) return api::Response::text(400, form.error().text);
            std::string out = request.body.is_mapped() ? "mapped\n" : "memory\n";
            for (;;) {
                auto part = form->next_part_view();
                if (!part) return api::Response::text(400, part.error().text);
                if (!*part) break;
                out += (*part)->name + ":" + (*part)->file_name.value_or("-") + ":" + digest((*part)->data) + "\n";
            }
            return api::Response::text(200, out);
        }
        ++entered_;
        std::unique_lock lock(gate_mutex_);
        gate_cv_.wait(lock, [this] { return gate_open_; });
        return api::Response::text(200, digest(request.body));
    }

    void open_gate() {
        std::lock_guard lock(gate_mutex_);
        gate_open_ = true;
        gate_cv_.notify_all();
    }

    // The head of a held upload of `size` bytes from the caller that `credential` names.
    static std::string head(const std::pair<std::string, std::string>& credential, std::size_t size) {
        return "POST /api/v1/held HTTP/1.1\r\nhost: x\r\n" + credential.first + ": " + credential.second +
               "\r\ncontent-length: " + std::to_string(size) + "\r\n\r\n";
    }

    [[nodiscard]] std::uint16_t port() const { return server_->port(); }
    [[nodiscard]] std::string folder() const { return server_->spool_directory(); }

    fs::path parent_;
    std::unique_ptr<server::HttpServer> server_;
    std::atomic<int> entered_{0};
    std::atomic<std::size_t> files_seen_by_handler_{99};
    std::mutex gate_mutex_;
    std::condition_variable gate_cv_;
    bool gate_open_ = false;
};

const std::pair<std::string, std::string> caller_a{"authorization", "Bearer key-a"};
const std::pair<std::string, std::string> caller_b{"x-session-id", "session-b"};
const std::pair<std::string, std::string> caller_c{"authorization", "Bearer key-c"};
const std::pair<std::string, std::string> caller_d{"x-session-id", "session-d"};

TEST_F(BodyBudgetTest, Http1BodiesOverABudgetAreRefusedBeforeTheyAreRead) {
    const std::string small = random_bytes(400 * 1000, 1);
    const std::string large = random_bytes(900 * 1000, 2);
    // Held in flight: a, a (800 KB of a's 1 MiB); b, c (with them 2.6 MB of the server's 3 MiB).
    std::vector<std::unique_ptr<test_http::Connection>> held;
    std::vector<std::string> held_bodies;
    auto hold = [&](const std::pair<std::string, std::string>& caller, const std::string& body) {
        held.push_back(std::make_unique<test_http::Connection>(port()));
        held.back()->send(head(caller, body.size()) + body);
        held_bodies.push_back(body);
        const int expected = static_cast<int>(held.size());
        ASSERT_TRUE(eventually([&] { return entered_.load() == expected; }));
    };
    hold(caller_a, small);
    hold(caller_a, small);
    hold(caller_b, large);
    hold(caller_c, large);

    // Only the head is sent: the answer must come without the body.
    const struct {
        const char* name;
        std::pair<std::string, std::string> caller;
        std::size_t size;
        int status;
    } refused[] = {
        {"a third body of one caller", caller_a, small.size(), 429},
        {"a caller with room, the server without", caller_d, large.size(), 503},
    };
    for (const auto& c : refused) {
        test_http::Connection connection(port());
        connection.send(head(c.caller, c.size));
        auto reply = connection.read_reply();
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_TRUE(reply.headers.get("retry-after").has_value()) << c.name;
    }
    // A small body of a caller with room still fits the server's rest.
    {
        test_http::Connection connection(port());
        connection.send(head(caller_d, small.size()) + small);
        ASSERT_TRUE(eventually([&] { return entered_.load() == 5; }));
        open_gate();
        auto reply = connection.read_reply();
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, digest(small));
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        auto reply = held[i]->read_reply();
        EXPECT_EQ(reply.status, 200) << i;
        EXPECT_EQ(reply.body, digest(held_bodies[i])) << i;
    }
    // Every charge was given back: the refused requests now go through.
    test_http::Connection again(port());
    EXPECT_EQ(again.request("POST", "/api/v1/held", {caller_a}, small).status, 200);
    EXPECT_EQ(again.request("POST", "/api/v1/held", {caller_d}, large).status, 200);
    EXPECT_TRUE(eventually([&] { return files_in(folder()) == 0; }));
}

TEST_F(BodyBudgetTest, UnannouncedBodiesAreChargedAsTheyArrive) {
    const std::string small = random_bytes(400 * 1000, 3);
    std::vector<std::unique_ptr<test_http::Connection>> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<test_http::Connection>(port()));
        held.back()->send(head(caller_a, small.size()) + small);
    }
    ASSERT_TRUE(eventually([&] { return entered_.load() == 2; }));

    // Chunked: a's 800 KB and this one's pieces run over 1 MiB before its end.
    test_http::Connection chunked(port());
    chunked.send(
        "POST /api/v1/held HTTP/1.1\r\nhost: x\r\nauthorization: Bearer key-a\r\n"
        "transfer-encoding: chunked\r\n\r\n");
    try {
        for (int i = 0; i < 4; ++i) chunked.send(hex(100000) + "\r\n" + std::string(100000, 'c') + "\r\n");
    } catch (const std::runtime_error&) {
        // The server may answer and close before every piece is sent.
    }
    EXPECT_EQ(chunked.read_reply().status, 429);

    // HTTP/2 without a content-length: refused on the way, so it never reaches the handler.
    test_http::Http2Client h2(port());
    auto replies = h2.exchange({{"POST", "/api/v1/held", {caller_a}, small}});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 429);
    EXPECT_EQ(entered_.load(), 2);

    open_gate();
    for (auto& connection : held) EXPECT_EQ(connection->read_reply().status, 200);
    // Nothing of the refused bodies stayed charged.
    EXPECT_EQ(h2.exchange({{"POST", "/api/v1/held", {caller_a}, small}})[0].status, 200);
    EXPECT_TRUE(eventually([&] { return files_in(folder()) == 0; }));
}

TEST_F(BodyBudgetTest, ManyStreamsOfOneHttp2ConnectionShareTheBudgets) {
    const std::string small = random_bytes(400 * 1000, 4);
    const std::string large = random_bytes(900 * 1000, 5);
    auto sized = [](const std::pair<std::string, std::string>& caller, const std::string& body) {
        return test_http::Http2Client::Call{
            "POST", "/api/v1/held", {caller, {"content-length", std::to_string(body.size())}}, body};
    };
    test_http::Http2Client h2(port());
    std::vector<test_http::Reply> replies;
    std::thread exchange([&] {
        replies = h2.exchange({sized(caller_a, small), sized(caller_a, small), sized(caller_a, small),
                               sized(caller_b, large), sized(caller_c, large), sized(caller_d, large)});
    });
    ASSERT_TRUE(eventually([&] { return entered_.load() == 4; }));
    open_gate();
    exchange.join();
    const int expected[] = {200, 200, 429, 200, 200, 503};
    ASSERT_EQ(replies.size(), std::size(expected));
    for (std::size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i].status, expected[i]) << i;
        if (expected[i] == 200) {
            EXPECT_EQ(replies[i].body, digest(i < 3 ? small : large)) << i;
        }
    }
    // The same connection goes on: every charge was given back.
    auto again = h2.exchange({sized(caller_a, small), sized(caller_d, large)});
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].status, 200);
    EXPECT_EQ(again[1].status, 200);
    EXPECT_TRUE(eventually([&] { return files_in(folder()) == 0; }));
}

TEST_F(BodyBudgetTest, ASpooledMultipartUploadParsesIntact) {
    const std::string boundary = "----corvanta-test-boundary-7f3a9c";
    const std::string file = random_bytes(3 * 1024 * 1024 + 5, 6);
    const std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n--" +
                             boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.bin\"\r\n"
                             "Content-Type: application/octet-stream\r\n\r\n" +
                             file + "\r\n--" + boundary + "--\r\n";
    const std::string content_type = "multipart/form-data; boundary=" + boundary;
    const std::string expected = "mapped\nnote:-:" + digest("hello") + "\nfile:big.bin:" + digest(file) + "\n";

    test_http::Connection http1(port());
    auto sized = http1.request("POST", "/api/v1/form", {{"content-type", content_type}}, body);
    EXPECT_EQ(sized.status, 200);
    EXPECT_EQ(sized.body, expected);
    EXPECT_EQ(files_seen_by_handler_.load(), 0u);

    // Over HTTP/2 without a length it starts in memory and moves to a file on the way.
    test_http::Http2Client h2(port());
    auto replies = h2.exchange({{"POST", "/api/v1/form", {{"content-type", content_type}}, body}});
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_EQ(replies[0].body, expected);
    EXPECT_EQ(files_seen_by_handler_.load(), 0u);
    ASSERT_FALSE(folder().empty());
    EXPECT_TRUE(eventually([&] { return files_in(folder()) == 0; }));
}

// With the shipped figures, a body above 4 MiB goes to a file even on a route of the default
// limit (an upload of 63 MiB is not held in memory), and one below stays in memory.
TEST(BodyDefaults, BodiesAboveFourMiBAreSpooled) {
    const auto parent = fs::temp_directory_path() / ("corvanta_defaults_" + std::to_string(::getpid()));
    fs::remove_all(parent);
    fs::create_directories(parent);
    server::ServeOptions options;
    options.io_threads = 1;
    options.handler_threads = 2;
    options.spool_parent = parent.string();
    auto started = server::HttpServer::start(
        "127.0.0.1", 0,
        [](api::Request& request) { return api::Response::text(200, request.body.is_mapped() ? "mapped" : "memory"); },
        options);
    ASSERT_TRUE(started.has_value()) << started.error().to_string();
    const struct {
        std::size_t size;
        const char* where;
    } cases[] = {{4u * 1024 * 1024, "memory"}, {4u * 1024 * 1024 + 1, "mapped"}};
    test_http::Connection http1((*started)->port());
    test_http::Http2Client h2((*started)->port());
    for (const auto& c : cases) {
        const std::string body(c.size, 'x');
        EXPECT_EQ(http1.request("POST", "/upload", {}, body).body, c.where) << c.size;
        auto replies = h2.exchange({{"POST", "/upload", {}, body}});
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].body, c.where) << c.size;
    }
    started->reset();
    fs::remove_all(parent);
}

// A fixed spool folder (the server's own, beside its database) is emptied at start: a killed
// process leaves its partial bodies there. A link in its place is refused, not followed.
TEST(FixedSpoolFolder, IsEmptiedAtStartAndMustBeAFolderOfItsOwn) {
    const auto parent = fs::temp_directory_path() / ("corvanta_fixed_" + std::to_string(::getpid()));
    fs::remove_all(parent);
    const fs::path folder = parent / "request-bodies";
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "body-left") << "partial";
    std::ofstream(folder / "sub" / "body-older") << "partial";
    fs::permissions(folder, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    const auto start = [](const fs::path& spool) {
        server::ServeOptions options;
        options.io_threads = 1;
        options.handler_threads = 1;
        options.max_memory_body_bytes = 1024;
        options.spool_folder = spool.string();
        return server::HttpServer::start(
            "127.0.0.1", 0,
            [](api::Request& request) {
                return api::Response::text(200, request.body.is_mapped() ? "mapped" : "memory");
            },
            options);
    };
    const std::string body(64 * 1024, 'f');
    {
        auto started = start(folder);
        ASSERT_TRUE(started.has_value()) << started.error().to_string();
        EXPECT_EQ((*started)->spool_directory(), folder.string());
        EXPECT_EQ(files_in(folder.string()), 0u);
        struct stat info {};
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        test_http::Connection http1((*started)->port());
        EXPECT_EQ(http1.request("POST", "/upload", {}, body).body, "mapped");
        EXPECT_EQ(files_in(folder.string()), 0u);
    }
    EXPECT_TRUE(fs::is_directory(folder)) << "the folder stays for the next start";

    // A link where the folder belongs: nothing is spooled through it, nothing behind it removed.
    const fs::path elsewhere = parent / "elsewhere";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "keep") << "x";
    fs::remove_all(folder);
    fs::create_directory_symlink(elsewhere, folder);
    {
        auto started = start(folder);
        ASSERT_TRUE(started.has_value()) << started.error().to_string();
        test_http::Connection http1((*started)->port());
        EXPECT_EQ(http1.request("POST", "/upload", {}, body).status, 500);
    }
    EXPECT_TRUE(fs::exists(elsewhere / "keep"));
    EXPECT_EQ(files_in(elsewhere.string()), 1u);
    fs::remove_all(parent);
}

}  // namespace
