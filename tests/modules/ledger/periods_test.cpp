// The period close and the year status of the ledger's fiscal periods.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/date.hpp"
#include "modules/ledger/public/periods.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"

namespace {

using formats::PeriodStatus;

class LedgerPeriodsTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('default', 'Standaard'), ('acme', 'Acme'), ('other', 'Other');"
               "INSERT INTO settings (company_id, key, value) VALUES ('acme', 'fiscal_year_start_month', '4');";
    }

    std::string status_of(std::string_view company, std::int32_t year, int period) {
        auto row = pool_->query_optional(
            "SELECT status FROM fiscal_periods WHERE company_id = ?1 AND fiscal_year = ?2 AND period_number = ?3",
            company, year, period);
        EXPECT_TRUE(row);
        if (!row || !*row) return "absent";
        return (*row)->get_at<std::string>(0).value_or("?");
    }

    std::int64_t period_rows(std::string_view company) {
        auto row = pool_->query_optional("SELECT COUNT(*) FROM fiscal_periods WHERE company_id = ?1", company);
        EXPECT_TRUE(row && *row);
        return (row && *row) ? (*row)->get_at<std::int64_t>(0).value_or(-1) : -1;
    }
};

// An absent row counts as open for bookings, so the close must make the year before closing.
TEST_F(LedgerPeriodsTest, ClosingAPeriodOfAYearWithoutRowsMakesTheYearFromItsStartMonth) {
    ASSERT_TRUE(ledger::close_period(*pool_, "acme", 2024, 3));
    EXPECT_EQ(period_rows("acme"), 12);
    EXPECT_EQ(status_of("acme", 2024, 3), "Closed");
    EXPECT_EQ(status_of("acme", 2024, 2), "Open");
    EXPECT_EQ(status_of("acme", 2024, 4), "Open");
    // The start month April lays period 3 on June 2024.
    auto period = pool_->query_optional(
        "SELECT start_date FROM fiscal_periods WHERE company_id = 'acme' AND fiscal_year = 2024 AND period_number = 3");
    ASSERT_TRUE(period && *period);
    EXPECT_EQ((*period)->get_at<std::string>(0).value_or(""), "2024-06-01");
    // Closing again changes nothing and succeeds.
    ASSERT_TRUE(ledger::close_period(*pool_, "acme", 2024, 3));
    EXPECT_EQ(status_of("acme", 2024, 3), "Closed");
    EXPECT_EQ(period_rows("other"), 0);
}

// "acme" starts its year in April, "other" in January; acme's 2026 was made from January before
// that, and its stored rows decide over the start month.
TEST_F(LedgerPeriodsTest, TheYearAndPeriodHoldingADateComeFromThePeriodsOfItsYearOrTheYearBefore) {
    {
        auto connection = pool_->acquire();
        ASSERT_TRUE(connection);
        ASSERT_TRUE(ledger::periods::ensure_fiscal_periods(**connection, "acme", 2026, 1));
    }
    struct Case {
        std::string company;
        std::string date;
        std::int32_t fiscal_year;
        int period;
    };
    const std::vector<Case> cases = {
        {"acme", "2025-03-15", 2024, 12},
        {"acme", "2025-04-01", 2025, 1},
        {"acme", "2024-12-31", 2024, 9},
        {"acme", "2025-05-10", 2025, 2},
        {"other", "2024-02-14", 2024, 2},
        {"other", "2024-12-31", 2024, 12},
        {"acme", "2026-03-15", 2026, 3},
        {"acme", "2026-12-31", 2026, 12},
        // Neither 2027 (April 2027 on) nor the stored 2026 holds it: the start month places it.
        {"acme", "2027-02-10", 2026, 11},
    };
    for (const auto& c : cases) {
        auto place = ledger::periods::period_holding(*pool_, c.company, *core::Date::parse(c.date));
        ASSERT_TRUE(place) << c.company << " " << c.date;
        EXPECT_EQ(place->fiscal_year, c.fiscal_year) << c.company << " " << c.date;
        EXPECT_EQ(int{place->period_number}, c.period) << c.company << " " << c.date;
    }
}

TEST_F(LedgerPeriodsTest, ANumberGenerationNeverMakesIsRefusedAndNothingIsWritten) {
    for (const int number : {0, 13}) {
        auto refused = ledger::close_period(*pool_, "acme", 2024, static_cast<std::uint8_t>(number));
        ASSERT_FALSE(refused) << number;
        EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Validation);
        EXPECT_EQ(refused.error().text(), "error.invalid_period");
        // The periods the close made to look for the number are rolled back with it.
        EXPECT_EQ(period_rows("acme"), 0) << number;
    }
}

