// Single sign-on end to end against the fake identity provider over HTTPS: the login redirect,
// the callback that links or creates a user, its refusals, and the provider routes whose save
// proves discovery and seals the secret.
#include <gtest/gtest.h>

#include <map>

#include "core/crypto.hpp"
#include "core/encoding.hpp"
#include "idp_support.hpp"
#include "modules/sso/http_client.hpp"
#include "modules/sso/oidc_client.hpp"
#include "modules/sso/pending_logins.hpp"
#include "shared/seal.hpp"
#include "support/auth_fixture.hpp"
#include "support/fake_services.hpp"

namespace {

using authtest::Reply;
using Json = nlohmann::json;

std::string form_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out.push_back(' ');
        } else if (text[i] == '%' && i + 2 < text.size()) {
            out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::map<std::string, std::string> form_fields(std::string_view query) {
    std::map<std::string, std::string> fields;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        const auto eq = piece.find('=');
        fields[form_decode(piece.substr(0, eq))] =
            eq == std::string_view::npos ? "" : form_decode(piece.substr(eq + 1));
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    }
    return fields;
}

// What a login answered: the authorization URL and its parameters.
struct Started {
    int status = 0;
    std::string location;
    std::map<std::string, std::string> params;
    std::string body;
    std::string set_cookie;  // the login cookie as the answer set it
    std::string binding;     // its value, which the browser sends back
};

class SsoFlow : public authtest::AuthFixture {
protected:
    static void SetUpTestSuite() {
        idp_ = new ssotest::FakeIdp();
        rsa_ = new ssotest::SigningKey(ssotest::SigningKey::rsa("rsa-1"));
        ec_ = new ssotest::SigningKey(ssotest::SigningKey::ec("ec-1"));
    }
    static void TearDownTestSuite() {
        routes::oauth::set_client_options({});
        delete idp_;
        delete rsa_;
        delete ec_;
    }

    void SetUp() override {
        AuthFixture::SetUp();
        ASSERT_NE(idp_->port(), 0);
        routes::oauth::ClientOptions options;
        options.ca_bundle = idp_->ca_bundle();
        options.resolve = {idp_->resolve_entry()};
        routes::oauth::set_client_options(options);
        idp_->set_discovery(R"({"issuer":"{issuer}","authorization_endpoint":"{issuer}/authorize",)"
                            R"("token_endpoint":"{issuer}/token","jwks_uri":"{issuer}/jwks"})");
        idp_->set_keys({{"keys", {rsa_->jwk(), ec_->jwk()}}});
        // Written directly: the save route refuses loopback issuers. A secret from before sealing.
        apitest::exec(pool(),
                      "INSERT INTO oauth_providers (id, name, enabled, issuer_url, client_id, client_secret, "
                      "auto_create_users, default_role) VALUES ('fake', 'Fake', 1, ?1, 'corvanta', 's3cret', 0, "
                      "'Boekhouder')",
                      idp_->loopback_issuer());
    }

    // Each login comes from an address of its own unless one is named: starts are limited per
    // address, and the tests that are not about the limit must not run into it.
    Started start_login(std::string query = "provider=fake", std::string host = "corvanta.test",
                        std::string address = {}, std::vector<std::pair<std::string, std::string>> headers = {}) {
        if (address.empty()) address = "198.51.100." + std::to_string(++addresses_ % 250);
        headers.emplace_back("host", host);
        headers.emplace_back("x-forwarded-for", address);
        api::Request request = apitest::make_request("GET", "/api/v1/oauth/login?" + query, std::move(headers));
        api::Response response = handler_(request);
        Started started;
        started.status = response.status;
        started.body = response.body;
        if (auto cookie = response.headers.get("set-cookie")) {
            started.set_cookie = std::string(*cookie);
            const auto eq = started.set_cookie.find('=');
            started.binding = started.set_cookie.substr(eq + 1, started.set_cookie.find(';') - eq - 1);
        }
        if (auto location = response.headers.get("location")) {
            started.location = std::string(*location);
            const auto q = started.location.find('?');
            if (q != std::string::npos) started.params = form_fields(std::string_view(started.location).substr(q + 1));
        }
        return started;
    }

