// Setup, password login with limiter and lockout, the second factor, sessions, logout, mode and
// the single-user automatic login, all through the API handler.
#include "support/auth_fixture.hpp"

#include <atomic>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "modules/auth/routes.hpp"
#include "shared/seal.hpp"

namespace {

using authtest::AuthFixture;
using authtest::Reply;

class AuthLogin : public AuthFixture {};

TEST_F(AuthLogin, SetupRunsOnceOnAnEmptyInstallation) {
    apitest::exec(pool(), "DELETE FROM users");
    EXPECT_EQ(send("GET", "/api/v1/auth/needs-setup").json, nlohmann::json({{"needs_setup", true}}));
    const std::pair<std::string, std::string> refusals[] = {
        {R"({"username":"  ","password":"x"})", "error.auth.username_required"},
        {R"({"username":"boss","password":"12345"})", "error.auth.password_too_short"},
    };
    for (const auto& [body, key] : refusals) {
        Reply r = send("POST", "/api/v1/auth/setup", body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json.value("error_key", ""), key) << body;
    }
    Reply made =
        send("POST", "/api/v1/auth/setup", R"({"username":"  boss \t","password":"123456","display_name":"  "})");
    ASSERT_EQ(made.status, 200) << made.body;
    EXPECT_EQ(made.body, R"({"status":"created","username":"boss"})");
    EXPECT_EQ(text("SELECT display_name FROM users WHERE username = ?1", "boss"), "boss");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions"), 0) << "setup logs nobody in";
    EXPECT_EQ(send("GET", "/api/v1/auth/needs-setup").json, nlohmann::json({{"needs_setup", false}}));

    Reply again = send("POST", "/api/v1/auth/setup", R"({"username":"other","password":"123456"})");
    EXPECT_EQ(again.status, 400);
    EXPECT_EQ(again.json.value("error_key", ""), "error.auth.setup_already_done");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM users"), 1);

    // The new administrator can log in and administer.
    const std::string sid = login_ok("boss", "123456");
    EXPECT_EQ(send("GET", "/api/v1/auth/users", "", session(sid)).status, 200);
}

TEST_F(AuthLogin, SuccessAnswerAndStoredSessionDigest) {
    const std::string id = add_user("alice", "wonderland", true);
    Reply r = send("POST", "/api/v1/auth/login", login_body("alice", "wonderland"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["status"], "ok");
    EXPECT_EQ(r.json["user"]["groups"], nlohmann::json::array({"Admin"}));
    EXPECT_EQ(r.json["user"]["companies"], nlohmann::json::array());
    EXPECT_EQ(r.json["user"]["locale"], "nl-NL");
    const std::string sid = r.json["session_id"];
    EXPECT_EQ(sid.size(), 36u);
    // Only the digest is stored: the id itself names no row.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions WHERE id = ?1", sid), 0);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions WHERE id = ?1", routes::auth::hash_token(sid)), 1);
    Reply me = send("GET", "/api/v1/auth/me", "", session(sid));
    ASSERT_EQ(me.status, 200) << me.body;
    EXPECT_EQ(me.body, send("GET", "/api/v1/auth/check", "", session(sid)).body);
    EXPECT_EQ(me.json["user_id"], id);
    EXPECT_EQ(me.json["valid"], true);
}

TEST_F(AuthLogin, WrongPasswordsLockTheAccountAndTheLimiterStepsIn) {
    const std::string id = add_user("bob", "right-password");
    for (int attempt = 1; attempt <= 5; ++attempt) {
        Reply r = send("POST", "/api/v1/auth/login", login_body("bob", "wrong"));
        EXPECT_EQ(r.status, 401);
        EXPECT_EQ(r.json.value("error_key", ""), "error.auth.invalid_credentials");
        EXPECT_EQ(integer("SELECT failed_login_attempts FROM users WHERE id = ?1", id), attempt);
    }
    EXPECT_NE(text("SELECT locked_until FROM users WHERE id = ?1", id), "<null>");
    Reply limited = send("POST", "/api/v1/auth/login", login_body("bob", "right-password"));
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.json.value("error", ""), "error.auth.rate_limited");

    // After a restart (empty limiter) the stored lock still refuses the right password.
    state().login_limiter->reset("127.0.0.1");
    state().login_limiter->reset("user:bob");
    Reply locked = send("POST", "/api/v1/auth/login", login_body("bob", "right-password"));
    EXPECT_EQ(locked.status, 401);
    EXPECT_EQ(locked.json.value("error_key", ""), "error.auth.rate_limited");
    EXPECT_EQ(integer("SELECT failed_login_attempts FROM users WHERE id = ?1", id), 5);

    // Lock run out: the right password clears count and lock.
    apitest::exec(pool(), "UPDATE users SET locked_until = ?2 WHERE id = ?1", id,
                  core::DateTime::now().add_seconds(-1).to_rfc3339());
    login_ok("bob", "right-password");
    EXPECT_EQ(integer("SELECT failed_login_attempts FROM users WHERE id = ?1", id), 0);
    EXPECT_EQ(text("SELECT locked_until FROM users WHERE id = ?1", id), "<null>");
}

TEST_F(AuthLogin, UserKeyLimitsAcrossAddressesAndUnknownUsersCount) {
    add_user("carol", "pw-carol");
    for (int i = 0; i < 5; ++i) {
        Reply r = send("POST", "/api/v1/auth/login", login_body("carol", "nope"), {}, "203.0.113." + std::to_string(i));
        EXPECT_EQ(r.status, 401);
    }
    Reply r = send("POST", "/api/v1/auth/login", login_body("carol", "pw-carol"), {}, "203.0.113.99");
    EXPECT_EQ(r.status, 429);
    // A remote peer cannot pick a fresh address per guess with a forwarding header.
    for (int i = 0; i < 5; ++i) {
        send("POST", "/api/v1/auth/login", login_body("ghost" + std::to_string(i), "x"),
             {{"x-forwarded-for", "198.51.100." + std::to_string(i)}}, "192.0.2.7");
    }
    Reply spoofed = send("POST", "/api/v1/auth/login", login_body("ghost9", "x"),
                         {{"x-forwarded-for", "198.51.100.200"}}, "192.0.2.7");
    EXPECT_EQ(spoofed.status, 429);
}

TEST_F(AuthLogin, WrongPasswordsBehindASessionCountAsWrongLogins) {
    // A session once gave unlimited guesses at its account's password, about 17 a second.
    const struct {
        const char* method;
        const char* path;
        const char* wrong_body;
        const char* right_body;
    } checks[] = {
        {"PUT", "/api/v1/auth/change-own-password", R"({"current_password":"nope","new_password":"pw-new-one"})",
         R"({"current_password":"pw-gina","new_password":"pw-new-one"})"},
        {"POST", "/api/v1/auth/totp/disable", R"({"password":"nope"})", R"({"password":"pw-gina"})"},
    };
    for (const auto& check : checks) {
        SCOPED_TRACE(check.path);
        apitest::exec(pool(), "DELETE FROM users WHERE username = 'gina'");
        const std::string id = add_user("gina", "pw-gina");
        const std::string sid = login_ok("gina", "pw-gina");
        const std::string hash = text("SELECT password_hash FROM users WHERE id = ?1", id);
        for (int attempt = 1; attempt <= 5; ++attempt) {
            Reply wrong = send(check.method, check.path, check.wrong_body, session(sid));
            EXPECT_EQ(wrong.status, 401);
            EXPECT_EQ(wrong.json.value("error_key", ""), "error.auth.wrong_password");
        }
        // The sixth is refused as a sixth wrong login is, the right password too, and so is a login.
        Reply limited = send(check.method, check.path, check.right_body, session(sid));
        EXPECT_EQ(limited.status, 429);
        EXPECT_EQ(limited.json.value("error", ""), "error.auth.rate_limited");
        EXPECT_EQ(text("SELECT password_hash FROM users WHERE id = ?1", id), hash);
        EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(sid)).status, 200) << "the session itself stays";
        Reply login = send("POST", "/api/v1/auth/login", login_body("gina", "pw-gina"));
        EXPECT_EQ(login.status, 429);
        EXPECT_EQ(login.json.value("error", ""), "error.auth.rate_limited");

