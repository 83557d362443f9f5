// The boundary behaviour of the auth routes: lock and limiter corners, the order of the session
// check's refusals, the choice of the auto-login administrator, user administration corners,
// the second factor's corners, invitations and the exact mail texts.
#include "support/auth_fixture.hpp"

#include "core/clock.hpp"
#include "core/date.hpp"
#include "http/guards.hpp"
#include "modules/auth/routes.hpp"

namespace {

using authtest::AuthFixture;
using authtest::Reply;

class AuthEdges : public AuthFixture {
protected:
    std::string error_key(const Reply& reply) {
        return reply.json.is_object() ? reply.json.value("error_key", "") : "";
    }

    // The last audit row as "company|action|entity_type|entity_id|details" (user_id is always NULL here).
    std::string last_audit() {
        auto row = pool().query_optional(
            "SELECT company_id || '|' || action || '|' || entity_type || '|' || entity_id || '|' || "
            "COALESCE(details, '-') || CASE WHEN user_id IS NULL THEN '' ELSE '|user' END FROM audit_log ORDER BY id "
            "DESC LIMIT 1");
        if (!row || !*row) return "(none)";
        return (*row)->get_at<std::string>(0).value_or("?");
    }

    std::int64_t audit_rows(std::string_view action) {
        return integer("SELECT COUNT(*) FROM audit_log WHERE action = ?1", action);
    }

    void set_setting(std::string_view company, std::string_view key, std::string_view value) {
        apitest::exec(pool(), "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES (?1, ?2, ?3)", company,
                      key, value);
    }

    // Seconds from now until the session's stored expiry.
    std::int64_t session_seconds_left(std::string_view session_id) {
        const std::string stored =
            text("SELECT expires_at FROM sessions WHERE id = ?1", routes::auth::hash_token(session_id));
        auto at = core::DateTime::parse_rfc3339(stored);
        EXPECT_TRUE(at.has_value()) << stored;
        return at ? at->unix_seconds() - core::DateTime::now().unix_seconds() : 0;
    }

    // The session check itself, for the refusals the gate would answer first with a bare status.
    core::DomainResult<routes::auth::SessionProfile> check_with(
        std::vector<std::pair<std::string, std::string>> headers) {
        api::Headers h;
        for (const auto& [name, value] : headers) h.add(name, value);
        return routes::auth::check_session(state(), h);
    }
};

std::string refusal_text(const core::DomainResult<routes::auth::SessionProfile>& result) {
    return result ? std::string("(accepted)") : result.error().to_string();
}

// ---- Mail texts -----------------------------------------------------------------------------------

TEST_F(AuthEdges, MailTextsAreExact) {
    EXPECT_EQ(routes::auth::password_reset_mail_body("kim", "CODE"),
              "Dear kim,\n\nA password reset was requested for your account.\n\nUse the following code to reset your "
              "password:\n\nCODE\n\nThis code is valid for 1 hour.\n\nIf you did not request this, you can ignore this "
              "message.\n\nKind regards,\nCorvanta");

    const std::pair<std::string, std::string> links[] = {
        {"", "/klant-accept.html?token=T"},
        {"https://boeken.example.nl", "https://boeken.example.nl/klant-accept.html?token=T"},
        {"https://boeken.example.nl///", "https://boeken.example.nl/klant-accept.html?token=T"},
        {"///", "/klant-accept.html?token=T"},
    };
    for (const auto& [base, link] : links) EXPECT_EQ(routes::auth::invitation_link(base, "T"), link) << base;

    EXPECT_EQ(routes::auth::invitation_mail_subject("Acme"), "Acme \xE2\x80\x94 uitnodiging Corvanta klant-portal");
    const std::string body = routes::auth::invitation_mail_body("Client", "Acme", "/klant-accept.html?token=T");
    EXPECT_EQ(body,
              "Beste Client,\n"
              "\n"
              "Acme heeft een klant-portal voor je klaargezet in Corvanta.\n"
              "Via deze omgeving kun je:\n"
              "- Bonnen en facturen uploaden zodat je accountant ze direct verwerkt\n"
              "- Je administratie meekijken (read-only)\n"
              "- Boekingen markeren als 'priv\xC3\xA9' zodat ze niet zakelijk worden verwerkt\n"
              "\n"
              "Klik onderstaande link om een wachtwoord te kiezen en in te loggen:\n"
              "\n"
              "/klant-accept.html?token=T\n"
              "\n"
              "De link is 7 dagen geldig. Zie 'm je niet? Check je spam-map.\n"
              "\n"
              "Vragen? Stuur ze rechtstreeks naar Acme.\n");
    EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 15);
}

// ---- Password login -------------------------------------------------------------------------------

TEST_F(AuthEdges, LockCornersAndAuditOfFailures) {
    const std::string id = add_user("lena", "pw-lena");
    // An empty lock text is no lock.
    apitest::exec(pool(), "UPDATE users SET failed_login_attempts = 3, locked_until = '' WHERE id = ?1", id);
    login_ok("lena", "pw-lena");
    EXPECT_EQ(integer("SELECT failed_login_attempts FROM users WHERE id = ?1", id), 0);

    // A lock that ran out leaves the count: one more wrong password locks again at once.
    apitest::exec(pool(), "UPDATE users SET failed_login_attempts = 5, locked_until = ?2 WHERE id = ?1", id,
                  core::DateTime::now().add_seconds(-1).to_rfc3339());
    Reply wrong = send("POST", "/api/v1/auth/login", login_body("lena", "nope"), {}, "198.51.100.7");
    EXPECT_EQ(error_key(wrong), "error.auth.invalid_credentials");
    EXPECT_EQ(integer("SELECT failed_login_attempts FROM users WHERE id = ?1", id), 6);
    EXPECT_GT(text("SELECT locked_until FROM users WHERE id = ?1", id), api::current_time_text());
    EXPECT_EQ(last_audit(), "system|login_failed|user|" + id + "|wrong password, ip=198.51.100.7, attempt=6");

    Reply locked = send("POST", "/api/v1/auth/login", login_body("lena", "pw-lena"), {}, "198.51.100.8");
    EXPECT_EQ(locked.status, 401);
    EXPECT_EQ(error_key(locked), "error.auth.rate_limited");
    EXPECT_EQ(last_audit(), "system|login_blocked|user|" + id + "|account locked");

    // A stored hash that is no PHC string: the verifier's reason behind a fixed prefix, count untouched.
    const std::string broken = add_user("vera", "pw-vera");
    apitest::exec(pool(), "UPDATE users SET password_hash = 'not-a-phc-string' WHERE id = ?1", broken);
    Reply unreadable = send("POST", "/api/v1/auth/login", login_body("vera", "pw-vera"), {}, "198.51.100.9");
    EXPECT_EQ(unreadable.status, 401);
    EXPECT_EQ(error_key(unreadable), "error.auth_failed");
    EXPECT_TRUE(unreadable.json.value("error", "").starts_with("Password verification failed: Invalid password hash: "))
        << unreadable.body;
    EXPECT_EQ(integer("SELECT failed_login_attempts FROM users WHERE id = ?1", broken), 0);

    Reply unknown = send("POST", "/api/v1/auth/login", login_body("No Body", "x"), {}, "198.51.100.9");
    EXPECT_EQ(error_key(unknown), "error.auth.invalid_credentials");
    EXPECT_EQ(last_audit(), "system|login_failed|user|No Body|unknown user, ip=198.51.100.9");
}

