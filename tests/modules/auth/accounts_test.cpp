// User administration with the last-administrator rule, passwords, reset by code, API keys and
// client invitations, through the API handler.
#include "support/auth_fixture.hpp"

#include "core/date.hpp"
#include "http/guards.hpp"
#include "modules/auth/public/users.hpp"
#include "modules/auth/routes.hpp"

namespace {

using authtest::AuthFixture;
using authtest::Reply;

class AuthAccounts : public AuthFixture {};

TEST_F(AuthAccounts, CreateAndListUsers) {
    const std::string boekhouder = api_.group_id("acme", "Boekhouder");
    const std::string reader = api_.group_id("acme", "Readonly");
    Reply made = admin("POST", "/api/v1/auth/users",
                       nlohmann::json{{"username", "hank"},
                                      {"password", "pw-hank"},
                                      {"display_name", "Hank"},
                                      {"companies", {"acme"}},
                                      {"groups", {boekhouder, reader}}}
                           .dump());
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string id = made.json["id"];
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_companies WHERE user_id = ?1", id), 1);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_groups WHERE user_id = ?1", id), 2);
    login_ok("hank", "pw-hank");

    // An unknown company once was skipped silently (its failed link ignored); now it fails the
    // creation as a whole.
    Reply unknown_company = admin("POST", "/api/v1/auth/users",
                                  nlohmann::json{{"username", "hank2"},
                                                 {"password", "pw-hank"},
                                                 {"display_name", "Hank"},
                                                 {"companies", {"acme", "nope"}},
                                                 {"groups", {boekhouder}}}
                                      .dump());
    EXPECT_EQ(unknown_company.json.value("error_key", ""), "error.invalid_company_id");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM users WHERE username = 'hank2'"), 0);

    EXPECT_EQ(admin("POST", "/api/v1/auth/users",
                    nlohmann::json{
                        {"username", "hank"}, {"password", "pw-hank"}, {"display_name", "H"}, {"groups", {boekhouder}}}
                        .dump())
                  .status,
              409);
    Reply no_groups = admin("POST", "/api/v1/auth/users", R"({"username":"ivy","password":"pw","display_name":"I"})");
    EXPECT_EQ(no_groups.json.value("error_key", ""), "error.user.groups_required");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM users WHERE username = 'ivy'"), 0);

    Reply list = admin("GET", "/api/v1/auth/users");
    ASSERT_EQ(list.status, 200);
    bool found = false;
    for (const auto& item : list.json["items"]) {
        if (item["id"] != id) continue;
        found = true;
        EXPECT_EQ(item["companies"], nlohmann::json::array({"acme"}));
        EXPECT_EQ(item["email"], nullptr);
        EXPECT_EQ(item["active"], true);
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(send("GET", "/api/v1/auth/users", "", session("sess-clerk")).status, 403);
    EXPECT_EQ(send("GET", "/api/v1/auth/users", "", {{"authorization", "Bearer key-dflt-0123456789abcdef"}}).status,
              401);
}

