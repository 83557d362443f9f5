// Callers kept between requests: every change to what a caller is judged by counts from the very
// next request, whoever makes it (a route or raw SQL), and the clock still expires a kept session.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "http/caller_cache.hpp"
#include "http/caller_directory.hpp"
#include "http/guards.hpp"
#include "sql/sqlite.hpp"
#include "support/api_fixture.hpp"

namespace {

api::HandlerResult answer_status(api::Context&) { return api::status_response("ok"); }

api::Router probe_router() {
    api::Router r;
    r.get("/keyed", &answer_status).needs("bank.import");
    r.get("/catalogue", &answer_status).needs("ledger.manage");
    return r;
}

// Seeded books behind the routes and the probe routes.
struct Books {
    // The answer to one GET of `target` with `credential` ("x-session-id" or "authorization").
    api::Response answer(std::string_view target, std::pair<std::string, std::string> credential) {
        api::Request request = apitest::make_request("GET", std::string(target), {std::move(credential)});
        return handler(request);
    }

    // The status of one request of `target` by the session.
    int status(std::string_view target, std::string_view session) {
        return answer(target, {"x-session-id", std::string(session)}).status;
    }

    std::int64_t generation() {
        auto row = fx.pool().query_optional("SELECT generation FROM access_generation WHERE id = 1");
        EXPECT_TRUE(row && *row);
        return row && *row ? *(*row)->get_at<std::int64_t>(0) : -1;
    }