TEST_F(AuthEdges, LimiterEntriesAndTheirReset) {
    add_user("mona", "pw-mona");
    // Four failures for other names from one address, then successes there with an own account:
    // a success once cleared the address, so one account bought unlimited guesses at others. Now
    // it takes back only its own attempt.
    for (int i = 0; i < 4; ++i)
        send("POST", "/api/v1/auth/login", login_body("x" + std::to_string(i), "x"), {}, "192.0.2.30");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(send("POST", "/api/v1/auth/login", login_body("mona", "pw-mona"), {}, "192.0.2.30").status, 200);
    }
    EXPECT_EQ(send("POST", "/api/v1/auth/login", login_body("y0", "x"), {}, "192.0.2.30").status, 401);
    Reply limited = send("POST", "/api/v1/auth/login", login_body("mona", "pw-mona"), {}, "192.0.2.30");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.json.value("error", ""), "error.auth.rate_limited");
    EXPECT_EQ(error_key(limited), "error.rate_limited");
    EXPECT_EQ(last_audit(), "system|login_blocked|ip|192.0.2.30|rate limited");

    // An unknown name tried from five addresses is limited by name from a sixth.
    for (int i = 0; i < 5; ++i)
        send("POST", "/api/v1/auth/login", login_body("phantom", "x"), {}, "192.0.2." + std::to_string(40 + i));
    EXPECT_EQ(send("POST", "/api/v1/auth/login", login_body("phantom", "x"), {}, "192.0.2.60").status, 429);
    EXPECT_EQ(last_audit(), "system|login_blocked|user|phantom|rate limited");
}

