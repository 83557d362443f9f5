// Who may write: every write route of the installed modules states its access in the route table,
// and the case file of write keys sends a request to each of them, so its refusals show the key
// each write checks. A new write route without either fails here.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "modules/groups/public/seed.hpp"
#include "support/api_fixture.hpp"

namespace {

bool is_write(api::Method method) { return method != api::Method::Get; }

// Whether the access names a permission key (every scope but the unkeyed ones).
bool is_keyed(const api::Access& access) {
    using Scope = api::Access::Scope;
    return access.scope != Scope::Unstated && access.scope != Scope::Open && access.scope != Scope::AnyCaller;
}

std::string route_name(const api::Route& route) {
    return std::string(api::method_name(route.method)) + " " + route.path;
}

TEST(RouteAccess, EveryWriteRouteStatesItsAccess) {
    std::vector<std::string> unstated;
    for (const auto& route : apitest::installed_modules().router().routes()) {
        if (is_write(route.method) && route.access.scope == api::Access::Scope::Unstated) {
            unstated.push_back(route_name(route));
        }
    }
    EXPECT_TRUE(unstated.empty()) << "write routes without a stated access:\n" << testing::PrintToString(unstated);
}

TEST(RouteAccess, KeyedRoutesNameACatalogueKey) {
    // The Admin group holds the whole catalogue.
    apitest::hand_permission_catalogue();
    const auto catalogue = permissions::seed::group_default_permissions("Admin");
    std::vector<std::string> unknown;
    for (const auto& route : apitest::installed_modules().router().routes()) {
        if (!is_keyed(route.access)) continue;
        if (std::find(catalogue.begin(), catalogue.end(), route.access.key) == catalogue.end()) {
            unknown.push_back(route_name(route));
        }
    }
    EXPECT_TRUE(unknown.empty()) << "routes keyed outside the catalogue:\n" << testing::PrintToString(unknown);
}

TEST(RouteAccess, TheWriteKeysCaseFileReachesEveryKeyedWrite) {
    const api::Router& table = apitest::installed_modules().router();
    std::ifstream in(std::string(CORVANTA_SOURCE_DIR) + "/tests/server/cases/write_keys.case");
    ASSERT_TRUE(in) << "tests/server/cases/write_keys.case is missing";
    std::set<const api::Route*> reached;
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view prefix = "request: ";
        if (!line.starts_with(prefix)) continue;
        const std::string request = line.substr(prefix.size());
        const std::size_t space = request.find(' ');
        const std::string method = request.substr(0, space);
        std::string target = request.substr(space + 1);
        target = target.substr(0, target.find('?'));
        auto match = table.match(method, target);
        if (match.route) reached.insert(match.route);
    }
    std::vector<std::string> missing;
    for (const auto& route : table.routes()) {
        if (!is_write(route.method) || !is_keyed(route.access)) continue;
        if (!reached.contains(&route)) missing.push_back(route_name(route));
    }
    EXPECT_TRUE(missing.empty()) << "keyed write routes without a case:\n" << testing::PrintToString(missing);
}

}  // namespace