        // Wrong logins count against the check in a session as well; a right password clears the count.
        state().login_limiter->reset("user:gina");
        for (int attempt = 1; attempt <= 4; ++attempt) {
            EXPECT_EQ(send("POST", "/api/v1/auth/login", login_body("gina", "nope")).status, 401);
        }
        EXPECT_EQ(send(check.method, check.path, check.wrong_body, session(sid)).status, 401);
        EXPECT_EQ(send(check.method, check.path, check.right_body, session(sid)).status, 429);
        state().login_limiter->reset("user:gina");
        EXPECT_EQ(send(check.method, check.path, check.right_body, session(sid)).status, 200);
        EXPECT_EQ(send(check.method, check.path, check.wrong_body, session(sid)).status, 401);
        state().login_limiter->reset("user:gina");
        state().login_limiter->reset("127.0.0.1");
    }
}

TEST_F(AuthLogin, DeactivatedAndUnreadableHash) {
    const std::string id = add_user("dave", "pw-dave");
    apitest::exec(pool(), "UPDATE users SET active = 0 WHERE id = ?1", id);
    EXPECT_EQ(send("POST", "/api/v1/auth/login", login_body("dave", "whatever")).json.value("error_key", ""),
              "error.auth.account_deactivated");
    apitest::exec(pool(), "UPDATE users SET active = 1, password_hash = 'plain' WHERE id = ?1", id);
    Reply r = send("POST", "/api/v1/auth/login", login_body("dave", "plain"));
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json.value("error_key", ""), "error.auth_failed");
    EXPECT_EQ(integer("SELECT failed_login_attempts FROM users WHERE id = ?1", id), 0);
}

