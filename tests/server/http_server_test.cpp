#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string_view>
#include <thread>

#include "decode.hpp"
#include "http/spooled_download.hpp"
#include "http_client.hpp"
#include "server/app.hpp"
#include "server/http_server.hpp"

namespace {

namespace fs = std::filesystem;

const std::vector<std::pair<std::string, std::string>> server_wide{
    {"content-security-policy",
     "default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
     "blob:; font-src 'self'; media-src 'self' blob:; connect-src 'self'; frame-ancestors 'none'; base-uri 'self'; "
     "form-action 'self'"},
    {"x-frame-options", "DENY"},
    {"x-content-type-options", "nosniff"},
    {"referrer-policy", "strict-origin-when-cross-origin"},
    {"permissions-policy", "camera=(self), microphone=(), geolocation=(), payment=()"},
};
constexpr std::string_view static_cache = "public, max-age=300, must-revalidate";
constexpr std::string_view no_cache = "no-cache, no-store, must-revalidate";

void write_file(const fs::path& path, std::string_view content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

void expect_server_wide(const test_http::Reply& reply) {
    for (const auto& [name, value] : server_wide) {
        EXPECT_EQ(reply.headers.get_all(name), std::vector<std::string_view>{value}) << name;
    }
}

// A server over a temporary static folder and documentation folder, with a small API.
class HttpServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("corvanta_http_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        write_file(root_ / "static/index.html", "<!doctype html><title>Corvanta</title><p>home page of the app</p>");
        write_file(root_ / "static/app.js", std::string(500, 'a'));
        write_file(root_ / "static/tiny.txt", "small");
        write_file(root_ / "static/logo.svg",
                   "<svg xmlns=\"http://www.w3.org/2000/svg\">" + std::string(300, ' ') + "</svg>");
        write_file(root_ / "static/pic.png", std::string(400, 'p'));
        write_file(root_ / "static/sub/index.html", "<p>sub index</p>");
        write_file(root_ / "static/nodir/readme.txt", "no index here");
        write_file(root_ / "static/space name.txt", "spaced");
        std::string big;
        std::mt19937 rng(7);
        for (int i = 0; i < 300000; ++i) big.push_back(static_cast<char>(rng() & 0xff));
        big_ = big;
        write_file(root_ / "static/big.bin", big);
        write_file(root_ / "docs/guide.md", "# Guide\n");
        write_file(root_ / "secret.txt", "top secret");
        fs::create_symlink(root_ / "secret.txt", root_ / "static/link.txt");

        server::ServeDirs dirs{(root_ / "static").string(), (root_ / "docs").string()};
        auto app = server::build_application(&api_handler, dirs);
        server::ServeOptions options;
        options.io_threads = 2;
        options.handler_threads = 3;
        // As the server starts in production: reads run on a network thread while one is free.
        options.inline_handlers = 3;
        options.max_body_bytes = 1024 * 1024;
        options.quick_handler = server::build_quick_application(dirs);
        auto started = server::HttpServer::start("127.0.0.1", 0, std::move(app), options);
        ASSERT_TRUE(started.has_value()) << started.error().to_string();
        server_ = std::move(*started).release();
    }

    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        fs::remove_all(root_);
    }

    static api::Response api_handler(api::Request& request) {
        if (request.path == "/api/v1/echo") {
            api::Response r = api::Response::json(200, "{\"method\":\"" + request.method + "\",\"query\":\"" +
                                                           request.query + "\",\"body\":\"" + request.body +
                                                           "\",\"peer\":\"" + request.peer_address + "\",\"x\":\"" +
                                                           std::string(request.header("X-Test").value_or("")) + "\"}");
            return r;
        }
        if (request.path == "/api/v1/own-headers") {
            api::Response r = api::Response::text(200, "own");
            r.headers.add("x-frame-options", "SAMEORIGIN");
            r.headers.add("cache-control", "private");
            return r;
        }
        if (request.path == "/api/v1/throw") throw std::runtime_error("boom");
        if (request.path == "/api/v1/inject") {
            api::Response r = api::Response::text(200, "x");
            r.headers.add("x-bad", "a\r\nset-cookie: evil=1");
            return r;
        }
        if (request.path == "/api/v1/block") {
            // Holds its thread until released, to show other requests still get served.
            ++blocked_;
            released_.wait();
            --blocked_;
            return api::Response::text(200, "released");
        }
        if (request.path == "/api/v1/big") return api::Response::text(200, std::string(5000, 'z'));
        if (request.path == "/api/v1/spooled") {
            // A download in a file of its own, sent from past the room left in front of it.
            api::SpooledDownload download(16, (root_ / "spool").string());
            download.keep_room_in_front(8);
            if (!download.append(big_) || !download.prepend("front")) return api::Response::text(500, "spool");
            api::Response r = api::Response::text(200, "");
            download.answer(r);
            return r;
        }
        return api::Response::json(404, "{\"error\":\"not found\"}");
    }