    apitest::ApiFixture fx;
    const api::Handler handler = fx.handler({{"/api/v1/probe", probe_router()}});
};

const std::string keyed = "/api/v1/probe/keyed?company_id=acme";

// Runs `sql` with `params` on a connection of its own, outside the pool: as another process would.
template <class... P>
void change_elsewhere(Books& books, std::string_view sql, const P&... params) {
    auto connection = sqlite::Connection::open(books.fx.pool().path());
    ASSERT_TRUE(connection) << connection.error().to_string();
    auto changed = connection->execute(sql, params...);
    ASSERT_TRUE(changed) << changed.error().to_string();
}

TEST(KeptCallers, AChangeCountsFromTheNextRequest) {
    const std::string clerk = api::credential_digest("sess-clerk");
    struct Case {
        const char* name;
        const char* target;
        const char* session;
        std::function<void(Books&)> change;
        int before;
        int after;
    };
    auto raw = [](std::string sql, std::vector<std::string> params = {}) {
        return [sql, params](Books& books) {
            if (params.empty()) {
                apitest::exec(books.fx.pool(), sql);
            } else {
                apitest::exec(books.fx.pool(), sql, params.front());
            }
        };
    };
    const std::string catalogue = "/api/v1/probe/catalogue?company_id=acme";
    const std::vector<Case> cases = {
        {"session deleted", keyed.c_str(), "sess-clerk", raw("DELETE FROM sessions WHERE id = ?1", {clerk}), 200, 401},
        {"session expired in the table", keyed.c_str(), "sess-clerk",
         raw("UPDATE sessions SET expires_at = '2000-01-01T00:00:00+00:00' WHERE id = ?1", {clerk}), 200, 401},
        {"second factor taken back", keyed.c_str(), "sess-clerk",
         raw("UPDATE sessions SET verified = 0 WHERE id = ?1", {clerk}), 200, 401},
        {"user deactivated", keyed.c_str(), "sess-clerk", raw("UPDATE users SET active = 0 WHERE id = 'u_clerk'"), 200,
         401},
        {"user deleted", keyed.c_str(), "sess-clerk", raw("DELETE FROM users WHERE id = 'u_clerk'"), 200, 401},
        {"membership removed", keyed.c_str(), "sess-clerk", raw("DELETE FROM user_groups WHERE user_id = 'u_clerk'"),
         200, 400},
        {"grant removed", keyed.c_str(), "sess-clerk",
         raw("DELETE FROM group_permissions WHERE company_id = 'acme' AND permission_key = 'bank.import'"), 200, 400},
        {"grant given", "/api/v1/probe/keyed?company_id=default", "sess-klant",
         raw("INSERT INTO group_permissions (company_id, group_id, permission_key) SELECT company_id, id, "
             "'bank.import' FROM groups WHERE company_id = 'default' AND name = 'Klant'"),
         400, 200},
        {"company taken off the list", keyed.c_str(), "sess-clerk",
         raw("DELETE FROM user_companies WHERE user_id = 'u_clerk' AND company_id = 'acme'"), 200, 403},
        // The installation administrator holds the catalogue's keys, every company's.
        {"key taken out of the catalogue", catalogue.c_str(), "sess-admin",
         raw("DELETE FROM permissions WHERE key = 'ledger.manage'"), 200, 400},
        // No longer an administrator, it reaches "default" alone.
        {"administrator leaves the Admin group", catalogue.c_str(), "sess-admin",
         raw("DELETE FROM user_groups WHERE user_id = 'u_admin'"), 200, 403},
        {"Admin group deleted", catalogue.c_str(), "sess-admin",
         raw("DELETE FROM groups WHERE company_id = 'default' AND name = 'Admin'"), 200, 403},
        {"taken out of the group through the route", keyed.c_str(), "sess-clerk",
         [](Books& books) {
             api::Request out =
                 apitest::make_request("POST", "/api/v1/groups/remove-user",
                                       {{"x-session-id", "sess-admin"}, {"content-type", "application/json"}},
                                       R"({"company_id":"acme","group_id":")" +
                                           books.fx.group_id("acme", "Boekhouder") + R"(","user_id":"u_clerk"})");
             EXPECT_EQ(books.handler(out).status, 200);
         },
         200, 400},
        {"session deleted by another process", keyed.c_str(), "sess-clerk",
         [clerk](Books& books) { change_elsewhere(books, "DELETE FROM sessions WHERE id = ?1", clerk); }, 200, 401},
        {"grant removed by another process", keyed.c_str(), "sess-clerk",
         [](Books& books) {
             change_elsewhere(books, "DELETE FROM group_permissions WHERE permission_key = 'bank.import'");
         },
         200, 400},
        {"signed out through the route", keyed.c_str(), "sess-clerk",
         [](Books& books) {
             api::Request out = apitest::make_request("POST", "/api/v1/auth/logout", {{"x-session-id", "sess-clerk"}});
             EXPECT_EQ(books.handler(out).status, 200);
         },
         200, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Books books;  // each change on books of its own
        // Asked twice, so the second answer comes from what the first kept.
        ASSERT_EQ(books.status(c.target, c.session), c.before);
        ASSERT_EQ(books.status(c.target, c.session), c.before);
        c.change(books);
        EXPECT_EQ(books.status(c.target, c.session), c.after);
        EXPECT_EQ(books.status(c.target, c.session), c.after);
    }
}

// A key's caller, its owner's company list and the keys it holds are kept as a session's are.
TEST(KeptCallers, AKeyCallerSeesEveryChangeAtOnce) {
    struct Case {
        const char* name;
        std::function<void(Books&)> change;
        int after;
    };
    const std::vector<Case> cases = {
        {"key deactivated", [](Books& b) { apitest::exec(b.fx.pool(), "UPDATE api_keys SET active = 0"); }, 401},
        {"key deleted by another process", [](Books& b) { change_elsewhere(b, "DELETE FROM api_keys"); }, 401},
        {"owner deactivated", [](Books& b) { apitest::exec(b.fx.pool(), "UPDATE users SET active = 0"); }, 401},
        {"company taken off the owner's list",
         [](Books& b) { apitest::exec(b.fx.pool(), "DELETE FROM user_companies WHERE company_id = 'acme'"); }, 403},
        {"grant removed by another process",
         [](Books& b) { change_elsewhere(b, "DELETE FROM group_permissions WHERE permission_key = 'bank.import'"); },
         400},
    };
    const std::pair<std::string, std::string> key{"authorization", "Bearer key-acme-0123456789abcdef"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Books books;
        // The machine user's group holds the probe's key.
        apitest::exec(books.fx.pool(),
                      "INSERT OR IGNORE INTO group_permissions (company_id, group_id, permission_key) SELECT "
                      "company_id, id, 'bank.import' FROM groups WHERE company_id = 'acme' AND name = 'Api'");
        ASSERT_EQ(books.answer(keyed, key).status, 200);
        ASSERT_EQ(books.answer(keyed, key).status, 200);
        c.change(books);
        EXPECT_EQ(books.answer(keyed, key).status, c.after);
        EXPECT_EQ(books.answer(keyed, key).status, c.after);
    }
}