TEST_F(AuthLogin, SessionExpiryAndLogout) {
    add_user("erin", "pw-erin");
    apitest::exec(
        pool(),
        "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', 'session_duration_hours', '-1')");
    const std::string expired = login_ok("erin", "pw-erin");
    api::Headers headers;
    headers.add("x-session-id", expired);
    auto checked = routes::auth::check_session(state(), headers);
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error().to_string().find("error.auth.session_expired") != std::string::npos, true)
        << checked.error().to_string();
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(expired)).status, 401);

    apitest::exec(pool(),
                  "UPDATE settings SET value = '8' WHERE company_id = 'default' AND key = 'session_duration_hours'");
    const std::string live = login_ok("erin", "pw-erin");
    const std::string expires = text("SELECT expires_at FROM sessions WHERE id = ?1", routes::auth::hash_token(live));
    auto at = core::DateTime::parse_rfc3339(expires);
    ASSERT_TRUE(at.has_value()) << expires;
    EXPECT_NEAR(static_cast<double>(at->unix_seconds() - core::DateTime::now().unix_seconds()), 8 * 3600.0, 5.0);

    EXPECT_EQ(send("POST", "/api/v1/auth/logout", "", session(live)).body, R"({"status":"ok"})");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions WHERE id = ?1", routes::auth::hash_token(live)), 0);
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(live)).status, 401);
}

TEST_F(AuthLogin, SecondFactorEnrolmentAndLogin) {
    // Held still, so that the 30-second step the codes belong to cannot turn between two requests:
    // a code of the next step is one never used.
    auto clock = core::clock::set_for_testing(core::clock::now());
    const std::string id = add_user("frank", "pw-frank");
    const std::string sid = login_ok("frank", "pw-frank");
    Reply setup = send("POST", "/api/v1/auth/totp/setup", "not json at all", session(sid));
    ASSERT_EQ(setup.status, 200) << setup.body;
    const std::string secret = setup.json["secret"];
    EXPECT_EQ(setup.json["qr_uri"], "otpauth://totp/Corvanta:frank?secret=" + secret + "&issuer=Corvanta");
    EXPECT_TRUE(setup.json["qr_image"].get<std::string>().starts_with("data:image/png;base64,"));
    // Stored sealed, never in clear.
    const std::string stored = text("SELECT totp_secret FROM users WHERE id = ?1", id);
    EXPECT_TRUE(routes::auth::is_sealed_text(stored)) << stored;
    EXPECT_EQ(stored.find(secret), std::string::npos);

    auto bytes = routes::auth::base32_decode(secret);
    ASSERT_TRUE(bytes.has_value());
    auto code_now = [&] { return routes::auth::totp_code_at(*bytes, core::DateTime::now().unix_seconds()); };
    const std::string wrong = code_now() == "000000" ? "111111" : "000000";
    EXPECT_EQ(send("POST", "/api/v1/auth/totp/verify", R"({"code":")" + wrong + R"("})", session(sid)).status, 401);
    EXPECT_EQ(integer("SELECT totp_enabled FROM users WHERE id = ?1", id), 0);
    Reply verified = send("POST", "/api/v1/auth/totp/verify", R"({"code":")" + code_now() + R"("})", session(sid));
    ASSERT_EQ(verified.status, 200) << verified.body;
    EXPECT_EQ(integer("SELECT totp_enabled FROM users WHERE id = ?1", id), 1);

    Reply pending = send("POST", "/api/v1/auth/login", login_body("frank", "pw-frank"));
    ASSERT_EQ(pending.status, 200);
    EXPECT_EQ(pending.body, R"({"status":"requires_2fa","session_id":")" +
                                pending.json["session_id"].get<std::string>() +
                                R"(","message":"TOTP verification required"})");
    const std::string pending_id = pending.json["session_id"];
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(pending_id)).status, 401) << "not usable before the code";

    auto totp_body = [&](std::string_view code) {
        return nlohmann::json{{"session_id", pending_id}, {"code", code}}.dump();
    };
    Reply bad = send("POST", "/api/v1/auth/totp/login", totp_body(wrong));
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(bad.json.value("error_key", ""), "error.auth.invalid_totp");
    // The enrolment used the current step's code; a code is good once, so the next step's is sent.
    EXPECT_EQ(send("POST", "/api/v1/auth/totp/login", totp_body(code_now())).status, 401);
    Reply good = send("POST", "/api/v1/auth/totp/login",
                      totp_body(routes::auth::totp_code_at(*bytes, core::DateTime::now().unix_seconds() + 30)));
    ASSERT_EQ(good.status, 200) << good.body;
    EXPECT_EQ(good.json["session_id"], pending_id);
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(pending_id)).status, 200);
    Reply twice = send("POST", "/api/v1/auth/totp/login", totp_body(code_now()));
    EXPECT_EQ(twice.status, 400);
    EXPECT_EQ(twice.json.value("error_key", ""), "error.auth.session_already_verified");

    // Disable needs the password.
    EXPECT_EQ(send("POST", "/api/v1/auth/totp/disable", R"({"password":"nope"})", session(sid)).status, 401);
    EXPECT_EQ(send("POST", "/api/v1/auth/totp/disable", R"({"password":"pw-frank"})", session(sid)).status, 200);
    EXPECT_EQ(text("SELECT totp_secret FROM users WHERE id = ?1", id), "<null>");
    EXPECT_EQ(
        send("POST", "/api/v1/auth/totp/verify", R"({"code":"123456"})", session(sid)).json.value("error_key", ""),
        "error.auth.totp_not_configured");
}

