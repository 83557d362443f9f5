#include "server/api_reference.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

namespace server {
namespace {

std::string access_text(const api::Access& access) {
    switch (access.scope) {
        case api::Access::Scope::Unstated:
            return "the gate's checks alone (a valid session or API key, and the company rule)";
        case api::Access::Scope::AnyCaller: return "any caller the gate admits";
        case api::Access::Scope::Company:
            return "`" + access.key + "` in the request's company (its `company_id` query value)";
        case api::Access::Scope::NamedCompany: return "`" + access.key + "` in the company the body or path names";
        case api::Access::Scope::CompanyAndInstallation:
            return "`" + access.key +
                   "` in the request's company (its `company_id` query value), and held by an installation "
                   "administrator's session (never an API key)";
        case api::Access::Scope::Installation:
            return "`" + access.key + "` held by an installation administrator's session (never an API key)";
    }
    return "unstated";
}

std::string cell(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += "\\|";
        else
            out += c;
    }
    return out;
}

// The module a route belongs to, for the section headings: the first segment after /api/v1/.
std::string section_of(std::string_view path) {
    constexpr std::string_view api_root = "/api/v1/";
    if (path.substr(0, api_root.size()) != api_root) return std::string(path);
    path.remove_prefix(api_root.size());
    return std::string(path.substr(0, path.find('/')));
}

bool same_record(const api::RecordShape& a, const api::RecordShape& b) {
    if (a.name != b.name || a.note != b.note || a.members.size() != b.members.size()) return false;
    for (std::size_t i = 0; i < a.members.size(); ++i) {
        const auto& x = a.members[i];
        const auto& y = b.members[i];
        if (x.key != y.key || x.form != y.form || x.presence != y.presence || x.note != y.note) return false;
    }
    return true;
}

// Writes a record's members as a table (or its note); `named` begins with the record's name.
void write_record(std::string& out, const api::RecordShape& record, bool named) {
    const std::string lead = named ? "`" + record.name + "`: " : std::string();
    if (!record.note.empty()) {
        out += lead + record.note + ".\n\n";
        return;
    }
    if (record.members.empty()) {
        out += lead + "no members.\n\n";
        return;
    }
    if (named) out += "`" + record.name + "`:\n\n";
    const bool noted = std::ranges::any_of(record.members, [](const auto& member) { return !member.note.empty(); });
    out += noted ? "| member | form | presence | notes |\n|---|---|---|---|\n"
                 : "| member | form | presence |\n|---|---|---|\n";
    for (const auto& member : record.members) {
        out += "| `" + cell(member.key) + "` | " + cell(member.form) + " | " + member.presence;
        out += noted ? " | " + cell(member.note) + " |\n" : " |\n";
    }
    out += "\n";
}

constexpr std::string_view introduction = R"(# API reference

Generated from the server's route table by `corvanta_api_reference`; do not edit by hand.
Regenerate it with `make docs` (a test fails while this file and the route table differ).

Every route answers under `/api/v1/` on the server's port (`http://127.0.0.1:8080` by default).
First steps through the most used routes: [first-steps.md](first-steps.md).

## Sending a session or an API key

- A session: log in with `POST /api/v1/auth/login` (`{"username": ..., "password": ...}`); the
  answer's `session_id` is sent on every later request as the header `x-session-id: <id>`.
- An API key (made with `POST /api/v1/auth/api-keys`): the header
  `authorization: Bearer <key>`. A key acts for its owner with the owner's permission keys, but
  never on the installation administrator's routes.
- The company a request works in is its `company_id` query value (`default` when it names none);
  the caller must be a member of it.
- The paths listed under "Open paths" pass without either.

## Access rules

Each route below names who may call it beyond the gate:

- "the gate's checks alone": any valid session or API key whose user may open the request's
  company (read routes).
- "`key` in the request's company": the caller's groups grant that permission key in the
  company of the `company_id` query value; otherwise 400 with `error_key`
  `error.permission_denied` and `error_params.permission` the key.
- "`key` in the company the body or path names": the same, judged by the handler for the company
  the request's body or path names.
- "installation administrator": a session (never an API key) of a user holding the key in the
  company `default`; otherwise 401 or 403, as under "Refusals and errors".

Every guard a route has is the one named here: no handler refuses a caller for his rights
beyond it (a test calls every route as a user without any key and holds the answers to these
lines).

## Refusals and errors

Who refuses a request decides its status and body:

- 401 with an empty body: the gate found no valid session or API key (no `x-session-id` and no
  `authorization: Bearer`, an unknown or expired session, one whose second factor is still
  pending, an inactive user, an unknown or revoked key).
- 403 with an empty body: the gate refused the company (the caller may not open the company of
  the `company_id` query value, or the query names two different companies), or a read-only
  user sent a write (POST, PUT or DELETE).
- 400 with `error_key` `error.permission_denied` and `error_params.permission` the key: a
  route's key guard ("`key` in the request's company", "`key` in the company the body or path
  names"); `error_key` `error.unauthorized` when the call has no session or key behind it.
- 401 with `error_key` `error.auth.no_session` or `error.auth.invalid_session` (an API key alone
  is no session), and 403 with `error_key` `error.access_denied` and `error`
  `error.access_denied.admin_only`: the installation administrator's guard.
- A query or body the route cannot read is refused before the handler runs, with a plain-text
  body naming the first fault: 400 for the query (e.g. "Failed to deserialize query string:
  missing field `company_id`") or a body that is no JSON, 422 for a JSON body of the wrong shape
  (e.g. "missing field `name`"), 415 for a JSON body sent without
  `content-type: application/json`, 413 for a body over the route's limit.
- 503 (the database busy a moment) carries `retry-after: 1`.
- Every other failure answers with a status of 400 or above and the JSON body

      {"error": "<text>", "error_key": "error.<key>", "error_params": {...}}

  by its kind: 400 for a refused value (`error_key` the handler's own key such as
  `error.invalid_date`, else `error.validation`), 404 `error.not_found` (with `entity` and
  `id`), 409 `error.already_exists`, 403 `error.period_closed` (with `year` and `period`),
  400 `error.not_balanced` (with `debit` and `credit`), 429 `error.rate_limited`, 500
  `error.internal` or `error.storage`.

`error_key` and `error_params` are for programs: the client shows the text it holds for the key
(the browser application holds the texts), filling in the parameters. `error` is a diagnostic
only, worded as the server found the fault: an English message, a Dutch text of a rule, or the
key itself, so keys and texts of mixed languages there are expected and are not meant to be
shown.

## Reading the tables

- Query members are sent as `?name=value` pairs, body members as one JSON object with
  `content-type: application/json`.
- Presence: "required" must be given; "optional" may be left out or null; "optional, null
  clears" tells left out (keep) from null (clear); "defaulted" takes its default when left out.
- Forms: "text", "integer", "number", "flag" (true/false), "decimal" (an amount, sent as a
  string such as "12.50" or as a number), "date" ("YYYY-MM-DD"), "list of ...", "any JSON",
  or a record named in the route's own list.
- Notes: the texts a text member takes, what a flag does, and a member's default, where the
  route table states them.
- Answers: the answer is JSON (a file for the exports and downloads). Where the route table
  names the record of a successful answer, the route says "Answer:" and the record is listed
  with the others; the route tests (`tests/**/cases/*.case`) show every route's answers.
)";

constexpr std::string_view rate_limits = R"(
## Rate limits

A route with a rate limit says so below: each caller (its API key, user or session; callers
without one share a count) may call it so often per scope within the window, and a call beyond
it is answered 429. The count is taken once the route's access passed and its query and body
were read; a call the handler refuses for its caller (401, 403) uses up no attempt.

Counted by hand, as no route's limit can state them: login attempts (`POST /api/v1/auth/login`,
counted per address and per user name and reset by a successful login) and password-reset
requests share a limiter of 5 per 15 minutes; starts of a single sign-on
(`GET /api/v1/oauth/login`) are limited per address; budget alerts
(`POST /api/v1/budgets/send-alerts`) to 10 mails per company and hour, previews not counted.
)";

}  // namespace