TEST_F(AuthEdges, SecondFactorUsersGetAPendingSessionOnly) {
    const std::string id = add_user("nina", "pw-nina");
    apitest::exec(pool(), "UPDATE users SET totp_enabled = 1, failed_login_attempts = 2 WHERE id = ?1", id);
    Reply r = send("POST", "/api/v1/auth/login", login_body("nina", "pw-nina"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json["status"], "requires_2fa");
    const std::string sid = r.json["session_id"];
    EXPECT_EQ(integer("SELECT verified FROM sessions WHERE id = ?1", routes::auth::hash_token(sid)), 0);
    EXPECT_EQ(integer("SELECT failed_login_attempts FROM users WHERE id = ?1", id), 0);
    EXPECT_EQ(last_audit(), "system|login_2fa_pending|user|" + id + "|nina, ip=127.0.0.1");
    EXPECT_EQ(error_key(send("GET", "/api/v1/auth/me", "", session(sid))), "")
        << "the gate refuses a pending session with a bare status";
    EXPECT_NE(refusal_text(check_with({{"x-session-id", sid}})).find("error.auth.2fa_required"), std::string::npos);
}

TEST_F(AuthEdges, SessionDurationSetting) {
    add_user("olga", "pw-olga");
    const std::pair<std::string, std::int64_t> cases[] = {
        {"abc", 24}, {" 8", 24}, {"8 ", 24}, {"", 24}, {"+5", 5}, {"8", 8}, {"-1", -1},
    };
    for (const auto& [value, hours] : cases) {
        set_setting("default", "session_duration_hours", value);
        const std::string sid = login_ok("olga", "pw-olga");
        EXPECT_NEAR(static_cast<double>(session_seconds_left(sid)), hours * 3600.0, 5.0) << "'" << value << "'";
    }
    // Beyond what an expiry text can hold: a clear refusal, and no session row.
    set_setting("default", "session_duration_hours", "9223372036854775807");
    const std::int64_t before = integer("SELECT COUNT(*) FROM sessions");
    Reply huge = send("POST", "/api/v1/auth/login", login_body("olga", "pw-olga"));
    EXPECT_EQ(huge.status, 400);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions"), before);
}

// ---- Session check --------------------------------------------------------------------------------

TEST_F(AuthEdges, SessionCheckOrderOfRefusals) {
    api_.add_session("sess-deact-expired", "u_inactive", -1);
    api_.add_session("sess-deact-pending", "u_inactive", 3600, false);
    api_.add_session("sess-past", "u_clerk", -1);
    // A session found expired is removed: each case that finds one expired has its own.
    api_.add_session("sess-past-bearer", "u_clerk", -1);
    const std::pair<std::vector<std::pair<std::string, std::string>>, std::string> cases[] = {
        {{}, "error.auth.no_session"},
        {{{"x-session-id", "no-such-session"}}, "error.auth.invalid_session"},
        {{{"x-session-id", "sess-past"}}, "error.auth.session_expired"},
        {{{"x-session-id", "sess-deact-expired"}}, "error.auth.session_expired"},
        {{{"x-session-id", "sess-deact-pending"}}, "error.auth.account_deactivated"},
        {{{"x-session-id", "sess-pending"}}, "error.auth.2fa_required"},
        // The bearer value wins over x-session-id.
        {{{"authorization", "Bearer sess-past-bearer"}, {"x-session-id", "sess-clerk"}}, "error.auth.session_expired"},
        // Found expired once, it is gone.
        {{{"x-session-id", "sess-past"}}, "error.auth.invalid_session"},
    };
    for (const auto& [headers, key] : cases) {
        auto result = check_with(headers);
        ASSERT_FALSE(result.has_value()) << key;
        EXPECT_EQ(result.error().kind(), core::DomainError::Kind::AuthFailed);
        EXPECT_NE(result.error().to_string().find(key), std::string::npos) << result.error().to_string();
    }
    auto ok = check_with({{"authorization", "Bearer sess-clerk"}, {"x-session-id", "sess-past"}});
    ASSERT_TRUE(ok.has_value());
    EXPECT_NE(json::to_json_string(*ok).find(R"("user_id":"u_clerk")"), std::string::npos);

    // Admin in two companies, Klant in one: each name once, sorted; no group at all: [].
    api_.add_member("u_admin", "acme", "Admin");
    api_.add_member("u_admin", "acme", "Klant");
    Reply me = admin("GET", "/api/v1/auth/me");
    EXPECT_EQ(me.json["groups"], nlohmann::json::array({"Admin", "Klant"}));
    EXPECT_EQ(routes::auth::user_group_names(pool(), "u_admin"), (std::vector<std::string>{"Admin", "Klant"}));
    auto plain = check_with({{"x-session-id", "sess-plain"}});
    ASSERT_TRUE(plain.has_value());
    EXPECT_EQ(
        json::to_json_string(*plain),
        R"({"valid":true,"user_id":"u_plain","username":"u_plain","display_name":"Name of u_plain","groups":[],"locale":"nl-NL"})");
}

// ---- Automatic login -----------------------------------------------------------------------------

TEST_F(AuthEdges, AutoLoginPicksTheEarliestActiveAdministrator) {
    state().single_user = true;
    rebuild();
    const std::vector<std::pair<std::string, std::string>> local = {{"host", "localhost"}};
    add_user("older", "pw", true);
    apitest::exec(pool(), "UPDATE users SET created_at = '2001-01-01 00:00:00' WHERE id = 'id_older'");
    apitest::exec(pool(), "UPDATE users SET created_at = '2000-01-01 00:00:00' WHERE id = 'u_inactive'");
    Reply first = send("POST", "/api/v1/auth/auto-login", "", local);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_EQ(first.json["user"]["id"], "id_older") << "the inactive, earlier administrator is skipped";
    EXPECT_EQ(last_audit(), "system|login_single_user|user|id_older|older, ip=127.0.0.1");

    // The limiter keys of the address and of the administrator's name are cleared.
    for (int i = 0; i < 5; ++i) send("POST", "/api/v1/auth/login", login_body("older", "bad"));
    EXPECT_EQ(send("POST", "/api/v1/auth/login", login_body("older", "pw")).status, 429);
    apitest::exec(pool(), "UPDATE users SET locked_until = NULL, failed_login_attempts = 0 WHERE id = 'id_older'");
    EXPECT_EQ(send("POST", "/api/v1/auth/auto-login", "", local).status, 200);
    EXPECT_EQ(send("POST", "/api/v1/auth/login", login_body("older", "pw")).status, 200);

    apitest::exec(pool(), "UPDATE users SET totp_enabled = 1 WHERE id = 'id_older'");
    EXPECT_EQ(error_key(send("POST", "/api/v1/auth/auto-login", "", local)), "error.auth.single_user_totp_blocked");
    apitest::exec(pool(), "UPDATE users SET active = 0 WHERE id IN ('id_older', 'u_admin')");
    EXPECT_EQ(error_key(send("POST", "/api/v1/auth/auto-login", "", local)), "error.auth.no_admin_user");
}

// ---- Invitation lookup ----------------------------------------------------------------------------

TEST_F(AuthEdges, InvitationLookupCorners) {
    const std::string gx = api_.group_id("acme", "Klant");
    const std::string gy = api_.group_id("acme", "Readonly");
    Reply invited =
        admin("POST", "/api/v1/auth/invite-client",
              nlohmann::json{
                  {"company_id", "acme"}, {"email", "c@example.nl"}, {"display_name", "C"}, {"group_ids", {gx, gy}}}
                  .dump());
    ASSERT_EQ(invited.status, 200) << invited.body;
    const std::string token = invited.json["token"];
    EXPECT_EQ(text("SELECT group_ids_json FROM user_invites WHERE email = ?1", "c@example.nl"),
              R"([")" + gx + R"(",")" + gy + R"("])");
    EXPECT_EQ(last_audit(), "acme|client_invite|user|c@example.nl|mail=failed expires=" +
                                invited.json["expires_at"].get<std::string>());

    std::string upper = token;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& variant : {upper, " " + token, token + " ", std::string()}) {
        Reply r = send("GET", "/api/v1/auth/invite-info?token=" + variant);
        EXPECT_EQ(error_key(r), "error.invite.unknown_token") << "'" << variant << "'";
    }
    Reply once = send("GET", "/api/v1/auth/invite-info?token=" + token);
    ASSERT_EQ(once.status, 200) << once.body;
    EXPECT_EQ(once.body, send("GET", "/api/v1/auth/invite-info?token=" + token).body) << "the lookup consumes nothing";
    EXPECT_EQ(once.json["display_name"], "C");

    // The company's row removed: an empty company name.
    apitest::exec(pool(), "UPDATE user_invites SET company_id = 'gone-company' WHERE email = 'c@example.nl'");
    EXPECT_EQ(send("GET", "/api/v1/auth/invite-info?token=" + token).json["company_name"], "");

    // Used and expired: reported as used.
    apitest::exec(pool(), "UPDATE user_invites SET used_at = ?1, expires_at = ?2 WHERE email = 'c@example.nl'",
                  api::current_time_text(), core::DateTime::now().add_seconds(-60).to_rfc3339());
    EXPECT_EQ(error_key(send("GET", "/api/v1/auth/invite-info?token=" + token)), "error.invite.already_used");
}

// ---- Last administrator ---------------------------------------------------------------------------

