// The pure rules of single sign-on: URL parsing, the issuer URL test, scopes, the script-string
// escape, PKCE, the bounded, expiring store of pending logins and the cookie that binds them.
#include <gtest/gtest.h>

#include <thread>

#include "core/crypto.hpp"
#include "modules/sso/browser_binding.hpp"
#include "modules/sso/oidc_client.hpp"
#include "modules/sso/pending_logins.hpp"
#include "modules/sso/routes.hpp"
#include "modules/sso/url.hpp"

namespace {

using namespace routes::oauth;

TEST(Url, ParsesAndSerialisesAbsoluteUrls) {
    // Each pair is the input and its serialised form. Scheme and host are lowercased, a port that
    // is the scheme's default is dropped (443 for https, 80 for http) while 8080 stays, an empty
    // path becomes "/", and surrounding spaces are trimmed. A scheme without "//" is also accepted
    // as absolute.
    const std::pair<std::string, std::string> cases[] = {
        {"https://Example.COM", "https://example.com/"},
        {"HTTPS://example.com:443/a?b=c#d", "https://example.com/a?b=c#d"},
        {"http://example.com:8080/api/v1/oauth/callback", "http://example.com:8080/api/v1/oauth/callback"},
        {"http://127.0.0.1:80/x", "http://127.0.0.1/x"},
        {"https://user@host/p", "https://user@host/p"},
        {"  https://h/p  ", "https://h/p"},
        {"app:callback", "app:callback"},
    };
    for (const auto& [text, serialised] : cases) {
        auto url = parse_absolute_url(text);
        ASSERT_TRUE(url.has_value()) << text << ": " << url.error();
        EXPECT_EQ(url->serialise(), serialised) << text;
    }
    // The error texts are compared exactly, so rewording one in the parser breaks this table. Text
    // without a scheme counts as relative even when it looks like a host name, and 99999 fails
    // because a port ends at 65535.
    const std::pair<std::string, std::string> faults[] = {
        {"/api/v1/oauth/callback", "relative URL without a base"},
        {"example.com/path", "relative URL without a base"},
        {"", "relative URL without a base"},
        {"https://", "empty host"},
        {"https://:443/", "empty host"},
        {"https://host:99999/", "invalid port number"},
        {"https://host:8x/", "invalid port number"},
        {"https://ho st/", "invalid domain character"},
    };
    for (const auto& [text, fault] : faults) {
        auto url = parse_absolute_url(text);
        // This has to be an ASSERT, because error() on the next line may only be read when there
        // is no value.
        ASSERT_FALSE(url.has_value()) << text;
        EXPECT_EQ(url.error(), fault) << text;
    }
    // Form encoding turns a space into '+' and escapes each UTF-8 byte separately, so "é" becomes
    // the two escapes %C3%A9.
    EXPECT_EQ(form_encode("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
}

TEST(IssuerUrl, RefusesWhatIsNotAPublicHttpsHost) {
    const char* refused[] = {"http://accounts.example.com",
                             "HTTPS://accounts.example.com",
                             "https://",
                             "https:///path",
                             "https://LOCALHOST/realm",
                             "https://idp.localhost",
                             "https://sso.corp.internal",
                             "https://printer.local/",
                             "https://10.1.2.3:8443/x",
                             "https://172.20.0.5",
                             "https://172.16.0.1",
                             "https://172.31.255.255",
                             "https://172.016.0.1",
                             "https://192.168.1.10",
                             "https://169.254.169.254/meta",
                             "https://0.0.0.0",
                             "https://127.0.0.1:9000",
                             "https://[::1]:8443/"};
    for (const char* url : refused) {
        auto result = validate_issuer_url(url);
        ASSERT_FALSE(result.has_value()) << url;
        // Only the message key is looked for, so the rest of the error text may change freely.
        EXPECT_EQ(result.error().to_string().find("error.oauth.invalid_issuer_url") != std::string::npos, true) << url;
    }
    // These sit just outside the refusals. 172.15 and 172.32 border the private block, and
    // "localhost" counts only as the whole host or its last label, so localhost.example.com
    // passes. A second part that is not a number from 16 to 31, such as 300 or x, does not match
    // the block.
    const char* accepted[] = {"https://172.32.0.1",
                              "https://172.15.0.1",
                              "https://8.8.8.8",
                              "https://localhost.example.com/realms/x",
                              "https://172.300.1.1",
                              "https://172.x.1.1",
                              "https://accounts.google.com"};
    for (const char* url : accepted) EXPECT_TRUE(validate_issuer_url(url).has_value()) << url;
}

TEST(Scope, IsNormalisedWithOpenidInFront) {
    // Runs of spaces and tabs collapse to one space, and openid is put in front only when the
    // scope does not already contain it.
    EXPECT_EQ(normalise_scope("openid email   profile"), "openid email profile");
    EXPECT_EQ(normalise_scope("  email\tprofile "), "openid email profile");
    EXPECT_EQ(normalise_scope("email myopenidthing"), "email myopenidthing");
    EXPECT_EQ(normalise_scope(""), "openid ");
}

TEST(ScriptString, EscapesWhatEndsTheStringOrTheScript) {
    EXPECT_EQ(escape_script_string(R"({"n":"O'Brien \ </script>"})"), R"({"n":"O\'Brien \\ \u003c/script>"})");
    EXPECT_EQ(no_linked_account_message("abc"),
              "No local account linked to this SSO account (abc). Ask the administrator to link your account.");
}

TEST(Pkce, VerifierAndS256Challenge) {
    // The example pair of the PKCE standard.
    EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    const Pkce a = make_pkce();
    const Pkce b = make_pkce();
    // 43 characters is the unpadded base64url length of 32 bytes: 256 bits at 6 bits a character,
    // rounded up.
    EXPECT_EQ(a.verifier.size(), 43u);
    EXPECT_NE(a.verifier, b.verifier);
    EXPECT_EQ(a.challenge, pkce_challenge(a.verifier));
}

// Pending logins are matched by a digest of the cookie value, not by the value itself. These two
// stand for two different browsers.
const BrowserDigest browser_a = binding_digest("browser-a");
const BrowserDigest browser_b = binding_digest("browser-b");

// Builds a record in which only state, time, origin and browser vary. Passing the issue time in
// lets the tests move through the lifetime without sleeping.
PendingOAuthLogin pending(std::string state, PendingLoginStore::Clock::time_point at,
                          std::string origin = "198.51.100.1", const BrowserDigest& browser = browser_a) {
    PendingOAuthLogin login;
    login.state = std::move(state);
    login.provider_id = "p";
    login.origin = std::move(origin);
    login.browser_digest = browser;
    login.issued_at = at;
    return login;
}

TEST(PendingLogins, TakenOnceAndOnlyWithinTheLifetime) {
    using namespace std::chrono_literals;
    // Room for ten records, each living ten minutes. Capacity plays no part in this test.
    PendingLoginStore store(10, 10min);
    const auto t0 = PendingLoginStore::Clock::now();
    const BrowserDigest mine[] = {browser_a};
    store.add(pending("a", t0));
    store.add(pending("b", t0));
    EXPECT_FALSE(store.take("unknown", mine, t0).has_value());
    ASSERT_TRUE(store.take("a", mine, t0 + 9min).has_value());
    EXPECT_FALSE(store.take("a", mine, t0 + 9min).has_value()) << "a state serves one callback";
    // At 11 minutes the record is past its lifetime, so take refuses it even with the right
    // browser digest, and also removes it.
    EXPECT_FALSE(store.take("b", mine, t0 + 11min).has_value()) << "expired";
    EXPECT_EQ(store.size(), 0u) << "the expired record is gone too";
}

TEST(PendingLogins, OnlyTheStartingBrowserTakesTheRecord) {
    using namespace std::chrono_literals;
    PendingLoginStore store(10, 10min);
    const auto t0 = PendingLoginStore::Clock::now();
    store.add(pending("s", t0));
    const BrowserDigest other[] = {browser_b};
    // The matching digest comes second, so take has to look beyond the first cookie presented.
    const BrowserDigest both[] = {browser_b, browser_a};
    EXPECT_FALSE(store.take("s", {}, t0).has_value()) << "no cookie";
    EXPECT_FALSE(store.take("s", other, t0).has_value()) << "another browser's cookie";
    // A wrong or missing digest leaves the record in place, in contrast to an expired one. The
    // rightful browser can still finish its login afterwards.
    EXPECT_EQ(store.size(), 1u) << "a stranger holding the state does not spend the login";
    auto taken = store.take("s", both, t0 + 1min);
    ASSERT_TRUE(taken.has_value()) << "one of the presented cookies is the starting browser's";
    EXPECT_EQ(taken->origin, "198.51.100.1");
    EXPECT_EQ(store.size(), 0u);
}

TEST(PendingLogins, StaysBoundedDroppingExpiredThenFromTheLargestOrigin) {
    using namespace std::chrono_literals;
    // The capacity of four is what forces the evictions below.
    PendingLoginStore store(4, 10min);
    const auto t0 = PendingLoginStore::Clock::now();
    const BrowserDigest mine[] = {browser_a};
    store.add(pending("old", t0, "flood"));
    store.add(pending("real", t0 + 5min, "real"));
    store.add(pending("f1", t0 + 6min, "flood"));
    store.add(pending("f2", t0 + 6min + 1s, "flood"));
    // "old" is 11 minutes old by now. Dropping it leaves real, f1 and f2, so f3 fits without
    // pushing out a live record.
    store.add(pending("f3", t0 + 11min, "flood"));  // "old" has expired and makes room
    EXPECT_EQ(store.size(), 4u);
    // Full of live records: whatever the flood adds pushes out its own oldest, never the older
    // login of another address.
    for (int i = 0; i < 20; ++i) store.add(pending("g" + std::to_string(i), t0 + 12min, "flood"));
    EXPECT_EQ(store.size(), 4u);
    // "real" is 7 minutes old and the oldest record left, yet it survives: its origin holds one
    // record against three for "flood". Each g pushes out the oldest flood record, g0 taking the
    // place of f1, until g17, g18 and g19 remain.
    EXPECT_TRUE(store.take("real", mine, t0 + 12min).has_value());
    EXPECT_FALSE(store.take("f1", mine, t0 + 12min).has_value());
    EXPECT_TRUE(store.take("g19", mine, t0 + 12min).has_value());

    // When every address holds as much as the others, the oldest of one of them gives way.
    PendingLoginStore even(2, 10min);
    even.add(pending("x", t0, "x"));
    even.add(pending("y", t0, "y"));
    even.add(pending("z", t0 + 1min, "z"));
    EXPECT_EQ(even.size(), 2u);
    // Which of x and y was dropped is left open; what counts is that the new login is not the one
    // refused.
    EXPECT_TRUE(even.take("z", mine, t0 + 1min).has_value());
}

TEST(PendingLogins, OriginsGroupIpv6NetworksOnly) {
    // IPv6 addresses are grouped by their first 64 bits, written as 16 hex digits: 2001:db8:1:2
    // gives 20010db800010002. An IPv4-mapped address is left whole, since its first 64 bits are
    // all zero and grouping would put every IPv4 client together. Text that is not an address is
    // returned unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"203.0.113.7", "203.0.113.7"},
        {"2001:db8:1:2:aaaa::1", "20010db800010002::/64"},
        {"2001:db8:1:2:ffff:ffff:ffff:ffff", "20010db800010002::/64"},
        {"2001:db8:1:3::1", "20010db800010003::/64"},
        {"::ffff:203.0.113.7", "::ffff:203.0.113.7"},
        {"unknown", "unknown"},
        {"not:an:address", "not:an:address"},
    };
    for (const auto& [address, origin] : cases) EXPECT_EQ(login_origin(address), origin) << address;
}

TEST(BrowserBinding, CookieValuesAndAttributes) {
    const std::string value = new_binding_value();
    EXPECT_TRUE(is_binding_value(value)) << value;
    EXPECT_NE(value, new_binding_value());
    EXPECT_EQ(binding_digest(value), core::sha256(value));

    // 43 characters of the base64url alphabet, so it has the form of a real binding value.
    const std::string other(43, 'A');
    api::Headers headers;
    headers.add("cookie", "theme=dark; corvanta_sso_binding=" + value + ";other=1");
    headers.add("cookie", "corvanta_sso_binding=\"" + other + "\"");
    // Not the cookie's name, or not the cookie's form: ignored.
    headers.add("cookie", "xcorvanta_sso_binding=" + other +
                              "; corvanta_sso_binding=short; corvanta_sso_binding=" + std::string(42, 'A') + "!");
    // Values are gathered from every cookie header in the order they arrive, with surrounding
    // quotes removed. The third header adds nothing: one name only ends in the right text, one
    // value is too short, and one has the right length but contains '!'.
    EXPECT_EQ(presented_binding_values(headers), (std::vector<std::string>{value, other}));
    EXPECT_TRUE(presented_binding_values(api::Headers{}).empty());

    // Max-Age is in seconds, so ten minutes becomes 600. SameSite=Lax still sends the cookie on
    // the top-level redirect back from the provider, which Strict would withhold, and the path
    // covers the callback route.
    EXPECT_EQ(binding_cookie("v", false, std::chrono::minutes(10)),
              "corvanta_sso_binding=v; Path=/api/v1/oauth; Max-Age=600; HttpOnly; SameSite=Lax");
    EXPECT_EQ(binding_cookie("v", true, std::chrono::seconds(5)),
              "corvanta_sso_binding=v; Path=/api/v1/oauth; Max-Age=5; HttpOnly; SameSite=Lax; Secure");
    // A browser replaces a cookie only when name and path match the stored one, so clearing
    // repeats both and sets Max-Age to 0.
    EXPECT_EQ(cleared_binding_cookie(true),
              "corvanta_sso_binding=; Path=/api/v1/oauth; Max-Age=0; HttpOnly; SameSite=Lax; Secure");
}

TEST(PendingLogins, ConcurrentTakersGetARecordOnce) {
    PendingLoginStore store(100, std::chrono::minutes(10));
    // Issued at the real current time, because the threads call take without a time argument.
    store.add(pending("s", PendingLoginStore::Clock::now()));
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            const BrowserDigest mine[] = {browser_a};
            if (store.take("s", mine)) ++winners;
        });
    }
    // Joining first makes sure every attempt has been counted before winners is read.
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
}

}  // namespace