// The signed-in user's profile is answered from what was kept, byte for byte as read, and every
// change to the user, its groups or its session shows in the next answer.
TEST(KeptCallers, TheSignedInProfileShowsEveryChangeAtOnce) {
    struct Case {
        const char* name;
        std::function<void(Books&)> change;
        int status;
        const char* shows;  // in the body after the change
        const char* gone;   // no longer in it
    };
    const std::vector<Case> cases = {
        {"display name changed",
         [](Books& b) { apitest::exec(b.fx.pool(), "UPDATE users SET display_name = 'Renamed' WHERE id = 'u_clerk'"); },
         200, R"("display_name":"Renamed")", "Name of u_clerk"},
        {"locale changed by another process",
         [](Books& b) { change_elsewhere(b, "UPDATE users SET locale = 'en-GB' WHERE id = 'u_clerk'"); }, 200,
         R"("locale":"en-GB")", "nl-NL"},
        {"taken out of its group",
         [](Books& b) { apitest::exec(b.fx.pool(), "DELETE FROM user_groups WHERE user_id = 'u_clerk'"); }, 200,
         R"("groups":[])", "Boekhouder"},
        {"group renamed",
         [](Books& b) {
             apitest::exec(b.fx.pool(),
                           "UPDATE groups SET name = 'Boekhouding' WHERE company_id = 'acme' AND name = "
                           "'Boekhouder'");
         },
         200, R"("groups":["Boekhouding"])", "Boekhouder\""},
        {"user deactivated",
         [](Books& b) { apitest::exec(b.fx.pool(), "UPDATE users SET active = 0 WHERE id = 'u_clerk'"); }, 401, "",
         "u_clerk"},
        {"signed out through the route",
         [](Books& b) {
             api::Request out = apitest::make_request("POST", "/api/v1/auth/logout", {{"x-session-id", "sess-clerk"}});
             EXPECT_EQ(b.handler(out).status, 200);
         },
         401, "", "u_clerk"},
    };
    const std::pair<std::string, std::string> session{"x-session-id", "sess-clerk"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Books books;
        const api::Response first = books.answer("/api/v1/auth/me", session);
        ASSERT_EQ(first.status, 200);
        const api::Response kept = books.answer("/api/v1/auth/me", session);
        EXPECT_EQ(kept.status, 200);
        EXPECT_EQ(kept.body, first.body);
        c.change(books);
        const api::Response after = books.answer("/api/v1/auth/me", session);
        EXPECT_EQ(after.status, c.status);
        EXPECT_NE(after.body.find(c.shows), std::string::npos) << after.body;
        EXPECT_EQ(after.body.find(c.gone), std::string::npos) << after.body;
    }
}

TEST(KeptCallers, AKeptSessionStillExpiresWithTheClock) {
    Books books;
    ASSERT_EQ(books.status(keyed, "sess-clerk"), 200);
    ASSERT_EQ(books.status(keyed, "sess-clerk"), 200);
    const auto clock = core::clock::set_for_testing(core::clock::now().add_seconds(2 * 86400));
    EXPECT_EQ(books.status(keyed, "sess-clerk"), 401);
}

