// The groups module over a real database and the whole API handler: listing and reading
// groups, maintaining custom groups, key lists and memberships, and the caller's own keys,
// each for an administrator, a user without the key (non-member) and a read-only user.

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "modules/groups/routes.hpp"
#include "modules/groups/seed.hpp"
#include "modules/groups/store.hpp"
#include "support/api_fixture.hpp"

namespace {

using Json = nlohmann::ordered_json;

struct Answer {
    int status = 0;
    std::string body;
    Json json;  // null when the body is not JSON
};

class GroupRoutes : public ::testing::Test {
protected:
    // Sends one request; `session` empty sends no x-session-id, a "Bearer ..." value goes to authorization.
    Answer call(const std::string& method, const std::string& target, const std::string& session,
                const std::optional<std::string>& body = std::nullopt) {
        if (!handler_) handler_ = fixture_.handler();
        std::vector<std::pair<std::string, std::string>> headers;
        if (session.starts_with("Bearer ")) {
            headers.emplace_back("authorization", session);
        } else if (!session.empty()) {
            headers.emplace_back("x-session-id", session);
        }
        if (body) headers.emplace_back("content-type", "application/json");
        api::Request request = apitest::make_request(method, target, headers, body.value_or(""));
        api::Response response = handler_(request);
        Answer answer{response.status, response.body, Json()};
        answer.json = Json::parse(response.body, nullptr, false);
        if (answer.json.is_discarded()) answer.json = Json();
        return answer;
    }
    Answer post(const std::string& target, const std::string& session, const std::string& body) {
        return call("POST", target, session, body);
    }
    Answer get(const std::string& target, const std::string& session) { return call("GET", target, session); }

    std::int64_t count(const std::string& sql) {
        auto row = fixture_.pool().query_optional(sql);
        return (*row)->get_at<std::int64_t>(0).value();
    }
    std::vector<std::string> keys_of(const std::string& company, const std::string& group) {
        auto rows = fixture_.pool().query(
            "SELECT permission_key FROM group_permissions WHERE company_id = ?1 AND group_id = ?2 "
            "ORDER BY permission_key",
            company, group);
        std::vector<std::string> keys;
        for (const auto& row : *rows) keys.push_back(row.get_at<std::string>(0).value());
        return keys;
    }
    // Creates a custom group as the administrator and returns its id.
    std::string create_group(const std::string& company, const std::string& body) {
        Answer created = post("/api/v1/groups/create?company_id=" + company, "sess-admin", body);
        EXPECT_EQ(created.status, 200) << created.body;
        return created.json.value("id", "");
    }
    void expect_error(const Answer& answer, int status, const std::string& key) {
        EXPECT_EQ(answer.status, status) << answer.body;
        EXPECT_EQ(answer.json.value("error_key", ""), key) << answer.body;
    }

