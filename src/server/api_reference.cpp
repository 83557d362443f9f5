#include "server/api_reference.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "http/gate.hpp"

namespace server {
namespace {

// Whether the route's body record requires the member: a body that leaves it out is refused
// by the decoder (422 "missing field"), so no default company stands in for it.
bool body_requires(const api::RouteShape& shape, std::string_view member) {
    if (!shape.body) return false;
    for (const auto& record : shape.records) {
        if (record.name != *shape.body) continue;
        return std::ranges::any_of(
            record.members, [&](const auto& entry) { return entry.key == member && entry.presence == "required"; });
    }
    return false;
}

// Where a company is named, as the reference says it, for the route of `shape`.
std::string place_text(const api::CompanyPlace& place, const api::RouteShape& shape) {
    const std::string name(place.name);
    switch (place.source) {
        case api::CompanyPlace::Source::Query:
            if (place.is_request_company()) return "the request's company (its `company_id` query value)";
            return "the company the `" + name + "` query value names (`default` when left out)";
        case api::CompanyPlace::Source::Body: {
            // A body member of the query's own name must agree with it.
            const bool query_named = name == api::CompanyPlace{}.name;
            const std::string absent = body_requires(shape, name) ? "required: a body without it is refused 422"
                                                                  : "the request's company when left out";
            return "the company the body's `" + name + "` member names (" + absent +
                   (query_named ? "; a query `company_id` naming another is refused)" : ")");
        }
        case api::CompanyPlace::Source::Path: return "the company the path's `:" + name + "` names";
    }
    return "the request's company";
}

std::string scope_text(const api::Access& access, const api::RouteShape& shape) {
    switch (access.scope) {
        case api::Access::Scope::Unstated:
            return "the gate's checks alone (a valid session or API key, and the company rule)";
        case api::Access::Scope::Open: return "open: no session or key needed";
        case api::Access::Scope::AnyCaller: return "any caller the gate admits";
        case api::Access::Scope::Company: return "`" + access.key + "` in " + place_text(access.company, shape);
        case api::Access::Scope::HandlerCompanies: return "`" + access.key + "` in the companies the handler judges";
        case api::Access::Scope::CompanyAndInstallation:
            return "`" + access.key +
                   "` in the request's company (its `company_id` query value), and held by an installation "
                   "administrator's session (never an API key)";
        case api::Access::Scope::Installation:
            return "`" + access.key + "` held by an installation administrator's session (never an API key)";
    }
    return "unstated";
}

std::string access_text(const api::Access& access, const api::RouteShape& shape) {
    std::string text = scope_text(access, shape);
    const bool keyed_in_place = access.scope == api::Access::Scope::Company;
    if (!keyed_in_place && !access.company.is_request_company()) {
        text += "; works on " + place_text(access.company, shape) + ", which the caller must be allowed to open";
    }
    if (access.second_company) {
        const auto& second = *access.second_company;
        text += "; and " + (second.key.empty() ? std::string("the caller may open") : "`" + second.key + "` in") + " " +
                place_text(second.place, shape);
    }
    if (access.sessions_only) {
        text += access.key.empty() || access.scope == api::Access::Scope::Installation
                    ? "; a session only: an API key is refused (401 `error.auth.invalid_session`)"
                    : "; a session only: an API key is refused (401 `error.auth.invalid_session`) once it holds `" +
                          access.key + "`, and for the key first (400 `error.permission_denied`) when it lacks it";
    }
    if (access.company_made_or_removed) {
        text += "; the company it works on need not exist: the route makes it, or removes what is left of it";
    }
    if (!access.handler_guard.empty()) text += "; and, judged by the handler: " + std::string(access.handler_guard);
    return text;
}

// The query line: the route's query record, and the request's company where the gate reads it
// from the query although the record does not name it.
std::string query_text(const api::Route& route, const api::RouteShape& shape) {
    const bool names_company = [&] {
        if (!shape.query) return false;
        for (const auto& record : shape.records) {
            if (record.name != *shape.query) continue;
            return std::ranges::any_of(record.members, [](const auto& member) { return member.key == "company_id"; });
        }
        return false;
    }();
    const bool gate_reads_company = route.access.scope != api::Access::Scope::Open &&
                                    api::judges_request_company(api::method_name(route.method), route.path);
    std::string text = shape.query ? "`" + *shape.query + "`" : std::string();
    if (gate_reads_company && !names_company) {
        text += std::string(text.empty() ? "" : ", and ") +
                "`company_id` (the request's company, `default` when left out; see \"Sending a session or an API "
                "key\")";
    }
    // A company the route reads from another query value is no member of its record either.
    for (const api::CompanyPlace* place :
         {&route.access.company, route.access.second_company ? &route.access.second_company->place : nullptr}) {
        if (place == nullptr || place->source != api::CompanyPlace::Source::Query || place->is_request_company()) {
            continue;
        }
        text += std::string(text.empty() ? "" : ", and ") + "`" + std::string(place->name) +
                "` (a company, trimmed, `default` when blank)";
    }
    return text.empty() ? "none" : text;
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
- An API key (made by an installation administrator with `POST /api/v1/auth/api-keys` for one
  company): the header `authorization: Bearer <key>`. A key works in its own company only, and
  there it holds the permission keys its owner's groups hold in that company, nothing more: an
  installation administrator's session passes every key guard, but a key made for a company in
  which its owner is in no group holds no key there and can only read. A route that needs a key
  the API key lacks refuses it naming that key (400 `error.permission_denied`, `error_params`
  `permission`). A key never passes the installation administrator's routes, nor the routes
  marked "a session only".
- The company a request works in is its `company_id` query value (`default` when it names none);
  the caller must be a member of it. For a session the gate reads it on every route but the open
  ones, the company list and dashboard, the integration provider list and catalogue and the
  account routes under `/api/v1/auth/`, so a route's "Query" line names it even where its own
  query record does not: a user who may not open `default` sends it on every such call. An API
  key is judged on it on every route, those included: a key names its own company
  (`company_id=<its company>`) on every call, or is refused 403 with an empty body. The company
  list and the dashboard list the companies of a person, so an API key, having none, sees no
  company there: the list answers `{"items": []}`, its own company not listed.
- The routes marked "open" (their paths are listed under "Open paths") pass without either.

## Access rules

Each route below names who may call it beyond the gate:

- "open: no session or key needed": the gate lets every request through; the handler judges
  what it is sent (a login's password, an invitation's token).
- "any caller the gate admits": any valid session or API key (the caller's own account).
- "the gate's checks alone": any valid session or API key whose user may open the request's
  company (read routes).
- "`key` in the request's company": the caller's groups grant that permission key in the
  company of the `company_id` query value; otherwise 400 with `error_key`
  `error.permission_denied` and `error_params.permission` the key.
- "`key` in the company the body or path names": the same, judged by the handler for the company
  the request's body or path names.
- "installation administrator": a session (never an API key) of a user holding the key in the
  company `default`; otherwise 401 or 403, as under "Refusals and errors".
- "a session only", after any of these: an API key is refused with 401 `error.auth.invalid_session`;
  the route acts for the person behind a session. A key guard is judged first, so on a route
  with one an API key that lacks the route's key is refused for the key (400
  `error.permission_denied`), and only one that holds it gets the 401.
- `POST /api/v1/settings` decides by the setting's key as well: the keys of the installation
  (its mail, backups, sessions, OCR, update check, outside addresses, programs and folders, the
  reporting currency; `notification_email` in `default`) need an installation administrator's
  session besides `admin.settings` in the company (401 or 403 as that guard answers), and
  `integrations_master_key` is never set (403 `error.access_denied.protected_setting`).

Every guard a route has is the one named here: no handler refuses a caller for his rights
beyond it, save the rules its line names as "judged by the handler" (a test calls every route
without credentials, as a session and as an API key of a user without any key, and as an API
key holding every key, and holds the answers to these lines).

## Refusals and errors

Who refuses a request decides its status and body:

- 401 with an empty body: the gate found no valid session or API key (no `x-session-id` and no
  `authorization: Bearer`, an unknown or expired session, one whose second factor is still
  pending, an inactive user, an unknown or revoked key).
- 403 with an empty body: the gate refused the company (the caller may not open the company of
  the `company_id` query value, or the query names two different companies), or a read-only
  user sent a write (POST, PUT or DELETE) outside `/api/v1/auth/`. Under `/api/v1/auth/` a
  read-only user keeps his own account: logout, `change-own-password`, `change-own-locale` and
  the second factor's `totp/setup`, `totp/verify` and `totp/disable` answer him as any user;
  the installation administrator's account routes (users, API keys, invitations) refuse him by
  their own guard, 403 with `error_key` `error.access_denied` and `error`
  `error.access_denied.admin_only`, as they refuse every caller who is no installation
  administrator. A read-only API key is refused every write with an empty 403.
- 400 with `error_key` `error.permission_denied` and `error_params.permission` the key: a
  route's key guard ("`key` in the request's company", "`key` in the company the body or path
  names"); `error_key` `error.unauthorized` when the call has no session or key behind it.
- 401 with `error_key` `error.auth.no_session` or `error.auth.invalid_session` (an API key alone
  is no session), and 403 with `error_key` `error.access_denied` and `error`
  `error.access_denied.admin_only`: the installation administrator's guard; 401
  `error.auth.invalid_session` also for an API key on a route marked "a session only".
- 400 `error.invalid_company_id` ("Invalid company reference"): a write into a company that
  does not exist. A write (POST, PUT or DELETE, outside `/api/v1/audit` and `/api/v1/auth/`)
  whose company (the one the route works on, where its line says) does not exist is refused so
  once its query and body were read, before the handler runs, whatever table it would change:
  its audit row could not be filed under that company, so nothing is changed. The routes whose
  line says the company need not exist make it or remove it.
- A query or body the route cannot read is refused before the handler runs, with a plain-text
  body naming the first fault: 400 for the query (e.g. "Failed to deserialize query string:
  missing field `company_id`") or a body that is no JSON, 422 for a JSON body of the wrong shape
  (e.g. "missing field `name`"), 415 for a JSON body sent without
  `content-type: application/json`, 413 for a body over the route's limit.
- 503 refuses a change the database cannot take now, with the JSON body below: `error_key`
  `error.database_busy` when it is busy a moment (with `retry-after: 1`);
  `error.restore_pending` for every write (POST, PUT or DELETE) while a restored backup waits for
  the server's restart, until then; `error.writes_stopped` for every write while the database
  file is found damaged or its log cannot be emptied, `error` saying which. Neither of the last
  two carries `retry-after`; the routes whose line says "Open while writes are refused" (the
  account's own routes, the backups' download, restore and restart) are not refused so.
- Every other failure answers with a status of 400 or above and the JSON body

      {"error": "<text>", "error_key": "error.<key>", "error_params": {...}}

  by its kind: 400 for a refused value (`error_key` the handler's own key such as
  `error.invalid_date`, else `error.validation`), 404 `error.not_found` (with `entity` and
  `id`), 409 `error.already_exists`, 403 `error.period_closed` (with `year` and `period`),
  400 `error.not_balanced` (with `debit` and `credit`), 429 `error.rate_limited`, 500
  `error.internal` or `error.storage`.
- A change is answered as a success only once its audit row is kept. Where the route stores the
  row with the change, a refused row takes the change back and the answer is the failure; where
  the change was stored before its row was refused, the change stands and the answer is 500
  `error.storage`, `error` saying that the change was stored without its row: read the record
  back before sending the change again.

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
- Forms: "text", "integer", "number", "flag" (true/false), "decimal" (an amount, sent as a JSON
  string such as "12.50" or "-3", in a query as its text; a JSON number such as 12.5 is refused
  with 422 "invalid type: ..."), "date" ("YYYY-MM-DD"), "list of ...", "any JSON", or a record
  named in the route's own list.
- Notes: the texts a text member takes, what a flag does, and a member's default, where the
  route table states them.
- Answers: the answer is JSON (a file for the exports and downloads). Where the route table
  names the record of a successful answer, the route says "Answer:" and the record is listed
  with the others; the route tests (`tests/**/cases/*.case`) show every route's answers.
)";

constexpr std::string_view settings_and_limits = R"(
## Settings and limits the routes read

A company's settings are written with `POST /api/v1/settings` (`{"company_id": ..., "key": ...,
"value": ...}`, values as text) and read with `GET /api/v1/settings?company_id=...`; a key the
company has not set takes the value of `default`, else the default named here.

- `fiscal_year_start_month` (1 to 12, default 1): the month the company's fiscal years begin.
  The change lays out anew every fiscal year whose days the new month moves, as long as none of
  those years holds a booking or a closed period (the answer's `relaid_fiscal_years` names them);
  otherwise it is refused (400 `error.settings.fiscal_year_has_bookings` or
  `error.settings.fiscal_year_has_closed_periods`, naming the year) and nothing is written.
  Saved on `default`, the month is also that of every company without one of its own: such a
  company's years are laid out anew in the same way, except that a company whose years would
  be refused keeps the month it had, now stored as its own (the answer's `kept_start_month`
  names each, with its month), so a year still begins the day after the one before ends.
  `POST /api/v1/xaf/import` of a file whose year begins on the first of another month makes the
  same change for a company without such years (its answer's `fiscal_year_start_month_from_file`
  is then true) and otherwise refuses the file (400 `error.xaf.fiscal_year_start_month_differs`,
  naming both start months), storing nothing of it.
- `icp_goods_accounts` (default `80400`) and `icp_services_accounts` (default empty): the
  turnover accounts, comma-separated, whose lines `GET /api/v1/vat/icp` and `/vat/icp/csv` list
  as intra-community supplies of goods and of services, per calendar quarter by booking date. An
  account named there that the company's chart lacks is named first in the listing's `warnings`
  (`account_not_in_chart`, with the setting to set).
- `fx_gain_account` (default `92000`), `fx_loss_account` (default `95000`) and `fx_journal_id`
  (default `MEMO`): where a foreign-currency revaluation books its exchange differences; the
  shipped charts hold both accounts. A counter account the company's chart lacks refuses the
  apply before anything is booked (400 `error.revaluation.accounts_missing`, naming the setting).
- The margin scheme: a sale (`POST /api/v1/margin/goods/sell`) is booked in the body's
  `journal_id`, `VERKOOP` when left out, on `margin_sales_account` (`80000`), `margin_vat_account`
  (`15030`), `margin_stock_account` (`30000`) and `margin_purchase_account` (`30100`); a booked
  purchase (`POST /api/v1/margin/goods` with `auto_book`) in `INKOOP`. A journal or account the
  company lacks refuses the booking.
- `default_debit_account` and `default_credit_account` (both `12000`, Kruisposten, which every
  shipped chart holds): where the bank matcher proposes a line it cannot match.
- A received UBL invoice (`POST /api/v1/peppol/upload`) proposes its booking in the company's
  first purchase journal (`INKOOP` when it has none), the invoice lines on `default_debit_account`
  where that names a result account of the chart, else on the chart's first result account, the
  VAT on `default_vat_input_account` (default `15200`, the shipped charts' input VAT) or, where
  the chart lacks that account, on the cost account as VAT that is not claimed back, and the
  creditor on `default_creditor_account` (default `16000`). Each allowance and charge of the
  whole document is a line of its own on the cost account with the VAT rate it names, a rounding
  of the amount due goes to `rounding_account` where that names a result account of the chart
  (else the cost account), and a prepaid amount is a line of its own on the creditor account
  beside the amount still due, with the supplier but without the invoice's number (the
  invoice's open item is the amount still due), so that the proposal balances as the document
  does; an amount below zero stands on the other side without its sign.
- Applying a chart template (`POST /api/v1/coa-templates/apply`) makes the VAT codes its
  accounts name as their default (`21uit`, `9in`, `verlegd` and the others) unless the company
  has them, at their rate and on the chart's VAT accounts.
- A bank statement file in MT940 or CSV (`POST /api/v1/bank/parse`) holds at most 100,000 entries
  and, in MT940, 20,000 statements; a larger file is refused (400 `error.import`).
- `/docs-raw/` serves the files of the documentation folder: `DOCS_DIR` when set, else the
  `docs` folder beside the executable, else `docs` in the folder the server was started in. A
  server started elsewhere without `DOCS_DIR` answers 404 there.

Lists, bodies and calls from a browser:

- Paged lists answer `{"items": [...], "total": n, "page": p, "per_page": s}`: `total` counts every
  match, `page` and `per_page` are as asked (the audit trail: `per_page` as used). Pages count
  from 1. The transactions (`GET /api/v1/transactions`) and the relations (`GET
  /api/v1/relations`) take 50 a page when `per_page` is left out, the ledger accounts and an
  account's lines 100, with no largest page: `per_page` as large as asked. Page 0 names no page
  there: `items` is empty, with the true `total`. The audit trail (`GET /api/v1/audit`) takes 50 a
  page, at most 500 (a larger `per_page` gives 500), and reads page 0 as page 1; the client
  portal's transactions take 50, at least 1 and at most 200, and read page 0 as page 1; the
  account rules (`GET /api/v1/account-rules/suggestions` and `/exclusions`) take 500, at most 500,
  and read page 0 as page 1.
  `per_page=0` asks for pages of nothing: `items` is empty, with the true `total`, on every paged
  list but the client portal's (which reads it as 1).
- A JSON body is read up to 2,097,152 bytes (2 MiB); a larger one is refused 413 before it is
  read. The routes whose line names a body limit take up to that limit instead (uploads 64 MiB,
  a database or a year of books up to 4 GiB).
- Calls from a browser page of another origin (CORS): `CORVANTA_CORS_ORIGINS` names the origins
  allowed, comma-separated and compared exactly (`https://boekhouding.example.nl`), or `*` for
  every origin; unset or blank, the origins of this machine: `http://localhost`,
  `http://localhost:8080`, `http://127.0.0.1` and `http://127.0.0.1:8080`. An allowed origin gets
  `access-control-allow-origin` on every answer; a preflight (`OPTIONS` with
  `access-control-request-method`) is answered 200 by the server itself, allowing every method
  and header. Credentials travel in the headers `x-session-id` and `authorization`, never in
  cookies.

Answers the route lines do not show:

- `POST /api/v1/annual-report/apply-template` lays the report out once: a second call, once the
  company has report sections, answers 409 `error.already_exists` (entity
  `AnnualReportTemplate`).
- Every route under `/api/v1/integrations/` that takes an integration's `id` (`get`, `update`,
  `delete`, `test`, `sync`, `runs`) answers an id the company has no integration under, another
  company's included, with 400
  `error.integrations.not_found`, not 404: the integrations answer their own failures with
  their own keys, and the id stays in the server's log only.
)";

