// A company files its VAT return per calendar month or per calendar quarter, as its returns on
// record show: the to-do of an unfiled return and the dashboard's deadline follow that frequency.
// The clock is fixed, since the periods due depend on the day.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "support/api_fixture.hpp"

namespace {

nlohmann::json answer_at(apitest::ApiFixture& fixture, const std::string& target) {
    api::Request request = apitest::make_request("GET", target, {{"x-session-id", "sess-admin"}});
    const api::Response answer = fixture.handler()(request);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return nlohmann::json::parse(answer.body, nullptr, false);
}

// The unfiled-return item of the company as {severity, title_params}, or null when it has none.
nlohmann::json unfiled_item(apitest::ApiFixture& fixture, const std::string& company) {
    const auto body = answer_at(fixture, "/api/v1/action-items?company_id=" + company);
    if (!body.is_object() || !body.contains("items")) return nullptr;
    for (const auto& item : body["items"]) {
        if (item.value("type", "") == "vat_not_filed") return {item["severity"], item["title_params"]};
    }
    return nullptr;
}

// The dashboard's days to the company's next VAT deadline (null when it has none).
nlohmann::json dashboard_deadline(apitest::ApiFixture& fixture, const std::string& company) {
    const auto body = answer_at(fixture, "/api/v1/companies/dashboard");
    if (!body.is_object() || !body.contains("items")) return "no dashboard";
    for (const auto& item : body["items"]) {
        if (item.value("id", "") == company) return item["vat_deadline_days"];
    }
    return "not listed";
}

core::DateTime moment(const char* text) { return *core::DateTime::parse_rfc3339(text); }

class FilingFrequency : public ::testing::Test {
protected:
    void SetUp() override {
        // The session outlives the months the clock is moved over.
        apitest::exec(fixture.pool(), "UPDATE sessions SET expires_at = '2099-12-31T00:00:00Z'");
        // acme and beta book on the 10th of every month from November 2025 to December 2026.
        apitest::exec(fixture.pool(),
                      "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'VK', "
                      "'Verkoop', 'Sales'), ('beta', 'VK', 'Verkoop', 'Sales')");
        apitest::exec(fixture.pool(),
                      "INSERT INTO transactions (company_id, id, journal_id, description, period_number, "
                      "fiscal_year, date) WITH RECURSIVE m(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM m WHERE n < "
                      "13) SELECT c.id, n + 1, 'VK', 'Verkoop', (n + 10) % 12 + 1, 2025 + (n + 10) / 12, "
                      "date('2025-11-10', '+' || n || ' months') FROM m, (SELECT 'acme' AS id UNION ALL SELECT "
                      "'beta') c");
        file_returns_on_record();
    }

    // acme files monthly: twelve returns, November 2025 to October 2026; beta files quarterly:
    // the first three quarters of 2026 and the last of 2025. Any other return is removed.
    void file_returns_on_record() {
        apitest::exec(fixture.pool(), "DELETE FROM vat_return_status");
        apitest::exec(fixture.pool(),
                      "INSERT INTO vat_return_status (company_id, fiscal_year, period_type, period_number) VALUES "
                      "('acme', 2025, 'month', 11), ('acme', 2025, 'month', 12), ('acme', 2026, 'month', 1), "
                      "('acme', 2026, 'month', 2), ('acme', 2026, 'month', 3), ('acme', 2026, 'month', 4), "
                      "('acme', 2026, 'month', 5), ('acme', 2026, 'month', 6), ('acme', 2026, 'month', 7), "
                      "('acme', 2026, 'month', 8), ('acme', 2026, 'month', 9), ('acme', 2026, 'month', 10)");
        apitest::exec(fixture.pool(),
                      "INSERT INTO vat_return_status (company_id, fiscal_year, period_type, period_number) VALUES "
                      "('beta', 2025, 'quarter', 4), ('beta', 2026, 'quarter', 1), ('beta', 2026, 'quarter', 2), "
                      "('beta', 2026, 'quarter', 3)");
    }

    // The checklist's VAT step of 2026 as {auto_status, auto_detail}.
    nlohmann::json vat_step_2026(const std::string& company) {
        const auto body = answer_at(fixture, "/api/v1/yearend/2026/checklist?company_id=" + company);
        if (!body.is_object() || !body.contains("steps")) return "no checklist";
        for (const auto& step : body["steps"]) {
            if (step.value("key", "") == "vat_returns_filed") return {step["auto_status"], step["auto_detail"]};
        }
        return "no vat step";
    }

