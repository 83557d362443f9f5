// Route behaviour that case files cannot set up: the export's rate limit over many requests, an
// export of more rules than one page read, local template files beside the database (replacing a
// built-in, failing an apply whole), and the default year of an account's balance on a fixed day.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "http/spooled_download.hpp"
#include "json/encode.hpp"
#include "modules/chart/records.hpp"
#include "modules/chart/rules_export.hpp"
#include "sql/row_reader.hpp"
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

// The export as one read of each table gave it, every rule at once in the order the table's
// index yields them, encoded as its record: what the paged export must equal byte for byte.
std::string whole_rules_export(sqlite::Pool& pool, const std::string& company, bool include_global,
                               const std::string& exported_at) {
    const std::string filter =
        include_global ? "WHERE scope='global' OR company_id = ?1" : "WHERE scope='company' AND company_id = ?1";
    auto suggestions = pool.query(
        "SELECT NULL AS id, scope, company_id, prefix, account_type, section_label, priority, notes FROM "
        "account_suggestion_rules " +
            filter,
        company);
    auto exclusions = pool.query(
        "SELECT NULL AS id, scope, company_id, match_type, pattern, target_scope, notes FROM account_exclusion_rules " +
            filter,
        company);
    EXPECT_TRUE(suggestions && exclusions);
    if (!suggestions || !exclusions) return {};
    auto suggestion_rows = sql::read_rows<chart::SuggestionRuleDto>(*suggestions);
    auto exclusion_rows = sql::read_rows<chart::ExclusionRuleDto>(*exclusions);
    EXPECT_TRUE(suggestion_rows && exclusion_rows);
    if (!suggestion_rows || !exclusion_rows) return {};
    return json::to_json_string(chart::RulesExportAnswer{.exported_at = exported_at,
                                                         .exported_from_company = company,
                                                         .include_global = include_global,
                                                         .suggestions = std::move(*suggestion_rows),
                                                         .exclusions = std::move(*exclusion_rows)});
}

// 2,500 suggestions and 1,200 exclusions of acme, some with notes and text to escape, between
// rules of another company: more than two pages of one table and one of the other. The prefixes
// run out of id order and recur, so that a page can end inside a run of one prefix.
void seed_many_rules(sqlite::Pool& pool) {
    apitest::exec(pool,
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2600) "
                  "INSERT INTO account_suggestion_rules (scope, company_id, prefix, account_type, section_label, "
                  "priority, notes) SELECT 'company', CASE WHEN i % 26 = 0 THEN 'beta' ELSE 'acme' END, "
                  "printf('%03d', (i * 7919) % 700), CASE WHEN i % 2 THEN 'Balance' ELSE 'ProfitLoss' END, "
                  "'Sectie \"' || i || '\" \xC3\xA9', i % 5, CASE WHEN i % 3 = 0 THEN 'n' || i END FROM n");
    apitest::exec(pool,
                  "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1248) "
                  "INSERT INTO account_exclusion_rules (scope, company_id, match_type, pattern, target_scope, notes) "
                  "SELECT 'company', CASE WHEN i % 26 = 0 THEN 'beta' ELSE 'acme' END, 'keyword', 'woord\\' || i, "
                  "'pl_all', CASE WHEN i % 4 = 0 THEN 'n' || i END FROM n");
}

TEST_F(ChartRoutes, AnExportOfMoreRulesThanOnePageIsTheWholeRecordEncoding) {
    seed_many_rules(fixture_.pool());
    for (const bool include_global : {false, true}) {
        SCOPED_TRACE(include_global);
        const auto answer = call("GET", std::string("/api/v1/account-rules/export?company_id=acme") +
                                            (include_global ? "&include_global=true" : ""));
        ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 500);
        ASSERT_FALSE(answer.file) << "a document of some hundreds of kB is answered from memory";
        const auto document = nlohmann::json::parse(answer.body);
        ASSERT_TRUE(document.is_object());
        const std::size_t globals = include_global ? 35 : 0;
        ASSERT_EQ(document["suggestions"].size(), 2500 + globals);
        ASSERT_EQ(document["exclusions"].size(), 1200 + (include_global ? 8 : 0));
        EXPECT_EQ(document["exported_from_company"], "acme");
        EXPECT_EQ(document["include_global"], include_global);
        // The company's own suggestions come by prefix, after the global ones by type and prefix;
        // its exclusions by id, after the global ones by pattern.
        const auto& first = document["suggestions"][globals];
        EXPECT_TRUE(first["id"].is_null());
        EXPECT_EQ(first["company_id"], "acme");
        EXPECT_EQ(first["prefix"], std::string(include_global ? "001" : "000"));
        EXPECT_EQ(first["section_label"],
                  std::string(include_global ? "Sectie \"179\" \xC3\xA9" : "Sectie \"700\" \xC3\xA9"));
        EXPECT_EQ(document["suggestions"].back()["section_label"],
                  std::string(include_global ? "Sectie \"2442\" \xC3\xA9" : "Sectie \"1921\" \xC3\xA9"));
        EXPECT_EQ(document["exclusions"].back()["pattern"], std::string(include_global ? "woord\\999" : "woord\\1247"));
        EXPECT_EQ(answer.body, whole_rules_export(fixture_.pool(), "acme", include_global,
                                                  document["exported_at"].get<std::string>()));
    }
    for (const char* kind : {"suggestion", "exclusion"}) {
        SCOPED_TRACE(kind);
        const auto answer = call("GET", std::string("/api/v1/account-rules/export?company_id=acme&kind=") + kind);
        ASSERT_EQ(answer.status, 200);
        const auto document = nlohmann::json::parse(answer.body);
        EXPECT_EQ(document["suggestions"].size(), kind == std::string("suggestion") ? 2500U : 0U);
        EXPECT_EQ(document["exclusions"].size(), kind == std::string("exclusion") ? 1200U : 0U);
    }
}

// Written with pages of a few rules into a download of a few bytes, so that every page boundary
// and the move to the temporary file fall inside the document: the same bytes.
TEST_F(ChartRoutes, TheExportWrittenInSmallPagesIntoAFileIsTheSameDocument) {
    seed_many_rules(fixture_.pool());
    const std::string expected = whole_rules_export(fixture_.pool(), "acme", true, "2026-01-01T00:00:00Z");
    for (const std::int64_t rows_per_page :
         {std::int64_t{1}, std::int64_t{7}, std::int64_t{1200}, std::int64_t{5000}}) {
        SCOPED_TRACE(rows_per_page);
        api::SpooledDownload download(64, ::testing::TempDir());
        ASSERT_TRUE(chart::rules_export::write(
            fixture_.pool(), {.company_id = "acme", .include_global = true, .exported_at = "2026-01-01T00:00:00Z"},
            download, rows_per_page));
        ASSERT_TRUE(download.spilled());
        api::Response response;
        download.answer(response);
        ASSERT_TRUE(response.file);
        std::ifstream in(response.file->path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const std::string written = bytes.substr(response.file->offset, response.file->length);
        EXPECT_TRUE(written == expected)
            << "the first difference at byte "
            << std::distance(written.begin(),
                             std::mismatch(written.begin(), written.end(), expected.begin(), expected.end()).first);
    }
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