TEST(KeptCallers, WithoutTheNumberEveryRequestLooksAgain) {
    Books books;
    apitest::exec(books.fx.pool(), "DELETE FROM access_generation");
    ASSERT_EQ(books.status(keyed, "sess-clerk"), 200);
    ASSERT_EQ(books.status(keyed, "sess-clerk"), 200);
    apitest::exec(books.fx.pool(), "DELETE FROM group_permissions WHERE permission_key = 'bank.import'");
    EXPECT_EQ(books.status(keyed, "sess-clerk"), 400);
    apitest::exec(books.fx.pool(), "DELETE FROM sessions WHERE id = ?1", api::credential_digest("sess-clerk"));
    EXPECT_EQ(books.status(keyed, "sess-clerk"), 401);
}

// Every write to the tables a caller is judged by moves the number, in the writer's transaction.
TEST(KeptCallers, EveryWriteToTheAccessTablesMovesTheNumber) {
    Books books;
    const char* const statements[] = {
        "INSERT INTO users (id, username, password_hash, display_name, role, active) VALUES ('u_new', 'u_new', 'x', "
        "'New', 'Admin', 1)",
        "UPDATE users SET display_name = 'Newer' WHERE id = 'u_new'",
        "INSERT INTO sessions (id, user_id, expires_at) VALUES ('s_new', 'u_new', '2999-01-01T00:00:00+00:00')",
        "UPDATE sessions SET verified = 1 WHERE id = 's_new'",
        "DELETE FROM sessions WHERE id = 's_new'",
        "INSERT INTO user_companies (user_id, company_id) VALUES ('u_new', 'acme')",
        "UPDATE user_companies SET company_id = 'beta' WHERE user_id = 'u_new'",
        "DELETE FROM user_companies WHERE user_id = 'u_new'",
        "INSERT INTO api_keys (id, name, key_hash, key_prefix, user_id, company_id) VALUES ('k_new', 'k', 'h', 'p', "
        "'u_new', 'acme')",
        "UPDATE api_keys SET active = 0 WHERE id = 'k_new'",
        "DELETE FROM api_keys WHERE id = 'k_new'",
        "INSERT INTO permissions (key, namespace, description) VALUES ('probe.key', 'booking', 'Probe')",
        "UPDATE permissions SET description = 'Probe again' WHERE key = 'probe.key'",
        "INSERT INTO groups (id, company_id, name) VALUES ('g_new', 'acme', 'Probe')",
        "UPDATE groups SET name = 'Probe again' WHERE id = 'g_new'",
        "INSERT INTO group_permissions (company_id, group_id, permission_key) VALUES ('acme', 'g_new', 'probe.key')",
        "UPDATE group_permissions SET permission_key = 'bank.import' WHERE group_id = 'g_new'",
        "DELETE FROM group_permissions WHERE group_id = 'g_new'",
        "INSERT INTO user_groups (company_id, user_id, group_id) VALUES ('acme', 'u_new', 'g_new')",
        "UPDATE user_groups SET user_id = 'u_clerk' WHERE group_id = 'g_new'",
        "DELETE FROM user_groups WHERE group_id = 'g_new'",
        "DELETE FROM groups WHERE id = 'g_new'",
        "DELETE FROM permissions WHERE key = 'probe.key'",
        "DELETE FROM users WHERE id = 'u_new'",
    };
    for (const char* statement : statements) {
        SCOPED_TRACE(statement);
        const std::int64_t before = books.generation();
        apitest::exec(books.fx.pool(), statement);
        EXPECT_GT(books.generation(), before);
    }
    // A write rolled back takes its move back with it.
    const std::int64_t before = books.generation();
    auto connection = books.fx.pool().acquire();
    ASSERT_TRUE(connection);
    ASSERT_TRUE((*connection)->execute("BEGIN"));
    ASSERT_TRUE((*connection)->execute("DELETE FROM sessions"));
    ASSERT_TRUE((*connection)->execute("ROLLBACK"));
    EXPECT_EQ(books.generation(), before);
}