    Json claims(const Started& started, std::string subject = "sub-1") const {
        return {{"iss", idp_->loopback_issuer()}, {"aud", "corvanta"},
                {"sub", std::move(subject)},      {"exp", ssotest::now_seconds() + 300},
                {"iat", ssotest::now_seconds()},  {"nonce", started.params.at("nonce")}};
    }

    void answer_token(const std::string& id_token) {
        idp_->set_token_answer({{"access_token", "at"}, {"token_type", "Bearer"}, {"id_token", id_token}});
    }

    // The callback as the browser that started the login sends it, with its cookie.
    Reply finish(const Started& started, std::string code = "code-1") {
        return send("GET", callback_target(started, code), "", {{"cookie", "corvanta_sso_binding=" + started.binding}});
    }

    static std::string callback_target(const Started& started, std::string_view code = "code-1") {
        return "/api/v1/oauth/callback?code=" + std::string(code) + "&state=" + form_encode(started.params.at("state"));
    }

    static std::string form_encode(std::string_view text) { return routes::oauth::form_encode(text); }

    // The user object the page hands to local storage, read back from its script string.
    static Json page_user(const std::string& page) {
        const std::string marker = "localStorage.setItem('currentUser','";
        const auto start = page.find(marker);
        if (start == std::string::npos) return nullptr;
        std::string text;
        for (std::size_t i = start + marker.size(); i < page.size() && page[i] != '\''; ++i) {
            if (page[i] == '\\') {
                ++i;
                if (page.compare(i, 5, "u003c") == 0) {
                    text.push_back('<');
                    i += 4;
                    continue;
                }
            }
            text.push_back(page[i]);
        }
        return Json::parse(text, nullptr, false);
    }

    static std::string page_session(const std::string& page) {
        const std::string marker = "localStorage.setItem('sessionId','";
        const auto start = page.find(marker);
        if (start == std::string::npos) return {};
        return page.substr(start + marker.size(), page.find('\'', start + marker.size()) - start - marker.size());
    }

    std::int64_t count(std::string_view sql) { return integer(sql); }

    // The fake provider runs on this machine: reached as the operator's switch lets a stand-in be.
    test_support::FakeServices fake_services_;
    static inline int addresses_ = 0;
    static ssotest::FakeIdp* idp_;
    static ssotest::SigningKey* rsa_;
    static ssotest::SigningKey* ec_;
};
ssotest::FakeIdp* SsoFlow::idp_ = nullptr;
ssotest::SigningKey* SsoFlow::rsa_ = nullptr;
ssotest::SigningKey* SsoFlow::ec_ = nullptr;

TEST_F(SsoFlow, LoginRedirectsWithPkceStateAndNonce) {
    Started a = start_login();
    ASSERT_EQ(a.status, 307) << a.body;
    EXPECT_TRUE(a.body.empty());
    const std::string prefix = idp_->loopback_issuer() +
                               "/authorize?response_type=code&client_id=corvanta&redirect_uri=http%3A%2F%2Fcorvanta."
                               "test%2Fapi%2Fv1%2Foauth%2Fcallback&code_challenge=";
    EXPECT_EQ(a.location.substr(0, prefix.size()), prefix) << a.location;
    EXPECT_NE(a.location.find("&code_challenge_method=S256&scope=openid+email+profile&state=fake%7C"),
              std::string::npos)
        << a.location;
    EXPECT_EQ(a.params["state"].size(), std::string("fake|").size() + 36);
    EXPECT_EQ(a.params["code_challenge"].size(), 43u);
    EXPECT_GE(a.params["nonce"].size(), 43u);

    Started b = start_login();
    EXPECT_NE(a.params["state"], b.params["state"]);
    EXPECT_NE(a.params["code_challenge"], b.params["code_challenge"]);
    EXPECT_NE(a.params["nonce"], b.params["nonce"]);

    // The installation's own callback may be named, with its port; the bare host gains no path.
    Started own =
        start_login("provider=fake&redirect_uri=https%3A%2F%2Fcorvanta.test%3A8443%2Fapi%2Fv1%2Foauth%2Fcallback",
                    "corvanta.test:8443");
    EXPECT_EQ(own.status, 307) << own.body;
    EXPECT_EQ(own.params["redirect_uri"], "https://corvanta.test:8443/api/v1/oauth/callback");
}

