// Route tests as data: every tests/**/cases/*.case file is a list of requests with their
// expected answers, run in order against the whole API handler over one fresh database.
//
//   case: what the case shows
//   request: METHOD /target?query
//   header: name: value            (repeatable; \r \n \t \xHH \\ escapes in values)
//   body: text                     (repeatable, joined by nothing; escapes as above)
//   status: 401
//   body-is: exact text            (empty after the colon: the body must be empty)
//   contains: text                 (repeatable)
//   header-is: name: value         (repeatable)
//   header-absent: name            (repeatable)
//   last-audit: company|user|action|entity_type|entity_id|details   ("-" for NULL user)
//   audit-count: n                 (rows in audit_log)

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/api_fixture.hpp"

namespace {

namespace fs = std::filesystem;

struct RouteCase {
    std::string file;
    int line = 0;
    std::string name;
    std::string method, target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::optional<int> status;
    std::optional<std::string> body_is;
    std::vector<std::string> contains;
    std::vector<std::pair<std::string, std::string>> header_is;
    std::vector<std::string> header_absent;
    std::optional<std::string> last_audit;
    std::optional<int> audit_count;
};

std::string unescape(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            const char c = text[++i];
            if (c == 'x' && i + 2 < text.size()) {
                out.push_back(static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
                i += 2;
                continue;
            }
            out.push_back(c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c);
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

std::pair<std::string, std::string> split_header(std::string_view text) {
    const std::size_t colon = text.find(':');
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    return {std::string(text.substr(0, colon)), unescape(value)};
}

std::vector<RouteCase> read_cases(const fs::path& path) {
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
            c.body += unescape(value);
        } else if (key == "status") {
            c.status = std::stoi(value);
        } else if (key == "body-is") {
            c.body_is = unescape(value);
        } else if (key == "contains") {
            c.contains.push_back(unescape(value));
        } else if (key == "header-is") {
            c.header_is.push_back(split_header(value));
        } else if (key == "header-absent") {
            c.header_absent.push_back(value);
        } else if (key == "last-audit") {
            c.last_audit = value;
        } else if (key == "audit-count") {
            c.audit_count = std::stoi(value);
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

class RouteCases : public ::testing::TestWithParam<std::string> {};

TEST_P(RouteCases, AnswerAsWritten) {
    const fs::path path = fs::path(CORVANTA_SOURCE_DIR) / "tests" / GetParam();
    const auto cases = read_cases(path);
    ASSERT_FALSE(cases.empty()) << path;
    apitest::ApiFixture fixture;
    api::Handler handler = fixture.handler(apitest::probe_routers());
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(c.file + ":" + std::to_string(c.line) + " " + c.name);
        api::Request request = apitest::make_request(c.method, c.target, c.headers, c.body);
        const api::Response response = handler(request);
        if (c.status) {
            EXPECT_EQ(response.status, *c.status) << "body: " << response.body;
        }
        if (c.body_is) {
            EXPECT_EQ(response.body, *c.body_is);
        }
        for (const auto& text : c.contains) {
            EXPECT_NE(response.body.find(text), std::string::npos) << "missing '" << text << "' in " << response.body;
        }
        for (const auto& [name, value] : c.header_is) {
            auto got = response.headers.get(name);
            EXPECT_TRUE(got.has_value()) << "header " << name << " absent";
            if (got) {
                EXPECT_EQ(*got, value) << "header " << name;
            }
        }
        for (const auto& name : c.header_absent) {
            EXPECT_FALSE(response.headers.contains(name)) << "header " << name << " present";
        }
        if (c.last_audit) {
            EXPECT_EQ(last_audit_row(fixture.pool()), *c.last_audit);
        }
        if (c.audit_count) {
            EXPECT_EQ(audit_count(fixture.pool()), *c.audit_count);
        }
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
