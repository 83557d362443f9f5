// Route tests as data: every tests/**/cases/*.case file is a list of requests with their
// expected answers, run in order against the whole API handler over one fresh database.
//
//   installation: empty            (once, before the first case) start without the test users
//
//   case: what the case shows
//   restart: restored              before the request, the server stops and starts again on its
//                                  database, as a restart does (a staged restore takes effect;
//                                  "restored" requires one to, empty after the colon requires none)
//   statement: INSERT ...          (repeatable, one SQL line) a write that sets a case up, run
//                                  where it is written: above the request line, before the request
//                                  (after the restart, when there is one); below it, after the
//                                  answer's checks, in the written order with the queries. What it
//                                  changed is not checked as rows. A statement that fails, or one
//                                  that only reads, fails the case and ends the file: the cases
//                                  after it would stand on a set-up that did not happen.
//   clock: 2026-12-29T12:00:00Z     from this case on, the server's clock stands at that instant
//                                  (RFC 3339) until a later clock line moves it; "clock:" with
//                                  nothing after the colon gives the system clock back (the
//                                  test sessions expire a day after the real time)
//   request: METHOD /target?query
//   header: name: value            (repeatable; \r \n \t \xHH \\ escapes in values)
//   body: text                     (repeatable, joined by nothing; escapes as above)
//   status: 401
//   body-is: exact text            (empty after the colon: the body must be empty)
//   contains: text                 (repeatable)
//   header-is: name: value         (repeatable)
//   header-absent: name            (repeatable)
//   xaf-valid:                     the body is an audit file the published XAF schema accepts
//   last-audit: company|user|action|entity_type|entity_id|details   ("-" for NULL user)
//   audit-count: n                 (rows in audit_log)
//   capture: NAME /json/pointer    (repeatable) the value at that pointer of the answer body: a
//                                  string without its quotes, any other value as compact JSON;
//                                  a pointer that names nothing fails the case
//   json-is: /pointer json         (repeatable) the value at the pointer equals the JSON given,
//                                  compared compactly with object keys in their written order
//   query: SELECT ...              (repeatable, one SQL line, below the request line) a read, run
//                                  on the database after the request; the lines after it until
//                                  the next query or statement describe its rows. A query that
//                                  would write is refused and not run: SQLite judges the prepared
//                                  statement (sqlite3_stmt_readonly), so a write behind WITH is
//                                  one too, and a read that names a write in a literal is none.
//     row: v1|v2|...               one per expected row, in order; NULL is "-", other values
//                                  their SQLite text
//     rows: n                      the exact number of rows
//                                  With neither, the query must return no row; with row lines
//                                  the rows must be exactly those.
//
// A case without a request line is set-up and checks alone: its statements and queries run in
// the order written (the runner hands the API an empty request first, whose answer nothing
// checks).
//
// ${NAME} in a request line, header value, body, or any expected text (body-is, contains,
// header-is, json-is, row, last-audit...) stands for a captured value; in a statement or query
// line it is bound as a parameter instead (write it without quotes: WHERE id = ${GROUP}).
// Captures are taken right after the request, so the case's own checks can use them, and they
// hold until the end of the file; a name never captured fails the case. "\$" writes a literal
// "$" where escapes apply. Checks run in the order: status, body and headers, captures, json-is,
// audit, then the queries and statements below the request, as written.

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/clock.hpp"
#include "server/startup.hpp"
#include "support/api_fixture.hpp"
#include "support/xaf_schema.hpp"