TEST_F(SsoFlow, LoginRefusals) {
    apitest::exec(pool(), "UPDATE oauth_providers SET enabled = 0 WHERE id = 'fake'");
    Started disabled = start_login();
    EXPECT_EQ(disabled.status, 404);
    EXPECT_NE(disabled.body.find("OAuth provider"), std::string::npos) << disabled.body;
    EXPECT_EQ(start_login("provider=nobody").status, 404);
    apitest::exec(pool(), "UPDATE oauth_providers SET enabled = 1 WHERE id = 'fake'");

    const std::pair<std::string, int> refused[] = {
        // Anywhere but this installation's own callback would receive the code.
        {"redirect_uri=https%3A%2F%2Fevil.example%2Fapi%2Fv1%2Foauth%2Fcallback", 400},
        {"redirect_uri=http%3A%2F%2Fcorvanta.test%2Felsewhere", 400},
        {"redirect_uri=http%3A%2F%2Fcorvanta.test%3A9999%2Fapi%2Fv1%2Foauth%2Fcallback", 400},
        {"redirect_uri=http%3A%2F%2Fx%40corvanta.test%2Fapi%2Fv1%2Foauth%2Fcallback", 400},
        {"redirect_uri=%2Fapi%2Fv1%2Foauth%2Fcallback", 401},
    };
    for (const auto& [query, status] : refused) {
        Started s = start_login("provider=fake&" + query);
        EXPECT_EQ(s.status, status) << query << ": " << s.body;
        EXPECT_TRUE(s.location.empty()) << query;
    }
    Started relative = start_login("provider=fake&redirect_uri=%2Fapi%2Fv1%2Foauth%2Fcallback");
    EXPECT_NE(relative.body.find("OIDC client error: Invalid redirect URI: relative URL without a base"),
              std::string::npos)
        << relative.body;
    Started foreign =
        start_login("provider=fake&redirect_uri=https%3A%2F%2Fevil.example%2Fapi%2Fv1%2Foauth%2Fcallback");
    EXPECT_NE(foreign.body.find("error.oauth.invalid_redirect_uri"), std::string::npos) << foreign.body;

    // Discovery that fails is the client's error, with nothing recorded.
    idp_->set_discovery("{}", 500);
    Started broken = start_login();
    EXPECT_EQ(broken.status, 401);
    EXPECT_NE(broken.body.find("OIDC client error: OIDC discovery error"), std::string::npos) << broken.body;
}

TEST_F(SsoFlow, CallbackSignsInALinkedUser) {
    apitest::exec(pool(),
                  "INSERT INTO oauth_user_links (provider_id, subject, user_id) VALUES ('fake', 'sub-clerk', "
                  "'u_clerk')");
    const std::int64_t users = count("SELECT COUNT(*) FROM users");
    const std::int64_t sessions = count("SELECT COUNT(*) FROM sessions");
    Started started = start_login();
    ASSERT_EQ(started.status, 307);
    Json c = claims(started, "sub-clerk");
    c["name"] = "A new name the provider sends";
    answer_token(ssotest::sign_token(*ec_, c));

    Reply r = finish(started, "the-code");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.body.starts_with("<!DOCTYPE html><html><head><title>Logging in...</title></head><body><script>"));
    EXPECT_TRUE(r.body.ends_with("<a href=\"/\">Click here</a> if you are not redirected.</p></body></html>"));
    const Json user = page_user(r.body);
    EXPECT_EQ(user, Json::parse(R"({"id":"u_clerk","username":"u_clerk","display_name":"Name of u_clerk",)"
                                R"("groups":["Boekhouder"],"companies":["acme","beta"]})"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), users);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), sessions + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE action = 'oauth_create'"), 0);
    EXPECT_EQ(text("SELECT details FROM audit_log WHERE action = 'oauth_login' AND entity_id = ?1", "u_clerk"),
              "via fake");
    // The session handed to the browser works.
    const std::string sid = page_session(r.body);
    EXPECT_EQ(sid.size(), 36u);
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(sid)).status, 200);

    // The token request: Basic client authentication, the login's verifier and redirect URI.
    const Json request = idp_->last_token_request();
    EXPECT_EQ(request.value("authorization", ""), "Basic " + core::base64_encode(std::string_view("corvanta:s3cret")));
    EXPECT_EQ(request.value("content_type", ""), "application/x-www-form-urlencoded");
    auto fields = form_fields(request.value("body", ""));
    EXPECT_EQ(fields["grant_type"], "authorization_code");
    EXPECT_EQ(fields["code"], "the-code");
    EXPECT_EQ(fields["redirect_uri"], "http://corvanta.test/api/v1/oauth/callback");
    EXPECT_EQ(routes::oauth::pkce_challenge(fields["code_verifier"]), started.params["code_challenge"]);
}