    static std::uint16_t port() { return server_->port(); }

    static inline fs::path root_;
    static inline std::string big_;
    static inline server::HttpServer* server_ = nullptr;
    // Returns once `count` requests wait in "/api/v1/block", or false after 5 s.
    static bool wait_blocked(int count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (blocked_.load() < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Holds every "/api/v1/block" request from now until release_blocked().
    static void hold_blocked() {
        release_ = std::promise<void>{};
        released_ = release_.get_future().share();
        holding_ = true;
    }
    static void release_blocked() {
        if (!holding_) return;
        holding_ = false;
        release_.set_value();
    }
    // A case that fails while requests are held still lets them go: the server's stop waits for
    // its handler threads, and would wait for ever.
    void TearDown() override { release_blocked(); }

    static inline std::promise<void> release_;
    static inline std::shared_future<void> released_;
    static inline bool holding_ = false;
    static inline std::atomic<int> blocked_{0};
};

TEST_F(HttpServerTest, RootServesIndexWithStaticCacheAndServerHeaders) {
    auto reply = test_http::get(port(), "/");
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("home page"), std::string::npos);
    EXPECT_EQ(reply.headers.get("content-type"), "text/html; charset=utf-8");
    EXPECT_EQ(reply.headers.get_all("cache-control"), std::vector<std::string_view>{static_cache});
    expect_server_wide(reply);
    EXPECT_TRUE(reply.headers.contains("last-modified"));
    EXPECT_TRUE(reply.headers.contains("date"));
}

TEST_F(HttpServerTest, ASpooledDownloadIsSentFromItsRegionAndItsFileGoesWithTheAnswer) {
    fs::create_directories(root_ / "spool");
    auto reply = test_http::get(port(), "/api/v1/spooled");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), big_.size() + 5);
    EXPECT_TRUE(reply.body == "front" + big_);
    // The answer is let go once it is sent, on the server's own thread.
    for (int i = 0; i < 200 && !fs::is_empty(root_ / "spool"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(fs::is_empty(root_ / "spool"));
}

TEST_F(HttpServerTest, ApiAnswersGetNoCacheUnlessTheySetTheirOwn) {
    auto reply = test_http::get(port(), "/api/v1/echo?company_id=a%20b");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.headers.get_all("cache-control"), std::vector<std::string_view>{no_cache});
    expect_server_wide(reply);
    EXPECT_NE(reply.body.find("\"query\":\"company_id=a%20b\""), std::string::npos);
    EXPECT_NE(reply.body.find("\"peer\":\"127.0.0.1\""), std::string::npos);

    auto own = test_http::get(port(), "/api/v1/own-headers");
    EXPECT_EQ(own.headers.get_all("x-frame-options"), std::vector<std::string_view>{"SAMEORIGIN"});
    EXPECT_EQ(own.headers.get_all("cache-control"), std::vector<std::string_view>{"private"});
    EXPECT_EQ(own.headers.get("x-content-type-options"), "nosniff");

    // API answers are not compressed by the file services' layer.
    auto big = test_http::get(port(), "/api/v1/big", {{"accept-encoding", "gzip"}});
    EXPECT_FALSE(big.headers.contains("content-encoding"));
    EXPECT_EQ(big.body.size(), 5000u);
}