    apitest::ApiFixture fixture;
};

TEST_F(FilingFrequency, AMonthlyFilerIsRemindedOfTheMonthDueAndItsDeadline) {
    auto clock = core::clock::set_for_testing(moment("2026-12-29T12:00:00Z"));
    // November is due on 31 December: attention in December, two days ahead.
    EXPECT_EQ(unfiled_item(fixture, "acme"), (nlohmann::json{"attention", {{"year", 2026}, {"month", 11}}}));
    EXPECT_EQ(dashboard_deadline(fixture, "acme"), 2);
    // beta's fourth quarter has not ended: nothing to file, and it is due on 31 January.
    EXPECT_EQ(unfiled_item(fixture, "beta"), nullptr);
    EXPECT_EQ(dashboard_deadline(fixture, "beta"), 33);

    apitest::exec(fixture.pool(),
                  "INSERT INTO vat_return_status (company_id, fiscal_year, period_type, period_number) VALUES "
                  "('acme', 2026, 'month', 11)");
    EXPECT_EQ(unfiled_item(fixture, "acme"), nullptr);

    // In January December is due, in February it is overdue; the quarterly filer's fourth quarter
    // follows its own months.
    clock.set(moment("2027-01-05T12:00:00Z"));
    EXPECT_EQ(unfiled_item(fixture, "acme"), (nlohmann::json{"attention", {{"year", 2026}, {"month", 12}}}));
    EXPECT_EQ(dashboard_deadline(fixture, "acme"), 26);
    EXPECT_EQ(unfiled_item(fixture, "beta"), (nlohmann::json{"attention", {{"year", 2026}, {"quarter", 4}}}));
    EXPECT_EQ(dashboard_deadline(fixture, "beta"), 26);
    clock.set(moment("2027-02-01T12:00:00Z"));
    EXPECT_EQ(unfiled_item(fixture, "acme"), (nlohmann::json{"urgent", {{"year", 2026}, {"month", 12}}}));
    EXPECT_EQ(dashboard_deadline(fixture, "acme"), 27);
    EXPECT_EQ(unfiled_item(fixture, "beta"), (nlohmann::json{"urgent", {{"year", 2026}, {"quarter", 4}}}));
    EXPECT_EQ(dashboard_deadline(fixture, "beta"), 88);
    // In March December is no longer listed (January and February have no bookings).
    clock.set(moment("2027-03-02T12:00:00Z"));
    EXPECT_EQ(unfiled_item(fixture, "acme"), nullptr);
}

// A period counts as filed when returns on record cover its months, of either frequency: a filer
// who changes frequency at the year's end is not asked again for what the other frequency filed,
// and the to-do, the checklist of 2026 and the dashboard's deadline (in the frequency of the
// latest return) say the same.
TEST_F(FilingFrequency, ReturnsOfEitherFrequencyFileThePeriodsTheyCover) {
    struct Case {
        std::string name;
        std::string company;
        std::string returns;  // filed besides those on record
        const char* today;
        nlohmann::json unfiled;
        int deadline_days;
        nlohmann::json vat_step;
    };
    const nlohmann::json all_filed{true, {{"quarters_filed", 4}, {"months_filed", 12}}};
    const std::vector<Case> cases{
        // The fourth quarter holds December; January's return (due 28 February) makes beta monthly.
        {"a quarterly filer turned monthly in January", "beta",
         "('beta', 2026, 'quarter', 4), ('beta', 2027, 'month', 1)", "2027-02-05T12:00:00Z", nullptr, 23, all_filed},
        // October to December hold the fourth quarter; the first quarter (due 30 April) makes acme
        // quarterly.
        {"a monthly filer turned quarterly in April", "acme",
         "('acme', 2026, 'month', 11), ('acme', 2026, 'month', 12), ('acme', 2027, 'quarter', 1)",
         "2027-04-10T12:00:00Z", nullptr, 20, all_filed},
        // The fourth quarter, filed after October, makes acme quarterly again (due 31 January);
        // the first three quarters lie in its months.
        {"a quarter filed after the months", "acme", "('acme', 2026, 'quarter', 4)", "2026-12-29T12:00:00Z", nullptr,
         33, all_filed},
        // November and December are filed in neither frequency: the fourth quarter is due, and
        // overdue since 31 January; the checklist counts the three quarters and ten months covered.
        {"a month left out stays due",
         "acme",
         "('acme', 2027, 'quarter', 1)",
         "2027-04-10T12:00:00Z",
         {"urgent", {{"year", 2026}, {"quarter", 4}}},
         20,
         {false, {{"quarters_filed", 3}, {"months_filed", 10}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        file_returns_on_record();
        apitest::exec(
            fixture.pool(),
            "INSERT INTO vat_return_status (company_id, fiscal_year, period_type, period_number) VALUES " + c.returns);
        auto clock = core::clock::set_for_testing(moment(c.today));
        EXPECT_EQ(unfiled_item(fixture, c.company), c.unfiled);
        EXPECT_EQ(dashboard_deadline(fixture, c.company), c.deadline_days);
        EXPECT_EQ(vat_step_2026(c.company), c.vat_step);
    }
}

TEST_F(FilingFrequency, TheSchemeEndingInAugustLeavesTheMonthsUpToItWithoutReturn) {
    auto clock = core::clock::set_for_testing(moment("2026-12-29T12:00:00Z"));
    // acme files nothing and was in the scheme until 14 August 2026: August is the first month due.
    apitest::exec(fixture.pool(), "DELETE FROM vat_return_status WHERE company_id = 'acme'");
    apitest::exec(fixture.pool(),
                  "INSERT INTO settings (company_id, key, value) VALUES ('acme', 'kor_enabled', 'false'), ('acme', "
                  "'kor_start_date', '2024-07-01'), ('acme', 'kor_end_date', '2026-08-14')");
    // With no return on record acme counts as a quarterly filer: the third quarter holds 15 August.
    EXPECT_EQ(unfiled_item(fixture, "acme"), (nlohmann::json{"urgent", {{"year", 2026}, {"quarter", 3}}}));
    // A first monthly return (July, within the scheme, filed all the same) makes it a monthly filer.
    apitest::exec(fixture.pool(),
                  "INSERT INTO vat_return_status (company_id, fiscal_year, period_type, period_number) VALUES "
                  "('acme', 2026, 'month', 7)");
    EXPECT_EQ(unfiled_item(fixture, "acme"), (nlohmann::json{"urgent", {{"year", 2026}, {"month", 8}}}));
}

}  // namespace
