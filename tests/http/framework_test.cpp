// The frame around the routes: the installed modules (routes, public paths, loops), the two layers as functions of
// their own, the declared rate limits, the request log's captured values, the ledger sum helpers and the listing rows.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "http/gate.hpp"
#include "http/guards.hpp"
#include "http/helpers.hpp"
#include "http/request_log.hpp"
#include "json/encode.hpp"
#include "support/api_fixture.hpp"

namespace {

TEST(InstalledModules, EveryPrefixIsServedByItsModulesAndNoRouteShadowsAnother) {
    const api::Router& table = apitest::installed_modules().router();
    // Two routes with one method and one shape (equal literal segments, parameters in the same
    // places) would both fit a request, and the one nested first would answer: the order of the
    // corvanta_module() lines would decide. With none, any nesting order routes alike.
    std::map<std::pair<std::string, std::string>, std::string> shapes;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& route : table.routes()) {
        const std::string shape = std::regex_replace(route.path, std::regex("/:[^/]*"), "/:");
        const std::string method(api::method_name(route.method));
        const auto [at, added] = shapes.emplace(std::pair{method, shape}, route.path);
        EXPECT_TRUE(added) << method << " " << route.path << " shadows or is shadowed by " << at->second;
        seen.emplace(method, route.path);
    }
    auto serves = [&](std::string_view prefix) {
        return std::any_of(table.routes().begin(), table.routes().end(), [&](const api::Route& route) {
            return route.path == prefix || route.path.starts_with(std::string(prefix) + "/");
        });
    };
    for (std::string_view prefix : {"/api/v1/relations",
                                    "/api/v1/ledger",
                                    "/api/v1/journals",
                                    "/api/v1/transactions",
                                    "/api/v1/vat",
                                    "/api/v1/reports",
                                    "/api/v1/xaf",
                                    "/api/v1/bank",
                                    "/api/v1/periods",
                                    "/api/v1/audit",
                                    "/api/v1/documents",
                                    "/api/v1/templates",
                                    "/api/v1/coa-templates",
                                    "/api/v1/search",
                                    "/api/v1/yearend",
                                    "/api/v1/settings",
                                    "/api/v1/oauth",
                                    "/api/v1/margin",
                                    "/api/v1/account-rules",
                                    "/api/v1/companies",
                                    "/api/v1/email",
                                    "/api/v1/ocr",
                                    "/api/v1/exports",
                                    "/api/v1/imports",
                                    "/api/v1/mailbox",
                                    "/api/v1/mobile-capture",
                                    "/api/v1/bulk-edit",
                                    "/api/v1/scenarios",
                                    "/api/v1/workbench",
                                    "/api/v1/integrity",
                                    "/api/v1/number-control",
                                    "/api/v1/groups",
                                    "/api/v1/monitor",
                                    "/api/v1/kor",
                                    "/api/v1/bank/match-rules",
                                    "/api/v1/demo",
                                    "/api/v1/auth",
                                    "/api/v1/ubl",
                                    "/api/v1/peppol",
                                    "/api/v1/currency",
                                    "/api/v1/analysis",
                                    "/api/v1/time-entries",
                                    "/api/v1/action-items",
                                    "/api/v1/anomalies",
                                    "/api/v1/recap",
                                    "/api/v1/client",
                                    "/api/v1/budgets",
                                    "/api/v1/custom-reports",
                                    "/api/v1/annual-report",
                                    "/api/v1/integrations",
                                    "/api/v1/approvals"}) {
        EXPECT_TRUE(serves(prefix)) << prefix << " has no route";
    }
    // Settings and backups share their prefix, as bank and bank_rules and the two xaf routers do.
    EXPECT_TRUE(seen.contains({"GET", "/api/v1/settings/version"}));
    EXPECT_TRUE(seen.contains({"GET", "/api/v1/xaf/export"}));
    // The audit routes answer at the prefix itself.
    EXPECT_TRUE(seen.contains({"GET", "/api/v1/audit"}));
    EXPECT_TRUE(seen.contains({"GET", "/api/v1/audit/export"}));
    EXPECT_TRUE(seen.contains({"GET", "/api/v1/audit/verify"}));
    EXPECT_TRUE(seen.contains({"GET", "/api/v1/groups/my-permissions"}));
}