TEST_F(AuthAccounts, LastAdministratorCannotBeRemoved) {
    // u_admin is the only active administrator (u_inactive is in "Admin" but deactivated).
    const std::pair<std::pair<std::string, std::string>, std::string> refusals[] = {
        {{"PUT /api/v1/auth/users/update", R"({"id":"u_admin","active":false,"display_name":"X"})"},
         "error.auth.last_admin"},
        {{"DELETE /api/v1/auth/users/delete?id=u_admin", ""}, "error.auth.last_admin_delete"},
        {{"PUT /api/v1/auth/users/groups", R"({"user_id":"u_admin","groups":[]})"}, "error.auth.last_admin_demote"},
    };
    for (const auto& [request, key] : refusals) {
        const auto space = request.first.find(' ');
        Reply r = admin(request.first.substr(0, space), request.first.substr(space + 1), request.second);
        EXPECT_EQ(r.status, 400) << request.first;
        EXPECT_EQ(r.json.value("error_key", ""), key);
    }
    EXPECT_EQ(text("SELECT display_name FROM users WHERE id = ?1", "u_admin"), "Name of u_admin");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_groups WHERE user_id = 'u_admin'"), 1);

    // Keeping a system Admin group is allowed; deleting the inactive fellow administrator is too.
    Reply keep = admin("PUT", "/api/v1/auth/users/groups",
                       nlohmann::json{{"user_id", "u_admin"}, {"groups", {api_.group_id("default", "Admin")}}}.dump());
    EXPECT_EQ(keep.body, R"({"status":"updated","groups":1})");
    EXPECT_EQ(admin("DELETE", "/api/v1/auth/users/delete?id=u_inactive").status, 200);

    // With a second active administrator the first may go.
    add_user("second", "pw", true);
    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/update", R"({"id":"id_second","active":false})").status, 200);
    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/update", R"({"id":"id_second","active":true,"email":"s@x.nl"})").status,
              200);
    EXPECT_EQ(text("SELECT email FROM users WHERE id = ?1", "id_second"), "s@x.nl");
    EXPECT_EQ(admin("DELETE", "/api/v1/auth/users/delete?id=id_second").status, 200);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM users WHERE id = 'id_second'"), 0);
}

TEST_F(AuthAccounts, DatabaseFailureIsNeverReadAsNotTheLastAdmin) {
    auto before = routes::auth::is_last_admin(pool(), "u_admin");
    ASSERT_TRUE(before.has_value());
    EXPECT_TRUE(*before);
    EXPECT_EQ(routes::auth::is_last_admin(pool(), "u_clerk"), false);
    apitest::exec(pool(), "ALTER TABLE user_groups RENAME TO user_groups_moved");
    auto broken = routes::auth::is_last_admin(pool(), "u_admin");
    ASSERT_FALSE(broken.has_value());
    EXPECT_EQ(broken.error().kind(), core::DomainError::Kind::Storage);
}

TEST_F(AuthAccounts, GroupAndCompanyReplacementsAreAllOrNothing) {
    Reply bad_company =
        admin("PUT", "/api/v1/auth/users/groups", R"({"user_id":"u_clerk","company_id":"nowhere","groups":["g"]})");
    EXPECT_EQ(bad_company.json.value("error_key", ""), "error.user.unknown_group");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_groups WHERE user_id = 'u_clerk'"), 1) << "old memberships kept";

    Reply bad = admin("PUT", "/api/v1/auth/users/companies", R"({"user_id":"u_clerk","companies":["acme","nowhere"]})");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(bad.json.value("error_key", ""), "error.invalid_company_id");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_companies WHERE user_id = 'u_clerk'"), 2) << "old links kept";
    Reply ok = admin("PUT", "/api/v1/auth/users/companies", R"({"user_id":"u_clerk","companies":["acme","acme"]})");
    EXPECT_EQ(ok.body, R"({"status":"updated","companies":2})");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_companies WHERE user_id = 'u_clerk'"), 1);
}

