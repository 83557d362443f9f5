// The automatic mapping over every chart template the system ships: a company started from the
// template, with a balance on every one of its accounts, is mapped whole, each account on its own
// side of the report, and its annual report balances once the result is posted.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/api_fixture.hpp"

namespace {

api::Response call_route(api::Handler& handler, std::string method, std::string target, std::string session,
                         std::string body = {}) {
    std::vector<std::pair<std::string, std::string>> headers{{"x-session-id", std::move(session)}};
    if (!body.empty()) headers.emplace_back("content-type", "application/json");
    auto request = apitest::make_request(std::move(method), std::move(target), std::move(headers), std::move(body));
    return handler(request);
}

std::vector<std::string> shipped_templates() {
    apitest::ApiFixture fixture;
    auto handler = fixture.handler();
    const auto listed = call_route(handler, "GET", "/api/v1/coa-templates", "sess-admin");
    EXPECT_EQ(listed.status, 200) << listed.body;
    std::vector<std::string> ids;
    const auto answer = nlohmann::json::parse(listed.body);
    for (const auto& item : answer["items"]) ids.push_back(item["id"]);
    return ids;
}

// One booking per account against the bank account 11000, each account a different amount
// (account n of the chart n.00, debit), so that every account of the chart has a balance.
void book_every_account(sqlite::Pool& pool) {
    apitest::exec(pool,
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'T1', "
                  "'Memoriaal', 'Memorial')");
    auto accounts =
        pool.query("SELECT id FROM ledger_accounts WHERE company_id = 'acme' AND id <> '11000' ORDER BY id");
    ASSERT_TRUE(accounts) << accounts.error().to_string();
    std::int64_t n = 0;
    for (const auto& row : *accounts) {
        ++n;
        const std::string account = *row.get_at<std::string>(0);
        const std::string amount = std::to_string(n) + ".00";
        apitest::exec(pool,
                      "INSERT INTO transactions (company_id, id, journal_id, description, period_number, "
                      "fiscal_year, date, is_posted) VALUES ('acme', ?1, 'T1', 'boeking', 3, 2026, '2026-03-02', 1)",
                      n);
        apitest::exec(pool,
                      "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, "
                      "effective_date, description, amount, debit_credit) VALUES ('acme', ?1, 1, ?2, '2026-03-02', "
                      "'', ?3, 'Debit'), ('acme', ?1, 2, '11000', '2026-03-02', '', ?3, 'Credit')",
                      n, account, amount);
    }
}

TEST(AutoAssignMappings, EveryShippedTemplateIsMappedWholeAndItsReportBalances) {
    const std::vector<std::string> templates = shipped_templates();
    ASSERT_GE(templates.size(), 10U);
    for (const std::string& id : templates) {
        SCOPED_TRACE(id);
        apitest::ApiFixture fixture;
        auto handler = fixture.handler();
        const auto applied = call_route(handler, "POST", "/api/v1/coa-templates/apply", "sess-admin",
                                        R"({"company_id":"acme","template_id":")" + id + "\"}");
        ASSERT_EQ(applied.status, 200) << applied.body;
        const auto layout = call_route(
            handler, "POST", "/api/v1/annual-report/apply-template?company_id=acme&legal_form=bv", "sess-clerk");
        ASSERT_EQ(layout.status, 200) << layout.body;
        book_every_account(fixture.pool());

        const auto mapped = call_route(handler, "POST", "/api/v1/annual-report/auto-assign-mappings?company_id=acme",
                                       "sess-clerk", R"({"company_id":"acme"})");
        ASSERT_EQ(mapped.status, 200) << mapped.body;
        const auto answer = nlohmann::json::parse(mapped.body);
        EXPECT_EQ(answer["skipped_no_match"], 0);
        EXPECT_EQ(answer["skipped_already_mapped"], 0);
        auto accounts = fixture.pool().query_optional("SELECT COUNT(*) FROM ledger_accounts WHERE company_id = 'acme'");
        ASSERT_TRUE(accounts && *accounts);
        EXPECT_EQ(answer["added"], *(*accounts)->get_at<std::int64_t>(0));

        // A balance account in a section of the profit and loss, or the reverse, would leave both
        // parts of the report wrong by its balance.
        auto misplaced = fixture.pool().query(
            "SELECT a.id, s.label FROM annual_report_section_accounts sa JOIN annual_report_sections s ON s.id = "
            "sa.section_id JOIN ledger_accounts a ON a.company_id = sa.company_id AND a.id = sa.account_id WHERE "
            "sa.company_id = 'acme' AND (a.account_type = 'Balance') <> (s.parent LIKE 'balance\\_%' ESCAPE '\\')");
        ASSERT_TRUE(misplaced) << misplaced.error().to_string();
        for (const auto& row : *misplaced) {
            ADD_FAILURE() << *row.get_at<std::string>(0) << " in " << *row.get_at<std::string>(1);
        }

        const auto report =
            call_route(handler, "GET",
                       "/api/v1/annual-report/generate?company_id=acme&fiscal_year=2026&post_result_destination=true",
                       "sess-reader");
        ASSERT_EQ(report.status, 200) << report.body;
        const auto data = nlohmann::json::parse(report.body);
        EXPECT_EQ(data["unmapped_accounts"], nlohmann::json::array());
        const auto& check = data["balance"]["check"];
        EXPECT_EQ(check["balanced_current"], true) << check.dump();
        EXPECT_EQ(check["assets_current"], check["liabilities_current"]) << check.dump();
        EXPECT_NE(check["assets_current"], "0") << "the books hold balances";
    }
}

}  // namespace