TEST(InstalledModules, ThePublicPathsAreTheSignInPathsAndNoOthers) {
    const api::PublicPaths& paths = apitest::installed_modules().public_paths();
    const std::set<std::string> exact(paths.exact.begin(), paths.exact.end());
    const std::set<std::string> expected_exact = {
        "/api/v1/auth/login",
        "/api/v1/auth/setup",
        "/api/v1/auth/mode",
        "/api/v1/auth/totp/login",
        "/api/v1/auth/auto-login",
        "/api/v1/auth/needs-setup",
        "/api/v1/auth/forgot-password",
        "/api/v1/auth/reset-password-token",
        "/api/v1/auth/invite-info",
        "/api/v1/auth/accept-invite",
        "/api/v1/settings/version",
        "/api/v1/oauth/providers",
        "/api/v1/integrations/psd2/callback",
    };
    EXPECT_EQ(exact, expected_exact);
    EXPECT_EQ(paths.exact.size(), expected_exact.size());  // none registered twice
    EXPECT_EQ(paths.prefixes, (std::vector<std::string>{"/api/v1/oauth/login", "/api/v1/oauth/callback"}));

    struct Case {
        const char* path;
        bool open;
    };
    for (const Case& c : std::initializer_list<Case>{{"/api/v1/auth/login", true},
                                                     {"/api/v1/auth/login/", false},
                                                     {"/api/v1/auth/me", false},
                                                     {"/api/v1/oauth/callback/google", true},
                                                     {"/api/v1/oauth/providers/x", false},
                                                     {"/api/v1/settings", false}}) {
        EXPECT_EQ(api::is_public_path(paths, c.path), c.open) << c.path;
    }
}

TEST(InstalledModules, TheModuleLoopsKeepTheirNamesAndTimers) {
    apitest::ApiFixture fx;
    api::AppState state = fx.state();
    state.integrations_context = std::make_shared<const integrations::IntegrationsContext>(
        integrations::IntegrationsContext{state.pool, integrations::MasterKey{}, nullptr});
    struct Expected {
        std::string name;
        std::chrono::seconds first_wait;
        std::chrono::seconds next_wait;  // after a pass over the seeded books (no mailbox enabled)
    };
    const std::vector<Expected> expected = {
        {"ledger_totals_loop", std::chrono::seconds(10), std::chrono::seconds(60)},
        {"integrity_loop", std::chrono::seconds(300), std::chrono::seconds(86400)},
        {"mailbox_loop", std::chrono::seconds(60), std::chrono::seconds(900)},
        {"weekly_summary_loop", std::chrono::seconds(300), std::chrono::seconds(3600)},
        {"recurring_loop", std::chrono::seconds(10), std::chrono::seconds(3600)},
        {"integrations_loop", std::chrono::seconds(60), std::chrono::seconds(300)},
    };
    const auto& loops = apitest::installed_modules().loops();
    ASSERT_EQ(loops.size(), expected.size());
    for (std::size_t i = 0; i < loops.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(loops[i].name, expected[i].name);
        EXPECT_EQ(loops[i].first_wait, expected[i].first_wait);
        EXPECT_EQ(loops[i].pass(state), expected[i].next_wait);
    }
}

class Layers : public ::testing::Test {
protected:
    apitest::ApiFixture fx;
};