// Other modules name the users their rows point at through one read of a list of ids: a row
// without user or with an unknown one keeps empty names, an id named twice is read once, and
// ids holding quotes, backslashes or control characters are matched as themselves.
TEST_F(AuthAccounts, NamesOfTheUsersOtherRowsPointAt) {
    const std::string awkward = "quote\"back\\slash\ttab";
    api_.add_user(awkward);
    struct Row {
        std::optional<std::string> user_id, username, display_name;
    };
    const auto row = [](std::optional<std::string> user_id) {
        Row made;
        made.user_id = std::move(user_id);
        return made;
    };
    std::vector<Row> rows{row("u_admin"), row(std::nullopt), row("gone"), row("u_admin"), row(awkward)};
    ASSERT_TRUE(routes::auth::attach_user_names(pool(), rows, &Row::user_id, &Row::username, &Row::display_name));
    const std::optional<std::string> none;
    const std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> expected{
        {"u_admin", "Name of u_admin"},
        {none, none},
        {none, none},
        {"u_admin", "Name of u_admin"},
        {awkward, "Name of " + awkward}};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].username, expected[i].first) << i;
        EXPECT_EQ(rows[i].display_name, expected[i].second) << i;
    }
    const std::vector<std::string> ids{"u_admin", "u_admin", "gone"};
    auto names = routes::auth::names_of_users(pool(), ids);
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(names->size(), 1u);

    apitest::exec(pool(), "ALTER TABLE users RENAME TO users_moved");
    std::vector<Row> unread{row("u_admin")};
    auto broken = routes::auth::attach_user_names(pool(), unread, &Row::user_id, &Row::username, &Row::display_name);
    ASSERT_FALSE(broken.has_value()) << "a failed read never shows as a user without names";
    EXPECT_EQ(broken.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_EQ(unread[0].username, none);
}

TEST_F(AuthAccounts, PasswordsByAdministratorAndOwner) {
    const std::string id = add_user("judy", "first-pw");
    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/password", R"({"user_id":"id_judy","new_password":"second-pw"})").status,
              200);
    const std::string before_reset = login_ok("judy", "second-pw");

    Reply temp = admin("PUT", "/api/v1/auth/users/reset-password", R"({"user_id":"id_judy"})");
    ASSERT_EQ(temp.status, 200);
    const std::string temporary = temp.json["temporary_password"];
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(before_reset)).status, 401) << "a reset ends the sessions";
    const std::string sid = login_ok("judy", temporary);
    EXPECT_EQ(temporary.size(), 12u);
    EXPECT_EQ(temporary.find_first_not_of("0123456789abcdef"), std::string::npos);

    auto change = [&](std::string current, std::string next) {
        return send("PUT", "/api/v1/auth/change-own-password",
                    nlohmann::json{{"current_password", current}, {"new_password", next}}.dump(), session(sid));
    };
    EXPECT_EQ(change("wrong", "12345").json.value("error_key", ""), "error.auth.password_min_length");
    EXPECT_EQ(change("wrong", "123456").json.value("error_key", ""), "error.auth.wrong_password");
    EXPECT_EQ(change(temporary, "\xC3\xA9\xC3\xA9\xC3\xA9").status, 200) << "six bytes suffice";
    EXPECT_EQ(send("POST", "/api/v1/auth/login", login_body("judy", temporary)).status, 401);
    login_ok("judy", "\xC3\xA9\xC3\xA9\xC3\xA9");

    Reply locale = send("PUT", "/api/v1/auth/change-own-locale", R"({"locale":"  en-GB  "})", session(sid));
    EXPECT_EQ(locale.body, R"({"status":"ok","locale":"en-GB"})");
    EXPECT_EQ(text("SELECT locale FROM users WHERE id = ?1", id), "en-GB");
    EXPECT_EQ(send("PUT", "/api/v1/auth/change-own-locale", R"({"locale":"   "})", session(sid)).status, 400);
}

TEST_F(AuthAccounts, PasswordChangesAndDeactivationEndSessions) {
    // Sessions once outlived a password change and came back with a reactivated user.
    add_user("quin", "pw-quin-1");
    const std::string first = login_ok("quin", "pw-quin-1");
    const std::string second = login_ok("quin", "pw-quin-1");
    Reply changed = send("PUT", "/api/v1/auth/change-own-password",
                         R"({"current_password":"pw-quin-1","new_password":"pw-quin-2"})", session(first));
    ASSERT_EQ(changed.status, 200) << changed.body;
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(first)).status, 200) << "the changing session stays";
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(second)).status, 401);

    const std::string third = login_ok("quin", "pw-quin-2");
    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/update", R"({"id":"id_quin","active":false})").status, 200);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions WHERE user_id = 'id_quin'"), 0);
    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/update", R"({"id":"id_quin","active":true})").status, 200);
    for (const auto& sid : {first, third}) {
        EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(sid)).status, 401) << "not back after reactivation";
    }
    // An administrator setting their own password keeps the session doing it.
    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/password", R"({"user_id":"u_admin","new_password":"new-admin"})").status,
              200);
    EXPECT_EQ(admin("GET", "/api/v1/auth/users").status, 200);
}

