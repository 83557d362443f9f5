// A budget cell carries the moment it was last written, read from the process clock: with the
// clock fixed, every way of writing a cell (one cell, its overwrite, the bulk save, the copy of a
// year) stamps exactly that moment, in the text SQLite's datetime('now') wrote before.

#include <gtest/gtest.h>

#include <string>

#include "core/clock.hpp"
#include "support/api_fixture.hpp"

namespace {

using namespace std::chrono_literals;

class BudgetStamps : public ::testing::Test {
protected:
    int post(const std::string& path, const std::string& body) {
        api::Request request =
            apitest::make_request("POST", path + "?company_id=acme",
                                  {{"x-session-id", "sess-clerk"}, {"content-type", "application/json"}}, body);
        const api::Response response = handler_(request);
        EXPECT_EQ(response.status, 200) << path << ": " << response.body;
        return response.status;
    }

    std::string stamp(int year, std::string_view account, int month) {
        auto row = fixture_.pool().query_optional(
            "SELECT updated_at FROM budgets WHERE company_id = 'acme' AND fiscal_year = ?1 AND account_id = ?2 AND "
            "month = ?3",
            year, account, month);
        if (!row || !*row) return "<no row>";
        return (*row)->get_at<std::string>(0).value_or("<null>");
    }

    apitest::ApiFixture fixture_;
    api::Handler handler_ = fixture_.handler();
};

TEST_F(BudgetStamps, EveryWriteStampsTheFixedMoment) {
    apitest::exec(fixture_.pool(),
                  "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '4000', "
                  "'Kosten', 'ProfitLoss')");
    auto clock = core::clock::set_for_testing(*core::DateTime::parse_rfc3339("2024-03-01T10:00:00Z"));
    post("/api/v1/budgets", R"({"company_id":"acme","fiscal_year":2025,"account_id":"4000","month":1,"amount":"10"})");
    EXPECT_EQ(stamp(2025, "4000", 1), "2024-03-01 10:00:00");

    // Writing the cell again moves its stamp: the update takes the moment of this write.
    clock.advance(90min);
    post("/api/v1/budgets", R"({"company_id":"acme","fiscal_year":2025,"account_id":"4000","month":1,"amount":"20"})");
    EXPECT_EQ(stamp(2025, "4000", 1), "2024-03-01 11:30:00");

    clock.advance(1s);
    post("/api/v1/budgets/bulk",
         R"({"company_id":"acme","fiscal_year":2025,"items":[{"account_id":"4000","month":1,"amount":"30"},)"
         R"({"account_id":"4000","month":2,"amount":"5"}]})");
    EXPECT_EQ(stamp(2025, "4000", 1), "2024-03-01 11:30:01");
    EXPECT_EQ(stamp(2025, "4000", 2), "2024-03-01 11:30:01");

    clock.advance(24h);
    post("/api/v1/budgets/copy-from", R"({"company_id":"acme","source_year":2025,"target_year":2026})");
    EXPECT_EQ(stamp(2026, "4000", 1), "2024-03-02 11:30:01");
    EXPECT_EQ(stamp(2026, "4000", 2), "2024-03-02 11:30:01");
    // The source year keeps the moments it was written at.
    EXPECT_EQ(stamp(2025, "4000", 2), "2024-03-01 11:30:01");
}

}  // namespace