    apitest::ApiFixture fixture_;
    api::Handler handler_;
};

// ---- catalogue ------------------------------------------------------------------------------

TEST(GroupsUnits, KnownPermissionIsAnExactMatch) {
    apitest::hand_permission_catalogue();
    for (const auto& entry : permissions::seed::all_permissions()) {
        EXPECT_TRUE(permissions::is_known_permission(entry.key)) << entry.key;
    }
    for (const char* text : {"Booking.create", "booking.create ", " booking.create", "booking", "admin.", ""}) {
        EXPECT_FALSE(permissions::is_known_permission(text)) << "'" << text << "'";
    }
}

TEST(GroupsUnits, PermissionKeysSortByBytes) {
    using routes::groups::sort_permission_keys;
    EXPECT_EQ(sort_permission_keys({"report.view", "booking.create", "admin.groups"}),
              (std::vector<std::string>{"admin.groups", "booking.create", "report.view"}));
    EXPECT_EQ(sort_permission_keys({"b", "Z", "a"}), (std::vector<std::string>{"Z", "a", "b"}));
    EXPECT_TRUE(sort_permission_keys({}).empty());
}

TEST_F(GroupRoutes, CatalogueIsTheSameForEveryCaller) {
    for (const std::string session : {"sess-admin", "sess-plain", "sess-reader", "Bearer key-acme-0123456789abcdef"}) {
        const std::string target = session == "sess-reader" || session.starts_with("Bearer")
                                       ? "/api/v1/groups/permissions?company_id=acme"
                                       : "/api/v1/groups/permissions";
        Answer answer = get(target, session);
        ASSERT_EQ(answer.status, 200) << session << ": " << answer.body;
        const Json& items = answer.json["items"];
        ASSERT_EQ(items.size(), 27u) << session;
        EXPECT_EQ(items.front().dump(),
                  R"({"key":"booking.create","namespace":"booking","description":"Nieuwe boekingen maken"})");
        EXPECT_EQ(items.back()["key"], "client.tag_private");
        EXPECT_EQ(items.back()["namespace"], "client");
        EXPECT_EQ(items[15]["key"], "bank.import");
        EXPECT_EQ(items[15]["namespace"], "integration");
        EXPECT_EQ(items[16]["namespace"], "integration");
    }
}

// ---- listing and reading ----------------------------------------------------------------------

TEST_F(GroupRoutes, ListShowsSystemGroupsFirstThenCustomByBytes) {
    create_group("default", R"({"name":"zeta"})");
    create_group("default", R"({"name":"Beta","permissions":["report.view"]})");
    // A membership whose user no longer exists still counts.
    apitest::exec(fixture_.pool(),
                  "INSERT INTO user_groups (company_id, user_id, group_id) VALUES ('default', 'ghost', ?1)",
                  fixture_.group_id("default", "Admin"));

    Answer answer = get("/api/v1/groups/list", "sess-admin");
    ASSERT_EQ(answer.status, 200) << answer.body;
    const Json& items = answer.json["items"];
    ASSERT_EQ(items.size(), 7u);
    const std::vector<std::string> names = {"Admin", "Api", "Boekhouder", "Klant", "Readonly", "Beta", "zeta"};
    const std::vector<int> key_counts = {27, 6, 21, 5, 2, 1, 0};
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(items[i]["name"], names[i]);
        EXPECT_EQ(items[i]["permission_count"], key_counts[i]) << names[i];
        EXPECT_EQ(items[i]["is_system"], i < 5) << names[i];
    }
    EXPECT_EQ(items[0]["member_count"], 3) << "u_admin, u_inactive and the vanished user";
    std::vector<std::string> keys;
    for (auto it = items[0].begin(); it != items[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "is_system", "created_at", "member_count",
                                              "permission_count"}));
    EXPECT_TRUE(std::regex_match(items[0]["id"].get<std::string>(), std::regex("grp_[0-9a-f]{32}")));
}

TEST_F(GroupRoutes, ListNeedsNoKeyButOnlyCompanyAccess) {
    Answer reader = get("/api/v1/groups/list?company_id=acme", "sess-reader");
    ASSERT_EQ(reader.status, 200) << reader.body;
    EXPECT_EQ(reader.json["items"].size(), 5u);

    // A company created after start-up has no groups yet; the empty company id is a company too.
    apitest::exec(fixture_.pool(), "INSERT INTO companies (id, name) VALUES ('fresh', 'Fresh')");
    EXPECT_EQ(get("/api/v1/groups/list?company_id=fresh", "sess-admin").body, R"({"items":[]})");
    EXPECT_EQ(get("/api/v1/groups/list?company_id=", "sess-admin").body, R"({"items":[]})");

    // The non-member may not see a company outside its access at all (the gate refuses).
    EXPECT_EQ(get("/api/v1/groups/list?company_id=acme", "sess-plain").status, 403);
}

TEST_F(GroupRoutes, GetShowsKeysAndExistingMembersByDisplayName) {
    const std::string admin = fixture_.group_id("default", "Admin");
    apitest::exec(fixture_.pool(),
                  "INSERT INTO user_groups (company_id, user_id, group_id) VALUES ('default', 'ghost', ?1)", admin);
    Answer answer = get("/api/v1/groups/get?id=" + admin, "sess-admin");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.json["id"], admin);
    EXPECT_EQ(answer.json["name"], "Admin");
    EXPECT_EQ(answer.json["description"], "Volledig systeembeheer en alle boekhoud-acties.");
    EXPECT_EQ(answer.json["is_system"], true);
    EXPECT_EQ(answer.json["permissions"].size(), 27u);
    EXPECT_EQ(answer.json["members"].dump(),
              R"([{"id":"u_admin","username":"u_admin","display_name":"Name of u_admin"},)"
              R"({"id":"u_inactive","username":"u_inactive","display_name":"Name of u_inactive"}])");
    std::vector<std::string> keys;
    for (auto it = answer.json.begin(); it != answer.json.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "is_system", "created_at", "permissions",
                                              "members"}));

    const std::string empty = create_group("default", R"({"name":"Leeg"})");
    Answer bare = get("/api/v1/groups/get?id=" + empty, "sess-admin");
    EXPECT_EQ(bare.json["permissions"], Json::array());
    EXPECT_EQ(bare.json["members"], Json::array());
    EXPECT_EQ(bare.json["description"], "");
}