TEST_F(AuthEdges, LastAdministratorTest) {
    apitest::exec(
        pool(),
        "INSERT INTO groups (id, company_id, name, description, is_system) VALUES ('g-lower', 'acme', 'admin', '', 0)");
    apitest::exec(pool(),
                  "INSERT INTO user_groups (company_id, user_id, group_id) VALUES ('acme', 'u_clerk', 'g-lower')");
    struct Case {
        std::string user;
        bool last;
    };
    // u_admin: sole active administrator; u_inactive: admin, and its only fellow (u_admin) is active.
    for (const Case& c :
         {Case{"u_clerk", false}, Case{"u_admin", true}, Case{"u_inactive", false}, Case{"nobody", false}}) {
        auto result = routes::auth::is_last_admin(pool(), c.user);
        ASSERT_TRUE(result.has_value()) << c.user;
        EXPECT_EQ(*result, c.last) << c.user;
    }
    // In "Admin" of two companies, still the last. The Admin of another company administers no
    // users, so it does not end that (nor is it ever the last); a second active administrator of
    // "default" does.
    api_.add_member("u_admin", "acme", "Admin");
    EXPECT_EQ(routes::auth::is_last_admin(pool(), "u_admin"), true);
    api_.add_member("u_clerk", "beta", "Admin");
    EXPECT_EQ(routes::auth::is_last_admin(pool(), "u_admin"), true);
    EXPECT_EQ(routes::auth::is_last_admin(pool(), "u_clerk"), false);
    api_.add_member("u_clerk", "default", "Admin");
    EXPECT_EQ(routes::auth::is_last_admin(pool(), "u_admin"), false);
    EXPECT_EQ(routes::auth::is_last_admin(pool(), "u_clerk"), false);
}

// ---- First-run setup ------------------------------------------------------------------------------

TEST_F(AuthEdges, SetupWithoutAdminGroupOrRoleColumn) {
    apitest::exec(pool(), "DELETE FROM users");
    apitest::exec(pool(), "DELETE FROM user_groups");
    apitest::exec(pool(), "UPDATE groups SET is_system = 0 WHERE company_id = 'default' AND name = 'Admin'");
    apitest::exec(pool(), "ALTER TABLE users DROP COLUMN role");
    EXPECT_EQ(error_key(send("POST", "/api/v1/auth/setup", R"({"username":"","password":"123"})")),
              "error.auth.username_required");
    Reply made =
        send("POST", "/api/v1/auth/setup", "{\"username\":\"root\",\"password\":\"\xC3\xA9\xC3\xA9\xC3\xA9\"}");
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string id = text("SELECT id FROM users WHERE username = ?1", "root");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_groups WHERE user_id = ?1", id), 0);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_companies WHERE user_id = ?1 AND company_id = 'default'", id), 1);
    EXPECT_EQ(last_audit(), "system|setup_admin|user|" + id + "|root");
    EXPECT_EQ(error_key(send("POST", "/api/v1/auth/setup", R"({"username":"","password":"1"})")),
              "error.auth.setup_already_done");

    // Users created later fill no role either.
    login_ok("root", "\xC3\xA9\xC3\xA9\xC3\xA9");
    apitest::exec(pool(),
                  "INSERT INTO user_invites (token, company_id, email, display_name, expires_at) VALUES (?1, 'acme', "
                  "'new@x.nl', 'New', ?2)",
                  routes::auth::hash_token("tok"), core::DateTime::now().add_seconds(600).to_rfc3339());
    Reply accepted = send("POST", "/api/v1/auth/accept-invite", R"({"token":"tok","password":"12345678"})");
    EXPECT_EQ(accepted.status, 200) << accepted.body;
    login_ok("new@x.nl", "12345678");
}

// ---- Logout and the second factor ----------------------------------------------------------------

TEST_F(AuthEdges, SecondFactorCorners) {
    // Held still, so that the 30-second step the codes belong to cannot turn between two requests.
    auto clock = core::clock::set_for_testing(core::clock::now());
    EXPECT_EQ(
        send("POST", "/api/v1/auth/logout?company_id=acme", "", {{"authorization", "Bearer key-acme-0123456789abcdef"}})
            .body,
        R"({"status":"ok"})");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM api_keys WHERE active = 1"), 3) << "a key is no session: nothing deleted";

    Reply ghost = send("POST", "/api/v1/auth/totp/login", R"({"session_id":"no-such","code":"123456"})");
    EXPECT_EQ(error_key(ghost), "error.auth.invalid_session");

    // A username with a colon cannot be put in an otpauth label: nothing stored, no audit row.
    const std::string colon = add_user("ab:cd", "pw-colon");
    const std::string colon_sid = login_ok("ab:cd", "pw-colon");
    const std::int64_t audits = integer("SELECT COUNT(*) FROM audit_log");
    Reply refused = send("POST", "/api/v1/auth/totp/setup", "", session(colon_sid));
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(error_key(refused), "error.internal");
    EXPECT_EQ(text("SELECT totp_secret FROM users WHERE id = ?1", colon), "<null>");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM audit_log"), audits);

    // Disable by a user who never enrolled succeeds and is audited.
    const std::string id = add_user("demo user", "pw-demo");
    const std::string sid = login_ok("demo user", "pw-demo");
    EXPECT_EQ(send("POST", "/api/v1/auth/totp/disable", R"({"password":"pw-demo"})", session(sid)).body,
              R"({"status":"ok","message":"Two-factor authentication has been disabled."})");
    EXPECT_EQ(last_audit(), "system|totp_disabled|user|" + id + "|-");

    // Two setups: the first secret's codes no longer verify; the label is percent-encoded.
    Reply first = send("POST", "/api/v1/auth/totp/setup", "{}", session(sid));
    Reply second = send("POST", "/api/v1/auth/totp/setup", "[]", session(sid));
    ASSERT_EQ(second.status, 200) << second.body;
    EXPECT_TRUE(second.json["qr_uri"].get<std::string>().starts_with("otpauth://totp/Corvanta:demo%20user?secret="));
    auto code_of = [](const Reply& reply) {
        auto bytes = routes::auth::base32_decode(reply.json["secret"].get<std::string>());
        return routes::auth::totp_code_at(*bytes, core::DateTime::now().unix_seconds());
    };
    if (code_of(first) != code_of(second)) {
        EXPECT_EQ(error_key(send("POST", "/api/v1/auth/totp/verify", R"({"code":")" + code_of(first) + R"("})",
                                 session(sid))),
                  "error.auth.invalid_totp");
    }
    // A right code twice: the first succeeds, the second is a used code and refused.
    EXPECT_EQ(send("POST", "/api/v1/auth/totp/verify", R"({"code":")" + code_of(second) + R"("})", session(sid)).body,
              R"({"status":"ok","message":"Two-factor authentication has been activated."})");
    EXPECT_EQ(
        error_key(send("POST", "/api/v1/auth/totp/verify", R"({"code":")" + code_of(second) + R"("})", session(sid))),
        "error.auth.invalid_totp");
    EXPECT_EQ(audit_rows("totp_enabled"), 1);
    EXPECT_EQ(audit_rows("totp_setup_started"), 2);

    // An API key passes the gate but names no session: the routes refuse it as declared, before
    // its body is read, whether the body decodes or not; a session's undecodable body is 422.
    const std::vector<std::pair<std::string, std::string>> key = {
        {"authorization", "Bearer key-acme-0123456789abcdef"}};
    for (const auto& [target, body] : {std::pair{"/api/v1/auth/totp/verify?company_id=acme", R"({"code":1})"},
                                       std::pair{"/api/v1/auth/totp/disable?company_id=acme", "{}"},
                                       std::pair{"/api/v1/auth/totp/verify?company_id=acme", R"({"code":"1"})"}}) {
        const auto refused = send("POST", target, body, key);
        EXPECT_EQ(refused.status, 401) << target << " " << body;
        EXPECT_EQ(error_key(refused), "error.auth.invalid_session") << target << " " << body;
    }
    EXPECT_EQ(send("POST", "/api/v1/auth/totp/verify", R"({"code":1})", session(sid)).status, 422);
}