constexpr std::string_view rate_limits = R"(
## Rate limits

A route with a rate limit says so below: each caller (its API key, user or session; callers
without one share a count) may call it so often per scope within the window, and a call beyond
it is answered 429. The window slides: a call counts for the window's length after it was made,
so a refused caller may call again as soon as its oldest counted call leaves the window. The
count is taken once the route's access passed and its query and body were read; a call the
handler refuses for its caller (401, 403) uses up no attempt.

A 429 says when to try again where the count knows it (RFC 6585): the header `Retry-After` in
whole seconds, and the same number as `error_params.retry_after_seconds`. The declared limits,
the logins, password resets, single sign-on starts and budget alerts below count in sliding
windows; the client uploads' daily count (`error.client.upload_daily_count`) starts again at
midnight UTC; a text recognition refused because every place is taken (`error.ocr.busy`) says
one second.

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

    out += settings_and_limits;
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
            if (const std::string_view module = registry.module_of(*route); !module.empty()) {
                out += "- Module: `src/modules/" + std::string(module) + "/`\n";
            }
            out += "- Access: " + access_text(route->access, shape) + "\n";
            out += "- Query: " + query_text(*route, shape) + "\n";
            if (shape.body) {
                const bool record = by_name.contains(*shape.body);
                out += "- Body: " + (record ? "JSON `" + *shape.body + "`" : *shape.body) + "\n";
            } else {
                out += "- Body: none\n";
            }
            if (const auto& answer = answers[index].body) {
                out += "- Answer: " + (by_name.contains(*answer) ? "JSON `" + *answer + "`" : *answer) + "\n";
            }
            if (route->restore_waiting_open) {
                out +=
                    "- Open while writes are refused: neither a waiting restore nor stopped writes refuse it (no "
                    "503)\n";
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