TEST_F(Layers, TheGateCallsTheRestOfTheChainOnlyForAPassingRequest) {
    int calls = 0;
    std::optional<std::string> header_seen;
    api::Caller caller_seen;
    std::vector<std::string> companies_seen;
    const api::AdmittedHandler next = [&](api::Request& r, api::RequestScope& scope) {
        ++calls;
        auto pinned = r.header("x-corvanta-key-company");
        header_seen = pinned ? std::optional<std::string>(std::string(*pinned)) : std::nullopt;
        caller_seen = scope.caller;
        companies_seen = json::query_company_ids(scope.query);
        return api::Response::text(200, "inner");
    };

    auto anonymous = apitest::make_request("GET", "/api/v1/probe/company?company_id=acme");
    EXPECT_EQ(api::auth_middleware(fx.state(), anonymous, next).status, 401);
    EXPECT_EQ(calls, 0);

    auto callback =
        apitest::make_request("GET", "/api/v1/oauth/callback/google?code=x", {{"x-corvanta-key-company", "acme"}});
    const api::Response passed = api::auth_middleware(fx.state(), callback, next);
    EXPECT_EQ(passed.body, "inner");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(header_seen, std::nullopt);  // the client's copy is gone also on a public path
    EXPECT_EQ(caller_seen.kind, api::Caller::Kind::Anonymous);

    auto keyed = apitest::make_request(
        "GET", "/api/v1/probe/company?company_id=acme",
        {{"authorization", "Bearer key-acme-0123456789abcdef"}, {"x-corvanta-key-company", "beta"}});
    EXPECT_EQ(api::auth_middleware(fx.state(), keyed, next).status, 200);
    EXPECT_EQ(header_seen, std::nullopt);  // identity never travels in request headers
    EXPECT_EQ(caller_seen.kind, api::Caller::Kind::ApiKey);
    EXPECT_EQ(caller_seen.pinned_company, "acme");
    EXPECT_EQ(caller_seen.api_key_id, "k_key-acme-0123456789abcdef");
    EXPECT_EQ(caller_seen.user_id, std::nullopt);

    EXPECT_EQ(companies_seen, std::vector<std::string>{"acme"});

    auto session = apitest::make_request("GET", "/api/v1/probe/company", {{"x-session-id", "sess-admin"}});
    EXPECT_EQ(api::auth_middleware(fx.state(), session, next).status, 200);
    EXPECT_EQ(caller_seen.kind, api::Caller::Kind::Session);
    EXPECT_EQ(caller_seen.user_id, "u_admin");
    EXPECT_TRUE(caller_seen.administrator);
    EXPECT_FALSE(caller_seen.read_only);

    auto reader =
        apitest::make_request("GET", "/api/v1/probe/company?company%5Fid=acme", {{"x-session-id", "sess-reader"}});
    EXPECT_EQ(api::auth_middleware(fx.state(), reader, next).status, 200);
    EXPECT_EQ(caller_seen.user_id, "u_reader");
    EXPECT_FALSE(caller_seen.administrator);
    EXPECT_TRUE(caller_seen.read_only);
    EXPECT_EQ(companies_seen, std::vector<std::string>{"acme"});
}

api::HandlerResult answer_ok(api::Context&) { return api::status_response("ok"); }

api::HandlerResult answer_year(api::Context&, api::Query<json::OptionalYearQuery>) {
    return api::status_response("ok");
}

// Turns away every caller but an installation administrator, as a handler's own guard does.
api::HandlerResult answer_administrators(api::Context& ctx) {
    if (auto admin = routes::auth::require_admin(ctx); !admin) return api::refused(admin);
    return api::status_response("ok");
}

// Routes of one probe module with declared limits, over limiters of two calls (Actions) and one
// call (TestMails) per window.
class DeclaredRateLimit : public ::testing::Test {
protected:
    DeclaredRateLimit() {
        fx.state().action_limiter = std::make_shared<api::RateLimiter>(2, 5);
        fx.state().test_mail_limiter = std::make_shared<api::RateLimiter>(1, 10);
    }

