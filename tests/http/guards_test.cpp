#include "http/guards.hpp"

#include <gtest/gtest.h>

#include <array>

#include "http/gate.hpp"
#include "support/api_fixture.hpp"

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

Headers session(std::string_view id) { return {{"x-session-id", std::string(id)}}; }

std::string key_of(const api::ApiError& error) {
    return api::classify_error(error.domain()).error_key + "/" + error.domain().text();
}

class Guards : public ::testing::Test {
protected:
    apitest::ApiFixture fx;
    sqlite::Pool& pool() { return fx.pool(); }

    // The caller the gate resolves for these headers, without its refusals: a key when one is
    // presented, else the session.
    api::Caller caller_of(const api::Request& request) {
        if (auto key = api::presented_api_key(request.headers)) {
            auto found = api::resolve_key_caller(pool(), *key);
            EXPECT_TRUE(found.has_value());
            return found && *found ? **found : api::Caller{};
        }
        auto id = request.header("x-session-id");
        if (!id) return {};
        auto found = api::look_up_session(pool(), *id, fx.state().single_user);
        EXPECT_TRUE(found.has_value());
        return found ? found->caller : api::Caller{};
    }

    // Runs `check` on a context of a request with these headers and their caller.
    template <class F>
    auto with_context(const Headers& headers, F check, std::optional<api::Caller> caller = std::nullopt) {
        api::Request request = apitest::make_request("GET", "/api/v1/probe/company", headers);
        auto state = std::make_shared<const api::AppState>(fx.state());
        api::Context ctx(state, request, {}, 1024, caller ? *caller : caller_of(request));
        return check(ctx);
    }
};

TEST_F(Guards, CompanyAccess) {
    struct Case {
        const char* name;
        Headers headers;
        std::optional<std::string_view> requested;
        std::string expected;  // the company, or "!" + error text
        std::optional<api::Caller> caller = std::nullopt;
    };
    api::Caller unpinned;
    unpinned.kind = api::Caller::Kind::ApiKey;
    unpinned.api_key_id = "k_lost";
    const Headers key_acme = {{"authorization", "Bearer key-acme-0123456789abcdef"}};
    Headers key_and_session = key_acme;
    key_and_session.emplace_back("x-session-id", "sess-admin");
    const Case cases[] = {
        {"plain user, nothing named", session("sess-plain"), std::nullopt, "default"},
        {"plain user, blank", session("sess-plain"), "  ", "default"},
        {"plain user, acme", session("sess-plain"), "acme", "!error.access_denied.company"},
        {"listed user, acme trimmed", session("sess-clerk"), " acme ", "acme"},
        {"listed user, beta", session("sess-clerk"), "beta", "beta"},
        {"listed user, default", session("sess-clerk"), std::nullopt, "!error.access_denied.company"},
        {"admin, unknown company", session("sess-admin"), "nowhere", "nowhere"},
        {"invalid session, anything", session("sess-expired"), "beta", "!error.access_denied.company"},
        {"key, none named is default", key_acme, std::nullopt, "!error.access_denied.company"},
        {"default key, none named", {{"authorization", "Bearer key-dflt-0123456789abcdef"}}, std::nullopt, "default"},
        {"key, acme trimmed", key_acme, " acme ", "acme"},
        {"key, beta", key_acme, "beta", "!error.access_denied.company"},
        {"key with session judged by key", key_and_session, "beta", "!error.access_denied.company"},
        {"key without a company", {}, "acme", "!error.access_denied.company", unpinned},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        with_context(
            c.headers,
            [&](const api::Context& ctx) {
                auto result = routes::require_company_access(ctx, c.requested);
                if (c.expected.starts_with("!")) {
                    ASSERT_FALSE(result);
                    EXPECT_EQ(result.error().domain().text(), c.expected.substr(1));
                    EXPECT_EQ(api::classify_error(result.error().domain()).status, 403);
                } else {
                    ASSERT_TRUE(result) << result.error().domain().to_string();
                    EXPECT_EQ(*result, c.expected);
                }
            },
            c.caller);
    }
}