// The watch for commits was one for the process, behind one lock every request took; each
// thread now watches with a connection of its own. Every thread's watch sees a change made
// elsewhere (another process, here) from its next request on.
TEST(KeptCallers, EveryThreadsWatchSeesAChangeMadeElsewhere) {
    Books books;
    constexpr int threads = 4;
    std::latch primed(threads);
    std::latch changed(1);
    std::vector<std::optional<std::int64_t>> before(threads);
    std::vector<std::optional<std::int64_t>> after(threads);
    {
        std::vector<std::jthread> running;
        for (int i = 0; i < threads; ++i) {
            running.emplace_back([&, i] {
                before[i] = api::caller_cache::generation(books.fx.pool());
                primed.count_down();
                changed.wait();
                after[i] = api::caller_cache::generation(books.fx.pool());
            });
        }
        primed.wait();
        change_elsewhere(books, "UPDATE users SET display_name = 'Elsewhere' WHERE id = 'u_clerk'");
        changed.count_down();
    }
    for (int i = 0; i < threads; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(before[i].has_value() && after[i].has_value());
        EXPECT_GT(*after[i], *before[i]);
    }
}

// The tables the readers declare are the ones their statements read: a table a new reader reads
// without declaring it would escape the trigger check below.
TEST(KeptCallers, TheReadersDeclareEveryTableTheirStatementsRead) {
    (void)apitest::installed_modules();
    const auto declared = api::caller_tables();
    const std::set<std::string> listed(declared.begin(), declared.end());
    ASSERT_EQ(listed.size(), declared.size()) << "a table declared twice";

    namespace fs = std::filesystem;
    // Adjacent string literals joined, so a statement split over lines reads as one.
    static const std::regex literal_break(R"re("\s*")re");
    static const std::regex table_after(R"(\b(?:FROM|JOIN)\s+(\w+))");
    std::set<std::string> read;
    int files = 0;
    for (const auto& folder : fs::directory_iterator(fs::path(CORVANTA_SOURCE_DIR) / "src" / "modules")) {
        const fs::path readers = folder.path() / "caller_readers.cpp";
        if (!fs::exists(readers)) continue;
        ++files;
        std::ifstream in(readers);
        const std::string text =
            std::regex_replace(std::string(std::istreambuf_iterator<char>(in), {}), literal_break, "");
        for (std::sregex_iterator it(text.begin(), text.end(), table_after), end; it != end; ++it) {
            read.insert((*it)[1].str());
        }
    }
    EXPECT_EQ(files, 3) << "the accounts', the groups' and the companies' readers";
    // The number itself is what the triggers move.
    read.erase("access_generation");
    EXPECT_EQ(read, listed);
}

// Each table a caller is judged by moves the access generation after every insert, update and
// delete, by a trigger of the migrated schema whose whole body is that move; without one a kept
// caller outlives a revoked session or grant.
TEST(KeptCallers, EveryTableACallerIsJudgedByHasItsTriggers) {
    Books books;
    static const std::regex moves(
        R"re(^\s*CREATE\s+TRIGGER\s+(?:IF\s+NOT\s+EXISTS\s+)?\w+\s+AFTER\s+(INSERT|UPDATE|DELETE)\s+ON\s+"?(\w+)"?\s+)re"
        R"(BEGIN\s+UPDATE\s+access_generation\s+SET\s+generation\s*=\s*generation\s*\+\s*1\s+WHERE\s+id\s*=\s*1\s*;\s*END\s*$)",
        std::regex::icase);
    auto triggers = books.fx.pool().query("SELECT sql FROM sqlite_master WHERE type = 'trigger'");
    ASSERT_TRUE(triggers) << triggers.error().to_string();
    std::set<std::pair<std::string, std::string>> watched;
    for (const auto& row : *triggers) {
        const std::string sql = row.get_at<std::optional<std::string>>(0).value_or(std::nullopt).value_or("");
        std::smatch match;
        if (!std::regex_match(sql, match, moves)) continue;
        std::string event = match[1].str();
        for (char& c : event) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        watched.emplace(match[2].str(), event);
    }
    const auto tables = api::caller_tables();
    ASSERT_FALSE(tables.empty());
    for (const std::string_view table : tables) {
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            EXPECT_TRUE(watched.contains({std::string(table), event}))
                << "no trigger moves the access generation after " << event << " on " << table;
        }
    }
}

}  // namespace
