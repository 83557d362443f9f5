// The request's company is found in one place: the gate judges the query's company and the
// context hands it on (api::Context::company_id()); a company a body names goes through the
// company guards of src/http. A handler that reads the company off the query or a header itself,
// or falls back to "default" for an absent one, works on a company nobody judged for it, so no
// source outside src/http (and the query decoding in src/json) may do either.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "support/values.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::source_root;

struct LocalLookup {
    std::string_view what;
    std::regex pattern;
};

// The shapes of a company found by a handler's own hand.
const std::vector<LocalLookup>& local_lookups() {
    static const std::vector<LocalLookup> lookups = {
        {"falls back to \"default\" for an absent company",
         std::regex(R"(company\w*\)?\s*\.value_or\(\s*(std::string\()?"default")")},
        {"picks \"default\" when no company is given",
         std::regex(R"(company\w*\s*\?[^:;]*:\s*(std::string\()?"default")")},
        {"reads the company_id pair of the query itself", std::regex(R"(\.name\s*==\s*"company_id")")},
        {"reads the company_id pair of the query through a helper", std::regex(R"(\(\s*ctx\s*,\s*"company_id")")},
        {"repeats the gate's reading of the query's company",
         std::regex(R"(\b(named_company|query_company_ids)\s*\()")},
        {"reads a company from a request header", std::regex(R"(header\w*\s*\([^;]*"[^"]*company)")},
    };
    return lookups;
}

// The description of the first local lookup `line` makes, or "" when it makes none. Comment
// lines are prose, never a lookup.
std::string_view lookup_in(const std::string& line) {
    const auto code = line.find_first_not_of(" \t");
    if (code == std::string::npos || line.compare(code, 2, "//") == 0) return {};
    // Every shape names one of these; the patterns are asked only of the lines that do.
    static constexpr std::string_view hints[] = {R"("default")", R"("company_id")", "named_company",
                                                 "query_company_ids", "header"};
    bool hinted = false;
    for (const auto hint : hints) hinted = hinted || line.find(hint) != std::string::npos;
    if (!hinted) return {};
    for (const auto& lookup : local_lookups()) {
        if (std::regex_search(line, lookup.pattern)) return lookup.what;
    }
    return {};
}

TEST(CompanyLookup, TheShapesOfALocalLookupAreRecognised) {
    struct Line {
        std::string text;
        bool local;
    };
    const std::vector<Line> lines = {
        // The shapes handlers used before the context carried the company.
        {R"(    const std::string company = query->company_id.value_or("default");)", true},
        {R"(    return company_id ? *company_id : std::string("default");)", true},
        {R"(std::string company_of(const std::optional<std::string>& company) { return company ? *company : "default"; })",
         true},
        {R"(        if (pair.name == "company_id") return pair.value;)", true},
        {R"(    const std::string company = value_or(ctx, "company_id", "default");)", true},
        {R"(    const std::string company = api::named_company(ctx.query());)", true},
        {R"(    auto named = ctx.request().header("x-company-id");)", true},
        {R"(    auto named = api::readable_header(ctx.headers(), "x-corvanta-key-company");)", true},
        // The company handed on, or judged by the guards of src/http.
        {R"(    const std::string& company = ctx.company_id();)", false},
        {R"(    auto company = routes::require_company_access(ctx, api::as_view(body->company_id));)", false},
        // The installation's own settings live in company "default": no request names them.
        {R"(    const std::string url = storage_sqlite::get_setting(pool, "default", "kvk_api_url", fallback);)",
         false},
        {R"(    if (id == "default") return std::unexpected(validation("error.company.reserved_default"));)", false},
        {R"(// The company of a POST: the body's, else the request's (its query value or "default").)", false},
    };
    for (const auto& line : lines) {
        EXPECT_EQ(!lookup_in(line.text).empty(), line.local) << line.text;
    }
}

TEST(CompanyLookup, NoSourceOutsideHttpFindsTheCompanyItself) {
    ASSERT_TRUE(fs::is_directory(source_root / "modules"));
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(source_root)) {
        const std::string extension = entry.path().extension().string();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        const fs::path relative = fs::relative(entry.path(), source_root);
        const std::string area = relative.begin()->string();
        if (area == "http" || area == "json") continue;
        std::ifstream in(entry.path());
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            if (const auto what = lookup_in(line); !what.empty()) {
                found.push_back(relative.string() + ":" + std::to_string(number) + ": " + std::string(what) + ": " +
                                line);
            }
        }
    }
    EXPECT_TRUE(found.empty()) << "take the request's company from ctx.company_id(), a named one through "
                                  "routes::require_company_access:\n"
                               << testing::PrintToString(found);
}

}  // namespace
