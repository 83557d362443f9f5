// The pure rules of single sign-on: URL parsing, the issuer URL test, scopes, the script-string
// escape, PKCE, and the bounded, expiring store of pending logins.
#include <gtest/gtest.h>

#include <thread>

#include "modules/sso/oidc_client.hpp"
#include "modules/sso/pending_logins.hpp"
#include "modules/sso/routes.hpp"
#include "modules/sso/url.hpp"

namespace {

using namespace routes::oauth;

TEST(Url, ParsesAndSerialisesAbsoluteUrls) {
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
        ASSERT_FALSE(url.has_value()) << text;
        EXPECT_EQ(url.error(), fault) << text;
    }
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
        EXPECT_EQ(result.error().to_string().find("error.oauth.invalid_issuer_url") != std::string::npos, true) << url;
    }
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
    EXPECT_EQ(a.verifier.size(), 43u);
    EXPECT_NE(a.verifier, b.verifier);
    EXPECT_EQ(a.challenge, pkce_challenge(a.verifier));
}

PendingOAuthLogin pending(std::string state, PendingLoginStore::Clock::time_point at) {
    PendingOAuthLogin login;
    login.state = std::move(state);
    login.provider_id = "p";
    login.issued_at = at;
    return login;
}

TEST(PendingLogins, TakenOnceAndOnlyWithinTheLifetime) {
    using namespace std::chrono_literals;
    PendingLoginStore store(10, 10min);
    const auto t0 = PendingLoginStore::Clock::now();
    store.add(pending("a", t0));
    store.add(pending("b", t0));
    EXPECT_FALSE(store.take("unknown", t0).has_value());
    ASSERT_TRUE(store.take("a", t0 + 9min).has_value());
    EXPECT_FALSE(store.take("a", t0 + 9min).has_value()) << "a state serves one callback";
    EXPECT_FALSE(store.take("b", t0 + 11min).has_value()) << "expired";
    EXPECT_EQ(store.size(), 0u) << "the expired record is gone too";
}

TEST(PendingLogins, StaysBoundedDroppingExpiredThenOldest) {
    using namespace std::chrono_literals;
    PendingLoginStore store(3, 10min);
    const auto t0 = PendingLoginStore::Clock::now();
    store.add(pending("old", t0));
    store.add(pending("x", t0 + 5min));
    store.add(pending("y", t0 + 6min));
    store.add(pending("z", t0 + 11min));  // "old" has expired and makes room
    EXPECT_EQ(store.size(), 3u);
    store.add(pending("w", t0 + 12min));  // full of live records: the oldest ("x") goes
    EXPECT_EQ(store.size(), 3u);
    EXPECT_FALSE(store.take("x", t0 + 12min).has_value());
    EXPECT_TRUE(store.take("y", t0 + 12min).has_value());
    EXPECT_TRUE(store.take("w", t0 + 12min).has_value());
}

TEST(PendingLogins, ConcurrentTakersGetARecordOnce) {
    PendingLoginStore store(100, std::chrono::minutes(10));
    store.add(pending("s", PendingLoginStore::Clock::now()));
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (store.take("s")) ++winners;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(winners.load(), 1);
}

}  // namespace