// ---- User administration --------------------------------------------------------------------------

TEST_F(AuthEdges, CreateUserMemberships) {
    const std::string dflt = api_.group_id("default", "Boekhouder");
    const std::string acme = api_.group_id("acme", "Boekhouder");
    const std::string beta = api_.group_id("beta", "Readonly");
    struct Case {
        std::string companies;  // JSON text of the member, or empty to leave it out
        nlohmann::json groups;
        std::int64_t company_rows;
        std::int64_t group_rows;
    };
    const Case cases[] = {
        {"", {dflt}, 1, 1},                                   // absent: "default"
        {"null", {dflt, dflt}, 1, 1},                         // null: "default"; repeated group once
        {R"(["acme","beta","acme"])", {acme, beta}, 2, 2},    // each group in its own company only
        {R"(["acme","default"])", {acme, dflt, acme}, 2, 2},  // a group id is one company's
    };
    int n = 0;
    for (const Case& c : cases) {
        nlohmann::json body = {
            {"username", "member" + std::to_string(n++)}, {"password", "secret"}, {"display_name", ""}};
        body["groups"] = c.groups;
        if (!c.companies.empty()) body["companies"] = nlohmann::json::parse(c.companies);
        Reply made = admin("POST", "/api/v1/auth/users", body.dump());
        ASSERT_EQ(made.status, 200) << made.body;
        const std::string id = made.json["id"];
        EXPECT_EQ(made.body, R"({"status":"created","id":")" + id + R"("})");
        EXPECT_EQ(integer("SELECT COUNT(*) FROM user_companies WHERE user_id = ?1", id), c.company_rows) << body.dump();
        EXPECT_EQ(integer("SELECT COUNT(*) FROM user_groups WHERE user_id = ?1", id), c.group_rows) << body.dump();
        EXPECT_EQ(last_audit(), "system|create|user|" + id + "|" + body["username"].get<std::string>());
    }
    // A group of none of the companies (an empty list has none) would be a membership matching
    // nothing: the whole creation is refused and no user is left.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"username":"lost1","password":"secret","display_name":"","companies":[],"groups":[")" + dflt + R"("]})",
         "error.user.unknown_group"},
        {R"({"username":"lost2","password":"secret","display_name":"","groups":["g1"]})", "error.user.unknown_group"},
        {R"({"username":"lost3","password":"secret","display_name":"","companies":["acme"],"groups":[")" + dflt +
             R"("]})",
         "error.user.unknown_group"},
        {R"({"username":"lost4","password":"secret","display_name":"","companies":["nowhere"],"groups":[")" + dflt +
             R"("]})",
         "error.invalid_company_id"},
    };
    for (const auto& [body, key] : refused) {
        Reply r = admin("POST", "/api/v1/auth/users", body);
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(error_key(r), key) << r.body;
    }
    EXPECT_EQ(integer("SELECT COUNT(*) FROM users WHERE username LIKE 'lost%'"), 0);
    EXPECT_EQ(
        admin("POST", "/api/v1/auth/users", R"({"username":"m","password":"","display_name":"","groups":null})").status,
        422);
    EXPECT_EQ(admin("POST", "/api/v1/auth/users", R"(["positional","pw-long","P",null,[")" + dflt + R"("]])").status,
              200);
    // Names differing in case are two accounts.
    EXPECT_EQ(admin("POST", "/api/v1/auth/users",
                    R"({"username":"Member0","password":"secret","display_name":"","groups":[")" + dflt + R"("]})")
                  .status,
              200);
    login_ok("member0", "secret");
    EXPECT_EQ(text("SELECT role FROM users WHERE username = ?1", "member0"), "Boekhouder");
}

TEST_F(AuthEdges, UpdateAndDeleteCorners) {
    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/update", R"({"id":"u_clerk"})").body, R"({"status":"updated"})");
    // A user the installation does not hold is not found: nothing to update.
    EXPECT_EQ(error_key(admin("PUT", "/api/v1/auth/users/update", R"({"id":"nobody","active":false})")),
              "error.not_found");
    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/update", R"({"id":"u_clerk","display_name":"","email":""})").status,
              200);
    EXPECT_EQ(text("SELECT display_name FROM users WHERE id = ?1", "u_clerk"), "");
    EXPECT_EQ(text("SELECT email FROM users WHERE id = ?1", "u_clerk"), "");
    apitest::exec(pool(), "UPDATE users SET email = 'keep@x.nl' WHERE id = 'u_clerk'");
    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/update", R"({"id":"u_clerk","email":null})").status, 200);
    EXPECT_EQ(text("SELECT email FROM users WHERE id = ?1", "u_clerk"), "keep@x.nl");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM audit_log WHERE entity_type = 'user'"), 0) << "no audit row for updates";

    // Deleting cascades to sessions, keys and company links; group memberships stay.
    EXPECT_EQ(admin("DELETE", "/api/v1/auth/users/delete?id=u_clerk").body, R"({"status":"deleted"})");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions WHERE user_id = 'u_clerk'"), 0);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_companies WHERE user_id = 'u_clerk'"), 0);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_groups WHERE user_id = 'u_clerk'"), 1);
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session("sess-clerk")).status, 401);
    // A second delete finds no user.
    EXPECT_EQ(admin("DELETE", "/api/v1/auth/users/delete?id=u_clerk").status, 404);
    EXPECT_EQ(audit_rows("delete"), 0);

    // With a second administrator, an administrator may delete their own account.
    const std::string other = add_user("other-admin", "pw", true);
    EXPECT_EQ(admin("DELETE", "/api/v1/auth/users/delete?id=u_admin").status, 200);
    EXPECT_EQ(admin("GET", "/api/v1/auth/users").status, 401);
    EXPECT_EQ(routes::auth::is_last_admin(pool(), other), true);
}