    static api::Router probe_router() {
        api::Router r;
        r.get("/first", &answer_ok).rate_limited("probe_first", "error.probe.rate_limited");
        r.get("/first-again", &answer_ok).rate_limited("probe_first", "error.probe.rate_limited");
        r.get("/second", &answer_ok).rate_limited("probe_second", "error.probe.second_rate_limited");
        r.get("/mail", &answer_ok).rate_limited("probe_first", "error.probe.mail_rate_limited", api::Budget::TestMails);
        r.get("/year", &answer_year).rate_limited("probe_year", "error.probe.rate_limited");
        r.get("/guarded", &answer_administrators).rate_limited("probe_guarded", "error.probe.rate_limited");
        r.get("/keyed", &answer_ok).needs("ledger.manage").rate_limited("probe_keyed", "error.probe.rate_limited");
        r.get("/open", &answer_ok);
        return r;
    }

    // The statuses of `count` calls of `target` by the session.
    std::vector<int> statuses(const api::Handler& handler, std::string_view target, std::string_view session,
                              int count) {
        std::vector<int> out;
        for (int i = 0; i < count; ++i) {
            api::Request request =
                apitest::make_request("GET", std::string(target), {{"x-session-id", std::string(session)}});
            out.push_back(handler(request).status);
        }
        return out;
    }

    apitest::ApiFixture fx;
};

TEST_F(DeclaredRateLimit, RefusedBeyondTheBudgetPerCallerAndScope) {
    const api::Handler handler = fx.handler({{"/api/v1/probe", probe_router()}});
    auto clock = core::clock::set_for_testing(*core::DateTime::parse_rfc3339("2026-03-02T10:00:00Z"));
    EXPECT_EQ(statuses(handler, "/api/v1/probe/first", "sess-admin", 1), (std::vector{200}));
    auto later = core::clock::set_for_testing(*core::DateTime::parse_rfc3339("2026-03-02T10:02:00Z"));
    EXPECT_EQ(statuses(handler, "/api/v1/probe/first", "sess-admin", 2), (std::vector{200, 429}));
    // The window slides: the first call of 10:00 leaves it at 10:05, three minutes on (RFC 6585).
    api::Request refused = apitest::make_request("GET", "/api/v1/probe/first", {{"x-session-id", "sess-admin"}});
    const api::Response answer = handler(refused);
    EXPECT_EQ(answer.status, 429);
    EXPECT_EQ(
        answer.body,
        R"({"error":"error.probe.rate_limited","error_key":"error.rate_limited","error_params":{"retry_after_seconds":180}})");
    EXPECT_EQ(answer.headers.get("retry-after"), "180");
    // Routes naming one scope share its count; another scope, another budget or another caller
    // counts afresh.
    EXPECT_EQ(statuses(handler, "/api/v1/probe/first-again", "sess-admin", 1), (std::vector{429}));
    EXPECT_EQ(statuses(handler, "/api/v1/probe/second", "sess-admin", 3), (std::vector{200, 200, 429}));
    EXPECT_EQ(statuses(handler, "/api/v1/probe/mail", "sess-admin", 2), (std::vector{200, 429}));
    EXPECT_EQ(statuses(handler, "/api/v1/probe/first", "sess-auditor", 3), (std::vector{200, 200, 429}));
    EXPECT_EQ(statuses(handler, "/api/v1/probe/open", "sess-admin", 3), (std::vector{200, 200, 200}));
}

TEST_F(DeclaredRateLimit, ACallRefusedBeforeTheWorkUsesUpNoAttempt) {
    const api::Handler handler = fx.handler({{"/api/v1/probe", probe_router()}});
    // Refused by the route's access (a missing key answers 400 "error.permission_denied"), by the
    // query's decoding and by the handler's own guard.
    EXPECT_EQ(statuses(handler, "/api/v1/probe/keyed", "sess-klant", 3), (std::vector{400, 400, 400}));
    EXPECT_EQ(statuses(handler, "/api/v1/probe/year?year=soon", "sess-admin", 3), (std::vector{400, 400, 400}));
    EXPECT_EQ(statuses(handler, "/api/v1/probe/guarded", "sess-klant", 3), (std::vector{403, 403, 403}));
    // The budgets are whole afterwards.
    EXPECT_EQ(statuses(handler, "/api/v1/probe/year?year=2025", "sess-admin", 3), (std::vector{200, 200, 429}));
    EXPECT_EQ(statuses(handler, "/api/v1/probe/guarded", "sess-admin", 3), (std::vector{200, 200, 429}));
}

