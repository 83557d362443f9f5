// Route tests as data: every tests/**/cases/*.case file is a list of requests with their
// expected answers, run in order against the whole API handler over one fresh database.
//
//   installation: empty            (once, before the first case) start without the test users
//
//   case: what the case shows
//   restart: restored              before the request, the server stops and starts again on its
//                                  database, as a restart does (a staged restore takes effect;
//                                  "restored" requires one to, empty after the colon requires none)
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
//   query: SELECT ...              (repeatable, one SQL line) run on the database after the
//                                  request; the lines after it until the next query describe
//                                  its rows:
//     row: v1|v2|...               one per expected row, in order; NULL is "-", other values
//                                  their SQLite text
//     rows: n                      the exact number of rows
//                                  With neither, the query must return no row; with row lines
//                                  the rows must be exactly those.
//
// ${NAME} in a request line, header value, body, or any expected text (body-is, contains,
// header-is, json-is, row, last-audit...) stands for a captured value; in a query line it is
// bound as a parameter instead (write it without quotes: WHERE id = ${GROUP}). Captures are
// taken right after the request, so the case's own checks can use them, and they hold until the
// end of the file; a name never captured fails the case. "\$" writes a literal "$" where
// escapes apply. Checks run in the order: status, body and headers, captures, json-is, audit,
// queries.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/api_fixture.hpp"
#include "support/xaf_schema.hpp"

namespace {

namespace fs = std::filesystem;

// Texts are kept as written; escapes and ${NAME} are resolved when the case runs, because the
// captured values exist only then.
struct QueryBlock {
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
    bool xaf_valid = false;
    std::optional<std::string> last_audit;
    std::optional<std::string> audit_count;
    std::vector<std::pair<std::string, std::string>> captures;  // name, pointer
    std::vector<std::pair<std::string, std::string>> json_is;   // pointer, expected JSON
    std::vector<QueryBlock> queries;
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
std::vector<RouteCase> read_cases(const fs::path& path, apitest::Installation* installation = nullptr) {
    std::vector<RouteCase> cases;
    std::ifstream in(path);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty() || line.front() == '#') continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) {
            ADD_FAILURE() << path << ":" << number << ": no directive in '" << line << "'";
            continue;
        }
        const std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (key == "case") {
            cases.emplace_back();
            cases.back().file = path.filename().string();
            cases.back().line = number;
            cases.back().name = value;
            continue;
        }
        if (cases.empty() && key == "installation" && installation && (value == "empty" || value == "seeded")) {
            *installation = value == "empty" ? apitest::Installation::Empty : apitest::Installation::Seeded;
            continue;
        }
        if (cases.empty()) {
            ADD_FAILURE() << path << ":" << number << ": directive before the first case";
            continue;
        }
        RouteCase& c = cases.back();
        if (key == "request") {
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
                ADD_FAILURE() << path << ":" << number << ": restart takes \"restored\" or nothing";
                continue;
            }
            c.restart = value;
        } else if (key == "xaf-valid") {
            c.xaf_valid = true;
        } else if (key == "last-audit") {
            c.last_audit = value;
        } else if (key == "audit-count") {
            c.audit_count = value;
        } else if (key == "capture") {
            auto [name, pointer] = split_word(value);
            if (name.empty() || pointer.empty()) {
                ADD_FAILURE() << path << ":" << number << ": capture needs a name and a pointer";
                continue;
            }
            c.captures.emplace_back(std::move(name), std::move(pointer));
        } else if (key == "json-is") {
            auto [pointer, expected] = split_word(value);
            if (expected.empty()) {
                ADD_FAILURE() << path << ":" << number << ": json-is needs a pointer and a JSON value";
                continue;
            }
            c.json_is.emplace_back(std::move(pointer), std::move(expected));
        } else if (key == "query") {
            c.queries.push_back(QueryBlock{.sql = value, .rows = {}, .count = std::nullopt});
        } else if (key == "row" || key == "rows") {
            if (c.queries.empty()) {
                ADD_FAILURE() << path << ":" << number << ": " << key << " before a query";
                continue;
            }
            if (key == "row") {
                c.queries.back().rows.push_back(value);
            } else if (auto count = parse_count(value)) {
                c.queries.back().count = count;
            } else {
                ADD_FAILURE() << path << ":" << number << ": rows needs a number, not '" << value << "'";
            }
        } else {
            ADD_FAILURE() << path << ":" << number << ": unknown directive '" << key << "'";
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

void check_query(sqlite::Pool& pool, const QueryBlock& block, const Captures& captures, const std::string& where) {
    std::vector<sqlite::Value> params;
    const std::string sql = bind_captures(block.sql, captures, params, where);
    SCOPED_TRACE("query: " + block.sql);
    auto connection = pool.acquire();
    ASSERT_TRUE(connection.has_value()) << where << ": " << connection.error().to_string();
    auto rows = (*connection)->query_values(sql, params);
    ASSERT_TRUE(rows.has_value()) << where << ": " << rows.error().to_string();
    std::vector<std::string> got;
    for (const sqlite::Row& row : *rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) line.push_back('|');
            line += sqlite_text(row.at(i));
        }
        got.push_back(std::move(line));
    }
    if (block.count) {
        EXPECT_EQ(got.size(), *block.count) << where << ": row count";
    }
    if (!block.rows.empty() || !block.count) {
        std::vector<std::string> expected;
        for (const auto& row : block.rows) expected.push_back(expand(row, captures, false, where));
        EXPECT_EQ(got, expected) << where << ": rows";
    }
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

class RouteCases : public ::testing::TestWithParam<std::string> {};

TEST_P(RouteCases, AnswerAsWritten) {
    const fs::path path = fs::path(CORVANTA_SOURCE_DIR) / "tests" / GetParam();
    apitest::Installation installation = apitest::Installation::Seeded;
    const auto cases = read_cases(path, &installation);
    ASSERT_FALSE(cases.empty()) << path;
    apitest::ApiFixture fixture(installation);
    api::Handler handler = fixture.handler(apitest::probe_routers());
    Captures captures;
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
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& [name, value] : c.headers) headers.emplace_back(name, text(value));
        std::string body;
        for (const auto& part : c.body) body += text(part);
        api::Request request = apitest::make_request(c.method, plain(c.target), std::move(headers), std::move(body));
        const api::Response response = handler(request);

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
            if (const auto why = xaf_schema::unavailable()) {
                ADD_FAILURE() << "the audit file cannot be checked: " << *why;
            } else {
                EXPECT_EQ(xaf_schema::problems(response.body), "") << "the schema refuses the audit file";
            }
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
        for (const QueryBlock& block : c.queries) check_query(fixture.pool(), block, captures, where);
    }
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

}  // namespace