TEST_F(AuthAccounts, NamesAndPasswordsOfAdministeredUsers) {
    // Empty names and passwords were accepted, and "nul\u0000user" could log in.
    const std::string group = api_.group_id("default", "Boekhouder");
    auto create = [&](std::string username, std::string password, std::string display_name) {
        return admin(
            "POST", "/api/v1/auth/users",
            nlohmann::json{
                {"username", username}, {"password", password}, {"display_name", display_name}, {"groups", {group}}}
                .dump());
    };
    const struct {
        std::string username, password, display_name, key;
    } cases[] = {
        {"", "secret", "", "error.auth.username_required"},
        {"   ", "secret", "", "error.auth.username_required"},
        {std::string("nul\0user", 8), "secret", "", "error.auth.invalid_username"},
        {"tab\tuser", "secret", "", "error.auth.invalid_username"},
        {"del\x7Fuser", "secret", "", "error.auth.invalid_username"},
        {"c1\xC2\x85user", "secret", "", "error.auth.invalid_username"},
        {"fine", "secret", "line\nbreak", "error.auth.invalid_display_name"},
        {"fine", "", "", "error.auth.password_min_length"},
        {"fine", "12345", "", "error.auth.password_min_length"},
    };
    for (const auto& c : cases) {
        Reply r = create(c.username, c.password, c.display_name);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json.value("error_key", ""), c.key) << c.key;
    }
    EXPECT_EQ(integer("SELECT COUNT(*) FROM users WHERE id NOT LIKE 'u\\_%' ESCAPE '\\'"), 0);
    EXPECT_EQ(create("fine user \xC3\xA9", "123456", "Fine \xC3\xA9").status, 200) << "blanks and accents are names";
    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/update", R"({"id":"u_clerk","display_name":"a\u0007b"})")
                  .json.value("error_key", ""),
              "error.auth.invalid_display_name");
    EXPECT_EQ(text("SELECT display_name FROM users WHERE id = ?1", "u_clerk"), "Name of u_clerk");
}