TEST_F(DeclaredRateLimit, AStateWithoutTheLimiterLimitsNothing) {
    fx.state().action_limiter.reset();
    const api::Handler handler = fx.handler({{"/api/v1/probe", probe_router()}});
    EXPECT_EQ(statuses(handler, "/api/v1/probe/first", "sess-admin", 4), (std::vector{200, 200, 200, 200}));
    EXPECT_EQ(statuses(handler, "/api/v1/probe/mail", "sess-admin", 2), (std::vector{200, 429}));
}

TEST_F(Layers, TheRequestLogStartsOneJobPerQualifyingAnswerAndWaitsForNone) {
    std::vector<std::function<void()>> jobs;
    const api::BackgroundRunner runner = [&](std::function<void()> job) { jobs.push_back(std::move(job)); };
    auto answering = [](std::uint16_t status) {
        return api::Handler([status](api::Request&) { return api::Response::empty(status); });
    };
    struct Case {
        const char* method;
        const char* target;
        std::uint16_t status;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"POST", "/api/v1/relations?company_id=acme", 201, true},
        {"DELETE", "/api/v1/relations/r1?company_id=acme", 204, true},
        {"PATCH", "/api/v1/relations/r1", 200, false},
        {"GET", "/api/v1/relations", 200, false},
        {"POST", "/api/v1/relations", 409, false},
        {"POST", "/api/v1/relations", 199, false},
        {"DELETE", "/api/v1/audit/x", 200, false},
        {"POST", "/api/v1/authx", 200, false},
        {"POST", "/other/path", 200, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        jobs.clear();
        auto request = apitest::make_request(c.method, c.target, {{"x-session-id", "sess-clerk"}});
        const api::RequestScope scope = api::anonymous_scope(request);
        const api::Response response =
            api::request_log_middleware(fx.state(), request, scope, answering(c.status), runner);
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(jobs.size(), c.logged ? 1u : 0u);
    }
    // The job appends the row only when it runs, after the answer was returned.
    jobs.clear();
    auto request =
        apitest::make_request("PUT", "/api/v1/relations/r1?company_id=acme", {{"x-session-id", "sess-clerk"}});
    // The layer takes the user from the caller in the scope; it looks up nothing itself.
    api::RequestScope scope = api::anonymous_scope(request);
    scope.caller.kind = api::Caller::Kind::Session;
    scope.caller.user_id = "u_clerk";
    (void)api::request_log_middleware(fx.state(), request, scope, answering(200), runner);
    ASSERT_EQ(jobs.size(), 1u);
    auto before = fx.pool().query_optional("SELECT COUNT(*) FROM audit_log");
    EXPECT_EQ((*before)->get_at<std::int64_t>(0).value_or(-1), 0);
    jobs.front()();
    auto row = fx.pool().query_optional("SELECT company_id, user_id, action, entity_type, entity_id FROM audit_log");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->get_at<std::string>(0).value_or(""), "acme");
    EXPECT_EQ((*row)->get_at<std::string>(1).value_or(""), "u_clerk");
    EXPECT_EQ((*row)->get_at<std::string>(2).value_or(""), "PUT");
    EXPECT_EQ((*row)->get_at<std::string>(3).value_or(""), "relations");
    EXPECT_EQ((*row)->get_at<std::string>(4).value_or(""), "r1");
}