TEST_F(AuthLogin, WrongCodesAtTheEnrolmentCountAsWrongSecondFactorLogins) {
    // A session once guessed at the new secret without end, and a lucky guess took the step the
    // owner's own code was of. Counted under the user as the two-factor login counts: five wrong
    // codes, then 429 for the right one too, which leaves the step unused.
    auto clock = core::clock::set_for_testing(core::clock::now());
    const std::string id = add_user("iris", "pw-iris");
    const std::string sid = login_ok("iris", "pw-iris");
    Reply setup = send("POST", "/api/v1/auth/totp/setup", "{}", session(sid));
    ASSERT_EQ(setup.status, 200) << setup.body;
    auto bytes = routes::auth::base32_decode(setup.json["secret"].get<std::string>());
    ASSERT_TRUE(bytes.has_value());
    const std::string right = routes::auth::totp_code_at(*bytes, core::DateTime::now().unix_seconds());
    const std::string wrong = right == "000000" ? "111111" : "000000";
    auto verify = [&](const std::string& code) {
        return send("POST", "/api/v1/auth/totp/verify", R"({"code":")" + code + R"("})", session(sid));
    };
    for (int attempt = 1; attempt <= 5; ++attempt) {
        Reply r = verify(wrong);
        EXPECT_EQ(r.status, 401) << attempt;
        EXPECT_EQ(r.json.value("error_key", ""), "error.auth.invalid_totp");
    }
    Reply limited = verify(right);
    EXPECT_EQ(limited.status, 429) << limited.body;
    EXPECT_EQ(limited.json.value("error", ""), "error.auth.rate_limited");
    EXPECT_GT(limited.json["error_params"].value("retry_after_seconds", 0), 0) << limited.body;
    EXPECT_EQ(integer("SELECT totp_enabled FROM users WHERE id = ?1", id), 0);
    EXPECT_EQ(text("SELECT COALESCE(totp_last_step, '-') FROM users WHERE id = ?1", id), "-") << "no step taken";

    // Once the count lets it through, the same right code still verifies, and gives its attempt
    // back: the next wrong codes start from where the count stood.
    state().login_limiter->reset("totp_user:" + id);
    for (int attempt = 1; attempt <= 4; ++attempt) EXPECT_EQ(verify(wrong).status, 401);
    Reply verified = verify(right);
    ASSERT_EQ(verified.status, 200) << verified.body;
    EXPECT_EQ(integer("SELECT totp_enabled FROM users WHERE id = ?1", id), 1);
    EXPECT_EQ(verify(wrong).status, 401) << "the right code was no guess";
    EXPECT_EQ(verify(wrong).status, 429);
}