namespace {

namespace fs = std::filesystem;

// Texts are kept as written; escapes and ${NAME} are resolved when the case runs, because the
// captured values exist only then.
// A statement (set-up, rows unchecked) or a query (a read and the rows it must return).
struct SqlStep {
    enum class Kind { Statement, Query };
    Kind kind = Kind::Query;
    int line = 0;
    std::string sql;
    std::vector<std::string> rows;
    std::optional<std::size_t> count;
};

struct RouteCase {
    std::string file;
    int line = 0;
    std::string name;
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> body;
    std::optional<int> status;
    std::optional<std::string> body_is;
    std::vector<std::string> contains;
    std::vector<std::pair<std::string, std::string>> header_is;
    std::vector<std::string> header_absent;
    std::optional<std::string> restart;  // "restored" or empty
    std::optional<std::string> clock;    // an RFC 3339 instant, or empty for the system clock
    bool xaf_valid = false;
    std::optional<std::string> last_audit;
    std::optional<std::string> audit_count;
    std::vector<std::pair<std::string, std::string>> captures;  // name, pointer
    std::vector<std::pair<std::string, std::string>> json_is;   // pointer, expected JSON
    std::vector<SqlStep> steps;                                 // statements and queries, as written
    std::size_t above_request = 0;                              // how many of the steps come before the request line
};

using Captures = std::map<std::string, std::string, std::less<>>;

// Resolves escapes (when `escapes`) and ${NAME} in one pass, so a captured value is inserted as
// it is and never read as escapes itself; an unknown or unclosed name is a failure of the case.
std::string expand(std::string_view text, const Captures& captures, bool escapes, const std::string& where) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (escapes && text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            if (c == 'x' && i + 2 < text.size()) {
                out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
                i += 2;
                continue;
            }
            out.push_back(c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c);
        } else if (text.substr(i, 2) == "${") {
            const std::size_t close = text.find('}', i + 2);
            if (close == std::string_view::npos) {
                ADD_FAILURE() << where << ": unclosed ${ in '" << text << "'";
                out.append(text.substr(i));
                break;
            }
            const std::string_view name = text.substr(i + 2, close - i - 2);
            if (auto found = captures.find(name); found != captures.end()) {
                out += found->second;
            } else {
                ADD_FAILURE() << where << ": nothing captured as '" << name << "'";
            }
            i = close;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Splits "name: value" at the first colon, dropping one blank after it; the value stays raw.
std::pair<std::string, std::string> split_header(std::string_view text) {
    const std::size_t colon = text.find(':');
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return {std::string(text.substr(0, colon)), std::string(value)};
}

// Splits "first rest" at the first blank; rest is empty when there is none.
std::pair<std::string, std::string> split_word(std::string_view text) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string_view::npos) return {std::string(text), {}};
    return {std::string(text.substr(0, blank)), std::string(text.substr(blank + 1))};
}

std::optional<std::size_t> parse_count(std::string_view text) {
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A case file begins from the test users and companies, unless a line "installation: empty"
// before its first case starts it from a database as a first start leaves it (no user).
// `file` names the text in the failures it reports.
std::vector<RouteCase> read_cases(std::istream& in, const std::string& file,
                                  apitest::Installation* installation = nullptr) {
    std::vector<RouteCase> cases;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            ADD_FAILURE() << file << ":" << number << ": no directive in '" << line << "'";
            continue;
        }
        const std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (key == "case") {
            cases.emplace_back();
            cases.back().file = file;
            cases.back().line = number;
            cases.back().name = value;
            continue;
        }
        if (cases.empty() && key == "installation" && installation && (value == "empty" || value == "seeded")) {
            *installation = value == "empty" ? apitest::Installation::Empty : apitest::Installation::Seeded;
            continue;
        }
        if (cases.empty()) {
            ADD_FAILURE() << file << ":" << number << ": directive before the first case";
            continue;
        }
        RouteCase& c = cases.back();
        if (key == "request") {
            c.above_request = c.steps.size();
            for (const SqlStep& step : c.steps) {
                if (step.kind == SqlStep::Kind::Query) {
                    ADD_FAILURE() << file << ":" << step.line
                                  << ": a query above the request line; queries run after the request";
                }
            }
            const std::size_t blank = value.find(' ');
            c.method = value.substr(0, blank);
            c.target = value.substr(blank + 1);
        } else if (key == "header") {
            c.headers.push_back(split_header(value));
        } else if (key == "body") {
            c.body.push_back(value);
        } else if (key == "status") {
            c.status = std::stoi(value);
        } else if (key == "body-is") {
            c.body_is = value;
        } else if (key == "contains") {
            c.contains.push_back(value);
        } else if (key == "header-is") {
            c.header_is.push_back(split_header(value));
        } else if (key == "header-absent") {
            c.header_absent.push_back(value);
        } else if (key == "restart") {
            if (!value.empty() && value != "restored") {
                ADD_FAILURE() << file << ":" << number << ": restart takes \"restored\" or nothing";
                continue;
            }
            c.restart = value;
        } else if (key == "clock") {
            if (!value.empty() && !core::DateTime::parse_rfc3339(value)) {
                ADD_FAILURE() << file << ":" << number << ": clock takes an RFC 3339 instant or nothing";
                continue;
            }
            c.clock = value;
        } else if (key == "xaf-valid") {
            c.xaf_valid = true;
        } else if (key == "last-audit") {
            c.last_audit = value;
        } else if (key == "audit-count") {
            c.audit_count = value;
        } else if (key == "capture") {
            auto [name, pointer] = split_word(value);
            if (name.empty() || pointer.empty()) {
                ADD_FAILURE() << file << ":" << number << ": capture needs a name and a pointer";
                continue;
            }
            c.captures.emplace_back(std::move(name), std::move(pointer));
        } else if (key == "json-is") {
            auto [pointer, expected] = split_word(value);
            if (expected.empty()) {
                ADD_FAILURE() << file << ":" << number << ": json-is needs a pointer and a JSON value";
                continue;
            }
            c.json_is.emplace_back(std::move(pointer), std::move(expected));
        } else if (key == "query" || key == "statement") {
            const auto kind = key == "query" ? SqlStep::Kind::Query : SqlStep::Kind::Statement;
            c.steps.push_back(SqlStep{.kind = kind, .line = number, .sql = value, .rows = {}, .count = std::nullopt});
        } else if (key == "row" || key == "rows") {
            if (c.steps.empty() || c.steps.back().kind != SqlStep::Kind::Query) {
                ADD_FAILURE() << file << ":" << number << ": " << key
                              << " belongs to a query (a statement's rows are not checked)";
                continue;
            }
            if (key == "row") {
                c.steps.back().rows.push_back(value);
            } else if (auto count = parse_count(value)) {
                c.steps.back().count = count;
            } else {
                ADD_FAILURE() << file << ":" << number << ": rows needs a number, not '" << value << "'";
            }
        } else {
            ADD_FAILURE() << file << ":" << number << ": unknown directive '" << key << "'";
        }
    }
    return cases;
}

