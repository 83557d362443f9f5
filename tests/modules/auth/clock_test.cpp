// Sessions, account locks and invitations run out on the process clock: the tests fix it and move
// it past each boundary instead of rewriting stored expiries.
#include "support/auth_fixture.hpp"

#include "core/clock.hpp"
#include "modules/auth/routes.hpp"

namespace {

using authtest::AuthFixture;
using authtest::Reply;
using namespace std::chrono_literals;

// The text has to be valid RFC 3339. One that cannot be parsed becomes a default-constructed
// DateTime instead of stopping the test, so a typing error shows up later as an unexpected expiry.
core::DateTime at(std::string_view rfc3339) {
    return core::DateTime::parse_rfc3339(rfc3339).value_or(core::DateTime{});
}

class AuthClock : public AuthFixture {};

TEST_F(AuthClock, ASessionLapsesWhenItsDurationHasPassed) {
    add_user("erin", "pw-erin");
    // The eight hours must be stored before the login, because the session row read below already
    // carries its finished expiry: 10:00 plus 8 h gives 18:00.
    apitest::exec(
        pool(),
        "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', 'session_duration_hours', '8')");
    auto clock = core::clock::set_for_testing(at("2024-03-01T10:00:00Z"));
    const std::string sid = login_ok("erin", "pw-erin");
    // The row's id is the hash of the token, so the plain id that the client holds goes through
    // hash_token before every look-up.
    EXPECT_EQ(text("SELECT expires_at FROM sessions WHERE id = ?1", routes::auth::hash_token(sid)),
              "2024-03-01T18:00:00+00:00");

    // This is 17:59:59, the last second in which the session works. One second later the clock
    // equals expires_at, and that moment already counts as expired.
    clock.advance(8h - 1s);
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(sid)).status, 200);
    clock.advance(1s);
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(sid)).status, 401);
    // A session found expired is gone: turning the clock back does not make it live again.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions WHERE id = ?1", routes::auth::hash_token(sid)), 0);
    // Back at 17:00 the stored expiry would still lie an hour ahead, so the 401 can only come from
    // the row being gone.
    clock.advance(-1h);
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(sid)).status, 401);
}

// A login waiting for its second factor runs out too; found expired, it is removed, so the clock
// set back does not let a right code finish it.
TEST_F(AuthClock, APendingSecondFactorLoginFoundExpiredStaysGone) {
    const std::string id = add_user("fay", "pw-fay");
    const std::string base32 = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
    // Sealing takes the user's id, so it has to be the id of the row that receives the sealed
    // text. The plain base32 stays in the test for working out codes.
    auto secret = routes::auth::seal_totp_secret(state(), id, base32);
    ASSERT_TRUE(secret.has_value());
    apitest::exec(pool(), "UPDATE users SET totp_enabled = 1, totp_secret = ?2 WHERE id = ?1", id, *secret);
    const auto started = at("2024-03-01T10:00:00Z");
    auto clock = core::clock::set_for_testing(started);
    // With TOTP enabled the password alone still answers 200, but the session_id it returns is
    // only good for the second step until a code confirms it.
    Reply pending = send("POST", "/api/v1/auth/login", login_body("fay", "pw-fay"));
    ASSERT_EQ(pending.status, 200) << pending.body;
    const std::string sid = pending.json.value("session_id", "");
    // Reads the fixed clock on each call, so the code is right for whatever moment the test has
    // set. A refusal in finish() is therefore never due to a stale code.
    const auto code_now = [&] {
        auto bytes = routes::auth::base32_decode(base32);
        return routes::auth::totp_code_at(*bytes, core::clock::now().unix_seconds());
    };
    const auto finish = [&] {
        return send("POST", "/api/v1/auth/totp/login",
                    nlohmann::json{{"session_id", sid}, {"code", code_now()}}.dump());
    };

    // Thirty days is a wide margin, so the test does not depend on the exact lifetime of a pending
    // login.
    clock.advance(std::chrono::days(30));
    Reply expired = finish();
    EXPECT_EQ(expired.json.value("error_key", ""), "error.auth.session_expired") << expired.body;
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions WHERE id = ?1", routes::auth::hash_token(sid)), 0);
    // At the starting moment the login would be in time again. The error key changes from
    // session_expired to invalid_session because there is no longer a row whose expiry could be
    // judged.
    clock.set(started);
    Reply again = finish();
    EXPECT_EQ(again.status, 401) << again.body;
    EXPECT_EQ(again.json.value("error_key", ""), "error.auth.invalid_session") << again.body;
}

TEST_F(AuthClock, ALockAndTheLimiterBothRunOutAfterFifteenMinutes) {
    const std::string id = add_user("bob", "right-password");
    auto clock = core::clock::set_for_testing(at("2024-03-01T10:00:00Z"));
    // The clock stands still during the loop, so the lock counts from 10:00 exactly. The fifth
    // failure still answers 401, although the lock is set by then.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        EXPECT_EQ(send("POST", "/api/v1/auth/login", login_body("bob", "wrong")).status, 401) << attempt;
    }
    EXPECT_EQ(text("SELECT locked_until FROM users WHERE id = ?1", id), "2024-03-01T10:15:00+00:00");

    // At 10:14:59 even the right password gets 429, so a refusal here says nothing about the
    // password.
    clock.advance(15min - 1s);
    EXPECT_EQ(send("POST", "/api/v1/auth/login", login_body("bob", "right-password")).status, 429);
    // Two seconds lead to 10:15:01, past the boundary and not onto it. The successful login then
    // resets both the failure counter and the lock.
    clock.advance(2s);
    login_ok("bob", "right-password");
    EXPECT_EQ(integer("SELECT failed_login_attempts FROM users WHERE id = ?1", id), 0);
    EXPECT_EQ(text("SELECT locked_until FROM users WHERE id = ?1", id), "<null>");
}

TEST_F(AuthClock, AnInvitationHoldsForSevenDays) {
    auto clock = core::clock::set_for_testing(at("2024-03-01T10:00:00Z"));
    Reply invited = admin("POST", "/api/v1/auth/invite-client",
                          R"({"company_id":"acme","email":"late@example.nl","display_name":"Late"})");
    ASSERT_EQ(invited.status, 200) << invited.body;
    EXPECT_EQ(invited.json["expires_at"], "2024-03-08T10:00:00+00:00");
    const std::string info = "/api/v1/auth/invite-info?token=" + invited.json["token"].get<std::string>();

    // First 09:59:59 on 8 March, one second before the expiry, then 10:00:01, one second after it.
    // The exact moment of expiry is not pinned down.
    clock.advance(std::chrono::days(7) - 1s);
    EXPECT_EQ(send("GET", info).status, 200);
    clock.advance(2s);
    Reply expired = send("GET", info);
    EXPECT_EQ(expired.json.value("error_key", ""), "error.invite.expired") << expired.body;
}

}  // namespace
