// The to-do of an unfiled VAT return names a calendar quarter by the dates of its bookings, also for
// a company whose fiscal year starts in April, where quarter 1 of the fiscal year is April to June.
// The clock is fixed, since the quarters due depend on the day.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/clock.hpp"
#include "support/api_fixture.hpp"

namespace {

// The title parameters of the unfiled-return item, or null when the list has none.
nlohmann::json unfiled_return(apitest::ApiFixture& fixture) {
    api::Request request =
        apitest::make_request("GET", "/api/v1/action-items?company_id=acme", {{"x-session-id", "sess-admin"}});
    const api::Response answer = fixture.handler()(request);
    EXPECT_EQ(answer.status, 200) << answer.body;
    const auto body = nlohmann::json::parse(answer.body, nullptr, false);
    if (!body.is_object() || !body.contains("items")) return nullptr;
    for (const auto& item : body["items"]) {
        if (item.value("type", "") == "vat_not_filed") return item["title_params"];
    }
    return nullptr;
}

core::DateTime at(const char* text) { return *core::DateTime::parse_rfc3339(text); }

TEST(UnfiledVatQuarter, IsTheCalendarQuarterOfTheBookingDates) {
    apitest::ApiFixture fixture;
    // The session outlives the months the clock is moved over.
    apitest::exec(fixture.pool(), "UPDATE sessions SET expires_at = '2099-12-31T00:00:00Z'");
    apitest::exec(fixture.pool(),
                  "INSERT INTO settings (company_id, key, value) VALUES ('acme', 'fiscal_year_start_month', '4')");
    apitest::exec(fixture.pool(),
                  "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'VK', 'Verkoop', "
                  "'Sales')");
    // 10 May 2026 is period 2 of fiscal year 2026: calendar quarter 2, not fiscal quarter 1.
    apitest::exec(fixture.pool(),
                  "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                  "date) VALUES ('acme', 1, 'VK', 'mei', 2, 2026, '2026-05-10')");

    auto clock = core::clock::set_for_testing(at("2026-12-28T12:00:00Z"));
    EXPECT_EQ(unfiled_return(fixture), (nlohmann::json{{"year", 2026}, {"quarter", 2}}));

    // Filed, the quarter asks nothing more; the empty calendar quarters 1 and 3 ask nothing.
    apitest::exec(fixture.pool(),
                  "INSERT INTO vat_return_status (company_id, fiscal_year, period_type, period_number) VALUES "
                  "('acme', 2026, 'quarter', 2)");
    EXPECT_EQ(unfiled_return(fixture), nullptr);

    // 10 February 2027 is period 11 of fiscal year 2026, and lies in calendar quarter 1 of 2027.
    // In April the fourth quarter of 2026 (empty: October to December) and the first of 2027 are due.
    apitest::exec(fixture.pool(),
                  "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
                  "date) VALUES ('acme', 2, 'VK', 'februari', 11, 2026, '2027-02-10')");
    clock.set(at("2027-04-15T12:00:00Z"));
    EXPECT_EQ(unfiled_return(fixture), (nlohmann::json{{"year", 2027}, {"quarter", 1}}));
}

}  // namespace