TEST_F(LedgerPeriodsTest, AnUnknownCompanyIsAStorageErrorAndLeavesNoRows) {
    auto refused = ledger::close_period(*pool_, "nobody", 2024, 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_EQ(period_rows("nobody"), 0);
}

TEST_F(LedgerPeriodsTest, YearStatusCountsOnlyThePeriodsItChanges) {
    ASSERT_TRUE(ledger::close_period(*pool_, "acme", 2024, 5));
    ASSERT_TRUE(ledger::close_period(*pool_, "other", 2024, 5));
    auto connection = pool_->acquire();
    ASSERT_TRUE(connection);
    auto& db = **connection;

    auto closed = ledger::periods::count_closed_in_year(db, "acme", 2024);
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, 1);
    auto changed = ledger::periods::set_year_status(db, "acme", 2024, PeriodStatus::Closed);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, 11);
    closed = ledger::periods::count_closed_in_year(db, "acme", 2024);
    ASSERT_TRUE(closed);
    EXPECT_EQ(*closed, 12);

    auto reopened = ledger::periods::set_year_status(db, "acme", 2024, PeriodStatus::Open);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(*reopened, 12);
    auto again = ledger::periods::set_year_status(db, "acme", 2024, PeriodStatus::Open);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, 0);
    // Another company's year and another year of the company are left alone.
    EXPECT_EQ(status_of("other", 2024, 5), "Closed");
    auto none = ledger::periods::set_year_status(db, "acme", 2025, PeriodStatus::Closed);
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, 0);
}

// What a year's days say of a day: which periods have ended by it, whether the year holds it,
// and the calendar month that names each period, for a calendar year and a July year alike.
TEST(LedgerYearDays, PeriodsEndedBeforeADayAndTheMonthsThatNameThePeriods) {
    const ledger::periods::YearDays calendar = ledger::periods::layout_year(2026, 1);
    const ledger::periods::YearDays july = ledger::periods::layout_year(2026, 7);
    struct Case {
        const ledger::periods::YearDays* year;
        std::string day;
        unsigned ended;
        bool holds;
    };
    const std::vector<Case> cases = {
        {&calendar, "2026-01-31", 0, true},
        {&calendar, "2026-02-01", 1, true},
        {&calendar, "2026-12-29", 11, true},
        {&calendar, "2027-01-01", 12, false},
        {&calendar, "2025-12-31", 0, false},
        // July 2026 to June 2027: on 29 December the sixth period is under way, five have ended.
        {&july, "2026-12-29", 5, true},
        {&july, "2026-06-30", 0, false},
        {&july, "2026-07-31", 0, true},
        {&july, "2027-06-30", 11, true},
        {&july, "2027-07-01", 12, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.year->periods_ended_before(c.day), c.ended) << c.year->start_month() << " " << c.day;
        EXPECT_EQ(c.year->holds(c.day), c.holds) << c.year->start_month() << " " << c.day;
    }
    std::vector<unsigned> months;
    for (const auto& period : july.periods) months.push_back(period.calendar_month());
    EXPECT_EQ(months, (std::vector<unsigned>{7, 8, 9, 10, 11, 12, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ((ledger::periods::PeriodDays{1, "not a day", "2026-01-31"}.calendar_month()), 0U);
}

// The layout without stored periods: every day of a layout's year lies in the period the layout
// gives it, the months before the start month in the next calendar year, also where that year is
// beyond the date type.
TEST(LedgerYearLayout, ADayLiesInThePeriodOfItsMonthAndAPeriodInItsCalendarMonth) {
    struct Case {
        std::string day;
        unsigned start_month;
        std::int32_t fiscal_year;
        int period;
    };
    const std::vector<Case> cases = {
        {"2026-01-01", 1, 2026, 1},
        {"2026-12-31", 1, 2026, 12},
        {"2026-07-01", 7, 2026, 1},
        {"2026-06-30", 7, 2025, 12},
        {"2027-01-15", 7, 2026, 7},
        {"2025-03-31", 4, 2024, 12},
        {"2025-04-01", 4, 2025, 1},
        {"2024-12-31", 12, 2024, 1},
        {"2024-11-30", 12, 2023, 12},
        // A start month that is none counts as January.
        {"2026-03-15", 0, 2026, 3},
        {"2026-03-15", 13, 2026, 3},
        {"-262143-01-01", 2, -262144, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day + " from month " + std::to_string(c.start_month));
        const auto day = core::Date::parse(c.day);
        ASSERT_TRUE(day);
        const ledger::periods::PeriodPlace place = ledger::periods::layout_place(*day, c.start_month);
        EXPECT_EQ(place.fiscal_year, c.fiscal_year);
        EXPECT_EQ(int{place.period_number}, c.period);
        if (c.start_month < 1 || c.start_month > 12) continue;
        // The layout's own days agree with the place.
        const auto days = ledger::periods::layout_year(c.fiscal_year, c.start_month);
        if (days.periods.empty()) continue;
        EXPECT_EQ(days.period_of(c.day), std::optional<std::uint8_t>(place.period_number));
        const ledger::periods::CalendarMonth month =
            ledger::periods::period_month(place.fiscal_year, c.start_month, place.period_number);
        EXPECT_EQ(month.year, day->year());
        EXPECT_EQ(month.month, day->month());
    }
    // The months of the last years of the 32-bit range are named past its end, never wrapped.
    const ledger::periods::CalendarMonth last = ledger::periods::period_month(2147483647, 3, 12);
    EXPECT_EQ(last.year, 2147483648LL);
    EXPECT_EQ(last.month, 2U);
    const ledger::periods::CalendarMonth first = ledger::periods::period_month(-2147483647 - 1, 7, 1);
    EXPECT_EQ(first.year, -2147483648LL);
    EXPECT_EQ(first.month, 7U);
    EXPECT_TRUE(ledger::periods::layout_year(2147483647, 3).periods.empty());
}

}  // namespace