TEST_F(AuthEdges, GroupReplacementCorners) {
    const std::string reader = api_.group_id("default", "Readonly");
    Reply dflt = admin("PUT", "/api/v1/auth/users/groups",
                       nlohmann::json{{"user_id", "u_plain"}, {"groups", {reader, reader}}}.dump());
    EXPECT_EQ(dflt.body, R"({"status":"updated","groups":2})");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_groups WHERE user_id = 'u_plain' AND company_id = 'default'"), 1);
    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/groups", R"({"user_id":"u_plain","groups":[]})").body,
              R"({"status":"updated","groups":0})");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_groups WHERE user_id = 'u_plain'"), 0);
    EXPECT_EQ(
        admin("PUT", "/api/v1/auth/users/groups", R"({"user_id":"u_plain","company_id":"nowhere","groups":[]})").status,
        200);
    // An id that names no group of the company is refused, not stored as a row matching nothing.
    EXPECT_EQ(error_key(admin("PUT", "/api/v1/auth/users/groups", R"({"user_id":"u_plain","groups":["g-a"]})")),
              "error.user.unknown_group");
    // Positional: a lone user id takes company "default" and then lacks its groups.
    EXPECT_NE(admin("PUT", "/api/v1/auth/users/groups", R"(["u_plain"])")
                  .body.find("struct SetUserGroupsBody with 3 elements"),
              std::string::npos);

    // The last administrator's groups: another company's Admin id used to count as keeping
    // "Admin", leaving a row that matched nothing and no administrator at all.
    EXPECT_EQ(error_key(admin("PUT", "/api/v1/auth/users/groups",
                              R"({"user_id":"u_admin","company_id":"beta","groups":["x"]})")),
              "error.user.unknown_group");
    Reply other = admin(
        "PUT", "/api/v1/auth/users/groups",
        nlohmann::json{{"user_id", "u_admin"}, {"company_id", "default"}, {"groups", {api_.group_id("acme", "Admin")}}}
            .dump());
    EXPECT_EQ(error_key(other), "error.user.unknown_group");
    EXPECT_EQ(routes::auth::is_last_admin(pool(), "u_admin"), true) << "still the administrator";
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_groups WHERE user_id = 'u_admin'"), 1);
    // A real Admin membership in beta lets the one in default go; then beta's is the last.
    // A real Admin membership in beta may go while the one in default stays; the last one not.
    Reply beta = admin(
        "PUT", "/api/v1/auth/users/groups",
        nlohmann::json{{"user_id", "u_admin"}, {"company_id", "beta"}, {"groups", {api_.group_id("beta", "Admin")}}}
            .dump());
    EXPECT_EQ(beta.status, 200) << beta.body;
    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/groups",
                    nlohmann::json{
                        {"user_id", "u_admin"}, {"company_id", "beta"}, {"groups", {api_.group_id("beta", "Readonly")}}}
                        .dump())
                  .status,
              200);
    EXPECT_EQ(error_key(admin("PUT", "/api/v1/auth/users/groups",
                              nlohmann::json{{"user_id", "u_admin"},
                                             {"company_id", "default"},
                                             {"groups", {api_.group_id("default", "Readonly")}}}
                                  .dump())),
              "error.auth.last_admin_demote");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_groups ug JOIN groups g ON g.company_id = ug.company_id AND g.id = "
                      "ug.group_id WHERE ug.user_id = 'u_admin' AND g.name = 'Admin'"),
              1);
    EXPECT_EQ(audit_rows("update"), 0);

    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/companies", R"({"user_id":"u_plain","companies":[]})").body,
              R"({"status":"updated","companies":0})");
}

TEST_F(AuthEdges, PasswordsSetByAnAdministrator) {
    EXPECT_EQ(error_key(admin("PUT", "/api/v1/auth/users/password", R"({"user_id":"nobody","new_password":"secret"})")),
              "error.not_found");
    const std::string id = add_user("pia", "pw-pia");
    const std::string sid = login_ok("pia", "pw-pia");
    // The empty password was once accepted here; the other password routes' minimum applies.
    for (const char* short_password : {"", "12345"}) {
        Reply r = admin("PUT", "/api/v1/auth/users/password",
                        nlohmann::json{{"user_id", "id_pia"}, {"new_password", short_password}}.dump());
        EXPECT_EQ(error_key(r), "error.auth.password_min_length") << short_password;
    }
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(sid)).status, 200) << "a refused change ends nothing";
    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/password", R"({"user_id":"id_pia","new_password":"123456"})").status,
              200);
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(sid)).status, 401) << "a set password ends the sessions";
    login_ok("pia", "123456");

    Reply one = admin("PUT", "/api/v1/auth/users/reset-password", R"({"user_id":"id_pia"})");
    Reply two = admin("PUT", "/api/v1/auth/users/reset-password", R"({"user_id":"id_pia"})");
    ASSERT_EQ(two.status, 200);
    const std::string later = two.json["temporary_password"];
    EXPECT_NE(one.json["temporary_password"], later);
    EXPECT_EQ(two.body,
              R"({"status":"password_reset","temporary_password":")" + later +
                  R"(","message":"Give this temporary password to the user. They should change it immediately."})");
    EXPECT_EQ(last_audit(), "system|admin_reset_password|user|" + id + "|by admin u_admin");
    EXPECT_EQ(
        send("POST", "/api/v1/auth/login", login_body("pia", one.json["temporary_password"].get<std::string>())).status,
        401);
    login_ok("pia", later);

    // The guard is judged before the body is read: a clerk with a bad body gets the guard's refusal.
    EXPECT_EQ(send("PUT", "/api/v1/auth/users/reset-password", "{}", session("sess-clerk")).status, 403);
}

