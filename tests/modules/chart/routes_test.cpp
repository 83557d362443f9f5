// Route behaviour that case files cannot set up: the export's rate limit over many requests, local
// template files beside the database (replacing a built-in, failing an apply whole), and the
// default year of an account's balance on a fixed day.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/clock.hpp"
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

// The start month is read as the periods lay it out: "+7" is July, so 15 February 2026 lies in
// the fiscal year 2025.
TEST_F(ChartRoutes, TheDefaultYearReadsTheStartMonthAsThePeriodsDo) {
    apitest::exec(fixture_.pool(),
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '9000', "
                  "'Omzet', 'ProfitLoss')");
    apitest::exec(fixture_.pool(),
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEMO', 'Memo', "
                  "'Memorial')");
    apitest::exec(fixture_.pool(),
                  "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                  "date, is_posted) VALUES ('acme', 1, 'MEMO', 'Februari', 8, 2025, '2026-02-10', 1)");
    apitest::exec(fixture_.pool(),
                  "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
                  "description, amount, debit_credit) VALUES ('acme', 1, 1, '9000', '2026-02-10', '', '5.00', "
                  "'Credit')");
    apitest::exec(fixture_.pool(),
                  "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('acme', 'fiscal_year_start_month', "
                  "'+7')");
    auto clock = core::clock::set_for_testing(*core::DateTime::parse_rfc3339("2026-02-15T12:00:00Z"));
    const auto answer = call("GET", "/api/v1/ledger/balance?company_id=acme&id=9000", {}, "sess-clerk");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_NE(answer.body.find(R"("balance":"-5.00")"), std::string::npos) << answer.body;
}

}  // namespace