TEST_F(SsoFlow, CallbackCreatesAUserWithItsGroupWhenAllowed) {
    apitest::exec(pool(), "UPDATE oauth_providers SET auto_create_users = 1 WHERE id = 'fake'");
    Started started = start_login();
    Json c = claims(started, "sub-new");
    c["email"] = "new@example.com";
    c["name"] = "O'Brien \\ </script>";
    answer_token(ssotest::sign_token(*rsa_, c));
    Reply r = finish(started);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body.find("</script>", r.body.find("<script>")), r.body.find("');window.location.href='/';") + 28)
        << "the display name must not end the script early";

    const std::string id =
        text("SELECT user_id FROM oauth_user_links WHERE provider_id = 'fake' AND subject = ?1", "sub-new");
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(text("SELECT email FROM oauth_user_links WHERE user_id = ?1", id), "new@example.com");
    EXPECT_EQ(text("SELECT username FROM users WHERE id = ?1", id), "new@example.com");
    EXPECT_EQ(text("SELECT display_name FROM users WHERE id = ?1", id), "O'Brien \\ </script>");
    EXPECT_EQ(text("SELECT g.name FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id AND g.id = "
                   "ug.group_id WHERE ug.user_id = ?1 AND ug.company_id = 'default'",
                   id),
              "Boekhouder");
    EXPECT_EQ(page_user(r.body), Json({{"id", id},
                                       {"username", "new@example.com"},
                                       {"display_name", "O'Brien \\ </script>"},
                                       {"groups", {"Boekhouder"}},
                                       {"companies", Json::array()}}));
    EXPECT_EQ(text("SELECT group_concat(action, ',') FROM (SELECT action FROM audit_log WHERE entity_id = ?1 "
                   "ORDER BY id)",
                   id),
              "oauth_create,oauth_login");
    EXPECT_EQ(text("SELECT details FROM audit_log WHERE action = 'oauth_create' AND entity_id = ?1", id),
              "Auto-created via fake: O'Brien \\ </script>");
    // The stored password is a real hash of something nobody knows.
    EXPECT_TRUE(text("SELECT password_hash FROM users WHERE id = ?1", id).starts_with("$argon2id$"));

    // A second sign-in of the same account finds the link.
    Started again = start_login();
    answer_token(ssotest::sign_token(*rsa_, claims(again, "sub-new")));
    EXPECT_EQ(finish(again).status, 200);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM users WHERE username = 'new@example.com'"), 1);
}

TEST_F(SsoFlow, CreatedUserWithoutTheLegacyRoleColumnAndWithAClientGroup) {
    apitest::exec(pool(), "UPDATE oauth_providers SET auto_create_users = 1, default_role = 'Klant' WHERE id = 'fake'");
    // With the legacy column a group name it does not admit is stored as the least role.
    Started first = start_login();
    Json c = claims(first, "sub-klant");
    c["preferred_username"] = "klantje";
    answer_token(ssotest::sign_token(*rsa_, c));
    Reply r = finish(first);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(page_user(r.body)["groups"], Json::array({"Klant"}));
    EXPECT_EQ(page_user(r.body)["username"], "sub-klant");
    EXPECT_EQ(page_user(r.body)["display_name"], "klantje");
    EXPECT_EQ(text("SELECT role FROM users WHERE username = ?1", "sub-klant"), "Readonly");
    EXPECT_EQ(text("SELECT COALESCE(email, 'none') FROM oauth_user_links WHERE subject = ?1", "sub-klant"), "none");

    apitest::exec(pool(), "ALTER TABLE users DROP COLUMN role");
    Started second = start_login();
    answer_token(ssotest::sign_token(*rsa_, claims(second, "sub-later")));
    Reply later = finish(second);
    ASSERT_EQ(later.status, 200) << later.body;
    EXPECT_EQ(page_user(later.body)["display_name"], "sub-later");
    EXPECT_EQ(page_user(later.body)["groups"], Json::array({"Klant"}));
}