TEST_F(HttpServerTest, DocsAndMissingFiles) {
    auto doc = test_http::get(port(), "/docs-raw/guide.md");
    EXPECT_EQ(doc.status, 200);
    EXPECT_EQ(doc.body, "# Guide\n");
    EXPECT_EQ(doc.headers.get_all("cache-control"), std::vector<std::string_view>{no_cache});

    auto missing_doc = test_http::get(port(), "/docs-raw/nothing.md");
    EXPECT_EQ(missing_doc.status, 404);
    EXPECT_EQ(missing_doc.headers.get("cache-control"), no_cache);

    auto missing = test_http::get(port(), "/no/such/file.js");
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(missing.body.empty());
    EXPECT_EQ(missing.headers.get_all("cache-control"), std::vector<std::string_view>{static_cache});
    expect_server_wide(missing);

    // A name that merely starts like the mount goes to the static files.
    EXPECT_EQ(test_http::get(port(), "/docs-rawguide.md").headers.get("cache-control"), static_cache);
    EXPECT_EQ(test_http::get(port(), "/space%20name.txt").body, "spaced");
}

TEST_F(HttpServerTest, MethodsAndPathsThatAreRefused) {
    test_http::Connection c(port());
    auto post = c.request("POST", "/index.html", {}, "x=1");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.headers.get("allow"), "GET,HEAD");

    for (std::string_view target :
         {"/../secret.txt", "/%2e%2e/secret.txt", "/..%2fsecret.txt", "/sub/%2E%2E/%2E%2E/secret.txt",
          "/docs-raw/../secret.txt", "/docs-raw/%2e%2e/secret.txt", "/link.txt", "/%ff"}) {
        auto reply = c.request("GET", target);
        EXPECT_EQ(reply.status, 404) << target;
        EXPECT_EQ(reply.body.find("secret"), std::string::npos) << target;
    }
}

TEST_F(HttpServerTest, DirectoriesRedirectOrServeIndex) {
    auto redirect = test_http::get(port(), "/sub?x=1");
    EXPECT_EQ(redirect.status, 307);
    EXPECT_EQ(redirect.headers.get("location"), "/sub/?x=1");
    auto docs_redirect = test_http::get(port(), "/docs-raw/../docs-raw");  // no such folder name below docs: 404
    EXPECT_EQ(docs_redirect.status, 404);

    auto index = test_http::get(port(), "/sub/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<p>sub index</p>");

    EXPECT_EQ(test_http::get(port(), "/nodir/").status, 404);

    // A doubled leading slash would make the location "//sub/": another host to a browser.
    for (const char* target : {"//sub", "///sub?x=1", "//docs-raw"}) {
        auto reply = test_http::get(port(), target);
        if (reply.status != 307) continue;  // a path that names no folder has no location at all
        const auto location = std::string(reply.headers.get("location").value_or(""));
        EXPECT_TRUE(location.starts_with("/") && !location.starts_with("//")) << target << " -> " << location;
    }
    auto doubled = test_http::get(port(), "//sub?x=1");
    EXPECT_EQ(doubled.status, 307);
    EXPECT_EQ(doubled.headers.get("location"), "/sub/?x=1");
}

TEST_F(HttpServerTest, ConditionalRequests) {
    auto first = test_http::get(port(), "/app.js");
    ASSERT_EQ(first.status, 200);
    std::string etag(first.headers.get("etag").value());
    std::string modified(first.headers.get("last-modified").value());

    auto by_etag = test_http::get(port(), "/app.js", {{"if-none-match", etag}});
    EXPECT_EQ(by_etag.status, 304);
    EXPECT_TRUE(by_etag.body.empty());
    EXPECT_EQ(by_etag.headers.get("cache-control"), static_cache);

    EXPECT_EQ(test_http::get(port(), "/app.js", {{"if-none-match", "\"other\""}}).status, 200);
    EXPECT_EQ(test_http::get(port(), "/app.js", {{"if-modified-since", modified}}).status, 304);
    EXPECT_EQ(test_http::get(port(), "/app.js", {{"if-modified-since", "Sat, 01 Jan 2000 00:00:00 GMT"}}).status, 200);
    // An entity tag wins over a date.
    EXPECT_EQ(
        test_http::get(port(), "/app.js", {{"if-none-match", "\"other\""}, {"if-modified-since", modified}}).status,
        200);
    EXPECT_EQ(test_http::get(port(), "/app.js", {{"if-match", "\"other\""}}).status, 412);

    // A compressed answer carries a weak tag that still matches.
    auto gz = test_http::get(port(), "/app.js", {{"accept-encoding", "gzip"}});
    std::string weak(gz.headers.get("etag").value());
    EXPECT_TRUE(weak.starts_with("W/"));
    EXPECT_EQ(test_http::get(port(), "/app.js", {{"if-none-match", weak}, {"accept-encoding", "gzip"}}).status, 304);
}