TEST_F(AuthLogin, AnActiveSecondFactorIsReplacedOnlyWithProofAndOnlyOnceTheNewCodeChecksOut) {
    // Whoever held a session could set up a new secret and lock the owner out at once. Each step
    // moves the clock one 30-second step on, so every code sent is of a step not yet used.
    auto clock = core::clock::set_for_testing(core::clock::now());
    const std::string id = add_user("hana", "pw-hana");
    const std::string sid = login_ok("hana", "pw-hana");
    const std::string old_text = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
    auto sealed_old = routes::auth::seal_totp_secret(state(), id, old_text);
    ASSERT_TRUE(sealed_old.has_value());
    apitest::exec(pool(), "UPDATE users SET totp_enabled = 1, totp_secret = ?2 WHERE id = ?1", id, *sealed_old);
    const auto old_bytes = routes::auth::base32_decode(old_text);
    ASSERT_TRUE(old_bytes.has_value());
    auto code_of = [](const std::vector<std::uint8_t>& secret) {
        return routes::auth::totp_code_at(secret, core::DateTime::now().unix_seconds());
    };
    auto next_step = [&] { clock.advance(std::chrono::seconds(30)); };
    // "<on> <the old secret is live> <the waiting secret, or ->".
    auto stored = [&] {
        return std::to_string(integer("SELECT totp_enabled FROM users WHERE id = ?1", id)) + " " +
               (text("SELECT totp_secret FROM users WHERE id = ?1", id) == *sealed_old ? "1" : "0") + " " +
               text("SELECT COALESCE(totp_pending_secret, '-') FROM users WHERE id = ?1", id);
    };
    const std::string wrong = code_of(*old_bytes) == "000000" ? "111111" : "000000";

    const struct {
        const char* body;
        int status;
        const char* key;
    } refused[] = {
        {"", 400, "error.auth.totp_proof_required"},
        {"{}", 400, "error.auth.totp_proof_required"},
        {R"({"password":"nope"})", 401, "error.auth.wrong_password"},
        {R"({"code":"WRONG"})", 401, "error.auth.invalid_totp"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.body);
        std::string body = c.body;
        if (const auto at = body.find("WRONG"); at != std::string::npos) body.replace(at, 5, wrong);
        Reply r = send("POST", "/api/v1/auth/totp/setup", body, session(sid));
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.json.value("error_key", ""), c.key);
        EXPECT_EQ(stored(), "1 1 -") << "the live secret stays and nothing waits";
    }

    // A current code of the live secret is proof too; the new secret waits beside the live one.
    Reply by_code =
        send("POST", "/api/v1/auth/totp/setup", R"({"code":")" + code_of(*old_bytes) + R"("})", session(sid));
    ASSERT_EQ(by_code.status, 200) << by_code.body;
    next_step();
    Reply by_password = send("POST", "/api/v1/auth/totp/setup", R"({"password":"pw-hana"})", session(sid));
    ASSERT_EQ(by_password.status, 200) << by_password.body;
    const auto new_bytes = routes::auth::base32_decode(by_password.json["secret"].get<std::string>());
    ASSERT_TRUE(new_bytes.has_value());
    const std::string waiting = text("SELECT totp_pending_secret FROM users WHERE id = ?1", id);
    EXPECT_TRUE(routes::auth::is_sealed_text(waiting)) << waiting;
    EXPECT_EQ(stored(), "1 1 " + waiting);

    auto totp_login = [&](const std::string& code) {
        Reply pending = send("POST", "/api/v1/auth/login", login_body("hana", "pw-hana"));
        EXPECT_EQ(pending.json.value("status", ""), "requires_2fa") << pending.body;
        return send("POST", "/api/v1/auth/totp/login",
                    nlohmann::json{{"session_id", pending.json["session_id"]}, {"code", code}}.dump())
            .status;
    };
    // Until it is verified, the login takes the old authenticator's code only.
    next_step();
    EXPECT_EQ(totp_login(code_of(*new_bytes)), 401);
    EXPECT_EQ(totp_login(code_of(*old_bytes)), 200);

    // The verification asks for a code of the waiting secret; the old one's does not do.
    next_step();
    Reply old_code =
        send("POST", "/api/v1/auth/totp/verify", R"({"code":")" + code_of(*old_bytes) + R"("})", session(sid));
    EXPECT_EQ(old_code.status, 401);
    EXPECT_EQ(stored(), "1 1 " + waiting);
    Reply verified =
        send("POST", "/api/v1/auth/totp/verify", R"({"code":")" + code_of(*new_bytes) + R"("})", session(sid));
    ASSERT_EQ(verified.status, 200) << verified.body;
    EXPECT_EQ(text("SELECT totp_secret FROM users WHERE id = ?1", id), waiting);
    EXPECT_EQ(stored(), "1 0 -");

    next_step();
    EXPECT_EQ(totp_login(code_of(*old_bytes)), 401);
    EXPECT_EQ(totp_login(code_of(*new_bytes)), 200);

    // Disabling drops a waiting secret with the live one.
    EXPECT_EQ(send("POST", "/api/v1/auth/totp/setup", R"({"password":"pw-hana"})", session(sid)).status, 200);
    EXPECT_EQ(send("POST", "/api/v1/auth/totp/disable", R"({"password":"pw-hana"})", session(sid)).status, 200);
    EXPECT_EQ(
        text("SELECT COALESCE(totp_secret, '-') || COALESCE(totp_pending_secret, '-') FROM users WHERE id = ?1", id),
        "--");
}