TEST_F(SsoFlow, UnlinkedAccountsAreRefusedWithoutCreation) {
    const std::int64_t users = count("SELECT COUNT(*) FROM users");
    const std::int64_t sessions = count("SELECT COUNT(*) FROM sessions");
    Started started = start_login();
    answer_token(ssotest::sign_token(*rsa_, claims(started, "sub-stranger")));
    Reply r = finish(started);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json.value("error", ""),
              "No local account linked to this SSO account (sub-stranger). Ask the administrator to link your account.")
        << r.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), users);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), sessions);
    EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_user_links"), 0);

    // With creation on, an e-mail that is already a user name is refused as a whole: no link
    // and no half-made user are left.
    apitest::exec(pool(), "UPDATE oauth_providers SET auto_create_users = 1 WHERE id = 'fake'");
    Started taken = start_login();
    Json c = claims(taken, "sub-taken");
    c["email"] = "u_clerk";
    answer_token(ssotest::sign_token(*rsa_, c));
    Reply clash = finish(taken);
    EXPECT_EQ(clash.status, 409) << clash.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM users"), users);
    EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_user_links"), 0);
}

TEST_F(SsoFlow, CallbackRefusals) {
    apitest::exec(pool(),
                  "INSERT INTO oauth_user_links (provider_id, subject, user_id) VALUES ('fake', 'sub-1', "
                  "'u_clerk')");
    const std::int64_t sessions = count("SELECT COUNT(*) FROM sessions");
    const std::string ec_public = ec_->jwk()["x"];

    struct Refusal {
        std::string name;
        std::function<void(const Started&)> arrange;
        std::string message;
    };
    const std::vector<Refusal> refusals = {
        {"expired token",
         [&](const Started& s) {
             Json c = claims(s);
             c["exp"] = ssotest::now_seconds() - 10;
             answer_token(ssotest::sign_token(*rsa_, c));
         },
         "Token exchange failed: ID token has expired"},
        {"signed by a key the provider does not publish",
         [&](const Started& s) { answer_token(ssotest::sign_token(ssotest::SigningKey::rsa("rsa-1"), claims(s))); },
         "Token exchange failed: ID token signature does not verify"},
        {"alg none", [&](const Started& s) { answer_token(ssotest::unsigned_token(claims(s))); },
         "Token exchange failed: ID token header names no key id"},
        {"HS256 keyed with public key material",
         [&](const Started& s) { answer_token(ssotest::hmac_token(claims(s), ec_public, "ec-1")); },
         "Token exchange failed: ID token algorithm HS256 does not match the key's ES256"},
        {"nonce of another login",
         [&](const Started& s) {
             Json c = claims(s);
             c["nonce"] = "replayed";
             answer_token(ssotest::sign_token(*ec_, c));
         },
         "Token exchange failed: ID token nonce mismatch"},
        {"token of another issuer",
         [&](const Started& s) {
             Json c = claims(s);
             c["iss"] = "https://elsewhere.example.com";
             answer_token(ssotest::sign_token(*ec_, c));
         },
         "Token exchange failed: ID token issuer mismatch"},
        {"error answer of the token endpoint",
         [&](const Started&) {
             idp_->set_token_answer({{"error", "invalid_grant"}, {"error_description", "Code expired"}}, 400);
         },
         "Token exchange failed: Server returned error response: invalid_grant: Code expired"},
        {"no ID token",
         [&](const Started&) {
             idp_->set_token_answer({{"access_token", "at"}, {"token_type", "Bearer"}});
         },
         "No ID token in response"},
        {"provider disabled since the login",
         [&](const Started& s) {
             answer_token(ssotest::sign_token(*rsa_, claims(s)));
             apitest::exec(pool(), "UPDATE oauth_providers SET enabled = 0 WHERE id = 'fake'");
         },
         "Invalid OAuth provider in state"},
    };
    for (const auto& refusal : refusals) {
        apitest::exec(pool(), "UPDATE oauth_providers SET enabled = 1 WHERE id = 'fake'");
        Started started = start_login();
        ASSERT_EQ(started.status, 307) << refusal.name;
        refusal.arrange(started);
        Reply r = finish(started);
        EXPECT_EQ(r.status, 401) << refusal.name << ": " << r.body;
        EXPECT_EQ(r.json.value("error", ""), refusal.message) << refusal.name;
        // The state was used up by the failed attempt.
        Reply again = finish(started);
        EXPECT_EQ(again.json.value("error", ""), "Invalid OAuth provider in state") << refusal.name;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), sessions);

    apitest::exec(pool(), "UPDATE oauth_providers SET enabled = 1 WHERE id = 'fake'");
    const std::pair<std::string, int> queries[] = {
        {"/api/v1/oauth/callback?code=x", 401},
        {"/api/v1/oauth/callback?code=x&state=fake%7Cnever-issued", 401},
        {"/api/v1/oauth/callback?state=fake%7Cx", 400},
    };
    for (const auto& [target, status] : queries) {
        Reply r = send("GET", target);
        EXPECT_EQ(r.status, status) << target << ": " << r.body;
        if (status == 401) {
            EXPECT_EQ(r.json.value("error", ""), "Invalid OAuth provider in state");
        }
    }
}