TEST_F(HttpServerTest, ByteRanges) {
    struct Case {
        std::string range;
        int status;
        std::string content_range;
        std::size_t first;
        std::size_t length;
    };
    const std::size_t size = big_.size();
    const Case cases[] = {
        {"bytes=0-9", 206, "bytes 0-9/300000", 0, 10},
        {"bytes=299990-", 206, "bytes 299990-299999/300000", 299990, 10},
        {"bytes=-5", 206, "bytes 299995-299999/300000", 299995, 5},
        {"bytes=100-999999", 206, "bytes 100-299999/300000", 100, size - 100},
        {"bytes=300000-", 416, "bytes */300000", 0, 0},
        {"bytes=-0", 416, "bytes */300000", 0, 0},
        {"bytes=0-1,5-6", 200, "", 0, size},
        {"items=0-1", 200, "", 0, size},
        {"bytes=5-1", 200, "", 0, size},
    };
    test_http::Connection c(port());
    for (const auto& k : cases) {
        auto reply = c.request("GET", "/big.bin", {{"range", k.range}});
        ASSERT_EQ(reply.status, k.status) << k.range;
        if (!k.content_range.empty()) {
            EXPECT_EQ(reply.headers.get("content-range"), k.content_range) << k.range;
        }
        if (k.status != 416) {
            EXPECT_EQ(reply.body, big_.substr(k.first, k.length)) << k.range;
        }
    }
    auto reply = c.request("GET", "/big.bin", {{"range", "bytes=0-9"}, {"if-range", "\"stale\""}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.size(), size);
}

TEST_F(HttpServerTest, HeadKeepsLengthWithoutBody) {
    test_http::Connection c(port());
    auto head = c.request("HEAD", "/big.bin");
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.headers.get("content-length"), std::to_string(big_.size()));
    auto small = c.request("HEAD", "/index.html");
    EXPECT_EQ(small.headers.get("content-length"), std::to_string(fs::file_size(root_ / "static/index.html")));
    // The connection still frames the next answer correctly, so no body bytes were sent.
    auto after = c.request("GET", "/tiny.txt");
    EXPECT_EQ(after.body, "small");
}

TEST_F(HttpServerTest, CompressionOfFileServices) {
    struct Case {
        std::string path;
        std::string accept;
        std::string coding;  // empty: not compressed
    };
    const Case cases[] = {
        {"/app.js", "gzip", "gzip"},
        {"/app.js", "deflate", "deflate"},
        {"/app.js", "br", "br"},
        {"/app.js", "zstd", "zstd"},
        {"/app.js", "", ""},
        {"/logo.svg", "gzip", "gzip"},
        {"/pic.png", "gzip", ""},
        {"/tiny.txt", "gzip", ""},
        {"/big.bin", "gzip", "gzip"},
        {"/docs-raw/guide.md", "gzip", ""},
        {"/index.html", "gzip, br", "br"},
    };
    for (const auto& k : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!k.accept.empty()) headers.push_back({"accept-encoding", k.accept});
        auto reply = test_http::get(port(), k.path, headers);
        ASSERT_EQ(reply.status, 200) << k.path;
        auto coding = reply.headers.get("content-encoding");
        EXPECT_EQ(std::string(coding.value_or("")), k.coding) << k.path << " " << k.accept;
        std::string plain = test_http::decode(k.coding, reply.body);
        fs::path file = k.path.starts_with("/docs-raw") ? root_ / "docs/guide.md" : root_ / ("static" + k.path);
        EXPECT_EQ(plain.size(), fs::file_size(file)) << k.path;
    }
}