std::string api_reference_markdown(const api::ModuleRegistry& registry) {
    std::string out(introduction);

    out += "\n## Open paths\n\nThese pass the gate without a session or key:\n\n";
    for (const auto& path : registry.public_paths().exact) out += "- `" + path + "`\n";
    for (const auto& prefix : registry.public_paths().prefixes) out += "- every path beginning with `" + prefix + "`\n";

    out += rate_limits;

    const auto& routes = registry.router().routes();
    std::vector<std::string> sections;
    std::map<std::string, std::vector<const api::Route*>, std::less<>> by_section;
    for (const auto& route : routes) {
        const std::string section = section_of(route.path);
        if (!by_section.contains(section)) sections.push_back(section);
        by_section[section].push_back(&route);
    }

    out += "\n## Routes\n\n" + std::to_string(routes.size()) + " routes";
    out += ", grouped by the first segment of their path:";
    for (std::size_t i = 0; i < sections.size(); ++i) out += std::string(i == 0 ? " " : ", ") + "`" + sections[i] + "`";
    out += ".\n";

    // A record is written once, in the "Records" section, unless records of one name differ
    // between routes (two modules' own ItemQuery); those are written beside each route.
    std::vector<api::RouteShape> shapes;
    shapes.reserve(routes.size());
    std::map<std::string, std::vector<api::RecordShape>, std::less<>> by_name;
    std::vector<api::RouteShape> answers;
    answers.reserve(routes.size());
    const auto file_records = [&](const api::RouteShape& shape) {
        for (const auto& record : shape.records) {
            auto& seen = by_name[record.name];
            if (std::ranges::none_of(seen, [&](const auto& other) { return same_record(other, record); })) {
                seen.push_back(record);
            }
        }
    };
    for (const auto& route : routes) {
        shapes.push_back(route.shape ? route.shape() : api::RouteShape{});
        file_records(shapes.back());
        answers.push_back(route.answer_shape ? route.answer_shape() : api::RouteShape{});
        file_records(answers.back());
    }
    const auto shared = [&](const std::string& name) { return by_name[name].size() == 1; };

    for (const auto& section : sections) {
        out += "\n### " + section + "\n";
        for (const api::Route* route : by_section[section]) {
            const std::size_t index = static_cast<std::size_t>(route - routes.data());
            const api::RouteShape& shape = shapes[index];
            out += "\n#### `" + std::string(api::method_name(route->method)) + " " + route->path + "`\n\n";
            if (!route->summary.empty()) out += std::string(route->summary) + "\n\n";
            out += "- Access: " + access_text(route->access) + "\n";
            out += "- Query: " + (shape.query ? "`" + *shape.query + "`" : std::string("none")) + "\n";
            if (shape.body) {
                const bool record = by_name.contains(*shape.body);
                out += "- Body: " + (record ? "JSON `" + *shape.body + "`" : *shape.body) + "\n";
            } else {
                out += "- Body: none\n";
            }
            if (const auto& answer = answers[index].body) {
                out += "- Answer: " + (by_name.contains(*answer) ? "JSON `" + *answer + "`" : *answer) + "\n";
            }
            if (route->limit != json::body_limit) {
                out += "- Body limit: " + std::to_string(route->limit) + " bytes\n";
            }
            if (route->rate_limit) {
                const api::BudgetSize size = api::budget_size(route->rate_limit->budget);
                out += "- Rate limit: " + std::to_string(size.calls) + " calls per " +
                       std::to_string(size.window_minutes) + " minutes per caller, scope `" + route->rate_limit->scope +
                       "`\n";
            }
            out += "\n";
            for (const auto& record : shape.records) {
                if (!shared(record.name)) write_record(out, record, true);
            }
            for (const auto& record : answers[index].records) {
                if (!shared(record.name)) write_record(out, record, true);
            }
        }
    }

    out += "\n## Records\n\nThe query, body and answer records the routes above name, by name.\n";
    for (const auto& [name, records] : by_name) {
        if (records.size() != 1) continue;
        out += "\n### `" + name + "`\n\n";
        write_record(out, records.front(), false);
    }
    return out;
}

}  // namespace server