TEST_F(SsoFlow, OnlyTheBrowserThatStartedTheLoginFinishesIt) {
    apitest::exec(pool(),
                  "INSERT INTO oauth_user_links (provider_id, subject, user_id) VALUES ('fake', 'sub-1', "
                  "'u_clerk')");
    const std::int64_t sessions = count("SELECT COUNT(*) FROM sessions");
    Started started = start_login();
    ASSERT_EQ(started.status, 307) << started.body;
    EXPECT_EQ(started.set_cookie,
              "corvanta_sso_binding=" + started.binding + "; Path=/api/v1/oauth; Max-Age=600; HttpOnly; SameSite=Lax");
    EXPECT_EQ(started.binding.size(), 43u);
    answer_token(ssotest::sign_token(*rsa_, claims(started)));

    // Someone else's browser following the starter's callback link, with no cookie, another
    // browser's cookie or a malformed one: the answer of an unknown state, and no session.
    const std::vector<std::pair<std::string, std::string>> strangers[] = {
        {},
        {{"cookie", "corvanta_sso_binding=" + std::string(43, 'A')}},
        {{"cookie", "corvanta_sso_binding=" + started.binding + "x"}},
        {{"cookie", "other=" + started.binding}},
    };
    for (const auto& headers : strangers) {
        Reply refused = send("GET", callback_target(started), "", headers);
        EXPECT_EQ(refused.status, 401) << refused.body;
        EXPECT_EQ(refused.json.value("error", ""), "Invalid OAuth provider in state");
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), sessions);

    // The browser that started it still finishes, among other cookies, and the cookie is cleared.
    api::Request request = apitest::make_request(
        "GET", callback_target(started),
        {{"cookie", "theme=dark; corvanta_sso_binding=" + started.binding}, {"x-forwarded-for", "203.0.113.9"}});
    api::Response done = handler_(request);
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(done.headers.get("set-cookie").value_or(""),
              "corvanta_sso_binding=; Path=/api/v1/oauth; Max-Age=0; HttpOnly; SameSite=Lax");
    EXPECT_EQ(count("SELECT COUNT(*) FROM sessions"), sessions + 1);
    EXPECT_EQ(finish(started).json.value("error", ""), "Invalid OAuth provider in state") << "used once";
}