namespace {

// The head check a server runs before it reads a body: callers without the route's key, and API
// keys on the installation's own routes, are turned away while the body is still unread.
TEST(RouteAccess, HeadsWithoutTheRouteKeyAreRefusedBeforeTheBody) {
    apitest::ApiFixture fx;
    api::ApiOptions options;
    options.cors = api::cors_settings_from(std::nullopt);
    options.request_log_runner = [](std::function<void()> job) { job(); };
    const api::ApiService service = api::build_api_service(std::make_shared<const api::AppState>(fx.state()),
                                                           apitest::installed_modules().router(), std::move(options));
    struct Case {
        const char* what;
        const char* method;
        const char* target;
        std::pair<std::string, std::string> credential;
        bool refused;
    };
    const std::vector<Case> cases = {
        {"an API key restoring a backup",
         "POST",
         "/api/v1/settings/backup/restore",
         {"authorization", "Bearer key-dflt-0123456789abcdef"},
         true},
        {"an accountant restoring a backup",
         "POST",
         "/api/v1/settings/backup/restore",
         {"x-session-id", "sess-auditor"},
         true},
        {"the administrator restoring a backup",
         "POST",
         "/api/v1/settings/backup/restore",
         {"x-session-id", "sess-admin"},
         false},
        {"a client uploading a bank statement", "POST", "/api/v1/bank/parse", {"x-session-id", "sess-klant"}, true},
        {"a reader uploading a bank statement in its company",
         "POST",
         "/api/v1/bank/parse?company_id=acme",
         {"x-session-id", "sess-reader"},
         true},
        {"an accountant uploading a bank statement",
         "POST",
         "/api/v1/bank/parse?company_id=acme",
         {"x-session-id", "sess-clerk"},
         false},
        {"a keyless user booking in a company the body names",
         "POST",
         "/api/v1/journals/book",
         {"x-session-id", "sess-plain"},
         true},
        {"an accountant booking in a company the body names",
         "POST",
         "/api/v1/journals/book?company_id=acme",
         {"x-session-id", "sess-clerk"},
         false},
        {"a client importing an audit file", "POST", "/api/v1/xaf/import", {"x-session-id", "sess-klant"}, true},
    };
    for (const auto& c : cases) {
        api::Request head = apitest::make_request(c.method, c.target, {c.credential});
        head.headers.add("content-length", "1073741824");
        EXPECT_EQ(service.admit(head).refused, c.refused) << c.what;
    }
}

}  // namespace

namespace {

// A request whose head was admitted goes on with the caller the head check resolved: it is not
// looked up again (here: a session deleted after the head check still answers as its user).
// The verdict holds only for its own request: another credential or target, and the gate
// looks the caller up as usual.
TEST(RouteAccess, TheHandlerTakesTheCallerTheHeadCheckResolved) {
    apitest::ApiFixture fx;
    api::Router probe;
    probe.post("/caller", [](api::Context& ctx) -> api::HandlerResult {
        return api::Response::text(200, ctx.caller().user_id.value_or("-"));
    });
    api::ApiOptions options;
    options.cors = api::cors_settings_from(std::nullopt);
    options.request_log_runner = [](std::function<void()> job) { job(); };
    options.extra_routers = {{"/api/v1/probe", probe}};
    const api::ApiService service = api::build_api_service(std::make_shared<const api::AppState>(fx.state()),
                                                           apitest::installed_modules().router(), std::move(options));
    auto admitted_request = [&](const char* target, std::pair<std::string, std::string> credential) {
        api::Request head =
            apitest::make_request("POST", "/api/v1/probe/caller?company_id=acme", {{"x-session-id", "sess-clerk"}});
        api::HeadAdmission admission = service.admit(head);
        EXPECT_FALSE(admission.refused);
        EXPECT_TRUE(admission.verdict);
        api::Request request = apitest::make_request("POST", target, {std::move(credential)});
        request.head_verdict = std::move(admission.verdict);
        return request;
    };
    struct Case {
        const char* what;
        const char* target;
        std::pair<std::string, std::string> credential;
        std::uint16_t status;
        const char* body;
    };
    const std::vector<Case> cases = {
        {"the admitted request",
         "/api/v1/probe/caller?company_id=acme",
         {"x-session-id", "sess-clerk"},
         200,
         "u_clerk"},
        {"another session", "/api/v1/probe/caller?company_id=acme", {"x-session-id", "sess-admin"}, 200, "u_admin"},
        {"another query", "/api/v1/probe/caller?company_id=beta", {"x-session-id", "sess-clerk"}, 401, ""},
        {"an API key besides", "/api/v1/probe/caller?company_id=acme", {"authorization", "Bearer nothing"}, 401, ""},
    };
    // Every verdict is taken before the session goes, every request answered after.
    std::vector<api::Request> requests;
    for (const auto& c : cases) requests.push_back(admitted_request(c.target, c.credential));
    apitest::exec(fx.pool(), "DELETE FROM sessions WHERE user_id = 'u_clerk'");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        const api::Response response = service.handler(requests[i]);
        EXPECT_EQ(response.status, cases[i].status);
        EXPECT_EQ(response.body, cases[i].body);
        EXPECT_FALSE(requests[i].head_verdict) << "a verdict is taken once";
    }
}

}  // namespace