TEST_F(AuthLogin, WrongCodesCountPerUserAcrossPendingSessionsAndAddresses) {
    const std::string id = add_user("gina", "pw-gina");
    auto secret = routes::auth::seal_totp_secret(state(), id, "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
    ASSERT_TRUE(secret.has_value());
    apitest::exec(pool(), "UPDATE users SET totp_enabled = 1, totp_secret = ?2 WHERE id = ?1", id, *secret);
    auto bytes = routes::auth::base32_decode("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
    const std::string right = routes::auth::totp_code_at(*bytes, core::DateTime::now().unix_seconds());
    const std::string wrong = right == "000000" ? "111111" : "000000";
    for (int i = 0; i < 5; ++i) {
        // Each guess from a fresh pending session and a fresh address.
        const std::string peer = "203.0.113." + std::to_string(10 + i);
        Reply pending = send("POST", "/api/v1/auth/login", login_body("gina", "pw-gina"), {}, peer);
        ASSERT_EQ(pending.status, 200) << pending.body;
        Reply guess =
            send("POST", "/api/v1/auth/totp/login",
                 nlohmann::json{{"session_id", pending.json["session_id"]}, {"code", wrong}}.dump(), {}, peer);
        EXPECT_EQ(guess.status, 401);
    }
    Reply pending = send("POST", "/api/v1/auth/login", login_body("gina", "pw-gina"), {}, "203.0.113.50");
    Reply blocked =
        send("POST", "/api/v1/auth/totp/login",
             nlohmann::json{{"session_id", pending.json["session_id"]}, {"code", right}}.dump(), {}, "203.0.113.50");
    EXPECT_EQ(blocked.status, 429) << "a new pending session buys no new guesses";
}

TEST_F(AuthLogin, ModeAndAutoLoginOnlyForLoopback) {
    EXPECT_EQ(send("GET", "/api/v1/auth/mode").body, R"({"mode":"multi_user"})");
    Reply off = send("POST", "/api/v1/auth/auto-login", "", {{"host", "localhost:8080"}});
    EXPECT_EQ(off.json.value("error_key", ""), "error.auth.single_user_disabled");

    state().single_user = true;
    rebuild();
    EXPECT_EQ(send("GET", "/api/v1/auth/mode").body, R"({"mode":"single_user"})");
    // u_admin of the fixture is the only active administrator.
    apitest::exec(
        pool(),
        "UPDATE users SET failed_login_attempts = 4, locked_until = '9999-01-01T00:00:00+00:00' WHERE id = 'u_admin'");
    for (const std::string host : {"localhost:8080", "127.0.0.1", "[::1]:3000", "LOCALHOST"}) {
        Reply ok = send("POST", "/api/v1/auth/auto-login", "", {{"host", host}});
        ASSERT_EQ(ok.status, 200) << host << " " << ok.body;
        EXPECT_EQ(ok.json["user"]["id"], "u_admin");
        EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(ok.json["session_id"].get<std::string>())).status, 200);
    }
    EXPECT_EQ(text("SELECT locked_until FROM users WHERE id = ?1", "u_admin"), "<null>");
    const std::pair<std::string, std::string> refused[] = {
        {"10.0.0.5", "localhost:8080"},  // remote peer
        {"127.0.0.1", "evil.example"},   // rebinding name on a local peer
        {"127.0.0.1", "localhost.evil.example"},
        {"127.0.0.1", ""},
    };
    for (const auto& [peer, host] : refused) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!host.empty()) headers.emplace_back("host", host);
        Reply r = send("POST", "/api/v1/auth/auto-login", "", headers, peer);
        EXPECT_EQ(r.status, 401) << peer << " " << host;
        EXPECT_EQ(r.json.value("error_key", ""), "error.auth.auto_login_not_local");
    }
}

}  // namespace