TEST_F(AuthAccounts, OnlyAnInstallationAdministratorGrantsAdminMembership) {
    // u_clerk manages users through a group of its own in default, but administers nothing.
    apitest::exec(pool(),
                  "INSERT INTO groups (id, company_id, name, description, is_system) VALUES ('grp_users', 'default', "
                  "'Beheer', '', 0)");
    apitest::exec(pool(),
                  "INSERT INTO group_permissions (company_id, group_id, permission_key) VALUES ('default', "
                  "'grp_users', 'admin.users')");
    apitest::exec(pool(),
                  "INSERT INTO user_groups (company_id, user_id, group_id) VALUES ('default', 'u_clerk', 'grp_users')");
    const std::string admin_group = api_.group_id("default", "Admin");
    const std::string clerk_group = api_.group_id("default", "Boekhouder");
    auto as_clerk = [&](std::string method, std::string target, const nlohmann::json& body) {
        return send(std::move(method), std::move(target), body.dump(), session("sess-clerk"));
    };
    Reply self =
        as_clerk("PUT", "/api/v1/auth/users/groups", {{"user_id", "u_clerk"}, {"groups", {"grp_users", admin_group}}});
    EXPECT_EQ(self.status, 403) << self.body;
    EXPECT_EQ(self.json.value("error", ""), "error.access_denied.admin_only");
    Reply created =
        as_clerk("POST", "/api/v1/auth/users",
                 {{"username", "mole"}, {"password", "secret"}, {"display_name", "M"}, {"groups", {admin_group}}});
    EXPECT_EQ(created.status, 403) << created.body;
    Reply invited = as_clerk(
        "POST", "/api/v1/auth/invite-client",
        {{"email", "mole@x.nl"}, {"display_name", "Mole"}, {"company_id", "default"}, {"group_ids", {admin_group}}});
    EXPECT_EQ(invited.status, 403) << invited.body;
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_invites"), 0);
    EXPECT_FALSE(api::is_installation_administrator(pool(), "u_clerk"));
    EXPECT_EQ(integer("SELECT COUNT(*) FROM users WHERE username = 'mole'"), 0);

    // Other groups stay the clerk's to hand out as far as it holds their keys in that company, and
    // an administrator may grant Admin.
    apitest::exec(pool(),
                  "INSERT INTO group_permissions (company_id, group_id, permission_key) VALUES ('default', "
                  "'grp_users', 'report.view')");
    apitest::exec(pool(),
                  "INSERT INTO groups (id, company_id, name, description, is_system) VALUES ('grp_view', 'default', "
                  "'Kijkers', '', 0)");
    apitest::exec(pool(),
                  "INSERT INTO group_permissions (company_id, group_id, permission_key) VALUES ('default', "
                  "'grp_view', 'report.view')");
    Reply unheld = as_clerk("PUT", "/api/v1/auth/users/groups", {{"user_id", "u_plain"}, {"groups", {clerk_group}}});
    EXPECT_EQ(unheld.status, 400) << "default's Boekhouder keys are not the clerk's: " << unheld.body;
    EXPECT_EQ(unheld.json.value("error", ""), "error.permission_denied");
    EXPECT_EQ(as_clerk("PUT", "/api/v1/auth/users/groups", {{"user_id", "u_plain"}, {"groups", {"grp_view"}}}).status,
              200);
    EXPECT_EQ(admin("PUT", "/api/v1/auth/users/groups",
                    nlohmann::json{{"user_id", "u_plain"}, {"groups", {admin_group}}}.dump())
                  .status,
              200);
    EXPECT_TRUE(api::is_installation_administrator(pool(), "u_plain"));
}

TEST_F(AuthAccounts, ResetByMailedCode) {
    const std::string id = add_user("kim", "old-password");
    apitest::exec(pool(), "UPDATE users SET email = 'Kim@Example.NL' WHERE id = ?1", id);
    const std::string sid = login_ok("kim", "old-password");
    Reply asked = send("POST", "/api/v1/auth/forgot-password", R"({"email":"  KIM@example.nl "})");
    ASSERT_EQ(asked.status, 200);
    EXPECT_EQ(asked.body, send("POST", "/api/v1/auth/forgot-password", R"({"email":"nobody@example.nl"})").body);
    // Two requests for kim: the stored keys are digests and only the latest is unused.
    EXPECT_EQ(integer("SELECT COUNT(*) FROM password_reset_tokens WHERE user_id = ?1 AND length(token) = 64", id), 1);

    // The code travels only by mail; plant one whose digest we know.
    const std::string code = "11111111-2222-4333-8444-555555555555-66666666-7777-4888-8999-aaaaaaaaaaaa";
    apitest::exec(pool(), "INSERT INTO password_reset_tokens (token, user_id, expires_at) VALUES (?1, ?2, ?3)",
                  routes::auth::hash_token(code), id, core::DateTime::now().add_seconds(600).to_rfc3339());
    auto reset = [&](std::string token, std::string password, std::string peer = "198.51.100.1") {
        return send("POST", "/api/v1/auth/reset-password-token",
                    nlohmann::json{{"token", token}, {"new_password", password}}.dump(), {}, peer);
    };
    EXPECT_EQ(reset(code, "12345").json.value("error_key", ""), "error.auth.password_min_length");
    EXPECT_EQ(reset(" " + code, "new-password").json.value("error_key", ""), "error.auth.invalid_reset_code");
    Reply done = reset(code, "new-password");
    ASSERT_EQ(done.status, 200) << done.body;
    EXPECT_EQ(integer("SELECT COUNT(*) FROM sessions WHERE user_id = ?1", id), 0);
    EXPECT_EQ(send("GET", "/api/v1/auth/me", "", session(sid)).status, 401);
    login_ok("kim", "new-password");
    EXPECT_EQ(reset(code, "third-password", "198.51.100.2").json.value("error_key", ""), "error.auth.reset_code_used");

    const std::string old_code = "aaaaaaaa-2222-4333-8444-555555555555-66666666-7777-4888-8999-aaaaaaaaaaaa";
    apitest::exec(pool(), "INSERT INTO password_reset_tokens (token, user_id, expires_at) VALUES (?1, ?2, ?3)",
                  routes::auth::hash_token(old_code), id, core::DateTime::now().add_seconds(-1).to_rfc3339());
    EXPECT_EQ(reset(old_code, "third-password", "198.51.100.2").json.value("error_key", ""),
              "error.auth.invalid_reset_code");
}