TEST(RequestLogCapture, CompanyEntityAndDetails) {
    auto plain = api::capture_request_log(apitest::make_request("POST", "/api/v1/companies"));
    EXPECT_EQ(plain.company, "default");
    EXPECT_EQ(plain.entity_type, "companies");
    EXPECT_EQ(plain.entity_id, "-");
    EXPECT_EQ(api::request_log_details(plain), "POST /api/v1/companies?");

    auto twice = api::capture_request_log(
        apitest::make_request("POST", "/api/v1/journals/book?company_id=acme&company_id=beta"));
    EXPECT_EQ(twice.company, "acme");
    EXPECT_EQ(twice.entity_type, "journals");
    EXPECT_EQ(twice.entity_id, "book");

    EXPECT_EQ(api::capture_request_log(apitest::make_request("POST", "/api/v1/x?company_id=")).company, "");
    EXPECT_EQ(api::capture_request_log(apitest::make_request("POST", "/api/v1")).entity_type, "");

    const std::string long_query = "company_id=acme&q=" + std::string(182, 'a');
    ASSERT_EQ(long_query.size(), 200u);
    auto long_entry = api::capture_request_log(apitest::make_request("PUT", "/api/v1/relations/r1?" + long_query));
    EXPECT_EQ(api::request_log_details(long_entry), "PUT /api/v1/relations/r1?" + long_query.substr(0, 120));
}

class RequestLogWriter : public ::testing::Test {
protected:
    apitest::ApiFixture fx;

    std::string last_user() {
        auto row = fx.pool().query_optional("SELECT user_id FROM audit_log ORDER BY id DESC LIMIT 1");
        if (!row || !*row) return "(none)";
        return (*row)->get_at<std::string>(0).value_or("?");
    }
    std::int64_t rows() {
        auto row = fx.pool().query_optional("SELECT COUNT(*) FROM audit_log");
        return (*row)->get_at<std::int64_t>(0).value_or(-1);
    }
};

TEST_F(RequestLogWriter, UserOfTheSessionUnknownOrApiOrAnon) {
    const auto request = apitest::make_request("POST", "/api/v1/relations?company_id=acme");
    auto entry = api::capture_request_log(request);
    api::write_request_log(fx.pool(), entry);
    EXPECT_EQ(last_user(), "api-or-anon");

    // A session named without a valid caller behind it (only public paths get that far).
    const auto claimed =
        apitest::make_request("POST", "/api/v1/relations?company_id=acme", {{"x-session-id", "no-such-session"}});
    api::write_request_log(fx.pool(), api::capture_request_log(claimed));
    EXPECT_EQ(last_user(), "unknown");

    api::RequestScope scope = api::anonymous_scope(claimed);
    scope.caller.kind = api::Caller::Kind::Session;
    scope.caller.user_id = "u_clerk";
    api::write_request_log(fx.pool(), api::capture_request_log(claimed, scope));
    EXPECT_EQ(last_user(), "u_clerk");

    // An API key is logged as such even when a session id rides along.
    scope.caller = api::Caller{};
    scope.caller.kind = api::Caller::Kind::ApiKey;
    scope.caller.pinned_company = "acme";
    api::write_request_log(fx.pool(), api::capture_request_log(claimed, scope));
    EXPECT_EQ(last_user(), "api-or-anon");
    EXPECT_EQ(rows(), 4);
}

TEST_F(RequestLogWriter, ACompanyThatDoesNotExistLeavesNoRow) {
    auto entry = api::capture_request_log(apitest::make_request("POST", "/api/v1/relations?company_id=nowhere"));
    api::write_request_log(fx.pool(), entry);
    EXPECT_EQ(rows(), 0);
}

// Rows as a query hands them over, from literal SELECTs.
std::vector<sqlite::Row> rows_of(std::string_view sql) {
    auto connection = sqlite::Connection::open(":memory:");
    EXPECT_TRUE(connection.has_value());
    auto rows = connection->query(sql);
    EXPECT_TRUE(rows.has_value()) << (rows ? "" : rows.error().to_string());
    return rows ? std::move(*rows) : std::vector<sqlite::Row>{};
}