TEST_F(AuthEdges, OwnPasswordAndLanguageCorners) {
    const std::string id = add_user("quinn", "pw-quinn");
    const std::string sid = login_ok("quinn", "pw-quinn");
    auto change = [&](std::string current, std::string next) {
        return send("PUT", "/api/v1/auth/change-own-password",
                    nlohmann::json{{"current_password", current}, {"new_password", next}}.dump(), session(sid));
    };
    change("wrong", "short");
    EXPECT_EQ(audit_rows("change_own_password_failed"), 0) << "the length is checked first";
    change("wrong", "long-enough");
    EXPECT_EQ(audit_rows("change_own_password_failed"), 1);
    EXPECT_EQ(last_audit(), "system|change_own_password_failed|user|" + id + "|wrong current password");
    const std::string before = text("SELECT password_hash FROM users WHERE id = ?1", id);
    EXPECT_EQ(change("pw-quinn", "pw-quinn").body, R"({"status":"password_changed"})");
    EXPECT_NE(text("SELECT password_hash FROM users WHERE id = ?1", id), before) << "a new salt";
    EXPECT_EQ(last_audit(), "system|change_own_password|user|" + id + "|-");

    const std::pair<std::string, int> locales[] = {
        {"xx", 200},
        {std::string(32, 'a'), 200},
        {std::string(33, 'a'), 400},
        {"\t\n ", 400},
    };
    for (const auto& [locale, status] : locales) {
        Reply r =
            send("PUT", "/api/v1/auth/change-own-locale", nlohmann::json{{"locale", locale}}.dump(), session(sid));
        EXPECT_EQ(r.status, status) << locale;
        if (status == 400) {
            EXPECT_EQ(error_key(r), "error.auth.invalid_locale");
        }
    }
    EXPECT_EQ(last_audit(), "system|change_own_locale|user|" + id + "|" + std::string(32, 'a'));
    EXPECT_EQ(error_key(send("PUT", "/api/v1/auth/change-own-locale?company_id=acme", R"({"locale":"nl"})",
                             {{"authorization", "Bearer key-acme-0123456789abcdef"}})),
              "error.auth.invalid_session");
}

// ---- Password reset -------------------------------------------------------------------------------

TEST_F(AuthEdges, ForgotPasswordMatchesOnlyActiveAccounts) {
    const std::string inactive = add_user("ruth", "pw");
    apitest::exec(pool(), "UPDATE users SET email = 'ruth@x.nl', active = 0 WHERE id = ?1", inactive);
    const std::string first = add_user("sam", "pw");
    const std::string second = add_user("sam2", "pw");
    apitest::exec(pool(), "UPDATE users SET email = 'SAM@x.nl' WHERE id IN (?1, ?2)", first, second);

    const std::string answer = send("POST", "/api/v1/auth/forgot-password", R"({"email":"ruth@x.nl"})").body;
    EXPECT_EQ(
        answer,
        R"({"status":"ok","message":"If the email address is known to us, you will receive a password reset link."})");
    EXPECT_EQ(send("POST", "/api/v1/auth/forgot-password", R"({"email":" \t "})").body, answer);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM password_reset_tokens"), 0);
    EXPECT_EQ(audit_rows("password_reset_requested"), 0);

    EXPECT_EQ(send("POST", "/api/v1/auth/forgot-password", R"({"email":" Sam@X.NL "})").body, answer);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM password_reset_tokens"), 1) << "only the first of two accounts";
    const std::string owner = text("SELECT user_id FROM password_reset_tokens WHERE token != ?1", "");
    EXPECT_EQ(last_audit(), "system|password_reset_requested|user|" + owner + "|sam@x.nl");
    const std::string expires = text("SELECT expires_at FROM password_reset_tokens WHERE token != ?1", "");
    auto at = core::DateTime::parse_rfc3339(expires);
    ASSERT_TRUE(at.has_value()) << expires;
    EXPECT_NEAR(static_cast<double>(at->unix_seconds() - core::DateTime::now().unix_seconds()), 3600.0, 5.0);

    // Five requests in all from this address; the sixth is limited.
    send("POST", "/api/v1/auth/forgot-password", R"({"email":"a@b"})");
    send("POST", "/api/v1/auth/forgot-password", R"({"email":"a@b"})");
    Reply limited = send("POST", "/api/v1/auth/forgot-password", R"({"email":"a@b"})");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(limited.json.value("error", ""), "error.auth.rate_limited");
}

// ---- Invitations ----------------------------------------------------------------------------------