std::string last_audit_row(sqlite::Pool& pool) {
    auto row = pool.query_optional(
        "SELECT company_id, COALESCE(user_id, '-'), action, entity_type, entity_id, COALESCE(details, '-') "
        "FROM audit_log ORDER BY id DESC LIMIT 1");
    if (!row || !*row) return "(none)";
    std::string out;
    for (std::size_t i = 0; i < 6; ++i) {
        if (i) out.push_back('|');
        out += (*row)->get_at<std::string>(i).value_or("?");
    }
    return out;
}

int audit_count(sqlite::Pool& pool) {
    auto row = pool.query_optional("SELECT COUNT(*) FROM audit_log");
    return row && *row ? static_cast<int>((*row)->get_at<std::int64_t>(0).value_or(-1)) : -1;
}

// A value as SQLite itself turns it into text (CAST AS TEXT), NULL as "-".
std::string sqlite_text(const sqlite::Value& value) {
    if (std::holds_alternative<std::nullptr_t>(value)) return "-";
    if (const auto* i = std::get_if<std::int64_t>(&value)) return std::to_string(*i);
    if (const auto* d = std::get_if<double>(&value)) {
        char buffer[64];
        sqlite3_snprintf(sizeof buffer, buffer, "%!.15g", *d);
        return buffer;
    }
    if (const auto* s = std::get_if<std::string>(&value)) return *s;
    const auto& blob = std::get<sqlite::Blob>(value);
    return std::string(blob.begin(), blob.end());
}

// Turns each ${NAME} of a query line into the next ?n and binds the captured text to it.
std::string bind_captures(std::string_view sql, const Captures& captures, std::vector<sqlite::Value>& params,
                          const std::string& where) {
    std::string out;
    std::size_t from = 0;
    for (std::size_t open = sql.find("${"); open != std::string_view::npos; open = sql.find("${", from)) {
        const std::size_t close = sql.find('}', open + 2);
        if (close == std::string_view::npos) break;
        out.append(sql.substr(from, open - from));
        const std::string_view name = sql.substr(open + 2, close - open - 2);
        if (auto found = captures.find(name); found != captures.end()) {
            params.emplace_back(found->second);
        } else {
            ADD_FAILURE() << where << ": nothing captured as '" << name << "'";
            params.emplace_back(nullptr);
        }
        out += "?" + std::to_string(params.size());
        from = close + 1;
    }
    out.append(sql.substr(from));
    return out;
}

