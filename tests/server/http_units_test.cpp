/*
 * Exercises the pieces around the HTTP server by calling them directly: header storage, listen
 * settings, body limits, static path mapping and response compression. Most tests are tables of
 * inputs and expected results walked by one loop, with the input streamed into the failure message
 * so the bad row can be found. The process environment is state shared between tests, so those
 * that set a variable unset it again before they end. The compression tests undo the packed bytes
 * with the decoder from decode.hpp and compare them with the original text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/log.hpp"
#include "decode.hpp"
#include "http/http.hpp"
#include "server/app.hpp"
#include "server/compression.hpp"
#include "server/static_files.hpp"

namespace {

TEST(Headers, LookupIsCaseInsensitiveAndKeepsOrder) {
    api::Headers h;
    h.add("Content-Type", "text/plain");
    h.add("set-cookie", "a=1");
    h.add("Set-Cookie", "b=2");
    EXPECT_EQ(h.get("content-type"), "text/plain");
    EXPECT_EQ(h.get("SET-COOKIE"), "a=1");
    // A lookup of one value gives the first match, while get_all gives the values in the order
    // they were added, whatever the case of each name.
    EXPECT_EQ(h.get_all("set-cookie"), (std::vector<std::string_view>{"a=1", "b=2"}));
    EXPECT_FALSE(h.get("x-missing").has_value());

    h.set("SET-cookie", "c=3");  // replaces both, keeps the place of the first
    ASSERT_EQ(h.size(), 2u);
    // Index 0 still holds the content type, so the merged cookie field sits at index 1. Its name
    // reads set-cookie, not the SET-cookie passed to set.
    EXPECT_EQ((h.begin() + 1)->first, "set-cookie");
    EXPECT_EQ((h.begin() + 1)->second, "c=3");
    EXPECT_EQ(h.remove("content-TYPE"), 1u);
    EXPECT_FALSE(h.contains("content-type"));
    // Setting an absent name appends. The removal left one field, the cookie, now at index 0, so
    // the new one lands at index 1.
    h.set("x-new", "v");
    EXPECT_EQ((h.begin() + 1)->first, "x-new");
}

TEST(ListenRules, PortValues) {
    struct Case {
        std::optional<std::string_view> value;
        std::uint16_t port;
    };
    // One leading plus and leading zeros are accepted. Spaces, a second sign, trailing letters and
    // values above 65535 fall back to 8080. Zero is a valid port and is kept, not replaced by the
    // default. The twenty-digit row does not even fit in 64 bits and must fall back rather than
    // wrap.
    const Case cases[] = {
        {std::nullopt, 8080}, {"9090", 9090}, {"+9090", 9090}, {"0009090", 9090}, {" 9090", 8080},
        {"9090 ", 8080},      {"-1", 8080},   {"65536", 8080}, {"65535", 65535},  {"90a", 8080},
        {"", 8080},           {"+", 8080},    {"0", 0},        {"++1", 8080},     {"99999999999999999999", 8080},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server::parse_port(c.value), c.port) << (c.value ? std::string(*c.value) : "<unset>");
    }
}

TEST(ListenRules, BindAddresses) {
    struct Case {
        std::string bind;
        bool ok;
        bool loopback;
        std::string text;  // with port 8080
    };
    const Case cases[] = {
        {"127.0.0.1", true, true, "127.0.0.1:8080"},
        {"127.0.0.2", true, true, "127.0.0.2:8080"},
        {"::1", true, true, "[::1]:8080"},
        {"0:0:0:0:0:0:0:1", true, true, "[::1]:8080"},
        {"0.0.0.0", true, false, "0.0.0.0:8080"},
        {"::", true, false, "[::]:8080"},
        {"::ffff:127.0.0.1", true, false, "[::ffff:127.0.0.1]:8080"},
        {"192.168.1.10", true, false, "192.168.1.10:8080"},
        {"localhost", false, false, ""},
        {" 127.0.0.1", false, false, ""},
        {"127.0.0.1 ", false, false, ""},
        {"", false, false, ""},
        {"127.0.0.1:80", false, false, ""},
        {"[::1]", false, false, ""},
        {"127.1", false, false, ""},
        {std::string("127.0.0.1\0x", 11), false, false, ""},
    };
    for (const auto& c : cases) {
        auto result = server::resolve_listen_address({c.bind, 8080});
        // Must stop the test on a mismatch, since the lines below read the error or the value
        // according to c.ok.
        ASSERT_EQ(result.has_value(), c.ok) << c.bind;
        if (!c.ok) {
            EXPECT_EQ(result.error().message, "CORVANTA_BIND must be a valid IP address (e.g. 127.0.0.1 or 0.0.0.0)");
            continue;
        }
        EXPECT_EQ(result->loopback, c.loopback) << c.bind;
        EXPECT_EQ(result->to_string(), c.text);
    }
}

// Both variables are cleared first so that values from the caller's shell cannot decide the
// result. The checks are EXPECT, not ASSERT, so the cleanup at the end runs even after a failure.
TEST(ListenRules, EnvironmentDefaultsAndValues) {
    ::unsetenv("PORT");
    ::unsetenv("CORVANTA_BIND");
    auto config = server::listen_config_from_env();
    EXPECT_EQ(config.bind, "127.0.0.1");
    EXPECT_EQ(config.port, 8080);
    ::setenv("PORT", "+9091", 1);
    ::setenv("CORVANTA_BIND", " ::1", 1);  // taken unchanged, refused later
    config = server::listen_config_from_env();
    EXPECT_EQ(config.bind, " ::1");
    EXPECT_EQ(config.port, 9091);
    ::setenv("PORT", "\xff", 1);  // not valid text counts as unset
    EXPECT_EQ(server::listen_config_from_env().port, 8080);
    ::unsetenv("PORT");
    ::unsetenv("CORVANTA_BIND");
}

TEST(ListenRules, AddressLogLines) {
    {
        // The sink has to exist before the logging call. Each block makes its own, so a comparison
        // covers the lines of one call.
        core::log::CaptureSink capture;
        server::log_listen_address(*server::resolve_listen_address({"::1", 8080}));
        EXPECT_EQ(capture.lines(), (std::vector<std::string>{"INFO corvanta: Server listening on http://[::1]:8080",
                                                             "INFO corvanta: Open http://[::1]:8080 in your browser"}));
    }
    {
        // A start without users adds the first steps' hint on a line of its own.
        core::log::CaptureSink capture;
        server::log_listen_address(*server::resolve_listen_address({"127.0.0.1", 8080}), true);
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{
                      "INFO corvanta: Server listening on http://127.0.0.1:8080",
                      "INFO corvanta: Open http://127.0.0.1:8080 in your browser",
                      "INFO corvanta: No users yet: open http://127.0.0.1:8080 in your browser for the first steps"}));
    }
    {
        core::log::CaptureSink capture;
        // An address that is not loopback gives a single warning in place of the two INFO lines,
        // with no URL to open.
        server::log_listen_address(*server::resolve_listen_address({"0.0.0.0", 9000}));
        EXPECT_EQ(capture.lines(),
                  (std::vector<std::string>{
                      "WARN corvanta: Server bound on 0.0.0.0:9000 (not loopback) — exposed to network. Use a reverse "
                      "proxy with TLS for remote access. Set CORVANTA_BIND=127.0.0.1 to restrict to localhost-only."}));
    }
}

TEST(Admission, ApiHeadsGoToTheApiOtherPathsTakeSmallBodies) {
    int api_calls = 0;
    // The callback counts its calls through a reference, which shows which paths are handed to the
    // API and which are judged without it.
    auto admit = server::build_admission([&](const api::Request& head) {
        ++api_calls;
        return api::HeadAdmission{head.path == "/api/v1/upload" ? 10u << 20 : 2u << 20, head.path == "/api/v1/shut"};
    });
    // Other paths get 64 KiB. The last row shares the letters of the API prefix but lacks the
    // slash after v1, so it is an ordinary path.
    const struct {
        const char* path;
        std::size_t limit;
        bool refused;
    } cases[] = {
        {"/api/v1/upload", 10u << 20, false}, {"/api/v1/x", 2u << 20, false},     {"/api/v1/shut", 2u << 20, true},
        {"/index.html", 64u * 1024, false},   {"/docs-raw/a", 64u * 1024, false}, {"/api/v1x", 64u * 1024, false},
    };
    for (const auto& c : cases) {
        api::Request head;
        head.method = "POST";
        head.path = c.path;
        const server::BodyAdmission judged = admit(head);
        EXPECT_EQ(judged.body_limit, c.limit) << c.path;
        EXPECT_EQ(judged.refused, c.refused) << c.path;
    }
    // Three of the six rows lie under /api/v1/, so the callback ran three times.
    EXPECT_EQ(api_calls, 3);
    // Without an API check the server-wide limit stands.
    api::Request head;
    head.path = "/api/v1/x";
    EXPECT_EQ(server::build_admission({})(head).body_limit, server::BodyAdmission{}.body_limit);
}

TEST(ServeDirs, VariableWinsUnchangedElseFallback) {
    ::setenv("CORVANTA_TEST_DIR_VAR", " some/dir ", 1);
    // The surrounding spaces survive: the value is returned without trimming.
    EXPECT_EQ(server::resolve_serve_dir("CORVANTA_TEST_DIR_VAR", "no-such-entry-xyz", "fb"), " some/dir ");
    ::unsetenv("CORVANTA_TEST_DIR_VAR");
    // With the variable unset and a second argument chosen to match nothing, the third argument is
    // the result.
    EXPECT_EQ(server::resolve_serve_dir("CORVANTA_TEST_DIR_VAR", "no-such-entry-xyz", "fb"), "fb");
    ::setenv("CORVANTA_TEST_DIR_VAR", "\xc3", 1);  // invalid UTF-8 counts as unset
    EXPECT_EQ(server::resolve_serve_dir("CORVANTA_TEST_DIR_VAR", "no-such-entry-xyz", "fb"), "fb");
    ::unsetenv("CORVANTA_TEST_DIR_VAR");
}

TEST(StaticPaths, NothingLeavesTheRoot) {
    struct Case {
        std::string_view url;
        std::optional<std::string> relative;
    };
    // An empty result means the root itself, and nullopt means refusal. Checks apply to the
    // decoded text: %2e%2e becomes two dots, %2f a slash and %5c a backslash. A parent step is
    // refused even when it would stay inside the root, as in /a/../b. Empty and single-dot
    // segments are dropped, and an incomplete escape such as the one in /100% stays literal.
    // Colons in drive-like names, zero bytes and invalid UTF-8 are refused, while %c3%a9 is a
    // valid two-byte character and passes.
    const Case cases[] = {
        {"/", ""},
        {"/index.html", "index.html"},
        {"/a/b.css", "a/b.css"},
        {"//a/./b", "a/b"},
        {"/a%20b.txt", "a b.txt"},
        {"/%41", "A"},
        {"/100%", "100%"},
        {"/..", std::nullopt},
        {"/a/../b", std::nullopt},
        {"/%2e%2e/secret", std::nullopt},
        {"/%2E%2E/secret", std::nullopt},
        {"/..%2fsecret", std::nullopt},
        {"/a%2f..%2f..%2fsecret", std::nullopt},
        {"/a\\..\\b", std::nullopt},
        {"/a%5c..", std::nullopt},
        {"/C:/windows", std::nullopt},
        {"/c:", std::nullopt},
        {"/a%00b", std::nullopt},
        {"/%ff", std::nullopt},
        {"/%c3%a9.txt", "\xc3\xa9.txt"},
    };
    for (const auto& c : cases) {
        auto got = server::static_files::safe_relative_path(c.url);
        ASSERT_EQ(got.has_value(), c.relative.has_value()) << c.url;
        if (got) {
            EXPECT_EQ(got->string(), *c.relative) << c.url;
        }
    }
}

TEST(StaticPaths, ContentTypes) {
    EXPECT_EQ(server::static_files::content_type_for("index.html"), "text/html; charset=utf-8");
    // The extension is matched without regard to case.
    EXPECT_EQ(server::static_files::content_type_for("APP.JS"), "text/javascript; charset=utf-8");
    EXPECT_EQ(server::static_files::content_type_for("logo.svg"), "image/svg+xml");
    // A dot in a directory name does not start an extension, nor does the leading dot of a hidden
    // file below.
    EXPECT_EQ(server::static_files::content_type_for("a.b/noext"), "application/octet-stream");
    EXPECT_EQ(server::static_files::content_type_for(".hidden"), "application/octet-stream");
    EXPECT_EQ(server::static_files::content_type_for("x.unknownext"), "application/octet-stream");
    EXPECT_EQ(server::static_files::content_type_for("font.woff2"), "font/woff2");
}

TEST(Compression, Negotiation) {
    using server::compression::Coding;
    struct Case {
        std::string_view accept;
        Coding coding;
    };
    // With equal weights the server's preference decides, not the order in the header: Brotli wins
    // the four-way row and Zstd beats gzip. Otherwise the higher weight wins, so deflate at 0.8
    // beats gzip at 0.5. A weight of zero forbids a coding, a star stands for codings not named,
    // and an entry with an unreadable weight loses to deflate.
    const Case cases[] = {
        {"", Coding::Identity},
        {"identity", Coding::Identity},
        {"gzip", Coding::Gzip},
        {"GZIP", Coding::Gzip},
        {"x-gzip", Coding::Gzip},
        {"deflate", Coding::Deflate},
        {"gzip, deflate, br, zstd", Coding::Brotli},
        {"gzip, zstd", Coding::Zstd},
        {"gzip;q=0.5, deflate;q=0.8", Coding::Deflate},
        {"br;q=0, gzip", Coding::Gzip},
        {"*", Coding::Brotli},
        {"*;q=0.1, gzip;q=0.5", Coding::Gzip},
        {"gzip;q=0", Coding::Identity},
        {"*;q=0", Coding::Identity},
        {"gzip;q=bogus, deflate", Coding::Deflate},
        {" gzip ; q=1.0 ", Coding::Gzip},
    };
    for (const auto& c : cases) EXPECT_EQ(server::compression::negotiate(c.accept), c.coding) << c.accept;
}

TEST(Compression, Exclusions) {
    using server::compression::is_compressible;
    // The minimum size is inclusive: 32 bytes qualify and 31 do not.
    EXPECT_TRUE(is_compressible("text/html", 32));
    EXPECT_FALSE(is_compressible("text/html", 31));
    EXPECT_FALSE(is_compressible("application/grpc+proto", 1000));
    EXPECT_FALSE(is_compressible("text/event-stream", 1000));
    EXPECT_FALSE(is_compressible("image/png", 1000));
    // SVG is text, so it is an exception to the refusal of images. A missing type does not prevent
    // compression either.
    EXPECT_TRUE(is_compressible("image/svg+xml", 1000));
    EXPECT_TRUE(is_compressible("", 1000));
}

TEST(Compression, EveryCodingRoundTrips) {
    std::string text;
    // The number repeats every 37 lines, which makes about 31 KB of very regular text, so each
    // coding can get below a quarter of the size.
    for (int i = 0; i < 2000; ++i) text += "journal line " + std::to_string(i % 37) + "\n";
    for (auto coding : {server::compression::Coding::Gzip, server::compression::Coding::Deflate,
                        server::compression::Coding::Brotli, server::compression::Coding::Zstd}) {
        auto packed = server::compression::compress(coding, text);
        ASSERT_TRUE(packed.has_value());
        EXPECT_LT(packed->size(), text.size() / 4);
        EXPECT_EQ(test_http::decode(server::compression::coding_name(coding), *packed), text);
    }
}

TEST(Compression, ResponseRules) {
    api::Request request;
    request.headers.add("accept-encoding", "gzip");
    std::string long_text(200, 'x');

    // 200 bytes is well above the 32-byte minimum, so size does not influence the cases below.
    auto plain = api::Response::text(200, long_text);
    server::compression::compress_response(request, plain);
    EXPECT_EQ(plain.headers.get("content-encoding"), "gzip");
    EXPECT_EQ(plain.headers.get("vary"), "accept-encoding");
    EXPECT_EQ(test_http::decode("gzip", plain.body), long_text);

    // A 206 body is a byte range of the plain representation, so it must go out as it is.
    auto partial = api::Response::text(206, long_text);
    server::compression::compress_response(request, partial);
    EXPECT_FALSE(partial.headers.contains("content-encoding"));

    auto tagged = api::Response::text(200, long_text);
    tagged.headers.add("etag", "\"abc\"");
    server::compression::compress_response(request, tagged);
    // The tag becomes weak because a strong one promises identical bytes, which the packed body no
    // longer has.
    EXPECT_EQ(tagged.headers.get("etag"), "W/\"abc\"");

    api::Request no_accept;
    auto untouched = api::Response::text(200, long_text);
    server::compression::compress_response(no_accept, untouched);
    EXPECT_FALSE(untouched.headers.contains("content-encoding"));
    // Vary is set even when nothing was packed. Otherwise a shared cache could reuse this answer
    // without considering the next client's accept-encoding.
    EXPECT_EQ(untouched.headers.get("vary"), "accept-encoding");
    EXPECT_EQ(untouched.body, long_text);
}

}  // namespace