namespace {

// The writes of one attempt are one transaction each: a failure count that cannot be stored
// fails the attempt, and an account locked after its row was read gets no session.
TEST_F(AuthLogin, LoginWritesAreAtomicAndTheirFailuresAreFailures) {
    const std::string id = add_user("fay", "pw-fay");
    apitest::exec(pool(), "UPDATE users SET failed_login_attempts = 4 WHERE id = ?1", id);
    auto counted = routes::auth::record_failed_login(pool(), id);
    ASSERT_TRUE(counted.has_value());
    EXPECT_EQ(counted->count, 5);
    ASSERT_TRUE(counted->locked_until.has_value());
    EXPECT_EQ(text("SELECT locked_until FROM users WHERE id = ?1", id), *counted->locked_until);

    const std::int64_t sessions = integer("SELECT COUNT(*) FROM sessions");
    auto refused = routes::auth::open_session(pool(), id, "2999-01-01T00:00:00+00:00", true, true);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::AuthFailed);
    EXPECT_NE(refused.error().to_string().find("error.auth.rate_limited"), std::string::npos);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions"), sessions);
    EXPECT_EQ(integer("SELECT failed_login_attempts FROM users WHERE id = ?1", id), 5);

    // Single-user login does not look at the lock; it clears it together with the new session.
    auto opened = routes::auth::open_session(pool(), id, "2999-01-01T00:00:00+00:00", true, false);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions WHERE id = ?1", routes::auth::hash_token(*opened)), 1);
    EXPECT_EQ(integer("SELECT failed_login_attempts FROM users WHERE id = ?1 AND locked_until IS NULL", id), 0);

    // A count that cannot be written fails the attempt instead of passing silently.
    apitest::exec(pool(),
                  "CREATE TRIGGER refuse_count BEFORE UPDATE OF failed_login_attempts ON users "
                  "BEGIN SELECT RAISE(ABORT, 'count refused'); END");
    Reply wrong = send("POST", "/api/v1/auth/login", R"({"username":"fay","password":"nope"})");
    EXPECT_TRUE(wrong.status != 401 && wrong.status >= 400) << wrong.status << " " << wrong.body;
    EXPECT_EQ(integer("SELECT failed_login_attempts FROM users WHERE id = ?1", id), 0);
    const std::int64_t before = integer("SELECT COUNT(*) FROM sessions");
    Reply right = send("POST", "/api/v1/auth/login", R"({"username":"fay","password":"pw-fay"})");
    EXPECT_TRUE(right.status != 200 && right.status >= 400) << right.status << " " << right.body;
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions"), before) << "no session without its clearing write";
}

