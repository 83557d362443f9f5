#include "http/helpers.hpp"

#include <gtest/gtest.h>

#include "http/api_router.hpp"
#include "http/cors.hpp"
#include "http/guards.hpp"
#include "http/lib.hpp"

namespace {

api::Headers headers(std::vector<std::pair<std::string, std::string>> fields) {
    api::Headers h;
    for (auto& [n, v] : fields) h.add(n, v);
    return h;
}

TEST(RateLimitIdentity, Cases) {
    EXPECT_EQ(api::rate_limit_identity(headers({})), "anon");
    EXPECT_EQ(api::rate_limit_identity(headers({{"authorization", "Bearer x"}, {"x-session-id", "s1"}})), "sess:s1");
    EXPECT_EQ(api::rate_limit_identity(headers({{"authorization", "bearer abc"}})), "anon");
    EXPECT_EQ(api::rate_limit_identity(headers({{"authorization", "Basic abc"}})), "anon");
    EXPECT_EQ(api::rate_limit_identity(headers({{"authorization", "Bearer " + std::string(40, 'k')}})),
              "api:" + std::string(16, 'k'));
    EXPECT_EQ(api::rate_limit_identity(headers({{"x-session-id", "s\xC3\xA9"}, {"authorization", "Bearer k"}})),
              "api:k");
}

TEST(SanitizeFilename, Cases) {
    EXPECT_EQ(api::sanitize_filename("factuur:2024/03?.pdf"), "factuur_2024_03_.pdf");
    EXPECT_EQ(api::sanitize_filename("r\xC3\xA9sum\xC3\xA9.pdf"), "r\xC3\xA9sum\xC3\xA9.pdf");
    EXPECT_EQ(api::sanitize_filename("   "), "document");
    EXPECT_EQ(api::sanitize_filename("\x01\x02\x7F"), "document");
    EXPECT_EQ(api::sanitize_filename(" a.pdf"), " a.pdf");
    EXPECT_EQ(api::sanitize_filename(std::string(200, 'a')), std::string(120, 'a'));
    std::string two_byte;
    for (int i = 0; i < 120; ++i) two_byte += "\xC3\xA9";
    EXPECT_EQ(api::sanitize_filename(two_byte), two_byte);
    EXPECT_EQ(api::sanitize_filename("..\\..\\etc"), ".._.._etc");
}

TEST(PercentChange, Cases) {
    auto d = [](std::string_view t) { return *core::Decimal::parse(t); };
    EXPECT_EQ(api::percent_change(d("150"), d("100")), d("50"));
    EXPECT_EQ(api::percent_change(d("50"), d("-100")), d("150"));
    EXPECT_EQ(api::percent_change(d("75"), d("100")), d("-25"));
    EXPECT_EQ(api::percent_change(d("1"), d("0")).to_string(), "79228162514264337593543950335");
}

TEST(LabelWithLookup, Cases) {
    const std::map<std::string, std::string> map = {{"1300", "Debiteuren"}, {"1400", ""}, {"1600", " "}};
    EXPECT_EQ(
        api::label_with_lookup({"1300", "1400", "1500", "1600", "1300 "}, map),
        (std::vector<std::string>{"1300 \xE2\x80\x94 Debiteuren", "1400", "1500", "1600 \xE2\x80\x94  ", "1300 "}));
    EXPECT_TRUE(api::label_with_lookup({}, map).empty());
}

TEST(LedgerSums, Cases) {
    auto balances = api::net_balance_by_account(
        {{"1000", "Debit", "100"}, {"1000", "Credit", "30"}, {"1600", "Credit", "70"}, {"1700", "credit", "5"}});
    EXPECT_EQ(balances["1000"].to_string(), "70");
    EXPECT_EQ(balances["1600"].to_string(), "-70");
    EXPECT_EQ(balances["1700"].to_string(), "-5");
}

TEST(ClientIp, ForwardingHeadersOnlyFromALocalProxy) {
    // The client wrote "203.0.113.7"; the local proxy appended the address it really saw. Taking
    // the first entry let every request name a fresh address and so escape the address limiter.
    const auto fwd = headers({{"x-forwarded-for", " 203.0.113.7 , 10.0.0.1 "}, {"x-real-ip", "198.51.100.2"}});
    EXPECT_EQ(routes::client_ip(fwd, "127.0.0.1"), "10.0.0.1");
    EXPECT_EQ(routes::client_ip(fwd, "::1"), "10.0.0.1");
    EXPECT_EQ(routes::client_ip(headers({{"x-forwarded-for", "198.51.100.9"}}), "127.0.0.1"), "198.51.100.9");
    EXPECT_EQ(routes::client_ip(fwd, "192.0.2.50"), "192.0.2.50");  // a remote peer cannot pick its address
    EXPECT_EQ(routes::client_ip(headers({{"x-forwarded-for", "x, "}, {"x-real-ip", " 198.51.100.2 "}}), "127.0.0.1"),
              "198.51.100.2");
    EXPECT_EQ(routes::client_ip(headers({}), "127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(routes::client_ip(headers({}), ""), "unknown");
    EXPECT_EQ(routes::client_ip(headers({{"x-forwarded-for", "1.2.3.4\xC3\xA9"}}), "127.0.0.1"), "127.0.0.1");
}

TEST(SessionToken, Cases) {
    EXPECT_EQ(routes::session_token(headers({{"authorization", "Bearer t"}, {"x-session-id", "s"}})), "t");
    EXPECT_EQ(routes::session_token(headers({{"authorization", "Bearer "}})), "");
    EXPECT_EQ(routes::session_token(headers({{"x-session-id", ""}})), "");
    EXPECT_EQ(routes::session_token(headers({})), std::nullopt);
}

TEST(RedactQuery, SecretsNeverReachTheLog) {
    EXPECT_EQ(api::redact_query("company_id=acme&token=abc&code=123&api_key=k&State=s&x=1"),
              "company_id=acme&token=[redacted]&code=[redacted]&api_key=[redacted]&State=[redacted]&x=1");
    EXPECT_EQ(api::redact_query("%74oken=abc"), "%74oken=[redacted]");
    EXPECT_EQ(api::redact_query(""), "");
}

TEST(RawCompanyScan, Cases) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(lib::query_company_ids("a=1&company_id=acme&b=2"), V{"acme"});
    EXPECT_EQ(lib::query_company_ids("company_id=acme&company_id=beta"), (V{"acme", "beta"}));
    EXPECT_EQ(lib::query_company_ids("company_id=&company%5Fid=x&company_id"), V{""});
    EXPECT_EQ(lib::query_company_ids(""), V{});
}

TEST(CorsSettings, Origins) {
    auto defaults = api::cors_settings_from(std::nullopt);
    EXPECT_FALSE(defaults.any_origin);
    EXPECT_EQ(defaults.origins, (std::vector<std::string>{"http://localhost", "http://localhost:8080",
                                                          "http://127.0.0.1", "http://127.0.0.1:8080"}));
    EXPECT_TRUE(api::cors_settings_from(" * ").any_origin);
    EXPECT_EQ(api::cors_settings_from(" https://a.example , , https://b.example ").origins,
              (std::vector<std::string>{"https://a.example", "https://b.example"}));
    auto none = api::cors_settings_from(",");
    EXPECT_FALSE(none.any_origin);
    EXPECT_TRUE(none.origins.empty());
    EXPECT_EQ(api::cors_settings_from("https://a.example,bad\x01piece").origins,
              (std::vector<std::string>{"https://a.example"}));
}

TEST(SecurityHeaders, AHandlersOwnValueWins) {
    api::Response response = api::Response::empty(200);
    response.headers.set("x-frame-options", "SAMEORIGIN");
    api::add_security_headers(response);
    EXPECT_EQ(response.headers.get("x-frame-options"), "SAMEORIGIN");
    EXPECT_EQ(response.headers.get("referrer-policy"), "strict-origin-when-cross-origin");
    EXPECT_EQ(response.headers.get_all("x-frame-options").size(), 1u);
}

TEST(Multipart, Boundary) {
    EXPECT_EQ(api::multipart_boundary("multipart/form-data; boundary=abc"), "abc");
    EXPECT_EQ(api::multipart_boundary("Multipart/Form-Data; charset=utf-8; boundary=\"a b\""), "a b");
    EXPECT_EQ(api::multipart_boundary("multipart/form-data"), std::nullopt);
    EXPECT_EQ(api::multipart_boundary("multipart/form-data; boundary="), std::nullopt);
    EXPECT_EQ(api::multipart_boundary("multipart/mixed; boundary=abc"), std::nullopt);
}

}  // namespace