TEST_F(SsoFlow, LoginCookieIsSecureBehindHttpsAndKeptAcrossStarts) {
    // A reverse proxy on this machine says the browser came over HTTPS.
    Started secure = start_login("provider=fake", "corvanta.test", {}, {{"x-forwarded-proto", "https"}});
    ASSERT_EQ(secure.status, 307) << secure.body;
    EXPECT_TRUE(secure.set_cookie.ends_with("; HttpOnly; SameSite=Lax; Secure")) << secure.set_cookie;

    // A browser that holds a login cookie keeps it for a second start, so both logins it started
    // stay good; a malformed one is replaced.
    apitest::exec(pool(),
                  "INSERT INTO oauth_user_links (provider_id, subject, user_id) VALUES ('fake', 'sub-1', "
                  "'u_clerk')");
    const std::string cookie = "corvanta_sso_binding=" + secure.binding;
    Started second = start_login("provider=fake", "corvanta.test", {}, {{"cookie", cookie}});
    ASSERT_EQ(second.status, 307) << second.body;
    EXPECT_EQ(second.binding, secure.binding);
    EXPECT_TRUE(second.set_cookie.find("Secure") == std::string::npos) << "plain HTTP: " << second.set_cookie;
    answer_token(ssotest::sign_token(*rsa_, claims(secure)));
    EXPECT_EQ(finish(secure).status, 200);
    answer_token(ssotest::sign_token(*rsa_, claims(second)));
    EXPECT_EQ(finish(second).status, 200);

    Started replaced = start_login("provider=fake", "corvanta.test", {}, {{"cookie", "corvanta_sso_binding=bad"}});
    EXPECT_NE(replaced.binding, "bad");
    EXPECT_EQ(replaced.binding.size(), 43u);
}

TEST_F(SsoFlow, AFloodOfStartsFromOneAddressIsLimitedAndSparesOtherLogins) {
    apitest::exec(pool(),
                  "INSERT INTO oauth_user_links (provider_id, subject, user_id) VALUES ('fake', 'sub-1', "
                  "'u_clerk')");
    Started real = start_login("provider=fake", "corvanta.test", "192.0.2.10");
    ASSERT_EQ(real.status, 307) << real.body;
    const std::size_t held = routes::oauth::pending_logins().size();

    int redirected = 0;
    Started last;
    for (int i = 0; i < 30; ++i) {
        last = start_login("provider=fake", "corvanta.test", "192.0.2.66");
        if (last.status == 307) ++redirected;
    }
    EXPECT_EQ(redirected, 10) << "ten starts a minute per address";
    EXPECT_EQ(last.status, 429) << last.body;
    EXPECT_NE(last.body.find("error.auth.rate_limited"), std::string::npos) << last.body;
    EXPECT_TRUE(last.set_cookie.empty());
    EXPECT_EQ(routes::oauth::pending_logins().size(), held + 10) << "refused starts record nothing";
    // An IPv6 flood counts per /64: other addresses of the same network share its limit.
    for (int i = 0; i < 10; ++i) start_login("provider=fake", "corvanta.test", "2001:db8:66::" + std::to_string(i + 1));
    EXPECT_EQ(start_login("provider=fake", "corvanta.test", "2001:db8:66::ff:1").status, 429);
    // Another address is not held back by the flood, and the login begun before it completes.
    EXPECT_EQ(start_login("provider=fake", "corvanta.test", "192.0.2.11").status, 307);
    answer_token(ssotest::sign_token(*rsa_, claims(real)));
    EXPECT_EQ(finish(real).status, 200);
}

