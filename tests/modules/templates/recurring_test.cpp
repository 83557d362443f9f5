// Recurring runs over a real database: what one run books, that a rerun books nothing new, that
// two runs at once book each occurrence once, and that a failing template leaves the others run
// and its own occurrence bookable later.

#include <gtest/gtest.h>

#include <array>
#include <barrier>
#include <thread>

#include "core/log.hpp"
#include "modules/templates/routes.hpp"
#include "modules/templates/rules.hpp"
#include "support/migrated_database.hpp"

namespace {

using core::Date;

// Dereferences the parse result without a check, so pass only valid literal dates.
Date day(const char* text) { return *Date::parse(text); }

TEST(AdvanceRunDate, MonthStepsKeepOrRestoreTheDay) {
    struct Step {
        const char* from;
        const char* interval;
        std::optional<std::int32_t> day;
        const char* next;
    };
    // Without a day, the current day is kept and cut to the month's length: 31 January gives 29
    // February, and the next step gives 29 March, not 31. A given day is applied anew each time,
    // so 31 restores the month end, while 0 and -3 become 1. Weekly adds seven days and ignores
    // the day. The interval is case-sensitive: "Weekly" is not recognised and steps by a month.
    const std::array steps{
        Step{"2024-01-31", "monthly", std::nullopt, "2024-02-29"},
        Step{"2024-02-29", "monthly", std::nullopt, "2024-03-29"},
        Step{"2024-02-29", "monthly", 31, "2024-03-31"},
        Step{"2023-01-31", "monthly", 31, "2023-02-28"},
        Step{"2024-05-10", "monthly", 0, "2024-06-01"},
        Step{"2024-12-15", "monthly", std::nullopt, "2025-01-15"},
        Step{"2024-08-31", "quarterly", std::nullopt, "2024-11-30"},
        Step{"2024-11-30", "quarterly", 31, "2025-02-28"},
        Step{"2024-02-29", "yearly", std::nullopt, "2025-02-28"},
        Step{"2024-12-15", "yearly", -3, "2025-12-01"},
        Step{"2024-12-31", "weekly", 5, "2025-01-07"},
        Step{"2024-05-10", "Weekly", std::nullopt, "2024-06-10"},
    };
    for (const Step& step : steps) {
        auto next = templates::advance_run_date(day(step.from), step.interval, step.day);
        ASSERT_TRUE(next);
        EXPECT_EQ(next->to_string(), step.next) << step.from << " " << step.interval;
    }
}

TEST(BuildTransaction, RefusesABadSideBeforeABadAmount) {
    // Both the side and the amount are wrong here. The error names the side, which shows that it
    // is checked first; the next call corrects only the side, so the amount error comes through.
    const auto booked = templates::build_transaction(
        "acme", "t1", "MEM", R"([{"account_id":"1000","description":"x","amount":"abc","debit_credit":"debit"}])",
        day("2024-03-01"));
    ASSERT_FALSE(booked);
    EXPECT_EQ(booked.error().text(), "invalid debit_credit 'debit' in template t1");
    const auto amount = templates::build_transaction(
        "acme", "t1", "MEM", R"([{"account_id":"1000","description":"x","amount":"abc","debit_credit":"Debit"}])",
        day("2024-03-01"));
    ASSERT_FALSE(amount);
    EXPECT_TRUE(amount.error().text().starts_with("invalid amount in template t1: "));
    // Lines that are not valid JSON are reported as an error value, with no exception reaching the
    // caller.
    const auto broken = templates::build_transaction("acme", "t1", "MEM", "{", day("2024-03-01"));
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().text().starts_with("template lines invalid: "));
}

// One debit and one credit of 100.00, so the booking balances. Amounts are JSON strings, and the
// two literals join into a single array.
constexpr std::string_view balanced_lines =
    R"([{"account_id":"4000","description":"Huur","amount":"100.00","debit_credit":"Debit","relation_id":null},)"
    R"({"account_id":"1100","description":"Huur","amount":"100.00","debit_credit":"Credit","relation_id":null}])";