TEST_F(AuthLogin, ClientTextIsCutAndRefusalsAreReportedOncePerWindow) {
    // A 1.9 MB user name was written whole into the append-only audit log. A login's body now
    // takes 16 KiB, so such a name is refused unread; the longest that fits is still cut.
    EXPECT_EQ(
        send("POST", "/api/v1/auth/login", login_body(std::string(1'900'000, 'A'), "x"), {}, "198.51.100.20").status,
        413);
    const std::string huge(16'000, 'A');
    EXPECT_EQ(send("POST", "/api/v1/auth/login", login_body(huge, "x"), {}, "198.51.100.20").status, 401);
    EXPECT_EQ(integer("SELECT MAX(length(entity_id)) FROM audit_log"), 256 + 6);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM audit_log WHERE entity_id LIKE '%[cut]'"), 1);

    // A flood from one address: five answered failures, then one "blocked" row for all the rest
    // (once one row each: 19,000 rows from one flood).
    for (int i = 0; i < 30; ++i) {
        Reply r = send("POST", "/api/v1/auth/login", login_body("ghost" + std::to_string(i), "x"), {}, "198.51.100.21");
        EXPECT_EQ(r.status, i < 5 ? 401 : 429) << i;
    }
    EXPECT_EQ(integer("SELECT COUNT(*) FROM audit_log WHERE action = 'login_blocked' AND entity_id = '198.51.100.21'"),
              1);
    // The same for one name tried from many addresses.
    for (int i = 0; i < 30; ++i) {
        send("POST", "/api/v1/auth/login", login_body("target", "x"), {}, "203.0.113." + std::to_string(i));
    }
    EXPECT_EQ(integer("SELECT COUNT(*) FROM audit_log WHERE action = 'login_blocked' AND entity_id = 'target'"), 1);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM audit_log WHERE action = 'login_failed' AND entity_id = 'target'"), 5);
}

TEST_F(AuthLogin, ParallelWrongPasswordsAreAllCountedAndLockTheAccount) {
    // 40 parallel wrong logins once got 12 password checks instead of 5, and the failure count
    // lost updates so the lock never fired.
    const std::string id = add_user("pim", "pw-pim-right");
    std::atomic<int> refused{0}, limited{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            Reply r = send("POST", "/api/v1/auth/login", login_body("pim", "wrong"), {},
                           "203.0.113." + std::to_string(100 + i));
            if (r.status == 401) ++refused;
            if (r.status == 429) ++limited;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(refused.load(), 5);
    EXPECT_EQ(limited.load(), 11);
    EXPECT_EQ(integer("SELECT failed_login_attempts FROM users WHERE id = ?1", id), 5);
    EXPECT_NE(text("SELECT locked_until FROM users WHERE id = ?1", id), "<null>");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM audit_log WHERE action = 'login_failed'"), 5);
}

TEST_F(AuthLogin, AnUnknownUserCostsAPasswordCheckToo) {
    // Unknown names answered in a few milliseconds, known ones after an Argon2 run; both now run
    // one (the time itself is measured in bench, not here).
    auto unknown = routes::auth::verify_password_or_dummy("anything", std::nullopt);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_FALSE(*unknown);
    auto hash = routes::auth::hash_password("right");
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(routes::auth::verify_password_or_dummy("right", *hash), true);
    EXPECT_EQ(routes::auth::verify_password_or_dummy("wrong", *hash), false);
    Reply r = send("POST", "/api/v1/auth/login", login_body("nobody-here", "x"));
    EXPECT_EQ(r.json.value("error_key", ""), "error.auth.invalid_credentials");
}

TEST_F(AuthLogin, ASecondFactorCodeIsAcceptedOnceAndOnlyWrongCodesCount) {
    const std::string id = add_user("hugo", "pw-hugo");
    auto secret = routes::auth::seal_totp_secret(state(), id, "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
    ASSERT_TRUE(secret.has_value());
    apitest::exec(pool(), "UPDATE users SET totp_enabled = 1, totp_secret = ?2 WHERE id = ?1", id, *secret);
    auto bytes = routes::auth::base32_decode("JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP");
    const std::string right = routes::auth::totp_code_at(*bytes, core::DateTime::now().unix_seconds());
    const std::string wrong = right == "000000" ? "111111" : "000000";
    const std::string peer = "198.51.100.40";
    auto pending = [&] {
        Reply r = send("POST", "/api/v1/auth/login", login_body("hugo", "pw-hugo"), {}, peer);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.value("session_id", "");
    };
    auto code = [&](const std::string& sid, const std::string& value) {
        return send("POST", "/api/v1/auth/totp/login", nlohmann::json{{"session_id", sid}, {"code", value}}.dump(), {},
                    peer);
    };
    const std::string first = pending();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(code(first, wrong).status, 401);
    // Right codes once counted against the address as well: with three wrong ones, two right
    // ones would have used up its five attempts.
    EXPECT_EQ(code(first, right).status, 200);
    EXPECT_GT(integer("SELECT totp_last_step FROM users WHERE id = ?1", id), 0);

    // The same code again, from a second pending session, is refused: it was used.
    const std::string second = pending();
    Reply replay = code(second, right);
    EXPECT_EQ(replay.status, 401) << replay.body;
    EXPECT_EQ(replay.json.value("error_key", ""), "error.auth.invalid_totp");
    EXPECT_EQ(integer("SELECT verified FROM sessions WHERE id = ?1", routes::auth::hash_token(second)), 0);
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(second)).status, 401);
    // A replay counts as a wrong code: with three wrong ones before, the user has one guess left.
    EXPECT_EQ(code(second, wrong).status, 401);
    EXPECT_EQ(code(second, wrong).status, 429);
}

}  // namespace