TEST(LedgerSumsFromRows, NetBalancesPerAccountAndPerYear) {
    EXPECT_TRUE(api::net_balance_by_account({}).empty());
    EXPECT_TRUE(perf::net_balances_from_rows({}).empty());

    const auto balances = perf::net_balances_from_rows(
        rows_of("SELECT '1000' AS account_id, 'Debit' AS debit_credit, '100' AS amt "
                "UNION ALL SELECT '1000', 'Credit', ' 30 ' UNION ALL SELECT '1600', 'Credit', NULL "
                "UNION ALL SELECT '1700', 'credit', '5' UNION ALL SELECT '1800', 'Debit', 'abc' "
                "UNION ALL SELECT '1900', 'Debit', ''"));
    ASSERT_EQ(balances.size(), 5u);
    EXPECT_EQ(balances.at("1000"), *core::Decimal::parse("70"));
    EXPECT_TRUE(balances.at("1600").is_zero());  // a NULL amount still creates the entry
    EXPECT_EQ(balances.at("1700"), *core::Decimal::parse("-5"));
    EXPECT_TRUE(balances.at("1800").is_zero());
    EXPECT_TRUE(balances.at("1900").is_zero());

    const auto by_year = perf::net_balances_by_year_from_rows(
        rows_of("SELECT '1000' AS account_id, 2024 AS fiscal_year, 'Debit' AS debit_credit, '10.50' AS amt "
                "UNION ALL SELECT '1000', 2025, 'Credit', '4' UNION ALL SELECT '1000', 2024, 'Debit', '1'"));
    ASSERT_EQ(by_year.size(), 2u);
    EXPECT_EQ(by_year.at({"1000", 2024}).to_string(), "11.50");
    EXPECT_EQ(by_year.at({"1000", 2025}), *core::Decimal::parse("-4"));
}

TEST(ListingRows, TimeEntriesNameTheirUserAndSumTheirMinutes) {
    const auto rows = rows_of(
        "SELECT 1 AS id, 'acme' AS company_id, 'u1' AS user_id, 'work' AS action, 30 AS minutes, NULL AS note, "
        "'2025-01-02' AS entry_date, '2025-01-02 10:00:00' AS created_at, '' AS user_display_name, "
        "'ann' AS user_username "
        "UNION ALL SELECT 2, 'acme', 'u2', 'call', 45, 'n', '2025-01-03', 't', NULL, 'bob' "
        "UNION ALL SELECT 3, 'acme', 'u9', 'mail', 0, NULL, '2025-01-04', 't', NULL, NULL "
        "UNION ALL SELECT 4, 'acme', NULL, 'misc', NULL, NULL, '2025-01-05', 't', NULL, NULL");
    ASSERT_EQ(rows.size(), 4u);
    std::int64_t total = 0;
    std::vector<std::string> items;
    for (const auto& row : rows) items.push_back(json::dump(routes::time_entries::time_entry_to_json(row, total)));
    EXPECT_EQ(total, 75);
    EXPECT_EQ(items[0],
              R"({"id":1,"company_id":"acme","user_id":"u1","user_name":"","action":"work","minutes":30,"note":null,)"
              R"("entry_date":"2025-01-02","created_at":"2025-01-02 10:00:00"})");
    EXPECT_NE(items[1].find(R"("user_name":"bob")"), std::string::npos);
    EXPECT_NE(items[1].find(R"("note":"n")"), std::string::npos);
    EXPECT_NE(items[2].find(R"("user_id":"u9","user_name":"u9")"), std::string::npos);
    EXPECT_NE(items[3].find(R"("user_id":null,"user_name":null)"), std::string::npos);
    EXPECT_NE(items[3].find(R"("minutes":0)"), std::string::npos);
}

TEST(ListingRows, RecapItemsAreTypeThenCountInListOrder) {
    using routes::recap::RecapItem;
    EXPECT_EQ(json::dump(routes::recap::recap_items_to_json({})), "[]");
    EXPECT_EQ(
        json::dump(routes::recap::recap_items_to_json(
            {RecapItem{"bank_imported", 5}, RecapItem{"bank_booked", 2}, RecapItem{"other_changes", -1}})),
        R"([{"type":"bank_imported","count":5},{"type":"bank_booked","count":2},{"type":"other_changes","count":-1}])");
    EXPECT_EQ(json::dump(json::to_json(RecapItem{"bank_booked", 2})), R"({"type":"bank_booked","count":2})");
}

}  // namespace