// The one company rule, for every kind of caller against the companies that tell them apart.
// The list source counts its calls: only a session that is no installation administrator's
// needs the list.
TEST(CompanyRule, CallersByCompanies) {
    auto session_caller = [](std::string user, bool administrator, bool read_only = false) {
        api::Caller caller;
        caller.kind = api::Caller::Kind::Session;
        caller.user_id = std::move(user);
        caller.administrator = administrator;
        caller.installation_administrator = administrator;
        caller.read_only = read_only;
        return caller;
    };
    // A member of the Admin group of acme alone: acme's administrator, not the installation's.
    api::Caller company_admin = session_caller("u_acme_admin", false);
    company_admin.administrator = true;
    auto key_caller = [](std::optional<std::string> pinned, bool read_only = false) {
        api::Caller caller;
        caller.kind = api::Caller::Kind::ApiKey;
        caller.api_key_id = "k";
        caller.pinned_company = std::move(pinned);
        caller.read_only = read_only;
        return caller;
    };
    api::Caller single = session_caller("u_admin", true);
    single.kind = api::Caller::Kind::SingleUser;
    api::Caller single_plain = session_caller("u_one", false);
    single_plain.kind = api::Caller::Kind::SingleUser;

    struct Row {
        const char* name;
        api::Caller caller;
        std::vector<std::string> listed;
        // Whether the caller may open: default, acme, beta, " acme", "".
        std::array<bool, 5> opens;
        bool asks_for_list;
    };
    const std::array<std::string_view, 5> companies = {"default", "acme", "beta", " acme", ""};
    const Row rows[] = {
        {"administrator", session_caller("u_admin", true), {}, {true, true, true, true, true}, false},
        {"single-user administrator", single, {}, {true, true, true, true, true}, false},
        {"administrator of one company", company_admin, {"acme"}, {false, true, false, false, false}, true},
        {"administrator of one company without rows", company_admin, {}, {true, false, false, false, false}, true},
        {"user with rows", session_caller("u_clerk", false), {"acme", "beta"}, {false, true, true, false, false}, true},
        {"user without rows", session_caller("u_plain", false), {}, {true, false, false, false, false}, true},
        {"single-user session without rows", single_plain, {}, {true, false, false, false, false}, true},
        {"read-only user", session_caller("u_reader", false, true), {"acme"}, {false, true, false, false, false}, true},
        {"key pinned to acme", key_caller("acme"), {"beta"}, {false, true, false, false, false}, false},
        {"read-only key", key_caller("acme", true), {}, {false, true, false, false, false}, false},
        {"key pinned to default", key_caller("default"), {}, {true, false, false, false, false}, false},
        {"key without a company", key_caller(std::nullopt), {"acme"}, {false, false, false, false, false}, false},
        {"key with an empty company", key_caller(""), {}, {false, false, false, false, false}, false},
        {"anonymous", api::Caller{}, {"acme"}, {false, false, false, false, false}, false},
    };
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < companies.size(); ++i) {
            SCOPED_TRACE(std::string(row.name) + " on \"" + std::string(companies[i]) + "\"");
            int asked = 0;
            auto open = api::may_open_company(row.caller, companies[i], [&] {
                ++asked;
                return sqlite::Result<const std::vector<std::string>*>(&row.listed);
            });
            ASSERT_TRUE(open.has_value());
            EXPECT_EQ(*open, row.opens[i]);
            EXPECT_EQ(asked, row.asks_for_list ? 1 : 0);
        }
    }

    // A failed list lookup is the database's error, never an answer either way.
    auto failed = api::may_open_company(session_caller("u_clerk", false), "acme", [] {
        return sqlite::Result<const std::vector<std::string>*>(std::unexpected(sqlite::Error{}));
    });
    EXPECT_FALSE(failed.has_value());
}