TEST_F(GroupRoutes, GetRefusals) {
    const std::string acme_admin = fixture_.group_id("acme", "Admin");
    // Unknown id, and a group of another company (the administrator holds the key in "default" only,
    // but the lookup is per company whatever the caller holds).
    Answer missing = get("/api/v1/groups/get?id=grp_nothing", "sess-admin");
    EXPECT_EQ(
        missing.body,
        R"({"error":"Group 'grp_nothing' not found","error_key":"error.not_found","error_params":{"entity":"Group","id":"grp_nothing"}})");
    expect_error(get("/api/v1/groups/get?id=" + acme_admin, "sess-admin"), 404, "error.not_found");

    // Without the key in the company: the read-only user, the clerk and the plain user.
    expect_error(get("/api/v1/groups/get?company_id=acme&id=" + acme_admin, "sess-reader"), 400,
                 "error.permission_denied");
    expect_error(get("/api/v1/groups/get?company_id=acme&id=" + acme_admin, "sess-clerk"), 400,
                 "error.permission_denied");
    expect_error(get("/api/v1/groups/get?id=" + fixture_.group_id("default", "Admin"), "sess-plain"), 400,
                 "error.permission_denied");
    // An API key holds its user's keys, and the Api group holds no "admin.groups".
    expect_error(get("/api/v1/groups/get?company_id=acme&id=" + acme_admin, "Bearer key-acme-0123456789abcdef"), 400,
                 "error.permission_denied");
    // The id is required.
    Answer no_id = get("/api/v1/groups/get", "sess-admin");
    EXPECT_EQ(no_id.status, 400);
    EXPECT_NE(no_id.body.find("missing field `id`"), std::string::npos) << no_id.body;
}

// ---- create, update, delete ---------------------------------------------------------------------

TEST_F(GroupRoutes, CreateTrimsTheNameAndKeepsOnlyKnownKeys) {
    Answer created =
        post("/api/v1/groups/create", "sess-admin",
             R"({"name":"  Team\t ","permissions":["report.view","bogus.key","Report.view","bogus.key"]})");
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string id = created.json["id"];
    EXPECT_TRUE(std::regex_match(id, std::regex("grp_[0-9a-f]{32}")));
    EXPECT_EQ(created.body, R"({"id":")" + id + R"(","status":"created"})");

    auto row = fixture_.pool().query_optional(
        "SELECT name, description, is_system FROM groups WHERE company_id = 'default' AND id = ?1", id);
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->get_at<std::string>(0).value(), "Team");
    EXPECT_EQ((*row)->get_at<std::string>(1).value(), "");
    EXPECT_EQ((*row)->get_at<std::int64_t>(2).value(), 0);
    EXPECT_EQ(keys_of("default", id), (std::vector<std::string>{"report.view"}));

    // Every create draws a fresh id, also for a name deleted and created again.
    ASSERT_EQ(post("/api/v1/groups/delete", "sess-admin", R"({"id":")" + id + R"("})").status, 200);
    EXPECT_NE(create_group("default", R"({"name":"Team"})"), id);
}