class RecurringRun : public test_support::MigratedDatabaseTest {
protected:
    // The interval is stored as NULL, which the run treats as monthly. The ASSERTs return only
    // from this helper, so a test carries on after a failed insert, although it is marked as
    // failed.
    void add_template(std::string_view id, std::string_view next_run, std::string_view lines = balanced_lines,
                      std::optional<std::int64_t> recurring_day = std::nullopt) {
        // The writer books only on accounts of the company's chart, into a journal it has.
        auto chart = pool_->execute(
            "INSERT OR IGNORE INTO ledger_accounts (company_id, id, description, account_type) VALUES "
            "('acme', '4000', 'Huur', 'ProfitLoss'), ('acme', '1100', 'Bank', 'Balance')");
        ASSERT_TRUE(chart) << chart.error().to_string();
        auto journal = pool_->execute(
            "INSERT OR IGNORE INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEM', "
            "'Memoriaal', 'Memorial')");
        ASSERT_TRUE(journal) << journal.error().to_string();
        // ?1 fills both id and name. booked_dates relies on this, because it finds transactions by
        // a description that ends in the template's name.
        auto added = pool_->execute(
            "INSERT INTO booking_templates (id, company_id, name, journal_id, lines, is_recurring, "
            "recurrence_interval, recurring_day, next_run_date) VALUES (?1, 'acme', ?1, 'MEM', ?2, 1, NULL, ?3, ?4)",
            std::string(id), std::string(lines), recurring_day, std::string(next_run));
        ASSERT_TRUE(added) << added.error().to_string();
    }
    // The description has to match exactly, including the dash. Dates are stored as ISO text, so
    // ordering by text is also ordering by time.
    std::vector<std::string> booked_dates(std::string_view id) {
        auto rows = pool_->query(
            "SELECT date FROM transactions WHERE company_id = 'acme' AND description = ?1 "
            "ORDER BY date",
            "Vaste boeking \u2014 " + std::string(id));
        std::vector<std::string> dates;
        for (const auto& row : *rows) dates.push_back(*row.get_at<std::string>(0));
        return dates;
    }
    // The column name is pasted into the SQL because a bound parameter can only stand for a value,
    // so pass literals only. A NULL column reads as "-".
    std::string column(std::string_view id, std::string_view name) {
        auto row = pool_->query_optional("SELECT " + std::string(name) + " FROM booking_templates WHERE id = ?1",
                                         std::string(id));
        return (*row)->get_at<std::optional<std::string>>(0)->value_or("-");
    }
};

TEST_F(RecurringRun, BooksEveryMissedOccurrenceOnceAndARerunBooksNothing) {
    add_template("rent", "2024-01-15");
    auto run = routes::templates::run_recurring_for_company(pool_, "acme", day("2024-04-10"));
    ASSERT_TRUE(run) << run.error().to_string();
    ASSERT_FALSE(run->failure);
    ASSERT_EQ(run->entries.size(), 1U);
    // 15 January, 15 February and 15 March fall on or before 10 April; 15 April does not and
    // becomes the next run date.
    EXPECT_EQ(run->entries[0].created_transaction_ids.size(), 3U);
    EXPECT_EQ(run->entries[0].next_run_date, "2024-04-15");
    EXPECT_EQ(booked_dates("rent"), (std::vector<std::string>{"2024-01-15", "2024-02-15", "2024-03-15"}));
    EXPECT_EQ(column("rent", "next_run_date"), "2024-04-15");
    // This is the day the run was made for, not the date of the last occurrence it booked.
    EXPECT_EQ(column("rent", "last_run_date"), "2024-04-10");
    auto periods = pool_->query("SELECT fiscal_year, period_number FROM transactions ORDER BY date");
    ASSERT_EQ(periods->size(), 3U);
    // The third booking, dated 15 March, lands in period 3: the period follows the occurrence's
    // own date and not the day of the run.
    EXPECT_EQ(*(*periods)[2].get_at<std::int64_t>(1), 3);

    auto again = routes::templates::run_recurring_for_company(pool_, "acme", day("2024-04-10"));
    ASSERT_TRUE(again);
    // The next run date, 15 April, is later than 10 April, so the template is not due and gets no
    // entry at all, not even an empty one.
    EXPECT_TRUE(again->entries.empty());
    EXPECT_EQ(booked_dates("rent").size(), 3U);

    // A later day books only what has come due since.
    auto later = routes::templates::run_recurring_for_company(pool_, "acme", day("2024-05-15"));
    ASSERT_TRUE(later);
    // An occurrence dated on the day of the run counts as due, which is why 15 May is included.
    EXPECT_EQ(booked_dates("rent"),
              (std::vector<std::string>{"2024-01-15", "2024-02-15", "2024-03-15", "2024-04-15", "2024-05-15"}));
}