// The request's company in the context: the query's first company_id as decoded (blanks kept),
// "default" when none, judged by the same rule when no gate judged it; refused reads as "".
TEST_F(Guards, ContextCompanyIsJudgedByTheRule) {
    struct Case {
        const char* target;
        Headers headers;
        std::string expected;
    };
    const Case cases[] = {
        {"/api/v1/probe/company", session("sess-plain"), "default"},
        {"/api/v1/probe/company?company_id=acme", session("sess-plain"), ""},
        {"/api/v1/probe/company?company_id=acme", session("sess-clerk"), "acme"},
        {"/api/v1/probe/company?company%5Fid=%20acme", session("sess-admin"), " acme"},
        {"/api/v1/probe/company?company_id=", session("sess-admin"), ""},
        {"/api/v1/probe/company?company_id=nowhere", session("sess-admin"), "nowhere"},
        {"/api/v1/probe/company", session("sess-clerk"), ""},
        {"/api/v1/probe/company", {{"authorization", "Bearer key-acme-0123456789abcdef"}}, ""},
        {"/api/v1/probe/company?company_id=acme", {{"authorization", "Bearer key-acme-0123456789abcdef"}}, "acme"},
        {"/api/v1/probe/company?company_id=acme", {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        api::Request request = apitest::make_request("GET", c.target, c.headers);
        auto state = std::make_shared<const api::AppState>(fx.state());
        const api::Context ctx(state, request, {}, 1024, caller_of(request));
        EXPECT_EQ(ctx.company_id(), c.expected);
    }

    // Through the gate the company is judged there and handed on; the gate's list is the guards'.
    api::Request request = apitest::make_request("GET", "/api/v1/probe/company?company_id=beta", session("sess-clerk"));
    auto scope = api::auth_gate(fx.state(), request);
    ASSERT_TRUE(scope.has_value());
    EXPECT_EQ(scope->company_id, "beta");
    ASSERT_TRUE(scope->listed_companies.has_value());
    EXPECT_EQ(*scope->listed_companies, (std::vector<std::string>{"acme", "beta"}));
    apitest::exec(pool(), "DELETE FROM user_companies");
    const api::Context ctx(std::make_shared<const api::AppState>(fx.state()), request, {}, 1024, std::move(*scope));
    EXPECT_EQ(ctx.company_id(), "beta");
    EXPECT_TRUE(routes::require_company_access(ctx, "acme").has_value());
}

TEST_F(Guards, OneLookupDefinesAValidSession) {
    using State = api::SessionLookup::State;
    fx.add_session("sess-inactive-pending", "u_inactive", 3600, false);
    const std::pair<const char*, State> cases[] = {
        {"sess-clerk", State::Valid},
        {"sess-expired", State::Expired},
        {"sess-pending", State::Unverified},
        {"sess-inactive", State::Deactivated},
        {"unknown", State::Unknown},
        {"", State::Unknown},
        {"sess-inactive-pending", State::Deactivated},
    };
    for (const auto& [id, state] : cases) {
        SCOPED_TRACE(id);
        auto found = api::look_up_session(pool(), id, false);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->state, state);
        EXPECT_EQ(found->caller.kind,
                  state == State::Valid ? api::Caller::Kind::Session : api::Caller::Kind::Anonymous);
        EXPECT_EQ(
            with_context(session(id), [](const api::Context& ctx) { return permissions::check::session_user(ctx); }),
            state == State::Valid ? std::optional<std::string>("u_clerk") : std::nullopt);
    }
    auto single = api::look_up_session(pool(), "sess-admin", true);
    ASSERT_TRUE(single.has_value());
    EXPECT_EQ(single->caller.kind, api::Caller::Kind::SingleUser);
    EXPECT_EQ(single->caller.user_id, "u_admin");
    EXPECT_TRUE(single->caller.administrator);

    auto session_user = [](const api::Context& ctx) { return permissions::check::session_user(ctx); };
    Headers with_key = session("sess-clerk");
    with_key.emplace_back("authorization", "Bearer key-acme-0123456789abcdef");
    EXPECT_EQ(with_context(with_key, session_user), std::nullopt);
    Headers lower_bearer = session("sess-clerk");
    lower_bearer.emplace_back("authorization", "bearer key");
    EXPECT_EQ(with_context(lower_bearer, session_user), "u_clerk");
}

TEST_F(Guards, PermissionGuards) {
    namespace check = permissions::check;
    auto permission = [](std::string company, std::string key) {
        return [=](const api::Context& ctx) { return check::require_permission(ctx, company, key); };
    };
    auto member = [](std::string company) {
        return [=](const api::Context& ctx) { return check::require_company_member(ctx, company); };
    };
    EXPECT_TRUE(with_context(session("sess-clerk"), permission("acme", "bank.import")));
    auto beta = with_context(session("sess-clerk"), permission("beta", "bank.import"));
    ASSERT_FALSE(beta);
    EXPECT_EQ(key_of(beta.error()), "error.permission_denied/error.permission_denied|permission=bank.import");
    auto none = with_context({}, permission("acme", "bank.import"));
    ASSERT_FALSE(none);
    EXPECT_EQ(key_of(none.error()), "error.unauthorized/error.unauthorized");
    EXPECT_FALSE(with_context(session("sess-clerk"), permission("acme", "Bank.import")));
    // The installation's administrator (Admin of "default") holds every key in every company.
    EXPECT_TRUE(with_context(session("sess-admin"), permission("acme", "bank.import")));
    // An API key holds its user's keys in its own company only: the Api group books but imports
    // no statements.
    const Headers acme_key = {{"authorization", "Bearer key-acme-0123456789abcdef"}};
    EXPECT_TRUE(with_context(acme_key, permission("acme", "booking.create")));
    auto keyed = with_context(acme_key, permission("acme", "bank.import"));
    ASSERT_FALSE(keyed);
    EXPECT_EQ(key_of(keyed.error()), "error.permission_denied/error.permission_denied|permission=bank.import");
    EXPECT_FALSE(with_context(acme_key, permission("beta", "booking.create")));

    EXPECT_TRUE(with_context(session("sess-admin"), member("nowhere")));
    auto plain = with_context(session("sess-plain"), member("anything"));
    ASSERT_FALSE(plain);
    EXPECT_EQ(key_of(plain.error()), "error.access_denied/error.access_denied.company");
    EXPECT_TRUE(with_context(session("sess-plain"), member("default")));
    EXPECT_TRUE(with_context(session("sess-reader"), member("acme")));
    EXPECT_FALSE(with_context(session("sess-reader"), member("default")));
    EXPECT_FALSE(with_context(session("sess-reader"), member(" acme")));

    fx.state().single_user = true;
    EXPECT_TRUE(with_context({}, permission("acme", "bank.import")));
    EXPECT_TRUE(with_context({}, member("acme")));
    auto admin = with_context(
        {}, [](const api::Context& ctx) { return routes::auth::require_admin_permission(ctx, "admin.settings"); });
    ASSERT_FALSE(admin);
    EXPECT_EQ(key_of(admin.error()), "error.auth.no_session/error.auth.no_session");
}

TEST_F(Guards, PermissionsAreLoadedOncePerRequest) {
    with_context(session("sess-clerk"), [&](const api::Context& ctx) {
        EXPECT_TRUE(permissions::check::has_permission(ctx, "acme", "bank.import"));
        apitest::exec(pool(), "DELETE FROM group_permissions");
        apitest::exec(pool(), "DELETE FROM user_companies");
        // The context keeps what it loaded for the rest of the request.
        EXPECT_TRUE(permissions::check::has_permission(ctx, "acme", "bank.import"));
        EXPECT_FALSE(permissions::check::has_permission(ctx, "beta", "bank.import"));
        return 0;
    });
    EXPECT_FALSE(with_context(session("sess-clerk"), [](const api::Context& ctx) {
        return permissions::check::has_permission(ctx, "acme", "bank.import");
    }));
}

TEST_F(Guards, AdministratorGuard) {
    auto admin_with = [](std::string key) {
        return [=](const api::Context& ctx) { return routes::auth::require_admin_permission(ctx, key); };
    };
    EXPECT_EQ(with_context(session("sess-admin"), admin_with("admin.settings")).value_or("-"), "u_admin");
    EXPECT_EQ(
        with_context(session("sess-admin"), [](const api::Context& ctx) { return routes::auth::require_admin(ctx); })
            .value_or("-"),
        "u_admin");

    struct Case {
        Headers headers;
        const char* key;
        int status;
        std::string text;
    };
    const Case cases[] = {
        {session("sess-pending"), "admin.audit", 401, "error.auth.invalid_session"},
        {session("sess-inactive"), "admin.audit", 401, "error.auth.invalid_session"},
        {session("sess-expired"), "admin.audit", 401, "error.auth.invalid_session"},
        {session(""), "admin.audit", 401, "error.auth.invalid_session"},
        {session("sess-clerk"), "admin.audit", 403, "error.access_denied.admin_only"},  // holds it in acme only
        {session("sess-auditor"), "admin.settings", 403, "error.access_denied.admin_only"},
        // A bearer value is an API key, never a session, even when it spells one.
        {{{"authorization", "Bearer sess-admin"}}, "admin.audit", 401, "error.auth.invalid_session"},
        {{{"authorization", "Bearer key-dflt-0123456789abcdef"}}, "admin.audit", 401, "error.auth.invalid_session"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto result = with_context(c.headers, admin_with(c.key));
        ASSERT_FALSE(result);
        EXPECT_EQ(api::classify_error(result.error().domain()).status, c.status);
        EXPECT_EQ(result.error().domain().text(), c.text);
    }
}

TEST_F(Guards, OnlyTheSystemAdminGroupMakesAnAdministrator) {
    // The holder of "admin.groups" in acme once renamed acme's system Admin group away and its own
    // group to "Admin": any group of that name passed the administrator test for every company.
    apitest::exec(pool(), "UPDATE groups SET name = 'Former' WHERE company_id = 'acme' AND name = 'Admin'");
    apitest::exec(pool(),
                  "INSERT INTO groups (id, company_id, name, description, is_system) VALUES ('grp_own', 'acme', "
                  "'Admin', '', 0)");
    apitest::exec(pool(),
                  "INSERT INTO user_groups (company_id, user_id, group_id) VALUES ('acme', 'u_clerk', 'grp_own')");
    EXPECT_FALSE(caller_of(apitest::make_request("GET", "/", session("sess-clerk"))).administrator);
    EXPECT_FALSE(api::is_installation_administrator(pool(), "u_clerk"));
    auto denied = with_context(session("sess-clerk"), [](const api::Context& ctx) {
        return routes::require_company_access(ctx, std::string_view("default"));
    });
    EXPECT_FALSE(denied.has_value()) << "no company beyond its own list";

    // A member of the seeded Admin group of another company administers that company alone: he
    // holds its keys, opens no company beyond his list and is no installation administrator.
    apitest::exec(pool(),
                  "INSERT INTO user_groups (company_id, user_id, group_id) SELECT 'beta', 'u_clerk', id FROM groups "
                  "WHERE company_id = 'beta' AND name = 'Admin' AND is_system = 1");
    EXPECT_TRUE(caller_of(apitest::make_request("GET", "/", session("sess-clerk"))).administrator);
    EXPECT_FALSE(api::is_installation_administrator(pool(), "u_clerk"));
    EXPECT_FALSE(caller_of(apitest::make_request("GET", "/", session("sess-clerk"))).installation_administrator);
    auto holds = [](std::string company) {
        return [=](const api::Context& ctx) {
            return permissions::check::require_permission(ctx, company, "admin.groups");
        };
    };
    EXPECT_TRUE(with_context(session("sess-clerk"), holds("beta")));
    EXPECT_FALSE(with_context(session("sess-clerk"), holds("acme")));
    EXPECT_FALSE(with_context(session("sess-clerk"),
                              [](const api::Context& ctx) {
                                  return routes::require_company_access(ctx, std::string_view("default"));
                              })
                     .has_value())
        << "an Admin of beta opens only the companies of his list";

    // The Admin group of "default" makes the installation's administrator, who opens every company.
    apitest::exec(pool(),
                  "INSERT INTO user_groups (company_id, user_id, group_id) SELECT 'default', 'u_clerk', id FROM groups "
                  "WHERE company_id = 'default' AND name = 'Admin' AND is_system = 1");
    EXPECT_TRUE(api::is_installation_administrator(pool(), "u_clerk"));
    EXPECT_TRUE(caller_of(apitest::make_request("GET", "/", session("sess-clerk"))).installation_administrator);
    EXPECT_TRUE(with_context(session("sess-clerk"), [](const api::Context& ctx) {
                    return routes::require_company_access(ctx, std::string_view("default"));
                }).has_value());
}

// Read-only is judged in the request's company: a reader of acme who is an accountant of beta
// writes in beta and still not in acme; a key is judged in its own company.
TEST_F(Guards, ReadOnlyFlag) {
    auto read_only = [&](std::string_view id, std::string_view company) {
        auto found = api::look_up_session(pool(), id, false, company);
        return found && found->caller.read_only;
    };
    EXPECT_TRUE(read_only("sess-reader", "acme"));
    EXPECT_FALSE(read_only("sess-reader", "beta"));
    EXPECT_FALSE(read_only("sess-plain", "default"));
    auto key = api::resolve_key_caller(pool(), "key-read-0123456789abcdef");
    ASSERT_TRUE(key && *key);
    EXPECT_TRUE((*key)->read_only);
    EXPECT_EQ((*key)->pinned_company, "acme");
    EXPECT_EQ((*key)->user_id, std::nullopt);
    EXPECT_EQ((*key)->key_owner, "u_reader");
    fx.add_member("u_reader", "beta", "Boekhouder");
    EXPECT_TRUE(read_only("sess-reader", "acme"));
    EXPECT_FALSE(read_only("sess-reader", "beta"));
    EXPECT_TRUE((*api::resolve_key_caller(pool(), "key-read-0123456789abcdef"))->read_only);
    // A membership of a group that is gone counts for nothing.
    apitest::exec(pool(),
                  "INSERT INTO user_groups (company_id, user_id, group_id) VALUES ('beta', 'u_reader', 'grp_gone')");
    EXPECT_FALSE(read_only("sess-reader", "beta"));
    EXPECT_FALSE(api::look_up_session(pool(), "sess-reader", false, "beta")->caller.administrator);
    fx.add_member("u_reader", "acme", "Boekhouder");
    EXPECT_FALSE(read_only("sess-reader", "acme"));
    EXPECT_FALSE((*api::resolve_key_caller(pool(), "key-read-0123456789abcdef"))->read_only);
}

}  // namespace