TEST_F(GroupRoutes, CreateRefusalsStoreNothing) {
    const std::int64_t before = count("SELECT COUNT(*) FROM groups");
    const std::int64_t keys_before = count("SELECT COUNT(*) FROM group_permissions");
    struct Case {
        std::string session, target, body;
        int status;
        std::string key;
    };
    const std::vector<Case> cases = {
        {"sess-admin", "/api/v1/groups/create", R"({"name":" \t\n "})", 400, "error.group.name_required"},
        {"sess-admin", "/api/v1/groups/create", R"({"name":"Dup","permissions":["report.view","report.view"]})", 409,
         "error.already_exists"},
        // A system group's name, in any letters, is the system group's own.
        {"sess-admin", "/api/v1/groups/create", R"({"name":"Admin"})", 400, "error.group.name_reserved"},
        {"sess-admin", "/api/v1/groups/create", R"({"name":"klant"})", 400, "error.group.name_reserved"},
        {"sess-admin", "/api/v1/groups/create", R"({"name":"Tab\tin"})", 400, "error.group.invalid_name"},
        // The body's company wins over the query's, and the key is needed there.
        {"sess-clerk", "/api/v1/groups/create?company_id=acme", R"({"company_id":"beta","name":"X"})", 400,
         "error.permission_denied"},
        {"sess-plain", "/api/v1/groups/create", R"({"name":"X"})", 400, "error.permission_denied"},
        {"Bearer key-dflt-0123456789abcdef", "/api/v1/groups/create", R"({"name":"X"})", 400,
         "error.permission_denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session + " " + c.body);
        expect_error(post(c.target, c.session, c.body), c.status, c.key);
    }
    // The read-only user is stopped by the gate before the handler.
    Answer reader = post("/api/v1/groups/create?company_id=acme", "sess-reader", R"({"name":"X"})");
    EXPECT_EQ(reader.status, 403);
    // Bodies that do not decode never reach the handler.
    Answer no_name = post("/api/v1/groups/create", "sess-admin", R"({"description":"d"})");
    EXPECT_EQ(no_name.status, 422);
    EXPECT_NE(no_name.body.find("missing field `name`"), std::string::npos) << no_name.body;
    EXPECT_EQ(post("/api/v1/groups/create", "sess-admin", R"({"name":"X","permissions":null})").status, 422);

    EXPECT_EQ(count("SELECT COUNT(*) FROM groups"), before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM group_permissions"), keys_before);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 0) << "refused writes are not logged";
}

TEST_F(GroupRoutes, CreateInAnotherCompanyAndTheRequestLogRow) {
    // The clerk cannot; an "acme" administrator can, and the same name may exist per company.
    expect_error(post("/api/v1/groups/create?company_id=acme", "sess-clerk", R"({"name":"Team"})"), 400,
                 "error.permission_denied");
    fixture_.add_member("u_clerk", "acme", "Admin");
    Answer created = post("/api/v1/groups/create?company_id=acme", "sess-clerk", R"({"name":"Team"})");
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_EQ(create_group("default", R"({"name":"Team"})").size(), 36u);
    EXPECT_FALSE(fixture_.group_id("acme", "Team").empty());
    // The handler writes no audit row of its own: one row per write, from the request log.
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM audit_log WHERE company_id = 'acme'"), 1);
}

TEST_F(GroupRoutes, CreateForAMissingCompanyInSingleUserMode) {
    fixture_.state().single_user = true;
    // The key is not asked in single-user mode, but the body's company is judged by the company
    // rule as the query's is: the plain user opens "default" alone. The administrator opens every
    // company, and there the company trigger refuses one that does not exist.
    expect_error(post("/api/v1/groups/create", "sess-plain", R"({"company_id":"nowhere","name":"X"})"), 403,
                 "error.access_denied");
    Answer answer = post("/api/v1/groups/create", "sess-admin", R"({"company_id":"nowhere","name":"X"})");
    expect_error(answer, 400, "error.invalid_company_id");
    EXPECT_EQ(count("SELECT COUNT(*) FROM groups WHERE company_id = 'nowhere'"), 0);
}

TEST_F(GroupRoutes, UpdateChangesOnlyWhatIsGiven) {
    const std::string id = create_group("default", R"({"name":"Team","description":"first"})");
    auto stored = [&] {
        auto row = fixture_.pool().query_optional(
            "SELECT name || '|' || description FROM groups WHERE company_id = 'default' AND id = ?1", id);
        return (*row)->get_at<std::string>(0).value();
    };
    const std::string target = "/api/v1/groups/update";
    EXPECT_EQ(post(target, "sess-admin", R"({"id":")" + id + R"(","name":"Renamed"})").body, R"({"status":"updated"})");
    EXPECT_EQ(stored(), "Renamed|first");
    post(target, "sess-admin", R"({"id":")" + id + R"(","name":null,"description":"second"})");
    EXPECT_EQ(stored(), "Renamed|second");
    // An empty name was once taken as sent; it is refused like on create.
    expect_error(post(target, "sess-admin", R"({"id":")" + id + R"(","name":"","description":""})"), 400,
                 "error.group.name_required");
    EXPECT_EQ(stored(), "Renamed|second");
    post(target, "sess-admin", R"({"id":")" + id + R"(","description":""})");
    EXPECT_EQ(stored(), "Renamed|");

    // A clash with another group's name: 409 and nothing changes; a system group's name is refused.
    create_group("default", R"({"name":"Other"})");
    expect_error(post(target, "sess-admin", R"({"id":")" + id + R"(","name":"Other"})"), 409, "error.already_exists");
    expect_error(post(target, "sess-admin", R"({"id":")" + id + R"(","name":"Admin"})"), 400,
                 "error.group.name_reserved");
    EXPECT_EQ(stored(), "Renamed|");
    // An unknown id is not found and changes nothing; a system group keeps its name (the
    // administrator test and the rules know it by that name).
    expect_error(post(target, "sess-admin", R"({"id":"grp_none","name":"X"})"), 404, "error.not_found");
    EXPECT_EQ(count("SELECT COUNT(*) FROM groups WHERE name = 'X'"), 0);
    const std::string klant = fixture_.group_id("default", "Klant");
    expect_error(post(target, "sess-admin", R"({"id":")" + klant + R"(","name":"Klanten"})"), 400,
                 "error.group.system_protected");
    EXPECT_EQ(fixture_.group_id("default", "Klant"), klant);
    EXPECT_EQ(post(target, "sess-admin", R"({"id":")" + klant + R"(","name":"Klant","description":"d"})").status, 200);

    // Refusals leave the group as it was.
    post(target, "sess-admin", R"({"id":")" + id + R"(","name":"Kept"})");
    expect_error(post(target, "sess-plain", R"({"id":")" + id + R"(","name":"Y"})"), 400, "error.permission_denied");
    expect_error(post(target, "Bearer key-dflt-0123456789abcdef", R"({"id":")" + id + R"(","name":"Y"})"), 400,
                 "error.permission_denied");
    EXPECT_EQ(post(target + "?company_id=acme", "sess-reader", R"({"id":")" + id + R"(","name":"Y"})").status, 403);
    EXPECT_EQ(stored(), "Kept|");
    EXPECT_EQ(post(target, "sess-admin", R"({"name":"Y"})").status, 422) << "id is required";
}

TEST_F(GroupRoutes, UpdateStampsTheClockTimeInSqliteForm) {
    auto clock = core::clock::set_for_testing(*core::DateTime::parse_rfc3339("2024-03-01T10:00:00.750Z"));
    const std::string id = create_group("default", R"({"name":"Team"})");
    clock.advance(std::chrono::hours(49));
    EXPECT_EQ(post("/api/v1/groups/update", "sess-admin", R"({"id":")" + id + R"(","description":"later"})").body,
              R"({"status":"updated"})");
    auto row = fixture_.pool().query_optional(
        "SELECT updated_at, datetime(updated_at) FROM groups WHERE company_id = 'default' AND id = ?1", id);
    ASSERT_TRUE(row && *row);
    // Whole seconds in UTC: the text datetime('now') wrote before the time was bound.
    EXPECT_EQ((*row)->get_at<std::string>(0).value(), "2024-03-03 11:00:00");
    EXPECT_EQ((*row)->get_at<std::string>(1).value(), "2024-03-03 11:00:00");
}

TEST_F(GroupRoutes, DeleteTakesKeysAndMembersAlongButNeverASystemGroup) {
    const std::string id = create_group("default", R"({"name":"Team","permissions":["booking.create"]})");
    ASSERT_EQ(
        post("/api/v1/groups/add-user", "sess-admin", R"({"group_id":")" + id + R"(","user_id":"u_plain"})").status,
        200);
    // Deleting needs the key, like every write.
    expect_error(post("/api/v1/groups/delete", "sess-plain", R"({"id":")" + id + R"("})"), 400,
                 "error.permission_denied");
    EXPECT_EQ(get("/api/v1/groups/my-permissions", "sess-plain").json["permissions"], Json::array({"booking.create"}));

    EXPECT_EQ(post("/api/v1/groups/delete", "sess-admin", R"({"id":")" + id + R"("})").body, R"({"status":"deleted"})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM groups WHERE id = '" + id + "'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM group_permissions WHERE group_id = '" + id + "'"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_groups WHERE group_id = '" + id + "'"), 0);
    EXPECT_EQ(get("/api/v1/groups/my-permissions", "sess-plain").json["permissions"], Json::array());

    Answer again = post("/api/v1/groups/delete", "sess-admin", R"({"id":")" + id + R"("})");
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.json["error_params"], (Json{{"entity", "Group"}, {"id", id}}));

    const std::string admin = fixture_.group_id("default", "Admin");
    Answer system = post("/api/v1/groups/delete", "sess-admin", R"({"id":")" + admin + R"("})");
    EXPECT_EQ(
        system.body,
        R"({"error":"error.group.system_protected","error_key":"error.group.system_protected","error_params":{}})");
    EXPECT_EQ(system.status, 400);
    EXPECT_EQ(keys_of("default", admin).size(), 27u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_groups WHERE group_id = '" + admin + "'"), 2);
}

// ---- key lists and memberships ------------------------------------------------------------------

TEST_F(GroupRoutes, SetPermissionsReplacesTheWholeList) {
    const std::string team = create_group("acme", R"({"name":"Team","permissions":["report.view"]})");
    fixture_.add_member("u_clerk", "acme", "Admin");  // the clerk now administers acme
    const std::string target = "/api/v1/groups/set-permissions?company_id=acme";
    auto set = [&](const std::string& group, const std::string& list) {
        return post(target, "sess-clerk", R"({"group_id":")" + group + R"(","permissions":)" + list + "}");
    };

    Answer three = set(team, R"(["admin.groups","no.such.key","Admin.groups"])");
    EXPECT_EQ(three.body, R"({"status":"updated","count":3})");
    EXPECT_EQ(keys_of("acme", team), (std::vector<std::string>{"admin.groups"}));

    // A key sent twice fails on the unique key and the group keeps its keys.
    expect_error(set(team, R"(["report.view","report.view"])"), 409, "error.already_exists");
    EXPECT_EQ(keys_of("acme", team), (std::vector<std::string>{"admin.groups"}));

    EXPECT_EQ(set(team, "[]").body, R"({"status":"updated","count":0})");
    EXPECT_TRUE(keys_of("acme", team).empty());

    // A system group keeps the keys the seeding gives it, as it keeps its name and its place: the
    // next start would put them back, so a change would only seem to hold.
    for (const char* name : {"Admin", "Readonly"}) {
        SCOPED_TRACE(name);
        const std::string system = fixture_.group_id("acme", name);
        const std::vector<std::string> before = keys_of("acme", system);
        expect_error(set(system, R"(["admin.groups"])"), 400, "error.group.system_protected");
        EXPECT_EQ(keys_of("acme", system), before);
    }
}

// A group id that names no group of the company takes no keys and no members, so nobody comes
// to hold keys through it.
TEST_F(GroupRoutes, SetPermissionsForAGroupIdThatNamesNoGroup) {
    expect_error(post("/api/v1/groups/set-permissions", "sess-admin",
                      R"({"group_id":"grp_phantom","permissions":["bank.import","report.view"]})"),
                 404, "error.not_found");
    expect_error(post("/api/v1/groups/add-user", "sess-admin", R"({"group_id":"grp_phantom","user_id":"u_plain"})"),
                 404, "error.not_found");
    EXPECT_EQ(count("SELECT COUNT(*) FROM group_permissions WHERE group_id = 'grp_phantom'"), 0);
    EXPECT_EQ(get("/api/v1/groups/my-permissions", "sess-plain").body, R"({"permissions":[],"user_id":"u_plain"})");
}

TEST_F(GroupRoutes, SetPermissionsRefusalsChangeNothing) {
    const std::string admin = fixture_.group_id("default", "Admin");
    const std::string readonly_acme = fixture_.group_id("acme", "Readonly");
    const std::string body = R"({"group_id":")" + admin + R"(","permissions":[]})";
    expect_error(post("/api/v1/groups/set-permissions", "sess-plain", body), 400, "error.permission_denied");
    expect_error(post("/api/v1/groups/set-permissions", "sess-auditor", body), 400, "error.permission_denied");
    expect_error(post("/api/v1/groups/set-permissions", "Bearer key-dflt-0123456789abcdef", body), 400,
                 "error.permission_denied");
    // The body names beta, where the clerk holds nothing, though the query names acme.
    expect_error(post("/api/v1/groups/set-permissions?company_id=acme", "sess-clerk",
                      R"({"company_id":"beta","group_id":")" + readonly_acme + R"(","permissions":[]})"),
                 400, "error.permission_denied");
    EXPECT_EQ(post("/api/v1/groups/set-permissions?company_id=acme", "sess-reader",
                   R"({"group_id":")" + readonly_acme + R"(","permissions":[]})")
                  .status,
              403);
    EXPECT_EQ(keys_of("default", admin).size(), 27u);
    EXPECT_EQ(keys_of("acme", readonly_acme).size(), 2u);

    Answer no_list = post("/api/v1/groups/set-permissions", "sess-admin", R"({"group_id":"g"})");
    EXPECT_EQ(no_list.status, 422);
    EXPECT_NE(no_list.body.find("missing field `permissions`"), std::string::npos) << no_list.body;
    Answer nothing = post("/api/v1/groups/set-permissions", "sess-admin", R"({})");
    EXPECT_NE(nothing.body.find("missing field `group_id`"), std::string::npos) << nothing.body;
    // The refusal counts the elements sent, not the place of the first required member.
    Answer short_array = post("/api/v1/groups/set-permissions", "sess-admin", R"([])");
    EXPECT_NE(short_array.body.find("invalid length 0, expected struct SetPermissionsPayload with 3 elements"),
              std::string::npos)
        << short_array.body;
}

TEST_F(GroupRoutes, MembershipAddRemoveAndTheKeysThatFollow) {
    const std::string boekhouder = fixture_.group_id("default", "Boekhouder");
    const std::string body = R"({"group_id":")" + boekhouder + R"(","user_id":"u_plain"})";
    EXPECT_EQ(get("/api/v1/groups/my-permissions", "sess-plain").body, R"({"permissions":[],"user_id":"u_plain"})");

    EXPECT_EQ(post("/api/v1/groups/add-user", "sess-admin", body).body, R"({"status":"added"})");
    EXPECT_EQ(post("/api/v1/groups/add-user", "sess-admin", body).body, R"({"status":"added"})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_groups WHERE user_id = 'u_plain'"), 1);
    Answer mine = get("/api/v1/groups/my-permissions", "sess-plain");
    EXPECT_EQ(mine.json["permissions"].size(), 21u);
    EXPECT_EQ(mine.json["permissions"][0], "admin.audit");

    // The membership does not open another company: the plain user has no access to acme.
    EXPECT_EQ(get("/api/v1/groups/list?company_id=acme", "sess-plain").status, 403);

    EXPECT_EQ(post("/api/v1/groups/remove-user", "sess-admin", body).body, R"({"status":"removed"})");
    EXPECT_EQ(post("/api/v1/groups/remove-user", "sess-admin", body).body, R"({"status":"removed"})");
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_groups WHERE user_id = 'u_plain'"), 0);
    EXPECT_EQ(get("/api/v1/groups/my-permissions", "sess-plain").json["permissions"], Json::array());

    // The last member of acme's "Admin" may be removed like any other, by an installation administrator.
    const std::string acme_admin =
        R"({"company_id":"acme","group_id":")" + fixture_.group_id("acme", "Admin") + R"(","user_id":"u_clerk"})";
    fixture_.add_member("u_clerk", "acme", "Admin");
    EXPECT_EQ(post("/api/v1/groups/remove-user?company_id=acme", "sess-clerk", acme_admin).status, 403)
        << "an Admin of acme administers no installation";
    EXPECT_EQ(post("/api/v1/groups/remove-user?company_id=acme", "sess-admin", acme_admin).status, 200);
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_groups WHERE company_id = 'acme' AND user_id = 'u_clerk'"), 1)
        << "only the Boekhouder membership is left";
}

TEST_F(GroupRoutes, MembershipRefusals) {
    const std::string body = R"({"group_id":")" + fixture_.group_id("default", "Admin") + R"(","user_id":"u_plain"})";
    for (const std::string route : {"/api/v1/groups/add-user", "/api/v1/groups/remove-user"}) {
        SCOPED_TRACE(route);
        expect_error(post(route, "sess-plain", body), 400, "error.permission_denied");
        expect_error(post(route, "sess-klant", body), 400, "error.permission_denied");
        expect_error(post(route, "Bearer key-dflt-0123456789abcdef", body), 400, "error.permission_denied");
        EXPECT_EQ(post(route + "?company_id=acme", "sess-reader", body).status, 403);
        Answer no_user = post(route, "sess-admin", R"({"group_id":"g"})");
        EXPECT_EQ(no_user.status, 422);
        EXPECT_NE(no_user.body.find("missing field `user_id`"), std::string::npos) << no_user.body;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_groups WHERE user_id = 'u_plain'"), 0);
}

TEST_F(GroupRoutes, AddUserForAMissingCompanyIsRefusedByTheCompanyTrigger) {
    fixture_.state().single_user = true;
    Answer answer =
        post("/api/v1/groups/add-user", "sess-admin", R"({"company_id":"nowhere","group_id":"g","user_id":"u"})");
    expect_error(answer, 400, "error.invalid_company_id");
    EXPECT_EQ(count("SELECT COUNT(*) FROM user_groups WHERE company_id = 'nowhere'"), 0);
}

// ---- the caller's own keys ----------------------------------------------------------------------

TEST_F(GroupRoutes, MyPermissionsPerCaller) {
    Answer admin = get("/api/v1/groups/my-permissions", "sess-admin");
    ASSERT_EQ(admin.status, 200);
    EXPECT_EQ(admin.json["user_id"], "u_admin");
    ASSERT_EQ(admin.json["permissions"].size(), 27u);
    std::vector<std::string> keys = admin.json["permissions"];
    EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
    EXPECT_EQ(keys.front(), "admin.api_keys");

    // The installation's administrator (Admin of "default") holds every key in every company; an
    // Admin of another company only its groups' keys.
    EXPECT_EQ(get("/api/v1/groups/my-permissions?company_id=acme", "sess-admin").json["permissions"].size(), 27u);
    fixture_.add_member("u_clerk", "acme", "Admin");
    EXPECT_EQ(get("/api/v1/groups/my-permissions?company_id=beta", "sess-clerk").body,
              R"({"permissions":[],"user_id":"u_clerk"})");
    EXPECT_EQ(get("/api/v1/groups/my-permissions?company_id=acme", "sess-reader").body,
              R"({"permissions":["report.export","report.view"],"user_id":"u_reader"})");
    EXPECT_EQ(get("/api/v1/groups/my-permissions", "sess-plain").body, R"({"permissions":[],"user_id":"u_plain"})");
    // An API key holds its user's keys in its own company, and names no user.
    EXPECT_EQ(get("/api/v1/groups/my-permissions?company_id=acme", "Bearer key-acme-0123456789abcdef").body,
              R"({"permissions":["booking.create","booking.update","integration.confirm","relations.manage",)"
              R"("report.export","report.view"],"user_id":""})");

    // Two groups sharing keys: each key once.
    fixture_.add_member("u_reader", "acme", "Klant");
    EXPECT_EQ(get("/api/v1/groups/my-permissions?company_id=acme", "sess-reader").body,
              R"({"permissions":["client.tag_private","client.upload","client.view","report.export","report.view"],)"
              R"("user_id":"u_reader"})");
}

TEST_F(GroupRoutes, MyPermissionsInSingleUserModeIsTheCatalogue) {
    fixture_.state().single_user = true;
    for (const std::string target :
         {"/api/v1/groups/my-permissions", "/api/v1/groups/my-permissions?company_id=acme"}) {
        Answer answer = get(target, "sess-admin");
        ASSERT_EQ(answer.status, 200) << answer.body;
        std::vector<std::string> keys;
        for (auto it = answer.json.begin(); it != answer.json.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"permissions", "single_user"}));
        EXPECT_EQ(answer.json["single_user"], true);
        const auto catalogue = permissions::seed::all_permissions();
        ASSERT_EQ(answer.json["permissions"].size(), catalogue.size());
        for (std::size_t i = 0; i < catalogue.size(); ++i) EXPECT_EQ(answer.json["permissions"][i], catalogue[i].key);
    }
    // The write routes need no key there.
    EXPECT_EQ(post("/api/v1/groups/create", "sess-plain", R"({"name":"Solo"})").status, 200);
}

TEST_F(GroupRoutes, SeedingRestoresSystemKeysButKeepsCustomGroups) {
    // Keys a system group was given by a server that still let them be set.
    const std::string readonly = fixture_.group_id("default", "Readonly");
    apitest::exec(fixture_.pool(), "DELETE FROM group_permissions WHERE company_id = 'default' AND group_id = ?1",
                  readonly);
    apitest::exec(fixture_.pool(),
                  "INSERT INTO group_permissions (company_id, group_id, permission_key) "
                  "VALUES ('default', ?1, 'booking.create')",
                  readonly);
    const std::string custom = create_group("default", R"({"name":"Team","permissions":["ledger.manage"]})");
    ASSERT_TRUE(permissions::seed::seed_permissions(fixture_.pool()).has_value());
    EXPECT_EQ(keys_of("default", readonly), (std::vector<std::string>{"report.export", "report.view"}));
    EXPECT_EQ(keys_of("default", custom), (std::vector<std::string>{"ledger.manage"}));
}

}  // namespace
