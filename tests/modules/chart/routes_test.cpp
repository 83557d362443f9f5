// Route behaviour that case files cannot set up: the export's rate limit over many requests, and
// local template files beside the database (replacing a built-in, failing an apply whole).

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "support/api_fixture.hpp"

namespace {

namespace fs = std::filesystem;

class ChartRoutes : public ::testing::Test {
protected:
    api::Response call(std::string method, std::string target, std::string body = {},
                       std::string session = "sess-admin") {
        if (!handler_) handler_ = fixture_.handler();
        std::vector<std::pair<std::string, std::string>> headers = {{"x-session-id", session}};
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        auto request = apitest::make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
        return handler_(request);
    }
    fs::path templates_dir() { return fs::path(fixture_.pool().path()).parent_path() / "templates"; }

    apitest::ApiFixture fixture_;
    api::Handler handler_;
};

TEST_F(ChartRoutes, ExportAllowsTwentyPerCallerAndARefusedQueryUsesNone) {
    EXPECT_EQ(call("GET", "/api/v1/account-rules/export?include_global=yes").status, 400);
    for (int i = 0; i < 20; ++i) ASSERT_EQ(call("GET", "/api/v1/account-rules/export").status, 200) << i;
    const auto refused = call("GET", "/api/v1/account-rules/export");
    EXPECT_EQ(refused.status, 429);
    EXPECT_NE(refused.body.find("error.export.rate_limited"), std::string::npos) << refused.body;
    // Another caller has a budget of its own.
    EXPECT_EQ(call("GET", "/api/v1/account-rules/export?company_id=acme", {}, "sess-clerk").status, 200);
}

TEST_F(ChartRoutes, LocalTemplatesReplaceBuiltInsAndABadTypeRollsTheApplyBack) {
    fs::create_directories(templates_dir());
    std::ofstream(templates_dir() / "bouw.json") << R"({"schema_version": "1.0", "id": "bouw",
        "name": {"nl": "Eigen bouw"}, "description": {"nl": "D"}, "country": "NL",
        "accounts": [{"id": "10000", "description": {"nl": "Kas"}, "account_type": "Balans"}],
        "journals": [{"id": "BANK", "description": "Bank", "journal_type": "Bank"}]})";
    const auto listed = call("GET", "/api/v1/coa-templates");
    ASSERT_EQ(listed.status, 200);
    EXPECT_NE(listed.body.find(R"("id":"bouw","name":{"nl":"Eigen bouw"},"description":{"nl":"D"},"icon":null)"),
              std::string::npos)
        << listed.body;

    const auto applied = call("POST", "/api/v1/coa-templates/apply", R"({"company_id":"beta","template_id":"bouw"})");
    EXPECT_EQ(applied.status, 400);
    EXPECT_NE(applied.body.find("error.check_constraint"), std::string::npos) << applied.body;
    auto journals = fixture_.pool().query_optional("SELECT COUNT(*) FROM journals WHERE company_id = 'beta'");
    ASSERT_TRUE(journals.has_value() && journals->has_value());
    EXPECT_EQ((*journals)->get<std::int64_t>("COUNT(*)").value_or(-1), 0);
}

}  // namespace