// Runs one statement or query of `file`. Returns false when a statement did not do its set-up,
// which ends the file; a refused or failing query fails the case and the file goes on.
bool run_step(sqlite::Pool& pool, const SqlStep& step, const Captures& captures, const std::string& file) {
    const std::string where = file + ":" + std::to_string(step.line);
    const bool statement = step.kind == SqlStep::Kind::Statement;
    std::vector<sqlite::Value> params;
    const std::string sql = bind_captures(step.sql, captures, params, where);
    auto connection = pool.acquire();
    if (!connection) {
        ADD_FAILURE() << where << ": no connection: " << connection.error().to_string();
        return false;
    }
    // Judged on the prepared statement, as SQLite sees it, before anything of it runs.
    const auto reads = (*connection)->reads_only(sql);
    if (!reads) {
        ADD_FAILURE() << where << ": " << (statement ? "statement" : "query") << " '" << step.sql
                      << "' does not prepare: " << reads.error().to_string();
        return !statement;
    }
    if (statement) {
        if (*reads) {
            ADD_FAILURE() << where << ": statement '" << step.sql
                          << "' only reads; a read checked against its rows is a query";
            return false;
        }
        auto done = (*connection)->execute_values(sql, params);
        if (!done) ADD_FAILURE() << where << ": statement '" << step.sql << "' failed: " << done.error().to_string();
        return done.has_value();
    }
    if (!*reads) {
        ADD_FAILURE() << where << ": query '" << step.sql
                      << "' writes to the database and was not run; a write that sets a case up is a statement";
        return true;
    }
    auto rows = (*connection)->query_values(sql, params);
    if (!rows) {
        ADD_FAILURE() << where << ": query '" << step.sql << "' failed: " << rows.error().to_string();
        return true;
    }
    std::vector<std::string> got;
    for (const sqlite::Row& row : *rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) line.push_back('|');
            line += sqlite_text(row.at(i));
        }
        got.push_back(std::move(line));
    }
    if (step.count) {
        EXPECT_EQ(got.size(), *step.count) << where << ": row count of " << step.sql;
    }
    if (!step.rows.empty() || !step.count) {
        std::vector<std::string> expected;
        for (const auto& row : step.rows) expected.push_back(expand(row, captures, false, where));
        EXPECT_EQ(got, expected) << where << ": rows of " << step.sql;
    }
    return true;
}

// Returns the value at `pointer` of `document`, or nullptr (with a failure) when it names nothing.
const nlohmann::ordered_json* at_pointer(const nlohmann::ordered_json& document, const std::string& pointer,
                                         const std::string& where) {
    try {
        const nlohmann::ordered_json::json_pointer path(pointer);
        if (document.contains(path)) return &document.at(path);
    } catch (const nlohmann::json::exception& error) {
        ADD_FAILURE() << where << ": pointer " << pointer << ": " << error.what();
        return nullptr;
    }
    ADD_FAILURE() << where << ": the answer has nothing at " << pointer;
    return nullptr;
}