TEST_F(AuthAccounts, ResetLimiterCountsTheRealPeerNotItsHeader) {
    for (int i = 0; i < 5; ++i) {
        Reply r = send("POST", "/api/v1/auth/reset-password-token", R"({"token":"x","new_password":"123456"})",
                       {{"x-forwarded-for", "10.9.9." + std::to_string(i)}}, "192.0.2.44");
        EXPECT_EQ(r.status, 401);
    }
    Reply limited = send("POST", "/api/v1/auth/reset-password-token", R"({"token":"x","new_password":"123456"})",
                         {{"x-forwarded-for", "10.9.9.200"}}, "192.0.2.44");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(send("POST", "/api/v1/auth/forgot-password", R"({"email":"a@b"})", {}, "192.0.2.44").status, 200)
        << "forgot-password counts under its own key";
}

TEST_F(AuthAccounts, ApiKeysShownOncePinnedAndRevocable) {
    Reply made = admin("POST", "/api/v1/auth/api-keys", R"({"name":"shop","company_id":"acme","user_id":"u_api"})");
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string key = made.json["api_key"];
    const std::string id = made.json["id"];
    EXPECT_EQ(key.size(), 73u);
    EXPECT_EQ(text("SELECT key_hash FROM api_keys WHERE id = ?1", id), routes::auth::hash_token(key));
    EXPECT_EQ(text("SELECT key_prefix FROM api_keys WHERE id = ?1", id), key.substr(0, 8));

    Reply list = admin("GET", "/api/v1/auth/api-keys?company_id=acme");
    EXPECT_EQ(list.body.find(key), std::string::npos);
    EXPECT_EQ(list.body.find(key.substr(0, 8)), std::string::npos);
    EXPECT_EQ(admin("GET", "/api/v1/auth/api-keys?company_id=").json["items"].size(), 0u);

    const std::vector<std::pair<std::string, std::string>> bearer = {{"authorization", "Bearer " + key}};
    Reply pinned = send("GET", "/api/v1/probe?company_id=acme", "", bearer);
    ASSERT_EQ(pinned.status, 200) << pinned.body;
    EXPECT_EQ(pinned.json["key_company"], "acme");
    EXPECT_EQ(send("GET", "/api/v1/probe?company_id=default", "", bearer).status, 403);
    EXPECT_EQ(send("GET", "/api/v1/auth/me?company_id=acme", "", bearer).json.value("error_key", ""),
              "error.auth.invalid_session");
    EXPECT_EQ(
        send("POST", "/api/v1/auth/api-keys?company_id=acme", R"({"name":"x","company_id":"acme"})", bearer).status,
        401)
        << "keys cannot manage keys";

    EXPECT_EQ(admin("DELETE", "/api/v1/auth/api-keys/revoke?id=" + id).body, R"({"status":"revoked"})");
    EXPECT_EQ(send("GET", "/api/v1/probe?company_id=acme", "", bearer).status, 401);

    EXPECT_EQ(
        admin("POST", "/api/v1/auth/api-keys", R"({"name":"x","company_id":"nowhere"})").json.value("error_key", ""),
        "error.invalid_company_id");
    EXPECT_EQ(admin("POST", "/api/v1/auth/api-keys", R"({"name":"x","company_id":"acme","user_id":"ghost"})")
                  .json.value("error_key", ""),
              "error.invalid_reference");
    Reply own = admin("POST", "/api/v1/auth/api-keys", R"({"name":"mine","company_id":"acme","user_id":null})");
    EXPECT_EQ(text("SELECT user_id FROM api_keys WHERE id = ?1", own.json["id"].get<std::string>()), "u_admin");
}

