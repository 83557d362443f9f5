/*
 * Checks how a company's fiscal year is laid out as twelve monthly periods, stored, closed,
 * counted and read back. The start month is parsed from a text setting, and creating a year's
 * periods uses it to date the rows that are still missing. The tests therefore write the setting
 * first, then create the year, then close or list periods through one repository on the fixture's
 * pool. Some tests change rows directly with SQL, to remove periods or to store values that the
 * decoding must reject.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "modules/ledger/public/periods.hpp"
#include "shared/settings.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"

namespace {

using formats::PeriodStatus;
using ledger::FiscalPeriod;
using ledger::PeriodRepository;

// Each test's own copy of a migrated database holding the companies "default", "acme" and "other".
class PeriodRepositoryTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('default', 'Mijn Administratie'), ('acme', 'Acme'), "
               "('other', 'Other')";
    }
    // The base class must have set up the pool before the repository takes it. If that fails
    // fatally, the macro returns here and no repository is made.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(MigratedDatabaseTest::SetUp());
        repo_.emplace(pool_);
    }
    // Runs in the reverse order of SetUp, so the repository is gone before the base class takes
    // its database down.
    void TearDown() override {
        repo_.reset();
        MigratedDatabaseTest::TearDown();
    }

    // Replaces an earlier value for the same company. A failing ASSERT in a helper leaves the
    // helper but not the calling test, which then goes on without the setting.
    void set_start_month(std::string company, std::string value) {
        ASSERT_TRUE(pool_->execute(
            "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES (?1, 'fiscal_year_start_month', ?2)",
            company, value));
    }

    // A failed read is recorded as a test failure and becomes an empty list, so callers assert the
    // size before they index into it.
    std::vector<FiscalPeriod> year(std::string_view company, std::int32_t fiscal_year) {
        auto list = repo_->list_periods(company, fiscal_year);
        EXPECT_TRUE(list) << (list ? "" : list.error().to_string());
        return list.value_or(std::vector<FiscalPeriod>{});
    }

    // Optional because the repository can be built only after SetUp has the pool, and so that
    // TearDown can end it early.
    std::optional<PeriodRepository> repo_;
};

// A number outside the months goes to the nearest end, so 13 becomes 12 and 0 becomes 1; text that
// does not parse becomes 1. The two long values show the difference: 4294967295 still fits 32
// unsigned bits and is clamped to 12, while 4294967296 overflows, counts as unreadable and gives
// 1.
TEST(StartMonthSetting, ParsesDigitsWithOptionalPlusAndClamps) {
    const std::vector<std::pair<std::string, unsigned>> cases = {
        {"1", 1},  {"4", 4},  {"+4", 4},    {"04", 4},         {"12", 12},         {"13", 12}, {"0", 1},  {"", 1},
        {" 4", 1}, {"-3", 1}, {"April", 1}, {"4294967296", 1}, {"4294967295", 12}, {"++4", 1}, {"4 ", 1}, {"+", 1},
    };
    for (const auto& [text, month] : cases) {
        EXPECT_EQ(ledger::periods::start_month_from_setting(text), month) << "'" << text << "'";
    }
}

TEST_F(PeriodRepositoryTest, WithoutSettingTheYearIsJanuaryToDecember) {
    ASSERT_TRUE(repo_->ensure_fiscal_periods("acme", 2024));
    const auto periods = year("acme", 2024);
    ASSERT_EQ(periods.size(), 12U);
    EXPECT_EQ(periods[0].start_date.to_string(), "2024-01-01");
    EXPECT_EQ(periods[0].end_date.to_string(), "2024-01-31");
    // 2024 is a leap year, so the second period must end on the 29th.
    EXPECT_EQ(periods[1].end_date.to_string(), "2024-02-29");
    EXPECT_EQ(periods[11].start_date.to_string(), "2024-12-01");
    EXPECT_EQ(periods[11].end_date.to_string(), "2024-12-31");
    for (std::size_t i = 0; i < periods.size(); ++i) {
        EXPECT_EQ(periods[i].period_number, i + 1);
        EXPECT_EQ(periods[i].description, "Periode " + std::to_string(i + 1));
        EXPECT_EQ(periods[i].status, PeriodStatus::Open);
        EXPECT_EQ(periods[i].fiscal_year, 2024);
        EXPECT_EQ(periods[i].company_id, "acme");
    }
}

// The start month comes from the company's setting, else from company "default".
TEST_F(PeriodRepositoryTest, StartMonthShiftsPeriodsIntoTheNextCalendarYear) {
    // Where setting_company differs from company, the case exercises the fallback to the setting
    // of "default".
    struct Case {
        std::string company;
        std::string setting_company;
        std::string value;
        std::int32_t year;
        std::vector<std::tuple<int, const char*, const char*>> expected;  // period, start, end
    };
    // Period p falls in month start + p - 1, and past 12 it moves on to the next calendar year.
    // With start 7, period 8 is month 14, which is February of the year after: 28 days for fiscal
    // year 2024 and 29 for 2023. The value 13 is clamped to 12, so only period 1 still lies in
    // 2020.
    const std::vector<Case> cases = {
        {"acme",
         "acme",
         "7",
         2024,
         {{1, "2024-07-01", "2024-07-31"},
          {6, "2024-12-01", "2024-12-31"},
          {7, "2025-01-01", "2025-01-31"},
          {8, "2025-02-01", "2025-02-28"},
          {12, "2025-06-01", "2025-06-30"}}},
        {"acme", "acme", "7", 2023, {{8, "2024-02-01", "2024-02-29"}}},
        {"other",
         "default",
         "4",
         2024,
         {{1, "2024-04-01", "2024-04-30"}, {10, "2025-01-01", "2025-01-31"}, {12, "2025-03-01", "2025-03-31"}}},
        {"other", "default", "2", 2023, {{1, "2023-02-01", "2023-02-28"}, {12, "2024-01-01", "2024-01-31"}}},
        {"acme", "acme", "13", 2020, {{1, "2020-12-01", "2020-12-31"}, {2, "2021-01-01", "2021-01-31"}}},
    };
    for (const auto& c : cases) {
        // Both tables are emptied because creation keeps rows that exist, and because a company's
        // own setting left from an earlier case would take precedence over the one of "default".
        ASSERT_TRUE(pool_->execute_script("DELETE FROM fiscal_periods; DELETE FROM settings;"));
        set_start_month(c.setting_company, c.value);
        ASSERT_TRUE(repo_->ensure_fiscal_periods(c.company, c.year));
        const auto periods = year(c.company, c.year);
        ASSERT_EQ(periods.size(), 12U);
        for (const auto& [number, start, end] : c.expected) {
            // Period numbers start at 1 and the list is in their order, hence the index one lower.
            EXPECT_EQ(periods[number - 1].start_date.to_string(), start) << c.value << "/" << c.year << " P" << number;
            EXPECT_EQ(periods[number - 1].end_date.to_string(), end) << c.value << "/" << c.year << " P" << number;
        }
    }
}

TEST_F(PeriodRepositoryTest, EnsureKeepsExistingRowsAndAddsMissingOnes) {
    ASSERT_TRUE(repo_->ensure_fiscal_periods("acme", 2024));
    ASSERT_TRUE(repo_->close_period("acme", 2024, 3));
    // These statements name no company, which works because acme is the only one with periods in
    // this test.
    ASSERT_TRUE(
        pool_->execute_script("DELETE FROM fiscal_periods WHERE period_number IN (5, 6); "
                              "UPDATE fiscal_periods SET description = 'Maart' WHERE period_number = 3;"));
    // Changing the start month after the year was created must not move the periods already
    // stored; period 3 keeps its March date below.
    set_start_month("acme", "7");
    ASSERT_TRUE(repo_->ensure_fiscal_periods("acme", 2024));
    // The list follows period numbers, not dates: the re-added period 5 starts in November, yet it
    // stands before period 7, which kept its start in July.
    const auto periods = year("acme", 2024);
    ASSERT_EQ(periods.size(), 12U);
    EXPECT_EQ(periods[2].status, PeriodStatus::Closed);
    EXPECT_EQ(periods[2].description, "Maart");
    EXPECT_EQ(periods[2].start_date.to_string(), "2024-03-01");
    // Re-added rows follow the start month in force now.
    EXPECT_EQ(periods[4].start_date.to_string(), "2024-11-01");
    EXPECT_EQ(periods[4].status, PeriodStatus::Open);
}

// The refusal comes from the database, whose own message is carried in the Storage error. The
// listing afterwards shows that not one of the twelve rows stayed behind.
TEST_F(PeriodRepositoryTest, EnsureForUnknownCompanyIsStorageAndInsertsNothing) {
    auto result = repo_->ensure_fiscal_periods("ghost", 2024);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_NE(result.error().to_string().find("company_id does not reference an existing company"), std::string::npos);
    EXPECT_TRUE(year("ghost", 2024).empty());
}

// The year is the largest 32-bit signed value. It is refused as a Validation error, unlike the
// unknown company above, which is reported as Storage.
TEST_F(PeriodRepositoryTest, EnsureRefusesAYearBeyondTheDateRange) {
    auto result = repo_->ensure_fiscal_periods("acme", 2147483647);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), core::DomainError::Kind::Validation);
}

TEST_F(PeriodRepositoryTest, GetCloseAndCount) {
    auto missing = repo_->get_period("acme", 2024, 1);
    // A period that does not exist is a successful read holding an empty optional, so the result
    // and its content are checked separately.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);
    ASSERT_TRUE(repo_->close_period("acme", 2024, 1));  // no row: nothing created
    EXPECT_EQ(repo_->count_closed_periods("acme").value(), 0);
    // A year without rows counts as zero open and zero closed instead of failing.
    auto empty = repo_->year_status_counts("acme", 2024);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->open, 0);
    EXPECT_EQ(empty->closed, 0);

    ASSERT_TRUE(repo_->ensure_fiscal_periods("acme", 2023));
    ASSERT_TRUE(repo_->ensure_fiscal_periods("acme", 2024));
    ASSERT_TRUE(repo_->ensure_fiscal_periods("other", 2024));
    ASSERT_TRUE(repo_->close_period("acme", 2024, 4));
    ASSERT_TRUE(repo_->close_period("acme", 2024, 4));  // again: no change
    auto got = repo_->get_period("acme", 2024, 4);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->status, PeriodStatus::Closed);
    EXPECT_EQ((*got)->start_date.to_string(), "2024-04-01");
    auto counts = repo_->year_status_counts("acme", 2024).value();
    EXPECT_EQ(counts.open, 11);
    EXPECT_EQ(counts.closed, 1);

    // Closes the twelve periods of 2023 in one call. With period 4 of 2024 that makes 13 closed
    // for acme, while other, whose year was created as well, stays at 0.
    ASSERT_TRUE(repo_->close_year("acme", 2023));
    counts = repo_->year_status_counts("acme", 2023).value();
    EXPECT_EQ(counts.open, 0);
    EXPECT_EQ(counts.closed, 12);
    EXPECT_EQ(repo_->count_closed_periods("acme").value(), 13);
    EXPECT_EQ(repo_->count_closed_periods("other").value(), 0);
}

TEST_F(PeriodRepositoryTest, BrokenRowsAreStorageErrors) {
    ASSERT_TRUE(repo_->ensure_fiscal_periods("acme", 2024));
    // Writes a date in day-month-year order, which the decoding refuses. This one row makes the
    // listing of the whole year fail instead of being left out of it.
    ASSERT_TRUE(pool_->execute_script("UPDATE fiscal_periods SET start_date = '01-05-2024' WHERE period_number = 5"));
    auto list = repo_->list_periods("acme", 2024);
    ASSERT_FALSE(list);
    EXPECT_TRUE(list.error().to_string().starts_with("Storage error: Invalid date: ")) << list.error().to_string();
    auto one = repo_->get_period("acme", 2024, 5);
    ASSERT_FALSE(one);

    // The status is replaced in the SELECT and not in the table, so the decoder gets a row that is
    // sound except for a lower-case "open", which it does not accept as a status.
    auto forged = pool_->query(
        "SELECT company_id, fiscal_year, period_number, description, start_date, end_date, 'open' AS status "
        "FROM fiscal_periods WHERE period_number = 1");
    ASSERT_TRUE(forged);
    auto decoded = ledger::periods::row_to_period(forged->front());
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().to_string(), "Storage error: Invalid period status: open");
}

}  // namespace