TEST_F(SsoFlow, SaveProvesDiscoveryAndSealsTheSecret) {
    const std::string issuer = idp_->named_issuer();
    Json body = {{"id", "named"},        {"name", "Named"},         {"enabled", true},
                 {"issuer_url", issuer}, {"client_id", "corvanta"}, {"client_secret", "top secret"}};
    Reply saved = admin("POST", "/api/v1/oauth/providers", body.dump());
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.body, R"({"status":"saved","id":"named"})");
    const std::string stored = text("SELECT client_secret FROM oauth_providers WHERE id = ?1", "named");
    EXPECT_TRUE(routes::auth::is_sealed_text(stored)) << stored;
    EXPECT_EQ(text("SELECT scopes || '|' || auto_create_users || '|' || default_role FROM oauth_providers WHERE id "
                   "= ?1",
                   "named"),
              "openid email profile|0|Boekhouder");

    // The list never shows a secret, sealed or not.
    Reply list = send("GET", "/api/v1/oauth/providers");
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.body.find("secret"), std::string::npos) << list.body;
    EXPECT_EQ(list.body.find("s3cret"), std::string::npos);
    ASSERT_EQ(list.json["items"].size(), 2u);
    EXPECT_EQ(list.json["items"][0],
              Json::parse(R"({"id":"fake","name":"Fake","enabled":true,"issuer_url":")" + idp_->loopback_issuer() +
                          R"(","client_id":"corvanta","scopes":"openid email profile",)"
                          R"("auto_create_users":false,"default_role":"Boekhouder"})"));

    // "__KEEP__" keeps the stored secret, which a sign-in then sends in clear to the provider.
    body["client_secret"] = "__KEEP__";
    body["name"] = "Renamed";
    ASSERT_EQ(admin("POST", "/api/v1/oauth/providers", body.dump()).status, 200);
    apitest::exec(pool(),
                  "INSERT INTO oauth_user_links (provider_id, subject, user_id) VALUES ('named', 'sub-1', "
                  "'u_clerk')");
    Started started = start_login("provider=named");
    ASSERT_EQ(started.status, 307) << started.body;
    Json c = claims(started);
    c["iss"] = issuer;
    answer_token(ssotest::sign_token(*rsa_, c));
    ASSERT_EQ(finish(started).status, 200);
    EXPECT_EQ(idp_->last_token_request().value("authorization", ""),
              "Basic " + core::base64_encode(std::string_view("corvanta:top+secret")));

    // A discovery that fails, or names another issuer, stores nothing.
    body["id"] = "broken";
    body["client_secret"] = "x";
    idp_->set_discovery("{}", 500);
    Reply failed = admin("POST", "/api/v1/oauth/providers", body.dump());
    EXPECT_EQ(failed.status, 400);
    EXPECT_EQ(failed.json.value("error_key", ""), "error.oauth.discovery_failed") << failed.body;
    idp_->set_discovery(R"({"issuer":"https://accounts.example.com","authorization_endpoint":"{issuer}/a"})");
    EXPECT_EQ(admin("POST", "/api/v1/oauth/providers", body.dump()).json.value("error_key", ""),
              "error.oauth.discovery_failed");
    // Only HTTPS is followed, also where a provider's own document points.
    idp_->set_discovery(
        R"({"issuer":"{issuer}","authorization_endpoint":"{issuer}/a","jwks_uri":"file:///etc/passwd"})");
    EXPECT_EQ(admin("POST", "/api/v1/oauth/providers", body.dump()).json.value("error_key", ""),
              "error.oauth.discovery_failed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_providers WHERE id = 'broken'"), 0);
}

TEST_F(SsoFlow, AnIssuerWhoseNameLeadsToThisMachineIsRefusedWithoutTheOperatorsSwitch) {
    // The issuer check refuses loopback literals; a name that resolves to one (the hosts file, a
    // name server) was followed. The address is judged as the connection opens, for discovery
    // and every call after it.
    test_support::FakeServices off(false);
    Json body = {{"id", "named"},           {"name", "Named"},
                 {"enabled", true},         {"issuer_url", idp_->named_issuer()},
                 {"client_id", "corvanta"}, {"client_secret", "top secret"}};
    Reply refused = admin("POST", "/api/v1/oauth/providers", body.dump());
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused.json.value("error_key", ""), "error.oauth.discovery_failed") << refused.body;
    EXPECT_EQ(count("SELECT COUNT(*) FROM oauth_providers WHERE id = 'named'"), 0);
    // A stored provider whose address leads here signs nobody in either.
    Started started = start_login("provider=fake");
    EXPECT_NE(started.status, 307) << started.body;
}

TEST_F(SsoFlow, ClientWithoutKeySetRefusesIdTokens) {
    idp_->set_discovery(
        R"({"issuer":"{issuer}","authorization_endpoint":"{issuer}/a","token_endpoint":"{issuer}/token"})");
    auto client = routes::oauth::build_oidc_client(idp_->loopback_issuer(), "corvanta", "s", "http://x/cb");
    ASSERT_TRUE(client.has_value()) << client.error();
    answer_token("a.b.c");
    auto exchanged = client->exchange("code", "verifier", std::nullopt);
    ASSERT_FALSE(exchanged.has_value());
    EXPECT_NE(exchanged.error().find("no key set"), std::string::npos) << exchanged.error();

    // A certificate the client does not trust ends the build.
    routes::oauth::set_client_options({});
    auto untrusted = routes::oauth::build_oidc_client(idp_->loopback_issuer(), "corvanta", "s", "http://x/cb");
    EXPECT_FALSE(untrusted.has_value());
}

}  // namespace