// Runs the cases of one file in order over one fresh database, reporting each fault as a test
// failure; a statement that did not do its set-up ends the file.
void run_cases(const std::vector<RouteCase>& cases, apitest::Installation installation) {
    apitest::ApiFixture fixture(installation);
    api::Handler handler = fixture.handler(apitest::probe_routers());
    Captures captures;
    // The clock a case fixed, given back when the file ends.
    struct Fixed {
        explicit Fixed(core::DateTime at) : guard(core::clock::set_for_testing(at)) {}
        core::clock::FixedClock guard;
    };
    std::unique_ptr<Fixed> fixed_clock;
    for (const RouteCase& c : cases) {
        const std::string where = c.file + ":" + std::to_string(c.line) + " " + c.name;
        SCOPED_TRACE(where);
        const auto text = [&](std::string_view raw) { return expand(raw, captures, true, where); };
        const auto plain = [&](std::string_view raw) { return expand(raw, captures, false, where); };

        if (c.restart) {
            handler = {};  // it holds the pool the restart closes
            const server::RestoreOutcome outcome = fixture.restart();
            const bool restored = outcome == server::RestoreOutcome::Activated;
            EXPECT_EQ(restored, *c.restart == "restored") << "restore outcome " << static_cast<int>(outcome);
            handler = fixture.handler(apitest::probe_routers());
        }
        if (c.clock) {
            if (c.clock->empty()) {
                fixed_clock.reset();
            } else if (const auto at = core::DateTime::parse_rfc3339(*c.clock); fixed_clock) {
                fixed_clock->guard.set(*at);
            } else {
                fixed_clock = std::make_unique<Fixed>(*at);
            }
        }
        const auto above = c.steps.begin() + static_cast<std::ptrdiff_t>(c.above_request);
        for (auto step = c.steps.begin(); step != above; ++step) {
            if (!run_step(fixture.pool(), *step, captures, c.file)) return;
        }
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& [name, value] : c.headers) headers.emplace_back(name, text(value));
        std::string body;
        for (const auto& part : c.body) body += text(part);
        api::Request request = apitest::make_request(c.method, plain(c.target), std::move(headers), std::move(body));
        const std::uint64_t nested_before = fixture.pool().nested_acquires();
        const api::Response response = handler(request);
        // A handler that waits for a second pooled connection while it holds one stalls the
        // server once as many run at once as the pool has connections; every route is held to it.
        EXPECT_EQ(fixture.pool().nested_acquires(), nested_before)
            << "the request asked for a second pooled connection while its thread held one";

        if (c.status) {
            EXPECT_EQ(response.status, *c.status) << "body: " << response.body;
        }
        if (c.body_is) {
            EXPECT_EQ(response.body, text(*c.body_is));
        }
        for (const auto& raw : c.contains) {
            const std::string expected = text(raw);
            EXPECT_NE(response.body.find(expected), std::string::npos)
                << "missing '" << expected << "' in " << response.body;
        }
        for (const auto& [name, raw] : c.header_is) {
            auto got = response.headers.get(name);
            EXPECT_TRUE(got.has_value()) << "header " << name << " absent";
            if (got) {
                EXPECT_EQ(*got, text(raw)) << "header " << name;
            }
        }
        for (const auto& name : c.header_absent) {
            EXPECT_FALSE(response.headers.contains(name)) << "header " << name << " present";
        }
        if (c.xaf_valid) {
            EXPECT_EQ(xaf_schema::problems(response.body), "") << "the schema refuses the audit file";
        }

        if (!c.captures.empty() || !c.json_is.empty()) {
            const auto document = nlohmann::ordered_json::parse(response.body, nullptr, false);
            if (document.is_discarded()) {
                ADD_FAILURE() << where << ": the answer is not JSON: " << response.body;
            } else {
                for (const auto& [name, pointer] : c.captures) {
                    const auto* value = at_pointer(document, plain(pointer), where);
                    if (value) captures[name] = value->is_string() ? value->get<std::string>() : value->dump();
                }
                for (const auto& [pointer, raw] : c.json_is) {
                    const auto expected = nlohmann::ordered_json::parse(plain(raw), nullptr, false);
                    if (expected.is_discarded()) {
                        ADD_FAILURE() << where << ": json-is " << pointer << ": not JSON: " << raw;
                        continue;
                    }
                    if (const auto* value = at_pointer(document, plain(pointer), where)) {
                        EXPECT_EQ(value->dump(), expected.dump()) << "json-is " << pointer;
                    }
                }
            }
        }

        if (c.last_audit) {
            EXPECT_EQ(last_audit_row(fixture.pool()), plain(*c.last_audit));
        }
        if (c.audit_count) {
            const auto expected = parse_count(plain(*c.audit_count));
            EXPECT_TRUE(expected.has_value()) << "audit-count needs a number: " << *c.audit_count;
            if (expected) {
                EXPECT_EQ(audit_count(fixture.pool()), static_cast<int>(*expected));
            }
        }
        for (auto step = above; step != c.steps.end(); ++step) {
            if (!run_step(fixture.pool(), *step, captures, c.file)) return;
        }
    }
}

class RouteCases : public ::testing::TestWithParam<std::string> {};

TEST_P(RouteCases, AnswerAsWritten) {
    // As the server serves them: the reads it keeps between commits are kept here too.
    server::bound_kept_reads();
    const fs::path path = fs::path(CORVANTA_SOURCE_DIR) / "tests" / GetParam();
    std::ifstream in(path);
    apitest::Installation installation = apitest::Installation::Seeded;
    const auto cases = read_cases(in, GetParam(), &installation);
    ASSERT_FALSE(cases.empty()) << path;
    run_cases(cases, installation);
}

