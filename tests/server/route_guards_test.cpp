// Every guard a route has is declared in the route table, so the API reference, written from the
// declarations, says no less than the server enforces. Each route of the assembled registry is
// called by a user who holds no key at all in the company it names, with a query and body built
// from the route's own shape so the call gets past the decoders: a route with a declared guard
// must answer that guard's refusal, and a route without one must not refuse this caller for his
// rights (a handler checking a key or the administrator itself would).

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/api_fixture.hpp"

namespace {

using nlohmann::ordered_json;

const api::RecordShape* find_record(const api::RouteShape& shape, std::string_view name) {
    for (const auto& record : shape.records) {
        if (record.name == name) return &record;
    }
    return nullptr;
}

// A value of `form` that its decoder takes: the first text of an enumeration, every required
// member of a record, an empty list.
ordered_json sample(const api::RouteShape& shape, std::string_view key, std::string_view form, int depth = 0,
                    std::string_view company = "default") {
    if (key == "company_id") return std::string(company);
    if (form == "text") return "x";
    if (form == "flag") return false;
    if (form == "integer") return 1;
    if (form == "number") return 1.0;
    if (form == "decimal") return "1.00";
    if (form == "date") return "2026-01-01";
    if (form.starts_with("list of ") || form.starts_with("pair of ")) return ordered_json::array();
    if (const auto* record = find_record(shape, form); record && depth < 8) {
        if (!record->values.empty()) return record->values.front();
        if (!record->note.empty()) return nullptr;  // a tagged variant: the decoder's refusal shows
        ordered_json object = ordered_json::object();
        for (const auto& member : record->members) {
            if (member.presence == "required") {
                object[member.key] = sample(shape, member.key, member.form, depth + 1, company);
            }
        }
        return object;
    }
    return ordered_json::object();
}

std::string query_text(const ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

std::string guarded_route_name(const api::Route& route) {
    return std::string(api::method_name(route.method)) + " " + route.path;
}

// Which companies a request names: the query's `company_id`, and the company of the path (a
// company's id below "/api/v1/companies/") and of the body's `company_id`.
struct NamedCompanies {
    std::string query = "default";
    std::string named = "default";
};

// The request a caller sends to `route`: path parameters "1" (a company's id: `companies.named`),
// the query's and the body's required members sampled from the shape, companies as given.
api::Request route_request(const api::Route& route, const std::string& session, const NamedCompanies& companies) {
    const api::RouteShape shape = route.shape ? route.shape() : api::RouteShape{};
    std::string path;
    for (std::size_t i = 0; i < route.path.size();) {
        if (route.path[i] == ':' || route.path[i] == '*') {
            path += route.path.starts_with("/api/v1/companies/") ? companies.named : "1";
            while (i < route.path.size() && route.path[i] != '/') ++i;
        } else {
            path += route.path[i++];
        }
    }
    std::string query = "company_id=" + companies.query;
    if (shape.query) {
        if (const auto* record = find_record(shape, *shape.query)) {
            for (const auto& member : record->members) {
                if (member.key == "company_id" || member.presence != "required") continue;
                query +=
                    "&" + member.key + "=" + query_text(sample(shape, member.key, member.form, 0, companies.named));
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> headers{{"x-session-id", session}};
    std::string body;
    if (shape.body == "multipart upload") {
        headers.emplace_back("content-type", "multipart/form-data; boundary=XX");
        body = "--XX\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.txt\"\r\n\r\nx\r\n--XX--\r\n";
    } else if (shape.body == "raw bytes") {
        body = "x";
    } else if (shape.body) {
        headers.emplace_back("content-type", "application/json");
        body = sample(shape, "", *shape.body, 0, companies.named).dump();
    }
    return apitest::make_request(std::string(api::method_name(route.method)), path + "?" + query, std::move(headers),
                                 std::move(body));
}

// What the answer says of the caller's rights: refused by a key guard, by the administrator
// guard, otherwise not refused for them at all.
enum class Verdict { KeyRefused, AdminRefused, NotRefused, Undecoded };

Verdict verdict_of(const api::Response& response) {
    const auto document = ordered_json::parse(response.body, nullptr, false);
    const std::string key = document.is_object() && document.contains("error_key") && document["error_key"].is_string()
                                ? document["error_key"].get<std::string>()
                                : std::string();
    const std::string text = document.is_object() && document.contains("error") && document["error"].is_string()
                                 ? document["error"].get<std::string>()
                                 : std::string();
    if (key == "error.permission_denied" || key == "error.unauthorized") return Verdict::KeyRefused;
    if (text == "error.access_denied.admin_only") return Verdict::AdminRefused;
    // The gate's own refusals. A 401 with a body is a login's answer about the credentials it was
    // sent: a rights guard never answers the valid session this caller has with 401.
    if ((response.status == 401 || response.status == 403) && response.body.empty()) return Verdict::AdminRefused;
    // The decoders answer a query or body they cannot read in plain text, before the handler.
    if ((response.status == 400 || response.status == 415 || response.status == 422) && !document.is_object()) {
        return Verdict::Undecoded;
    }
    return Verdict::NotRefused;
}

Verdict declared_verdict(const api::Access& access) {
    switch (access.scope) {
        case api::Access::Scope::Unstated:
        case api::Access::Scope::AnyCaller: return Verdict::NotRefused;
        case api::Access::Scope::Company:
        case api::Access::Scope::NamedCompany: return Verdict::KeyRefused;
        case api::Access::Scope::Installation: return Verdict::AdminRefused;
        // The key in the company is judged first, so a caller without it is refused for the key.
        case api::Access::Scope::CompanyAndInstallation: return Verdict::KeyRefused;
    }
    return Verdict::NotRefused;
}

const char* verdict_name(Verdict verdict) {
    switch (verdict) {
        case Verdict::KeyRefused: return "refused for a key";
        case Verdict::AdminRefused: return "refused as no administrator";
        case Verdict::NotRefused: return "not refused for rights";
        case Verdict::Undecoded: return "refused by the decoders";
    }
    return "?";
}

TEST(RouteGuards, AKeylessCallerIsRefusedExactlyWhereTheRouteDeclaresAGuard) {
    apitest::ApiFixture fx;
    const api::Handler handler = fx.handler();
    std::vector<std::string> differing;
    int number = 0;
    for (const auto& route : apitest::installed_modules().router().routes()) {
        // A session of its own for each route: a logout or a second-factor change ends it.
        const std::string session = "sess-keyless-" + std::to_string(++number);
        fx.add_session(session, "u_plain");
        api::Request request = route_request(route, session, {});
        const api::Response response = handler(request);
        const Verdict got = verdict_of(response);
        const Verdict declared = declared_verdict(route.access);
        if (got != declared) {
            differing.push_back(guarded_route_name(route) + ": declared " + verdict_name(declared) + ", answered " +
                                std::to_string(response.status) + " (" + verdict_name(got) + ") " +
                                response.body.substr(0, 160));
        }
    }
    EXPECT_TRUE(differing.empty()) << differing.size() << " routes answer a keyless caller otherwise than declared:\n"
                                   << testing::PrintToString(differing);
}

// An Admin of one company is that company's administrator and no other's: a user whose only
// group is Admin of "acme", with "acme" alone on his list, walks every route naming "beta" (in
// the query, or in his own company's request with beta in the path or body). No answer carries
// beta's name or a relation of beta's, and none to a request naming beta in its query is a
// success but on his own account; his Admin keys of acme open nothing of beta's.
// Whether the gate lets a request of `path` through without judging the company it names.
bool judges_no_company(std::string_view path) {
    const api::PublicPaths& open = apitest::installed_modules().public_paths();
    if (std::find(open.exact.begin(), open.exact.end(), path) != open.exact.end()) return true;
    for (const auto& prefix : open.prefixes) {
        if (path.starts_with(prefix)) return true;
    }
    return path.starts_with("/api/v1/auth/") || path == "/api/v1/companies" || path == "/api/v1/companies/dashboard" ||
           path == "/api/v1/integrations/providers" || path == "/api/v1/integrations/catalog";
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
        for (const NamedCompanies& companies : {NamedCompanies{"beta", "beta"}, NamedCompanies{"acme", "beta"}}) {
            const std::string session = "sess-acme-admin-" + std::to_string(++number);
            fx.add_session(session, "u_acme_admin");
            api::Request request = route_request(route, session, companies);
            const std::string target = request.target;
            const api::Response response = handler(request);
            // A request naming beta in its query succeeds only where the gate judges no company:
            // the public paths, the caller's own account (below /auth/), his list of companies
            // with their dashboard (which show his own alone) and the integration catalogue. With acme in the query the
            // route may well answer for acme, but never with anything of beta's.
            const bool success = response.status >= 200 && response.status < 300;
            const bool answers_beta = success && companies.query == "beta" && !judges_no_company(route.path);
            if (answers_beta || response.body.find(marker) != std::string::npos) {
                leaks.push_back(guarded_route_name(route) + " as " + target + ": " + std::to_string(response.status) +
                                " " + response.body.substr(0, 160));
            }
        }
    }
    EXPECT_TRUE(leaks.empty()) << leaks.size() << " answers of another company to an Admin of acme:\n"
                               << testing::PrintToString(leaks);
}

}  // namespace