TEST_F(AuthEdges, InvitationCorners) {
    const std::pair<std::string, std::string> refusals[] = {
        {R"({"company_id":"acme","email":"   ","display_name":"   "})", "error.invite.invalid_email"},
        {R"({"company_id":"acme","email":"no-at-sign","display_name":"N"})", "error.invite.invalid_email"},
        {R"({"company_id":"acme","email":"a@b","display_name":" \t"})", "error.invite.no_name"},
        {R"({"company_id":"nowhere","email":"a@b","display_name":"N"})", "error.invite.no_klant_group"},
        {R"({"company_id":"nowhere","email":"a@b","display_name":"N","group_ids":[]})", "error.invite.no_klant_group"},
        // A group id must be a group of the company (an unknown company has none).
        {R"({"company_id":"nowhere","email":"a@b","display_name":"N","group_ids":["g"]})", "error.user.unknown_group"},
        {R"({"company_id":"acme","email":"a@b","display_name":"N","group_ids":["g"]})", "error.user.unknown_group"},
        {R"({"company_id":"acme","email":"a@b","display_name":"N\u001b[31m"})", "error.auth.invalid_display_name"},
    };
    for (const auto& [body, key] : refusals)
        EXPECT_EQ(error_key(admin("POST", "/api/v1/auth/invite-client", body)), key) << body;
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_invites"), 0);
    EXPECT_EQ(error_key(send("POST", "/api/v1/auth/invite-client",
                             R"({"company_id":"acme","email":"a@b","display_name":"N"})",
                             {{"authorization", "Bearer key-dflt-0123456789abcdef"}})),
              "error.auth.invalid_session");

    set_setting("default", "public_base_url", "https://boeken.example.nl//");
    set_setting("acme", "company_name", "Acme B.V.");
    Reply invited = admin("POST", "/api/v1/auth/invite-client",
                          R"({"company_id":"acme","email":"u_plain","display_name":"P","group_ids":null})");
    EXPECT_EQ(error_key(invited), "error.invite.invalid_email");
    invited =
        admin("POST", "/api/v1/auth/invite-client", R"({"company_id":"acme","email":"taken@x.nl","display_name":"P"})");
    ASSERT_EQ(invited.status, 200) << invited.body;
    const std::string token = invited.json["token"];
    EXPECT_EQ(invited.body, R"({"status":"invited","token":")" + token + R"(","expires_at":")" +
                                invited.json["expires_at"].get<std::string>() +
                                R"(","accept_url":"https://boeken.example.nl/klant-accept.html?token=)" + token +
                                R"(","mail_status":"failed"})");
    auto expires = core::DateTime::parse_rfc3339(invited.json["expires_at"].get<std::string>());
    ASSERT_TRUE(expires.has_value());
    EXPECT_NEAR(static_cast<double>(expires->unix_seconds() - core::DateTime::now().unix_seconds()), 604800.0, 5.0);
    EXPECT_EQ(text("SELECT invited_by FROM user_invites WHERE email = ?1", "taken@x.nl"), "u_admin");

    // The invited address already names an account: refused, invitation stays unused.
    add_user("taken@x.nl", "pw");
    EXPECT_EQ(
        error_key(send("POST", "/api/v1/auth/accept-invite",
                       nlohmann::json{{"token", token}, {"password", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"}}.dump())),
        "error.invite.user_exists");
    EXPECT_EQ(text("SELECT used_at FROM user_invites WHERE email = ?1", "taken@x.nl"), "<null>");

    // A group list that is no array of texts: the user gets company access but no group.
    Reply odd =
        admin("POST", "/api/v1/auth/invite-client", R"({"company_id":"acme","email":"odd@x.nl","display_name":"O"})");
    ASSERT_EQ(odd.status, 200);
    apitest::exec(pool(), "UPDATE user_invites SET group_ids_json = '[1,\"g\"]' WHERE email = 'odd@x.nl'");
    Reply accepted = send("POST", "/api/v1/auth/accept-invite",
                          nlohmann::json{{"token", odd.json["token"]}, {"password", "12345678"}}.dump());
    ASSERT_EQ(accepted.status, 200) << accepted.body;
    const std::string user_id = accepted.json["user_id"];
    EXPECT_EQ(accepted.body,
              R"({"status":"activated","user_id":")" + user_id + R"(","username":"odd@x.nl","company_id":"acme"})");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_groups WHERE user_id = ?1", user_id), 0);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_companies WHERE user_id = ?1 AND company_id = 'acme'", user_id), 1);
    EXPECT_EQ(text("SELECT role FROM users WHERE id = ?1", user_id), "Boekhouder");
    EXPECT_EQ(text("SELECT email FROM users WHERE id = ?1", user_id), "odd@x.nl");
    EXPECT_EQ(last_audit(), "acme|client_invite_accepted|user|" + user_id + "|odd@x.nl");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions WHERE user_id = ?1", user_id), 0) << "no session is created";
}

// ---- API keys -------------------------------------------------------------------------------------

TEST_F(AuthEdges, ApiKeyListingAndForm) {
    EXPECT_EQ(admin("GET", "/api/v1/auth/api-keys?company_id=nowhere").body, R"({"items":[]})");
    Reply a = admin("POST", "/api/v1/auth/api-keys", R"({"name":"","company_id":"acme"})");
    Reply b = admin("POST", "/api/v1/auth/api-keys", R"({"name":"b","company_id":"acme"})");
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string key = a.json["api_key"];
    ASSERT_EQ(key.size(), 73u);
    for (std::size_t half : {std::size_t{0}, std::size_t{37}}) {
        EXPECT_EQ(key[half + 8], '-');
        EXPECT_EQ(key[half + 14], '4') << "version 4";
        EXPECT_NE(std::string("89ab").find(key[half + 19]), std::string::npos) << "variant";
    }
    EXPECT_EQ(key[36], '-');
    EXPECT_NE(key, b.json["api_key"].get<std::string>());
    EXPECT_EQ(last_audit(), "acme|create|api_key|" + b.json["id"].get<std::string>() + "|b");

    apitest::exec(pool(), "UPDATE api_keys SET created_at = '2000-01-01 00:00:00' WHERE id = ?1",
                  a.json["id"].get<std::string>());
    admin("DELETE", "/api/v1/auth/api-keys/revoke?id=" + a.json["id"].get<std::string>());
    // A revoke that names no key revokes nothing, so it is refused rather than answered "revoked".
    EXPECT_EQ(admin("DELETE", "/api/v1/auth/api-keys/revoke").body,
              "Failed to deserialize query string: missing field `id`");
    Reply list = admin("GET", "/api/v1/auth/api-keys?company_id=acme");
    const auto& items = list.json["items"];
    ASSERT_GE(items.size(), 2u);
    const auto& oldest = items.back();
    EXPECT_EQ(oldest["id"], a.json["id"]);
    EXPECT_EQ(oldest["active"], false);
    EXPECT_EQ(oldest["username"], "u_admin");
    EXPECT_EQ(list.body.find("\"key_hash\""), std::string::npos);
    EXPECT_NE(
        list.body.find(
            R"({"id":")" + a.json["id"].get<std::string>() +
            R"(","name":"","company_id":"acme","active":false,"created_at":"2000-01-01 00:00:00","username":"u_admin"})"),
        std::string::npos)
        << list.body;
}

// The unfiltered list of a key manager that is no installation administrator: only the keys of
// the companies it may open, whoever owns them.
TEST_F(AuthEdges, ApiKeyListOfAManagerCoversOnlyCompaniesItMayOpen) {
    apitest::exec(pool(),
                  "INSERT INTO groups (id, company_id, name, description, is_system) "
                  "VALUES ('grp_keys', 'default', 'Sleutels', '', 0)");
    apitest::exec(pool(),
                  "INSERT INTO group_permissions (company_id, group_id, permission_key) "
                  "VALUES ('default', 'grp_keys', 'admin.api_keys')");
    apitest::exec(pool(),
                  "INSERT INTO user_groups (company_id, user_id, group_id) VALUES ('default', 'u_auditor', "
                  "'grp_keys')");
    Reply list = send("GET", "/api/v1/auth/api-keys", "", session("sess-auditor"));
    ASSERT_EQ(list.status, 200) << list.body;
    std::vector<std::string> ids;
    for (const auto& item : list.json["items"]) ids.push_back(item["id"].get<std::string>());
    EXPECT_EQ(ids, std::vector<std::string>{"k_key-dflt-0123456789abcdef"}) << list.body;
    EXPECT_EQ(admin("GET", "/api/v1/auth/api-keys").json["items"].size(), 3u)
        << "an installation administrator sees the keys of every company";
}

}  // namespace