std::vector<std::string> case_files() {
    std::vector<std::string> files;
    // Each layer and module keeps its cases beside its other tests, in a "cases" folder.
    const fs::path root = fs::path(CORVANTA_SOURCE_DIR) / "tests";
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        if (entry.path().extension() == ".case" && entry.path().parent_path().filename() == "cases") {
            files.push_back(fs::relative(entry.path(), root).generic_string());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

INSTANTIATE_TEST_SUITE_P(Files, RouteCases, ::testing::ValuesIn(case_files()), [](const auto& info) {
    std::string name = info.param.substr(0, info.param.size() - 5);
    std::replace_if(
        name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
    return name;
});

// The failures running `text` as a case file reports, in order; they fail nothing themselves.
std::vector<std::string> failures_of(const std::string& text) {
    ::testing::TestPartResultArray results;
    {
        const ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
        std::istringstream in(text);
        apitest::Installation installation = apitest::Installation::Seeded;
        const auto cases = read_cases(in, "runner.case", &installation);
        run_cases(cases, installation);
    }
    std::vector<std::string> messages;
    for (int i = 0; i < results.size(); ++i) messages.emplace_back(results.GetTestPartResult(i).message());
    return messages;
}

// A text run as a case file and the failures it must report: exactly these, in order, each
// holding its text (none: the text passes).
struct RunnerCase {
    const char* name;
    const char* what;
    std::string text;
    std::vector<std::string> failures;
};

void PrintTo(const RunnerCase& c, std::ostream* out) { *out << c.what; }

// A statement sets up, a query only reads; each on a database of its own.
const RunnerCase runner_cases[] = {
    {"ClockTakesAnInstantOrNothing",
     "a clock line takes an RFC 3339 instant or nothing",
     "case: fixed, then given back\n"
     "clock: 2030-01-02T12:00:00Z\n"
     "request: GET /api/v1/probe/items/7\n"
     "case: back\n"
     "clock:\n"
     "request: GET /api/v1/probe/items/7\n"
     "case: no instant\n"
     "clock: tomorrow\n"
     "request: GET /api/v1/probe/items/7\n",
     {"runner.case:8: clock takes an RFC 3339 instant or nothing"}},
    {"ReadNamingAWriteInALiteral",
     "a read passes, though a literal in it names a write",
     "case: a read\n"
     "request: GET /api/v1/probe/items/7\n"
     "query: SELECT 'DELETE FROM sessions'\n"
     "row: DELETE FROM sessions\n",
     {}},
    {"WritingQueryIsRefusedAndNotRun",
     "a query that writes is refused, naming its line, and is not run",
     "case: a write among the checks\n"
     "request: GET /api/v1/probe/items/7\n"
     "query: DELETE FROM sessions\n"
     "case: the sessions are still there\n"
     "request: GET /api/v1/probe/items/7\n"
     "query: SELECT COUNT(*) > 0 FROM sessions\n"
     "row: 1\n",
     {"runner.case:3: query 'DELETE FROM sessions' writes to the database and was not run"}},
    {"WriteBehindWithIsAWrite",
     "a write behind WITH is a write",
     "case: a write that begins as a read\n"
     "request: GET /api/v1/probe/items/7\n"
     "query: WITH old AS (SELECT id FROM sessions) DELETE FROM sessions WHERE id IN (SELECT id FROM old)\n",
     {"runner.case:3: query 'WITH old AS"}},
    {"StatementAboveTheRequestRunsBeforeIt",
     "a statement above the request runs before it",
     "case: the sessions are gone before the request\n"
     "statement: DELETE FROM sessions\n"
     "request: GET /api/v1/probe/company?company_id=acme\n"
     "header: x-session-id: sess-admin\n"
     "status: 401\n",
     {}},
    {"StatementBelowTheRequestRunsInOrderWithQueries",
     "a statement below the request runs after the answer, in order with the queries",
     "case: the sessions go after the answer\n"
     "request: GET /api/v1/probe/company?company_id=acme\n"
     "header: x-session-id: sess-admin\n"
     "status: 200\n"
     "capture: COMPANY /company\n"
     "query: SELECT COUNT(*) > 0 FROM sessions\n"
     "row: 1\n"
     "statement: DELETE FROM sessions WHERE ${COMPANY} = 'acme'\n"
     "query: SELECT COUNT(*) FROM sessions\n"
     "row: 0\n",
     {}},
    {"StatementThatDoesNotPrepareEndsTheFile",
     "a statement that does not prepare fails the case and ends the file",
     "case: a set-up on a table that is not there\n"
     "statement: INSERT INTO no_such_table VALUES (1)\n"
     "request: GET /api/v1/probe/items/7\n"
     "status: 599\n"
     "case: never run\n"
     "request: GET /api/v1/probe/items/7\n"
     "status: 599\n",
     {"runner.case:2: statement 'INSERT INTO no_such_table VALUES (1)' does not prepare"}},
    {"StatementTheDatabaseRefusesEndsTheFile",
     "a statement the database refuses fails the case and ends the file",
     "case: a set-up that breaks a key\n"
     "request: GET /api/v1/probe/items/7\n"
     "statement: INSERT INTO users SELECT * FROM users\n"
     "query: SELECT 1\n"
     "case: never run\n"
     "request: GET /api/v1/probe/items/7\n"
     "status: 599\n",
     {"runner.case:3: statement 'INSERT INTO users SELECT * FROM users' failed"}},
    {"StatementThatOnlyReadsIsRefused",
     "a statement that only reads is refused",
     "case: a read written as a set-up\n"
     "statement: SELECT 1\n"
     "request: GET /api/v1/probe/items/7\n"
     "status: 599\n",
     {"runner.case:2: statement 'SELECT 1' only reads"}},
    {"RowsAfterAStatementAreRefused",
     "rows after a statement are refused as the file is read",
     "case: rows for a set-up\n"
     "request: GET /api/v1/probe/items/7\n"
     "statement: DELETE FROM sessions\n"
     "row: 0\n",
     {"runner.case:4: row belongs to a query"}},
    {"QueryAboveTheRequestIsRefused",
     "a query above the request line is refused as the file is read",
     "case: a check written before the request\n"
     "query: SELECT 1\n"
     "row: 1\n"
     "request: GET /api/v1/probe/items/7\n",
     {"runner.case:2: a query above the request line"}},
};

class RouteCaseRunner : public ::testing::TestWithParam<RunnerCase> {};

TEST_P(RouteCaseRunner, ReportsExactlyItsFaults) {
    const RunnerCase& c = GetParam();
    const std::vector<std::string> got = failures_of(c.text);
    EXPECT_EQ(got.size(), c.failures.size()) << ::testing::PrintToString(got);
    for (std::size_t i = 0; i < std::min(got.size(), c.failures.size()); ++i) {
        EXPECT_NE(got[i].find(c.failures[i]), std::string::npos) << got[i];
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, RouteCaseRunner, ::testing::ValuesIn(runner_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A filter that matched no case (a file's name mistyped) ran nothing, said "[  PASSED  ] 0 tests"
// and exited 0, as if the case had passed. A run that selects no test fails instead, naming the
// filter and how a case file's test is named.
class NothingSelectedFails : public ::testing::EmptyTestEventListener {
    void OnTestIterationStart(const ::testing::UnitTest& unit, int /*iteration*/) override {
        if (unit.test_to_run_count() != 0) return;
        ADD_FAILURE() << "the filter '" << GTEST_FLAG_GET(filter)
                      << "' selects no test; the case file tests/<folder>/cases/<name>.case is the test "
                         "Files/RouteCases.AnswerAsWritten/<folder with / as _>_cases_<name>";
    }
};

// Listeners take ownership of what they are given.
[[maybe_unused]] const bool nothing_selected_fails = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(
        new NothingSelectedFails);  // NOLINT(cppcoreguidelines-owning-memory)
    return true;
}();

TEST(RouteCaseFilter, AFilterThatSelectsNoCaseFailsTheRun) {
    const fs::path out = fs::temp_directory_path() / ("route_filter_" + std::to_string(::getpid()) + ".txt");
    const fs::path self = fs::read_symlink("/proc/self/exe");
    // The run this test is part of may be a shard writing a report: the child is neither.
    const std::string command =
        "env -u GTEST_OUTPUT -u GTEST_SHARD_INDEX -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_STATUS_FILE '" + self.string() +
        "' --gtest_filter=Files/RouteCases.AnswerAsWritten/modules_vat_cases_no_such_file > '" + out.string() +
        "' 2>&1";
    const int status = std::system(command.c_str());  // NOLINT(cert-env33-c): a fixed command line
    std::ifstream in(out);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(out);
    ASSERT_TRUE(WIFEXITED(status)) << printed;
    EXPECT_EQ(WEXITSTATUS(status), 1) << printed;
    EXPECT_NE(printed.find("selects no test"), std::string::npos) << printed;
    EXPECT_NE(printed.find("[  FAILED  ]"), std::string::npos) << printed;
}

}  // namespace