TEST_F(AuthAccounts, InvitationLookupAcceptAndExpiry) {
    Reply invited = admin("POST", "/api/v1/auth/invite-client",
                          R"({"company_id":"acme","email":"  Client@Example.NL ","display_name":" Client "})");
    ASSERT_EQ(invited.status, 200) << invited.body;
    EXPECT_EQ(invited.json["mail_status"], "failed");
    const std::string token = invited.json["token"];
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(invited.json["accept_url"], "/klant-accept.html?token=" + token);
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_invites WHERE token = ?1", token), 0) << "stored as digest only";

    Reply info = send("GET", "/api/v1/auth/invite-info?token=" + token);
    ASSERT_EQ(info.status, 200) << info.body;
    EXPECT_EQ(info.json["email"], "client@example.nl");
    EXPECT_EQ(info.json["company_name"], "Acme");
    EXPECT_EQ(
        send("GET", "/api/v1/auth/invite-info?token=" + std::string(token.size(), 'A')).json.value("error_key", ""),
        "error.invite.unknown_token");
    EXPECT_EQ(send("GET", "/api/v1/auth/invite-info").status, 400);

    auto accept = [&](std::string t, std::string pw) {
        return send("POST", "/api/v1/auth/accept-invite", nlohmann::json{{"token", t}, {"password", pw}}.dump());
    };
    EXPECT_EQ(accept(token, "1234567").json.value("error_key", ""), "error.invite.password_too_short");
    Reply accepted = accept(token, "12345678");
    ASSERT_EQ(accepted.status, 200) << accepted.body;
    EXPECT_EQ(accepted.json["username"], "client@example.nl");
    const std::string user_id = accepted.json["user_id"];
    EXPECT_EQ(integer("SELECT COUNT(*) FROM user_groups WHERE user_id = ?1 AND group_id = ?2", user_id,
                      api_.group_id("acme", "Klant")),
              1);
    login_ok("client@example.nl", "12345678");
    EXPECT_EQ(accept(token, "12345678").json.value("error_key", ""), "error.invite.already_used");
    EXPECT_EQ(send("GET", "/api/v1/auth/invite-info?token=" + token).json.value("error_key", ""),
              "error.invite.already_used");

    Reply second = admin("POST", "/api/v1/auth/invite-client",
                         R"({"company_id":"acme","email":"late@example.nl","display_name":"Late"})");
    const std::string late = second.json["token"];
    apitest::exec(pool(), "UPDATE user_invites SET expires_at = ?2 WHERE token = ?1", routes::auth::hash_token(late),
                  core::DateTime::now().add_seconds(-1).to_rfc3339());
    EXPECT_EQ(accept(late, "12345678").json.value("error_key", ""), "error.invite.expired");
    EXPECT_EQ(integer("SELECT COUNT(*) FROM users WHERE username = 'late@example.nl'"), 0);
}

}  // namespace