TEST_F(RecurringRun, ConcurrentRunsBookEachOccurrenceOnce) {
    add_template("rent", "2023-01-01");
    // Day 31 makes fee follow the month ends: 30 June, 31 July, and so on through 29 February and
    // 31 March.
    add_template("fee", "2023-06-30", balanced_lines, 31);
    constexpr int runners = 4;
    // Holds the threads until all four have arrived, so that the runs really overlap.
    std::barrier start(runners);
    std::vector<std::jthread> threads;
    // Each thread writes only its own slot, so the counts need no lock or atomic.
    std::array<std::size_t, runners> booked{};
    for (int i = 0; i < runners; ++i) {
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            auto run = routes::templates::run_recurring_for_company(pool_, "acme", day("2024-04-10"));
            // A runner that gets an error leaves its slot at zero, so the total below has to come
            // from what the others report.
            if (!run) return;
            for (const auto& entry : run->entries) booked[i] += entry.created_transaction_ids.size();
        });
    }
    // Destroying a jthread joins it. This has to happen before the slots are summed, or they would
    // be read while still being written.
    threads.clear();
    std::size_t total = 0;
    for (std::size_t count : booked) total += count;
    // rent: 2023-01-01 .. 2024-04-01 is 16 months; fee: 2023-06-30 .. 2024-03-31 is 10 months.
    EXPECT_EQ(booked_dates("rent").size(), 16U);
    EXPECT_EQ(booked_dates("fee").size(), 10U);
    // The ids reported by all runs add up to the rows found, 16 and 10, so no occurrence is
    // claimed by two runners or left out of the results.
    EXPECT_EQ(total, 26U);
    // Rows minus distinct pairs of description and date: anything above zero would be an
    // occurrence booked twice.
    auto distinct = pool_->query_optional(
        "SELECT COUNT(*) - COUNT(DISTINCT description || date) FROM transactions WHERE company_id = 'acme'");
    EXPECT_EQ(*(*distinct)->get_at<std::int64_t>(0), 0);
    EXPECT_EQ(column("rent", "next_run_date"), "2024-05-01");
    EXPECT_EQ(column("fee", "next_run_date"), "2024-04-30");
}

TEST_F(RecurringRun, AFailingOccurrenceStaysDueAndTheOtherTemplatesStillRun) {
    // This line has no amount and a lowercase side, so no transaction can be built and the
    // template fails at its first occurrence.
    add_template("broken", "2024-01-10", R"([{"account_id":"4000","description":"x","debit_credit":"debit"}])");
    add_template("closed", "2024-02-20");
    add_template("rent", "2024-03-01");
    // Closes March 2024 only. For "closed", 20 February can still be booked and 20 March cannot.
    ASSERT_TRUE(
        pool_->execute("INSERT INTO fiscal_periods (company_id, fiscal_year, period_number, description, "
                       "start_date, end_date, status) VALUES ('acme', 2024, 3, 'Maart', '2024-03-01', "
                       "'2024-03-31', 'Closed')"));
    auto run = routes::templates::run_recurring_for_company(pool_, "acme", day("2024-03-25"));
    ASSERT_TRUE(run);
    // A failing template does not turn the whole result into an error: the run still returns a
    // value and carries the failure inside it.
    ASSERT_TRUE(run->failure);
    // The template whose second occurrence lies in the closed period keeps the first booking and
    // stays due on the closed one; the template after the failing ones still ran.
    EXPECT_EQ(booked_dates("closed"), (std::vector<std::string>{"2024-02-20"}));
    EXPECT_EQ(column("closed", "next_run_date"), "2024-03-20");
    // The February booking went through, so the run date is recorded even though the next
    // occurrence failed. "broken" booked nothing, and its last run date stays NULL.
    EXPECT_EQ(column("closed", "last_run_date"), "2024-03-25");
    EXPECT_TRUE(booked_dates("broken").empty());
    EXPECT_EQ(column("broken", "next_run_date"), "2024-01-10");
    EXPECT_EQ(column("broken", "last_run_date"), "-");
    EXPECT_TRUE(booked_dates("rent").empty());  // rent's first occurrence is in March too
    EXPECT_EQ(column("rent", "next_run_date"), "2024-03-01");

    ASSERT_TRUE(pool_->execute("UPDATE fiscal_periods SET status = 'Open'"));
    auto reopened = routes::templates::run_recurring_for_company(pool_, "acme", day("2024-03-25"));
    ASSERT_TRUE(reopened);
    // The second run resumes at the stored date of 20 March, so the February booking is not
    // repeated.
    EXPECT_EQ(booked_dates("closed"), (std::vector<std::string>{"2024-02-20", "2024-03-20"}));
    EXPECT_EQ(booked_dates("rent"), (std::vector<std::string>{"2024-03-01"}));
}

TEST_F(RecurringRun, TheSweepRunsEveryCompany) {
    add_template("rent", "2020-01-01");
    // This company is given no journal or accounts, and its template has no lines, so its run
    // fails while acme's can succeed.
    auto other = pool_->execute(
        "INSERT INTO booking_templates (id, company_id, name, journal_id, lines, is_recurring, next_run_date) "
        "VALUES ('elsewhere', 'other', 'x', 'MEM', '[]', 1, '2020-01-01')");
    ASSERT_TRUE(other);
    // The sink has to exist before the sweep starts, since the test learns the outcome for each
    // company from the log.
    core::log::CaptureSink capture;
    routes::templates::run_recurring_sweep(*pool_);
    // The sweep is given no date, so the number of bookings is not fixed here. A start in 2020 is
    // certain to be due, and the test asks only that something was booked.
    EXPECT_FALSE(booked_dates("rent").empty());
    // Both messages have to appear: the failure for one company is logged and does not keep the
    // other from being processed.
    EXPECT_TRUE(capture.contains("Recurring sweep failed for company other"));
    EXPECT_TRUE(capture.contains("template(s) processed for company acme"));
}

}  // namespace