// Polls `path` until `done` holds for its reply, for a few seconds at most; returns the last reply.
template <class Done>
test_http::Reply reply_once(std::uint16_t port, const std::string& path, Done&& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        auto reply = test_http::get(port, path);
        if (done(reply) || std::chrono::steady_clock::now() > deadline) return reply;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Small files are answered from memory after the first read: the remembered answer must equal
// the first one (every header but date), follow a changed file within the second the request path
// is trusted without looking at the disk, and never survive the file being replaced by a
// symbolic link that leaves the root.
TEST_F(HttpServerTest, RememberedFilesFollowTheDisk) {
    const fs::path file = root_ / "static/remembered.txt";
    write_file(file, "first version of the file");
    const std::vector<std::pair<std::string, std::string>> gzip{{"accept-encoding", "gzip"}};
    for (const auto& headers : {std::vector<std::pair<std::string, std::string>>{}, gzip}) {
        auto cold = test_http::get(port(), "/remembered.txt", headers);
        auto warm = test_http::get(port(), "/remembered.txt", headers);
        ASSERT_EQ(cold.status, 200);
        EXPECT_EQ(warm.status, 200);
        EXPECT_EQ(warm.body, cold.body);
        std::vector<test_http::Reply*> replies{&cold, &warm};
        for (auto* reply : replies) reply->headers.remove("date");
        EXPECT_EQ(std::vector(warm.headers.begin(), warm.headers.end()),
                  std::vector(cold.headers.begin(), cold.headers.end()));
    }
    auto ranged = test_http::get(port(), "/remembered.txt", {{"range", "bytes=0-4"}});
    EXPECT_EQ(ranged.status, 206);
    EXPECT_EQ(ranged.body, "first");

    // Same size, new contents and time: within the second after the last look-up the path is
    // answered from memory without the disk, later the change is seen.
    const auto looked_up = std::chrono::steady_clock::now();
    auto trusted = test_http::get(port(), "/remembered.txt");
    write_file(file, "other version of the file");
    struct timeval later[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(::utimes(file.c_str(), later), 0);
    auto held = test_http::get(port(), "/remembered.txt");
    if (std::chrono::steady_clock::now() - looked_up < std::chrono::milliseconds(900)) {
        EXPECT_EQ(held.body, "first version of the file");
        EXPECT_EQ(held.headers.get("etag"), trusted.headers.get("etag"));
    }
    auto changed = reply_once(port(), "/remembered.txt",
                              [](const test_http::Reply& r) { return r.body == "other version of the file"; });
    EXPECT_EQ(changed.body, "other version of the file");
    EXPECT_NE(changed.headers.get("etag"), trusted.headers.get("etag"));

    fs::remove(file);
    EXPECT_EQ(reply_once(port(), "/remembered.txt", [](const test_http::Reply& r) { return r.status == 404; }).status,
              404);
    fs::create_symlink(root_ / "secret.txt", file);
    auto linked = test_http::get(port(), "/remembered.txt");
    EXPECT_EQ(linked.status, 404);
    EXPECT_EQ(linked.body.find("secret"), std::string::npos);
    fs::remove(file);
}

TEST_F(HttpServerTest, KeepAliveAndBodies) {
    test_http::Connection c(port());
    for (int i = 0; i < 5; ++i) {
        auto reply = c.request("POST", "/api/v1/echo", {{"x-test", "v" + std::to_string(i)}}, "payload");
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(reply.body.find("\"body\":\"payload\""), std::string::npos);
        EXPECT_NE(reply.body.find("\"x\":\"v" + std::to_string(i) + "\""), std::string::npos);
    }
    // Two pipelined requests are answered in order.
    c.send("GET /tiny.txt HTTP/1.1\r\nhost: x\r\n\r\nGET /api/v1/echo?n=2 HTTP/1.1\r\nhost: x\r\n\r\n");
    EXPECT_EQ(c.read_reply().body, "small");
    EXPECT_NE(c.read_reply().body.find("n=2"), std::string::npos);

    // "connection: close" ends the connection after the answer.
    auto last = c.request("GET", "/tiny.txt", {{"connection", "close"}});
    EXPECT_EQ(last.body, "small");
    EXPECT_TRUE(c.closed_by_peer());
}

TEST_F(HttpServerTest, ExpectContinueAndLimits) {
    {
        test_http::Connection c(port());
        c.send("POST /api/v1/echo HTTP/1.1\r\nhost: x\r\ncontent-length: 4\r\nexpect: 100-continue\r\n\r\n");
        auto interim = c.read_reply();
        EXPECT_EQ(interim.status, 100);
        c.send("abcd");
        auto reply = c.read_reply();
        EXPECT_NE(reply.body.find("\"body\":\"abcd\""), std::string::npos);
    }
    {
        test_http::Connection c(port());
        c.send("POST /api/v1/echo HTTP/1.1\r\nhost: x\r\ncontent-length: 2097152\r\n\r\n");
        EXPECT_EQ(c.read_reply().status, 413);
    }
    {
        // Without a declared length the limit is found while reading.
        test_http::Connection c(port());
        c.send("POST /api/v1/echo HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n");
        std::string piece(64 * 1024, 'b');
        std::string chunk = "10000\r\n" + piece + "\r\n";
        try {
            for (int i = 0; i < 20; ++i) c.send(chunk);
        } catch (const std::runtime_error&) {
            // The server may close before every piece is sent.
        }
        EXPECT_EQ(c.read_reply().status, 413);
    }
    {
        test_http::Connection c(port());
        c.send("NOT A REQUEST\r\n\r\n");
        EXPECT_EQ(c.read_reply().status, 400);
    }
}

TEST_F(HttpServerTest, HandlerFailuresAreContained) {
    auto thrown = test_http::get(port(), "/api/v1/throw");
    EXPECT_EQ(thrown.status, 500);
    expect_server_wide(thrown);

    test_http::Connection c(port());
    auto injected = c.request("GET", "/api/v1/inject");
    EXPECT_EQ(injected.status, 200);
    EXPECT_FALSE(injected.headers.contains("x-bad"));
    EXPECT_FALSE(injected.headers.contains("set-cookie"));
}

TEST_F(HttpServerTest, BlockedHandlerDoesNotStallOthers) {
    hold_blocked();
    auto blocked = std::async(std::launch::async, [] { return test_http::get(port(), "/api/v1/block"); });
    ASSERT_TRUE(wait_blocked(1));
    for (int i = 0; i < 10; ++i) EXPECT_EQ(test_http::get(port(), "/tiny.txt").body, "small");
    // One network thread holds the blocked read; the next read runs on a handler thread.
    EXPECT_EQ(test_http::get(port(), "/api/v1/echo?q=1").status, 200);
    release_blocked();
    EXPECT_EQ(blocked.get().body, "released");
}

TEST_F(HttpServerTest, ReadsHoldingEveryHandlerPlaceStallNeitherTheNetworkNorTheQueue) {
    // Three blocked reads hold every handler place, at most one of them on a network thread:
    // files are still answered, a fourth read waits for a place (the handlers at work at once
    // stay within the handler threads) and is answered once the others end.
    // A network thread answers only a file it already holds in memory: one not read yet (as in a
    // process that runs this case alone) goes to the handler threads like any other request, and
    // would wait here for a handler place. So the file is read once before the places are held.
    ASSERT_EQ(test_http::get(port(), "/tiny.txt").body, "small");
    hold_blocked();
    std::vector<std::future<test_http::Reply>> blocked;
    for (int i = 0; i < 3; ++i) {
        blocked.push_back(std::async(std::launch::async, [] { return test_http::get(port(), "/api/v1/block"); }));
    }
    ASSERT_TRUE(wait_blocked(3));
    auto queued = std::async(std::launch::async, [] { return test_http::get(port(), "/api/v1/echo?q=2"); });
    for (int i = 0; i < 10; ++i) EXPECT_EQ(test_http::get(port(), "/tiny.txt").body, "small");
    EXPECT_EQ(queued.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    EXPECT_EQ(blocked_.load(), 3);
    release_blocked();
    for (auto& one : blocked) EXPECT_EQ(one.get().body, "released");
    const auto answer = queued.get();
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("\"query\":\"q=2\""), std::string::npos) << answer.body;
}

TEST_F(HttpServerTest, BrokenClientsDoNotAffectOthers) {
    for (int i = 0; i < 20; ++i) {
        test_http::Connection c(port());
        c.send("GET /big.bin HTTP/1.1\r\nhost: x\r\n\r\n");
        c.receive_some(100);
        // Leaves with most of the body unread.
    }
    {
        test_http::Connection c(port());
        c.send("GET /tiny");  // half a request, then gone
    }
    EXPECT_EQ(test_http::get(port(), "/tiny.txt").body, "small");
}

// A request the server cannot finish reading because of the client (an announced length the
// body never reaches, an unreadable chunk size, a head cut short) was met with a closed connection
// and no word. While the client can still read, it is told 400; a clean end between requests and
// a client that is gone get nothing.
TEST_F(HttpServerTest, BrokenFramingIsAnswered400WhileTheClientCanRead) {
    const struct {
        const char* title;
        std::string sent;
        bool end_sending;  // the client half-closes after sending
    } cases[] = {
        {"body shorter than its length", "POST /api/v1/echo HTTP/1.1\r\nhost: x\r\ncontent-length: 10\r\n\r\nabc",
         true},
        {"unreadable chunk size",
         "POST /api/v1/echo HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n", false},
        {"chunk cut short", "POST /api/v1/echo HTTP/1.1\r\nhost: x\r\ntransfer-encoding: chunked\r\n\r\n5\r\nab", true},
        {"head cut short", "GET /api/v1/echo HTTP/1.1\r\nhost: x\r\nx-te", true},
        {"head cut short after a request",
         "GET /api/v1/echo HTTP/1.1\r\nhost: x\r\n\r\nGET /api/v1/echo HTTP/1.1\r\nhos", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        test_http::Connection conn(port());
        conn.send(c.sent);
        if (c.end_sending) ::shutdown(conn.fd(), SHUT_WR);
        test_http::Reply reply = conn.read_reply();
        if (reply.status == 200) reply = conn.read_reply();  // the whole request before the cut one
        EXPECT_EQ(reply.status, 400);
        EXPECT_TRUE(conn.closed_by_peer());
    }
    // A client that ends between requests is simply let go.
    test_http::Connection idle(port());
    EXPECT_EQ(idle.request("GET", "/api/v1/echo").status, 200);
    ::shutdown(idle.fd(), SHUT_WR);
    EXPECT_TRUE(idle.closed_by_peer());
}

TEST_F(HttpServerTest, Http2PriorKnowledge) {
    test_http::Http2Client client(port());
    auto replies = client.exchange({
        {"GET", "/", {}, ""},
        {"POST", "/api/v1/echo?via=h2", {{"x-test", "two"}}, "h2 body"},
        {"GET", "/big.bin", {}, ""},
        {"HEAD", "/app.js", {}, ""},
        {"GET", "/app.js", {{"accept-encoding", "gzip"}}, ""},
        {"GET", "/missing", {}, ""},
        {"POST", "/index.html", {}, "x"},
    });
    ASSERT_EQ(replies.size(), 7u);
    EXPECT_EQ(replies[0].status, 200);
    EXPECT_NE(replies[0].body.find("home page"), std::string::npos);
    EXPECT_EQ(replies[0].headers.get("cache-control"), static_cache);
    expect_server_wide(replies[0]);
    EXPECT_EQ(replies[1].status, 200);
    EXPECT_NE(replies[1].body.find("\"body\":\"h2 body\""), std::string::npos);
    EXPECT_NE(replies[1].body.find("\"query\":\"via=h2\""), std::string::npos);
    EXPECT_NE(replies[1].body.find("\"x\":\"two\""), std::string::npos);
    EXPECT_EQ(replies[1].headers.get("cache-control"), no_cache);
    EXPECT_EQ(replies[2].body, big_);
    EXPECT_EQ(replies[3].headers.get("content-length"), "500");
    EXPECT_TRUE(replies[3].body.empty());
    EXPECT_EQ(replies[4].headers.get("content-encoding"), "gzip");
    EXPECT_EQ(test_http::decode("gzip", replies[4].body), std::string(500, 'a'));
    EXPECT_EQ(replies[5].status, 404);
    EXPECT_EQ(replies[6].status, 405);

    // The same connection serves a second round.
    auto again = client.exchange({{"GET", "/tiny.txt", {}, ""}});
    EXPECT_EQ(again[0].body, "small");
}

}  // namespace
