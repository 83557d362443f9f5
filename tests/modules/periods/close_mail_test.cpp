#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/periods/close_mail.hpp"
#include "support/migrated_database.hpp"

namespace {

using core::Decimal;
using Json = nlohmann::ordered_json;

TEST(PeriodMailSummary, NetsPerAccountInTextOrderAndLeavesOutZeroNets) {
    const std::vector<periods::PeriodLine> lines = {
        {"8000", "Omzet", "Credit", "100.00"}, {"4000", "Kosten", "Debit", " 30.00 "},
        {"800", "Omzet laag", "Credit", "5"},  {"4500", "Gelijk", "Debit", "12"},
        {"4500", "Gelijk", "Credit", "12"},    {"4100", "Kapot", "Debit", "x"},
        {"8000", "Omzet", "Debit", "10.00"},   {"4200", "Alleen debet", "Debit", "7.25"}};
    const auto summary = periods::summarise_period("acme", 2024, 3, lines);
    ASSERT_EQ(summary.revenue.size(), 2u);
    EXPECT_EQ(summary.revenue[0].account_id, "800");
    EXPECT_EQ(summary.revenue[1].account_id, "8000");
    EXPECT_EQ(summary.revenue[1].amount.to_string(), "90.00");
    ASSERT_EQ(summary.expenses.size(), 2u);
    EXPECT_EQ(summary.expenses[0].account_id, "4000");
    EXPECT_EQ(summary.expenses[0].amount.to_string(), "30.00");
    EXPECT_EQ(summary.expenses[1].account_id, "4200");
    EXPECT_EQ(summary.total_revenue.to_string(), "95.00");
    EXPECT_EQ(summary.total_expenses.to_string(), "37.25");
    EXPECT_EQ(summary.result.to_string(), "57.75");

    const auto [subject, body] = periods::period_mail_text("Acme BV", summary);
    EXPECT_EQ(subject, "Winst & Verlies maart 2024 — Acme BV");
    EXPECT_TRUE(body.starts_with("Beste,\n\nHierbij de Winst & Verliesrekening voor maart 2024.\n\n")) << body;
    EXPECT_NE(body.find("RESULTAAT (winst)"), std::string::npos) << body;
    EXPECT_EQ(periods::dutch_month(13), "?");
}

class CurrentFiscalYear : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('default', 'Mijn Administratie'), ('acme', 'Acme');"
               "INSERT INTO settings (company_id, key, value) VALUES ('acme', 'fiscal_year_start_month', '7')";
    }
};

TEST_F(CurrentFiscalYear, StartsInTheStartMonth) {
    const auto on = [](int y, unsigned m, unsigned d) { return *core::Date::from_ymd(y, m, d); };
    EXPECT_EQ(periods::current_fiscal_year(*pool_, "acme", on(2026, 6, 30)), 2025);
    EXPECT_EQ(periods::current_fiscal_year(*pool_, "acme", on(2026, 7, 1)), 2026);
    EXPECT_EQ(periods::current_fiscal_year(*pool_, "default", on(2026, 1, 1)), 2026);
    EXPECT_EQ(periods::current_fiscal_year(*pool_, "default", on(2026, 12, 31)), 2026);
}

Json month(int number, std::string budget, std::string actual) {
    return Json{{"month", number}, {"budget", budget}, {"actual", actual}};
}

TEST(BudgetAlertSelection, CountsMonthsUpToThePeriodAndSortsByPercentage) {
    const Json variance = {
        {"items",
         Json::array({
             Json{{"account_id", "4000"}, {"description", "Exact"}, {"months", Json::array({month(1, "100", "100")})}},
             Json{{"account_id", "4100"},
                  {"description", "Net eronder"},
                  {"months", Json::array({month(1, "100", "99.99")})}},
             Json{{"account_id", "4200"},
                  {"description", "Later"},
                  {"months", Json::array({month(2, "10", "15"), month(4, "100", "0")})}},
             Json{{"account_id", "4300"},
                  {"description", "Hoog"},
                  {"months", Json::array({month(1, "10", "18"), Json{{"month", "2"}, {"budget", "1000"}}})}},
             Json{
                 {"account_id", "4400"}, {"description", "Geen budget"}, {"months", Json::array({month(1, "0", "5")})}},
         })}};
    const auto rows = periods::select_budget_alerts(variance, 3, Decimal::from_integer(100));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].account_id, "4300");
    EXPECT_EQ(rows[0].pct, Decimal::from_integer(180));
    EXPECT_EQ(rows[1].account_id, "4200");
    EXPECT_EQ(rows[1].pct, Decimal::from_integer(150));
    EXPECT_EQ(rows[2].account_id, "4000");
    EXPECT_EQ(rows[2].budget, Decimal::from_integer(100));

    EXPECT_TRUE(periods::select_budget_alerts(Json::object(), 12, Decimal::from_integer(100)).empty());
    EXPECT_TRUE(periods::select_budget_alerts(Json::array(), 12, Decimal::from_integer(100)).empty());
}

}  // namespace
