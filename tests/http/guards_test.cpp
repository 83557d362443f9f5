#include "http/guards.hpp"

#include <gtest/gtest.h>

#include "http/gate.hpp"
#include "support/api_fixture.hpp"

namespace {

api::Headers session(std::string_view id) {
    api::Headers h;
    h.add("x-session-id", std::string(id));
    return h;
}

std::string key_of(const api::ApiError& error) {
    return api::classify_error(error.domain()).error_key + "/" + error.domain().text();
}

class Guards : public ::testing::Test {
protected:
    apitest::ApiFixture fx;
    sqlite::Pool& pool() { return fx.pool(); }
};

TEST_F(Guards, CompanyAccess) {
    struct Case {
        const char* name;
        api::Headers headers;
        std::optional<std::string_view> requested;
        std::string expected;  // the company, or "!" + error text
    };
    api::Headers key_acme;
    key_acme.add("authorization", "Bearer some-key");
    key_acme.add("x-corvanta-key-company", "acme");
    api::Headers key_unpinned;
    key_unpinned.add("authorization", "Bearer some-key");
    api::Headers key_and_session = key_acme;
    key_and_session.add("x-session-id", "sess-admin");
    const Case cases[] = {
        {"plain user, nothing named", session("sess-plain"), std::nullopt, "default"},
        {"plain user, blank", session("sess-plain"), "  ", "default"},
        {"plain user, acme", session("sess-plain"), "acme", "!error.access_denied.company"},
        {"listed user, acme trimmed", session("sess-clerk"), " acme ", "acme"},
        {"listed user, beta", session("sess-clerk"), "beta", "beta"},
        {"listed user, default", session("sess-clerk"), std::nullopt, "!error.access_denied.company"},
        {"admin, unknown company", session("sess-admin"), "nowhere", "nowhere"},
        {"key, none named", key_acme, std::nullopt, "acme"},
        {"key, acme trimmed", key_acme, " acme ", "acme"},
        {"key, beta", key_acme, "beta", "!error.access_denied.company"},
        {"key with session judged by key", key_and_session, "beta", "!error.access_denied.company"},
        {"key not pinned by the gate", key_unpinned, "acme", "!error.access_denied.company"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = routes::require_company_access(pool(), c.headers, c.requested);
        if (c.expected.starts_with("!")) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().domain().text(), c.expected.substr(1));
            EXPECT_EQ(api::classify_error(result.error().domain()).status, 403);
        } else {
            ASSERT_TRUE(result) << result.error().domain().to_string();
            EXPECT_EQ(*result, c.expected);
        }
    }
}

TEST_F(Guards, SessionUserAppliesTheFullSessionTest) {
    EXPECT_EQ(permissions::check::session_user(pool(), session("sess-clerk")), "u_clerk");
    for (const char* id : {"sess-expired", "sess-pending", "sess-inactive", "unknown", ""}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(permissions::check::session_user(pool(), session(id)), std::nullopt);
        EXPECT_EQ(routes::session_user_id(pool(), session(id)), std::nullopt);
    }
    api::Headers with_key = session("sess-clerk");
    with_key.add("authorization", "Bearer key-acme-0123456789abcdef");
    EXPECT_EQ(permissions::check::session_user(pool(), with_key), std::nullopt);
    api::Headers lower_bearer = session("sess-clerk");
    lower_bearer.add("authorization", "bearer key");
    EXPECT_EQ(permissions::check::session_user(pool(), lower_bearer), "u_clerk");
    EXPECT_EQ(permissions::check::session_user(pool(), session("sess-cl\xC3\xA9rk")), std::nullopt);
}

TEST_F(Guards, PermissionGuards) {
    const api::AppState& state = fx.state();
    EXPECT_TRUE(permissions::check::require_permission(state, session("sess-clerk"), "acme", "bank.import"));
    auto beta = permissions::check::require_permission(state, session("sess-clerk"), "beta", "bank.import");
    ASSERT_FALSE(beta);
    EXPECT_EQ(key_of(beta.error()), "error.permission_denied/error.permission_denied");
    auto none = permissions::check::require_permission(state, api::Headers{}, "acme", "bank.import");
    ASSERT_FALSE(none);
    EXPECT_EQ(key_of(none.error()), "error.unauthorized/error.unauthorized");
    EXPECT_FALSE(permissions::check::require_permission(state, session("sess-clerk"), "acme", "Bank.import"));
    // No administrator bypass: the admin of "default" holds nothing in acme.
    EXPECT_FALSE(permissions::check::require_permission(state, session("sess-admin"), "acme", "bank.import"));

    EXPECT_TRUE(permissions::check::require_company_member(state, session("sess-admin"), "nowhere"));
    EXPECT_TRUE(permissions::check::require_company_member(state, session("sess-plain"), "anything"));
    EXPECT_TRUE(permissions::check::require_company_member(state, session("sess-reader"), "acme"));
    EXPECT_FALSE(permissions::check::require_company_member(state, session("sess-reader"), "default"));
    EXPECT_FALSE(permissions::check::require_company_member(state, session("sess-reader"), " acme"));

    api::AppState single = fx.state();
    single.single_user = true;
    EXPECT_TRUE(permissions::check::require_permission(single, api::Headers{}, "acme", "bank.import"));
    EXPECT_TRUE(permissions::check::require_company_member(single, api::Headers{}, "acme"));
    auto admin = routes::auth::require_admin_permission(pool(), api::Headers{}, "admin.settings");
    ASSERT_FALSE(admin);
    EXPECT_EQ(key_of(admin.error()), "error.auth.no_session/error.auth.no_session");
}

TEST_F(Guards, AdministratorGuard) {
    EXPECT_EQ(routes::auth::require_admin_permission(pool(), session("sess-admin"), "admin.settings").value_or("-"),
              "u_admin");
    api::Headers bearer_session;
    bearer_session.add("authorization", "Bearer sess-admin");
    EXPECT_EQ(routes::auth::require_admin(pool(), bearer_session).value_or("-"), "u_admin");

    struct Case {
        const char* session;
        const char* key;
        int status;
        std::string text;
    };
    const Case cases[] = {
        {"sess-pending", "admin.audit", 401, "error.auth.invalid_session"},
        {"sess-inactive", "admin.audit", 401, "error.auth.invalid_session"},
        {"sess-expired", "admin.audit", 401, "error.auth.invalid_session"},
        {"sess-clerk", "admin.audit", 403, "error.access_denied.admin_only"},  // holds it in acme only
        {"sess-auditor", "admin.settings", 403, "error.access_denied.admin_only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.session);
        auto result = routes::auth::require_admin_permission(pool(), session(c.session), c.key);
        ASSERT_FALSE(result);
        EXPECT_EQ(api::classify_error(result.error().domain()).status, c.status);
        EXPECT_EQ(result.error().domain().text(), c.text);
    }
    api::Headers api_key;
    api_key.add("authorization", "Bearer key-dflt-0123456789abcdef");
    auto by_key = routes::auth::require_admin_permission(pool(), api_key, "admin.audit");
    ASSERT_FALSE(by_key);
    EXPECT_EQ(by_key.error().domain().text(), "error.auth.invalid_session");
}

TEST_F(Guards, ReadOnlyTest) {
    EXPECT_TRUE(api::is_read_only_user(pool(), "u_reader"));
    EXPECT_FALSE(api::is_read_only_user(pool(), "u_plain"));
    fx.add_member("u_reader", "beta", "Boekhouder");
    EXPECT_FALSE(api::is_read_only_user(pool(), "u_reader"));
}

}  // namespace
