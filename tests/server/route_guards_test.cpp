// Every guard a route has is declared in the route table, so the API reference, written from the
// declarations, says no less than the server enforces. Each route of the assembled registry is
// called by each kind of caller (none, a keyless session, a keyless API key, an API key holding
// every key), with a query and body built from the route's own shape so the call gets past the
// decoders: a route with a declared guard must answer that guard's refusal, naming the key it
// declares, and a route without one must not refuse the caller for his rights (a handler checking
// a key, the administrator or the kind of caller itself would).

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/gate.hpp"
#include "route_markers.hpp"
#include "route_samples.hpp"
#include "support/api_fixture.hpp"

namespace {

using namespace route_samples;

// What an answer says of the caller's rights, as one text: which guard refused it and for what
// (the permission key a key guard names), or that nothing refused it for them.
std::string verdict_of(const api::Response& response) {
    const auto document = ordered_json::parse(response.body, nullptr, false);
    const auto member = [&](const char* name) {
        return document.is_object() && document.contains(name) && document[name].is_string()
                   ? document[name].get<std::string>()
                   : std::string();
    };
    const std::string key = member("error_key");
    if (key == "error.permission_denied") {
        const auto& params = document.contains("error_params") ? document["error_params"] : ordered_json();
        const bool named = params.is_object() && params.contains("permission") && params["permission"].is_string();
        return "refused for the key " + (named ? params["permission"].get<std::string>() : std::string("(unnamed)"));
    }
    if (key == "error.unauthorized") return "refused as no session or key";
    if (key == "error.auth.invalid_session" || key == "error.auth.no_session") return "refused as no session";
    if (member("error") == "error.access_denied.admin_only") return "refused as no administrator";
    if (member("error") == "error.access_denied.company") return "refused for the company";
    if (key == "error.access_denied") return "refused: " + member("error");
    // The gate's own refusals. A 401 with a body is a login's answer about the credentials it was
    // sent: a rights guard never answers a valid credential with a bare 401.
    if ((response.status == 401 || response.status == 403) && response.body.empty()) {
        return "refused by the gate (" + std::to_string(response.status) + ")";
    }
    // The decoders answer a query or body they cannot read in plain text, before the handler.
    if ((response.status == 400 || response.status == 415 || response.status == 422) && !document.is_object()) {
        return "refused by the decoders";
    }
    return "not refused for rights";
}

// The callers every route is called by, and what each route's declaration says it answers them.
enum class CallerKind { KeylessSession, KeylessApiKey, AdministratorsApiKey };

std::string declared_verdict(const api::Access& access, CallerKind caller) {
    using Scope = api::Access::Scope;
    const std::string key_refusal = "refused for the key " + access.key;
    // The declared key is judged first; an API key past it is then refused on a sessions' route.
    const std::string passed = caller != CallerKind::KeylessSession && access.sessions_only ? "refused as no session"
                                                                                            : "not refused for rights";
    switch (access.scope) {
        case Scope::Unstated:
        case Scope::Open:
        case Scope::AnyCaller: return passed;
        case Scope::Company:
        case Scope::HandlerCompanies: return caller == CallerKind::AdministratorsApiKey ? passed : key_refusal;
        // The administrator's guard wants a session: an API key is none.
        case Scope::Installation:
            return caller == CallerKind::KeylessSession ? "refused as no administrator" : "refused as no session";
        // The key in the company is judged first.
        case Scope::CompanyAndInstallation:
            return caller == CallerKind::AdministratorsApiKey ? "refused as no session" : key_refusal;
    }
    return "?";
}

// The answers beside the declared verdict that still hold to the declaration.
bool answers_as_declared(const api::Access& access, const std::string& declared, const std::string& got) {
    const bool passed = declared == "not refused for rights";
    // An open route's handler judges the credentials it is sent (a login's password, a pending
    // session): only the gate may not refuse.
    if (access.scope == api::Access::Scope::Open) return !got.starts_with("refused by the gate");
    // A caller past every guard whose sampled body does not decode was not refused for rights.
    if (passed && got == "refused by the decoders") return true;
    // The handler judges the company a body or path names by the company rule: an API key
    // reaches its own company only.
    if (passed && access.scope == api::Access::Scope::HandlerCompanies && got == "refused for the company") return true;
    // Where the declaration names a rule its handler judges (on the row, the setting or one of
    // several keys), the handler may refuse beyond the declared guards.
    return !access.handler_guard.empty() && got.starts_with("refused") && !got.starts_with("refused by the ");
}

// Every route is called by a user who holds no key at all in the company it names (by session
// and by API key) and by an API key of the installation's administrator, who holds every key
// there: each must answer as its declaration says, a key guard naming its own key.
TEST(RouteGuards, EveryCallerIsRefusedExactlyWhereAndAsTheRouteDeclares) {
    struct Pass {
        CallerKind caller;
        const char* name;
    };
    for (const Pass& pass :
         {Pass{CallerKind::KeylessSession, "a keyless session"}, Pass{CallerKind::KeylessApiKey, "a keyless API key"},
          Pass{CallerKind::AdministratorsApiKey, "the administrator's API key"}}) {
        apitest::ApiFixture fx;
        fx.add_key("key-plain-0123456789abcdef", "u_plain", "default");
        fx.add_key("key-admin-0123456789abcdef", "u_admin", "default");
        const api::Handler handler = fx.handler();
        std::vector<std::string> differing;
        int number = 0;
        for (const auto& route : apitest::installed_modules().router().routes()) {
            std::pair<std::string, std::string> credential;
            if (pass.caller == CallerKind::KeylessSession) {
                // A session of its own for each route: a logout or a second-factor change ends it.
                const std::string session = "sess-keyless-" + std::to_string(++number);
                fx.add_session(session, "u_plain");
                credential = {"x-session-id", session};
            } else {
                credential = {"authorization", pass.caller == CallerKind::KeylessApiKey
                                                   ? "Bearer key-plain-0123456789abcdef"
                                                   : "Bearer key-admin-0123456789abcdef"};
            }
            api::Request request = sampled_request(route, credential);
            const api::Response response = handler(request);
            const std::string got = verdict_of(response);
            const std::string declared = declared_verdict(route.access, pass.caller);
            if (got != declared && !answers_as_declared(route.access, declared, got)) {
                differing.push_back(guarded_route_name(route) + ": declared " + declared + ", answered " +
                                    std::to_string(response.status) + " (" + got + ") " + response.body.substr(0, 160));
            }
        }
        EXPECT_TRUE(differing.empty()) << differing.size() << " routes answer " << pass.name
                                       << " otherwise than declared:\n"
                                       << testing::PrintToString(differing);
    }
}

// Without a session or key, a route declared open answers its handler's own answer, and every
// other route is refused: by the gate, or on an open path by the route's own guard.
TEST(RouteGuards, OnlyTheOpenRoutesAnswerACallerWithoutCredentials) {
    apitest::ApiFixture fx;
    const api::Handler handler = fx.handler();
    std::vector<std::string> differing;
    for (const auto& route : apitest::installed_modules().router().routes()) {
        api::Request request = sampled_request(route, std::nullopt);
        const api::Response response = handler(request);
        const std::string got = verdict_of(response);
        const bool open = route.access.scope == api::Access::Scope::Open;
        // An open route's handler may refuse the credentials it is sent; only the gate may not.
        const bool refused = open ? got.starts_with("refused by the gate")
                                  : got.starts_with("refused as") || got.starts_with("refused by the gate") ||
                                        got.starts_with("refused for the key");
        if (open == refused) {
            differing.push_back(guarded_route_name(route) +
                                (open ? ": declared open, answered " : ": not open, answered ") +
                                std::to_string(response.status) + " (" + got + ") " + response.body.substr(0, 160));
        }
    }
    EXPECT_TRUE(differing.empty()) << differing.size() << " routes answer a caller without credentials otherwise "
                                   << "than declared:\n"
                                   << testing::PrintToString(differing);
}

// An Admin of one company is that company's administrator and no other's: a user whose only
// group is Admin of "acme", with "acme" alone on his list, walks every route naming "beta" (in
// the query, or in his own company's request with beta in the path or body). No answer carries
// beta's name or a relation of beta's, and none to a request naming beta in its query is a
// success but where the gate judges no company; his Admin keys of acme open nothing of beta's.
bool judges_no_company(const api::Route& route) {
    const api::PublicPaths& open = apitest::installed_modules().public_paths();
    if (std::find(open.exact.begin(), open.exact.end(), route.path) != open.exact.end()) return true;
    for (const auto& prefix : open.prefixes) {
        if (route.path.starts_with(prefix)) return true;
    }
    return !api::judges_request_company(api::method_name(route.method), route.path);
}

TEST(RouteGuards, AnAdminOfOneCompanyGetsNoAnswerOfAnother) {
    apitest::ApiFixture fx;
    constexpr std::string_view marker = "Beta-marker-5521";
    apitest::exec(fx.pool(), "UPDATE companies SET name = ?1 WHERE id = 'beta'", marker);
    apitest::exec(fx.pool(), "INSERT INTO relations (company_id, id, name) VALUES ('beta', 'rel-marker', ?1)", marker);
    fx.add_user("u_acme_admin");
    fx.add_member("u_acme_admin", "acme", "Admin");
    fx.add_company_access("u_acme_admin", "acme");
    const api::Handler handler = fx.handler();
    std::vector<std::string> leaks;
    int number = 0;
    for (const auto& route : apitest::installed_modules().router().routes()) {
        for (const NamedCompanies& companies : {NamedCompanies{"beta", "beta", std::nullopt, std::nullopt},
                                                NamedCompanies{"acme", "beta", std::nullopt, std::nullopt}}) {
            const std::string session = "sess-acme-admin-" + std::to_string(++number);
            fx.add_session(session, "u_acme_admin");
            api::Request request =
                sampled_request(route, std::pair<std::string, std::string>{"x-session-id", session}, companies);
            const std::string target = request.target;
            const api::Response response = handler(request);
            // With acme in the query the route may well answer for acme, but never with anything
            // of beta's.
            const bool success = response.status >= 200 && response.status < 300;
            const bool answers_beta = success && companies.query == "beta" && !judges_no_company(route);
            if (answers_beta || response.body.find(marker) != std::string::npos) {
                leaks.push_back(guarded_route_name(route) + " as " + target + ": " + std::to_string(response.status) +
                                " " + response.body.substr(0, 160));
            }
        }
    }
    EXPECT_TRUE(leaks.empty()) << leaks.size() << " answers of another company to an Admin of acme:\n"
                               << testing::PrintToString(leaks);
}

// Every route with a key judges it in the company it declares, and in no other: a user holding
// every key in acme alone (Admin of acme, acme alone on his list) is not refused for his rights
// when each declared place names acme, and is refused (by the gate, for the company or for the
// key) when the declared place of the first company, or of the second, names beta instead.
TEST(RouteGuards, EveryKeyedRouteJudgesTheCompaniesItDeclares) {
    apitest::ApiFixture fx;
    fx.add_user("u_acme_admin");
    fx.add_member("u_acme_admin", "acme", "Admin");
    fx.add_company_access("u_acme_admin", "acme");
    const api::Handler handler = fx.handler();
    std::vector<std::string> differing;
    std::map<std::string, int> by_place;
    int number = 0;
    auto call = [&](const api::Route& route, const NamedCompanies& companies) {
        const std::string session = "sess-acme-keys-" + std::to_string(++number);
        fx.add_session(session, "u_acme_admin");
        api::Request request =
            sampled_request(route, std::pair<std::string, std::string>{"x-session-id", session}, companies);
        const std::string target = request.target;
        const api::Response response = handler(request);
        return std::pair{target + " " + std::to_string(response.status), verdict_of(response)};
    };
    auto refused_for_company = [](const std::string& got) {
        return got.starts_with("refused by the gate") || got == "refused for the company" ||
               got.starts_with("refused for the key");
    };
    for (const auto& route : apitest::installed_modules().router().routes()) {
        if (route.access.scope != api::Access::Scope::Company) continue;
        const bool in_query = route.access.company.is_request_company();
        ++by_place[in_query ? std::string("query company_id")
                            : std::string(route.access.company.source == api::CompanyPlace::Source::Body   ? "body "
                                          : route.access.company.source == api::CompanyPlace::Source::Path ? "path "
                                                                                                           : "query ") +
                                  std::string(route.access.company.name)];
        const auto [own_target, own] = call(route, NamedCompanies{"acme", "acme", std::nullopt, std::nullopt});
        if (refused_for_company(own) ||
            (own != "not refused for rights" && !answers_as_declared(route.access, "not refused for rights", own))) {
            differing.push_back(guarded_route_name(route) + " naming acme: " + own_target + " (" + own + ")");
        }
        const NamedCompanies other = in_query ? NamedCompanies{"beta", "acme", std::string("acme"), std::nullopt}
                                              : NamedCompanies{"acme", "beta", std::string("acme"), std::nullopt};
        const auto [other_target, got] = call(route, other);
        if (!refused_for_company(got)) {
            differing.push_back(guarded_route_name(route) + " naming beta: " + other_target + " (" + got + ")");
        }
        if (route.access.second_company) {
            const auto [second_target, second] =
                call(route, NamedCompanies{"acme", "acme", std::string("beta"), std::nullopt});
            if (!refused_for_company(second)) {
                differing.push_back(guarded_route_name(route) + " naming beta second: " + second_target + " (" +
                                    second + ")");
            }
        }
    }
    EXPECT_TRUE(differing.empty()) << differing.size() << " keyed routes judge another company than they declare:\n"
                                   << testing::PrintToString(differing);
    EXPECT_FALSE(by_place.empty());
    for (const auto& [place, count] : by_place)
        std::cout << "keyed routes by company place: " << place << " " << count << "\n";
}

// A write that names a row the company does not have changes nothing and says so: every PUT and
// DELETE route, called by the installation's administrator with the sampled ids ("x", 1) on a
// database that holds none of them, is answered no success and leaves no audit row; the POST
// routes that name rows in their bodies (a table, their bodies being lists or pairs the sampler
// leaves empty) answer 404 `error.not_found` naming the entity. The routes left out name no row:
// the caller's own locale, the request's own company (which exists).
TEST(RouteGuards, AWriteNamingARowThatIsNotThereChangesNothing) {
    apitest::ApiFixture fx;
    const api::Handler handler = fx.handler();
    auto audit_rows = [&] {
        auto row = fx.pool().query_optional("SELECT COUNT(*) FROM audit_log");
        return row && *row ? (*row)->get_at<std::int64_t>(0).value_or(-1) : -1;
    };
    int number = 0;
    auto call = [&](api::Request request) {
        const std::string session = "sess-missing-" + std::to_string(++number);
        fx.add_session(session, "u_admin");
        request.headers.add("x-session-id", session);
        return handler(request);
    };
    const std::vector<std::string> naming_no_row = {"PUT /api/v1/auth/change-own-locale", "PUT /api/v1/companies/:id"};
    std::vector<std::string> differing;
    for (const auto& route : apitest::installed_modules().router().routes()) {
        if (route.method != api::Method::Put && route.method != api::Method::Delete) continue;
        const std::string name = guarded_route_name(route);
        if (std::find(naming_no_row.begin(), naming_no_row.end(), name) != naming_no_row.end()) continue;
        const std::int64_t before = audit_rows();
        api::Request request = sampled_request(route, std::nullopt);
        const std::string target = request.target;
        const api::Response response = call(std::move(request));
        const bool success = response.status >= 200 && response.status < 300;
        if (success || audit_rows() != before) {
            differing.push_back(name + " as " + target + ": " + std::to_string(response.status) + " " +
                                response.body.substr(0, 160));
        }
    }
    struct NamedRow {
        std::string target;
        std::string body;
        std::string entity;
        std::string id;
    };
    // Beta's group, as the administrator of default would name it, is no group of default's.
    const std::string beta_group = fx.group_id("beta", "Boekhouder");
    const std::string own_group = fx.group_id("default", "Boekhouder");
    const std::string beta_member =
        R"({"company_id":"default","group_id":")" + beta_group + R"(","user_id":"u_admin"})";
    const std::string unknown_user =
        R"({"company_id":"default","group_id":")" + own_group + R"(","user_id":"nosuchuser"})";
    const std::vector<NamedRow> rows = {
        {"/api/v1/groups/update", R"({"id":"nosuchgroup","name":"Nieuw"})", "Group", "nosuchgroup"},
        {"/api/v1/groups/set-permissions",
         R"({"company_id":"default","group_id":")" + beta_group + R"(","permissions":["report.view"]})", "Group",
         beta_group},
        {"/api/v1/groups/add-user", beta_member, "Group", beta_group},
        {"/api/v1/groups/add-user", unknown_user, "User", "nosuchuser"},
        {"/api/v1/groups/remove-user", beta_member, "Group", beta_group},
        {"/api/v1/groups/remove-user", unknown_user, "User", "nosuchuser"},
        {"/api/v1/analysis/lines/untag", R"({"transaction_id":1,"line_nr":99,"dimension_id":"dim"})", "LineTag",
         "1/99/dim"},
        {"/api/v1/annual-report/sections/reorder", R"({"company_id":"default","items":[{"id":999999,"sort_order":1}]})",
         "AnnualReportSection", "999999"},
        {"/api/v1/transactions/1/questions/resolve", "", "QuestionThread", "1"},
        {"/api/v1/transactions/1/questions/reopen", "", "QuestionThread", "1"},
    };
    const std::int64_t before_rows = audit_rows();
    const std::int64_t before_members = [&] {
        auto row = fx.pool().query_optional("SELECT COUNT(*) FROM user_groups");
        return row && *row ? (*row)->get_at<std::int64_t>(0).value_or(-1) : -1;
    }();
    for (const auto& row : rows) {
        std::vector<std::pair<std::string, std::string>> headers;
        if (!row.body.empty()) headers.emplace_back("content-type", "application/json");
        const api::Response response =
            call(apitest::make_request("POST", row.target + "?company_id=default", headers, row.body));
        const auto answer = ordered_json::parse(response.body, nullptr, false);
        const bool named = response.status == 404 && answer.is_object() &&
                           answer.value("error_key", "") == "error.not_found" && answer.contains("error_params") &&
                           answer["error_params"].value("entity", "") == row.entity &&
                           answer["error_params"].value("id", "") == row.id;
        if (!named) {
            differing.push_back("POST " + row.target + " " + row.body + ": " + std::to_string(response.status) + " " +
                                response.body.substr(0, 160));
        }
    }
    EXPECT_EQ(audit_rows(), before_rows);
    auto members = fx.pool().query_optional("SELECT COUNT(*) FROM user_groups");
    ASSERT_TRUE(members && *members);
    EXPECT_EQ((*members)->get_at<std::int64_t>(0).value_or(-1), before_members);
    auto granted = fx.pool().query_optional(
        "SELECT COUNT(*) FROM group_permissions WHERE company_id = 'default' AND group_id = ?1", beta_group);
    ASSERT_TRUE(granted && *granted);
    EXPECT_EQ((*granted)->get_at<std::int64_t>(0).value_or(-1), 0);
    EXPECT_TRUE(differing.empty()) << differing.size() << " writes naming a row that is not there answer otherwise:\n"
                                   << testing::PrintToString(differing);
}

// A write that names rows of its company in its body (an account, a journal, a group, a
// relation, a VAT code, a profile, a dimension value, an integration) asks for each before it
// stores anything: every write route is called by the installation's administrator with a body
// whose named-row members (by their keys: `..._id`, `..._ids`, `account`, `journal`,
// `vat_code`, ...) hold a marker, beside the required members sampled as the other tests sample
// them and one sampled item in every list. Whatever it answers, no row of any table but the log
// may name the marker after a success: a write that stored it would show the fault only later,
// far from the request. The marker is a name no company has, or a name of rows only another
// company holds, of every kind a member names.

// Calls every write route of the table with `others` in its named-row members (the walk
// described above) and returns the successes that added a row naming `sought`; with `aimed`, each
// route is called once per named-row member, that member holding `aimed` and the others `others`,
// so a member no check reaches is reached past the checks of its neighbours. `called` counts
// the calls made.
std::vector<std::string> writes_storing(apitest::ApiFixture& fx, const Marker& others, const Marker* aimed,
                                        const Marker& sought, int& called) {
    const api::Handler handler = fx.handler();
    // Writes that name no row and act on the process itself: a restart ends the test program.
    const std::vector<std::string> not_called = {"POST /api/v1/settings/restart"};
    // Writes that still store a named row unasked: each is a fault waiting to be mended.
    const std::vector<std::string> known_gaps = {};
    // A name on these lists that is no route of the table is a stale one.
    for (const auto* names : {&not_called, &known_gaps}) {
        for (const std::string& name : *names) {
            EXPECT_TRUE(std::any_of(apitest::installed_modules().router().routes().begin(),
                                    apitest::installed_modules().router().routes().end(),
                                    [&](const api::Route& route) { return guarded_route_name(route) == name; }))
                << name;
        }
    }
    std::vector<std::string> storing;
    std::map<std::string, std::int64_t> before = rows_naming(fx.pool(), sought);
    int number = 0;
    called = 0;
    for (const auto& route : apitest::installed_modules().router().routes()) {
        if (route.method != api::Method::Post && route.method != api::Method::Put &&
            route.method != api::Method::Delete) {
            continue;
        }
        const std::string name = guarded_route_name(route);
        if (std::find(not_called.begin(), not_called.end(), name) != not_called.end()) continue;
        const bool excepted = std::find(known_gaps.begin(), known_gaps.end(), name) != known_gaps.end();
        const api::RouteShape shape = route.shape ? route.shape() : api::RouteShape{};
        const bool json_body = shape.body && *shape.body != "multipart upload" && *shape.body != "raw bytes";
        int members = 0;
        if (json_body) {
            Naming counting{&others};
            (void)marker_sample(shape, "", *shape.body, 0, counting);
            members = counting.counted;
        }
        const int calls = aimed != nullptr ? members : 1;
        for (int target = 0; target < calls; ++target) {
            const std::string session = "sess-named-" + std::string(sought.text) + "-" + std::to_string(++number);
            fx.add_session(session, "u_admin");
            Naming naming{&others, aimed, target};
            std::string sent;
            api::Request request = marked_request(route, naming, session, sent);
            const api::Response response = handler(request);
            ++called;
            std::map<std::string, std::int64_t> after = rows_naming(fx.pool(), sought);
            // A delete may well remove rows naming it; only rows added count.
            std::string tables;
            for (const auto& [table, count] : after) {
                if (count > before[table]) tables += " " + table;
            }
            if (!tables.empty() && !excepted && response.status >= 200 && response.status < 300) {
                storing.push_back(name + " " + sent.substr(0, 240) + ": " + std::to_string(response.status) +
                                  " stored in" + tables);
            }
            before = std::move(after);
        }
    }
    return storing;
}

TEST(RouteGuards, NoWriteStoresARowNamingRowsItsCompanyLacks) {
    apitest::ApiFixture fx;
    // The scan sees a marker wherever a row holds it.
    apitest::exec(fx.pool(), "INSERT INTO settings (company_id, key, value) VALUES ('default', 'probe', ?1)",
                  R"({"account_id":")" + std::string(missing_marker.text) + R"("})");
    ASSERT_EQ(rows_naming(fx.pool(), missing_marker), (std::map<std::string, std::int64_t>{{"settings", 1}}));
    apitest::exec(fx.pool(), "DELETE FROM settings WHERE key = 'probe'");
    ASSERT_TRUE(rows_naming(fx.pool(), missing_marker).empty());
    int called = 0;
    const std::vector<std::string> storing = writes_storing(fx, missing_marker, nullptr, missing_marker, called);
    EXPECT_GT(called, 100);
    EXPECT_TRUE(storing.empty()) << storing.size() << " writes store rows naming rows the company lacks:\n"
                                 << testing::PrintToString(storing);
}

// The walk once per named-row member: that member names rows of every kind that only company beta
// holds, its neighbours rows of every kind that "default" holds, so each check is reached on its
// own. A write into "default" that judges a name by its id alone, not by its company, or never
// judges it, stores beta's name.
TEST(RouteGuards, NoWriteStoresARowNamingRowsOnlyAnotherCompanyHolds) {
    apitest::ApiFixture fx;
    add_named_rows(fx.pool(), "beta", beta_marker);
    add_named_rows(fx.pool(), "default", own_marker);
    ASSERT_FALSE(rows_naming(fx.pool(), beta_marker).empty());
    int called = 0;
    const std::vector<std::string> storing = writes_storing(fx, own_marker, &beta_marker, beta_marker, called);
    EXPECT_GT(called, 100);
    EXPECT_TRUE(storing.empty()) << storing.size() << " writes into default store rows naming rows only beta holds:\n"
                                 << testing::PrintToString(storing);
}

}  // namespace
