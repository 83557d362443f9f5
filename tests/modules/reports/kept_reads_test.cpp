// The reports over the read face's kept reads, and the trial balances the report route keeps
// whole, answer byte for byte as the reads of the database do, across commits that change what
// they show: a booking, an account changed or added, by this pool or by another connection to the
// file, in either of two companies.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "core/date.hpp"
#include "json/encode.hpp"
#include "modules/ledger/public/kept_reads.hpp"
#include "modules/ledger/public/totals.hpp"
#include "modules/ledger/public/writer.hpp"
#include "modules/reports/public/kept_reports.hpp"
#include "modules/reports/routes.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"

namespace {

constexpr std::string_view kept_books_sql = R"sql(
INSERT INTO companies (id, name) VALUES ('acme', 'Acme'), ('other', 'Other');
INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES
  ('acme', '1100', 'Bank', 'Balance'), ('acme', '4000', 'Kosten', 'ProfitLoss'),
  ('other', '1100', 'Bank', 'Balance'), ('other', '4000', 'Kosten', 'ProfitLoss');
INSERT INTO journals (company_id, id, description, journal_type) VALUES
  ('acme', 'MEM', 'Memoriaal', 'Memorial'), ('other', 'MEM', 'Memoriaal', 'Memorial');
)sql";

ledger::Transaction kept_test_booking(const std::string& company, std::uint8_t period, std::string_view value,
                                      const std::string& debit = "4000") {
    ledger::Transaction t;
    t.company_id = company;
    t.journal_id = "MEM";
    t.description = "boeking";
    t.fiscal_year = 2024;
    t.period_number = period;
    t.date = *core::Date::from_ymd(2024, period, 15);
    for (const auto side : {formats::DebitCredit::Debit, formats::DebitCredit::Credit}) {
        ledger::TransactionLine line;
        line.line_nr = side == formats::DebitCredit::Debit ? 1 : 2;
        line.account_id = side == formats::DebitCredit::Debit ? debit : "1100";
        line.effective_date = t.date;
        line.description = "regel";
        line.amount = *core::Decimal::parse(value);
        line.debit_credit = side;
        t.lines.push_back(std::move(line));
    }
    return t;
}

// Both tables of kept answers bounded alike: the read face's and the report route's.
void keep_kept_test_answers_within(std::size_t companies, std::size_t bytes) {
    ledger::keep_reads_within(ledger::KeptReadsBound{companies, bytes});
    reports::keep_trial_balances_within(storage_sqlite::KeptBound{companies, bytes});
}

// The reports the kept reads serve, as the routes encode them: the trial balance at a date that
// cuts June (whose lines are summed from the lines, the rest from the kept totals), as computed
// and as the route keeps it, the kept one of the whole year (no date: today's, every line) and of
// the year before at the same date, and the balance sheet and the profit and loss of the whole year. A failing report
// fails the test.
std::string kept_test_answers(sqlite::Pool& pool, const std::string& company) {
    std::string out;
    routes::reports::ReportQuery at_date;
    at_date.date = *core::Date::from_ymd(2024, 6, 20);
    routes::reports::ReportQuery year;
    year.fiscal_year = 2024;
    auto trial = routes::reports::trial_balance(pool, company, at_date);
    EXPECT_TRUE(trial) << trial.error().to_string();
    if (trial) out += json::to_json_string(*trial);
    // The same date in the year before: nothing booked, an answer of its own.
    routes::reports::ReportQuery year_before = at_date;
    year_before.fiscal_year = 2023;
    for (const auto& query : {at_date, year, year_before}) {
        auto kept = routes::reports::kept_trial_balance_json(pool, company, query);
        EXPECT_TRUE(kept) << kept.error().to_string();
        if (kept) out += "\n" + *kept;
    }
    auto sheet = routes::reports::balance_sheet(pool, company, year);
    EXPECT_TRUE(sheet) << sheet.error().to_string();
    if (sheet) out += "\n" + json::to_json_string(*sheet);
    auto result = routes::reports::profit_loss(pool, company, year);
    EXPECT_TRUE(result) << result.error().to_string();
    if (result) out += "\n" + json::to_json_string(*result);
    return out;
}

class KeptReadsTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override { return kept_books_sql; }

    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(test_support::MigratedDatabaseTest::SetUp());
        for (const char* company : {"acme", "other"}) {
            auto built = ledger::build_totals_step(*pool_, company, 1);
            ASSERT_TRUE(built) << built.error().to_string();
        }
        book("acme", 3, "100.00");
        book("other", 5, "7.50");
    }
    void TearDown() override {
        keep_kept_test_answers_within(0, 0);
        test_support::MigratedDatabaseTest::TearDown();
    }

    void book(const std::string& company, std::uint8_t period, std::string_view value,
              const std::string& debit = "4000") {
        auto booked = ledger::book(*pool_, kept_test_booking(company, period, value, debit));
        ASSERT_TRUE(booked) << booked.error().to_string();
    }

    // Commits `sql` through another connection to the file, as another process would.
    void execute_elsewhere(const std::string& sql) {
        auto other_pool = sqlite::Pool::open(pool_->path());
        ASSERT_TRUE(other_pool) << other_pool.error().to_string();
        auto done = (*other_pool)->execute(sql);
        ASSERT_TRUE(done) << done.error().to_string();
    }

    // The answers of `company` read from the database with nothing kept.
    std::string uncached(const std::string& company) {
        const ledger::KeptReadsBound bound = ledger::kept_reads_bound();
        keep_kept_test_answers_within(0, 0);
        std::string answers = kept_test_answers(*pool_, company);
        keep_kept_test_answers_within(bound.companies, bound.bytes_per_company);
        return answers;
    }

    // Checks that both companies answer as the database does: on the first read after the step
    // (with the answers of the step before kept, for both companies), on the read that keeps
    // and on the one after it that is served from memory. Both companies' answers are kept
    // again at the end, for the next step's first read; returns acme's answers.
    std::string expect_as_read(const char* step) {
        SCOPED_TRACE(step);
        const std::vector<std::string> companies{"acme", "other"};
        std::vector<std::string> first;
        for (const std::string& company : companies) first.push_back(kept_test_answers(*pool_, company));
        std::string acme;
        for (std::size_t i = 0; i < companies.size(); ++i) {
            const std::string& company = companies[i];
            const std::string read = uncached(company);
            EXPECT_EQ(first[i], read) << company << ", the first read after the step";
            EXPECT_EQ(kept_test_answers(*pool_, company), read) << company << ", the read that keeps";
            EXPECT_GT(ledger::kept_reads_use().answers, 0u);
            EXPECT_EQ(reports::kept_trial_balances_use().answers, 3u);
            EXPECT_EQ(kept_test_answers(*pool_, company), read) << company << ", from memory";
            if (company == "acme") acme = read;
        }
        for (const std::string& company : companies) (void)kept_test_answers(*pool_, company);
        EXPECT_EQ(ledger::kept_reads_use().companies, 2u);
        EXPECT_EQ(reports::kept_trial_balances_use().companies, 2u);
        return acme;
    }
};

TEST_F(KeptReadsTest, AnswersAsTheDatabaseAcrossCommits) {
    keep_kept_test_answers_within(8, 512 * 1024);
    const std::string first = expect_as_read("as seeded");

    // A booking in a period the trial balance sums from the kept totals, and one in the period
    // its date cuts.
    book("acme", 2, "40.00");
    const std::string booked = expect_as_read("after a booking");
    EXPECT_NE(booked, first);
    book("acme", 6, "3.25");
    const std::string cut = expect_as_read("after a booking in the cut period");
    EXPECT_NE(cut, booked);

    execute("UPDATE ledger_accounts SET description = 'Huur' WHERE company_id = 'acme' AND id = '4000'");
    const std::string renamed = expect_as_read("after an account change");
    EXPECT_NE(renamed, cut);

    // Another connection to the file, as another process would commit: the watch sees it all the same.
    ASSERT_NO_FATAL_FAILURE(
        execute_elsewhere("INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES "
                          "('acme', '4100', 'Energie', 'ProfitLoss')"));
    book("acme", 4, "12.00", "4100");
    const std::string added = expect_as_read("after an account added elsewhere and booked on");
    EXPECT_NE(added, renamed);

    // Only the other company's books change: acme's answers stay as they were.
    book("other", 5, "1.00");
    EXPECT_EQ(expect_as_read("after a booking of the other company"), added);
}

// A request's shared read transaction that began before a commit elsewhere: the trial balance
// it asks for after the commit is read afresh, and what is kept is the database's as it stands.
// With nothing kept by the read face, its reads would otherwise come from that older snapshot.
TEST_F(KeptReadsTest, KeptTrialBalanceIsNeverOlderThanItsStamp) {
    reports::keep_trial_balances_within(storage_sqlite::KeptBound{8, 512 * 1024});
    routes::reports::ReportQuery year;
    year.fiscal_year = 2024;
    const auto kept_text = [&] {
        auto trial = routes::reports::kept_trial_balance_json(*pool_, "acme", year);
        EXPECT_TRUE(trial) << trial.error().to_string();
        return trial ? *trial : std::string();
    };
    EXPECT_EQ(kept_text().find("Huur"), std::string::npos);
    {
        const sqlite::ReadScope reads(*pool_);
        auto begun = pool_->query("SELECT id FROM ledger_accounts WHERE company_id = 'acme'");
        ASSERT_TRUE(begun) << begun.error().to_string();
        ASSERT_NO_FATAL_FAILURE(execute_elsewhere(
            "UPDATE ledger_accounts SET description = 'Huur' WHERE company_id = 'acme' AND id = '4000'"));
        EXPECT_NE(kept_text().find("Huur"), std::string::npos) << "read in the older snapshot";
    }
    EXPECT_NE(kept_text().find("Huur"), std::string::npos) << "kept from the older snapshot";
    EXPECT_EQ(reports::kept_trial_balances_use().answers, 1u);
}

// Without a date the trial balance is today's, of the whole year: the next day is an answer of
// its own with no commit between, and so is the same day asked as a date (the lines up to it).
TEST_F(KeptReadsTest, KeptTrialBalanceFollowsTheDayAndTellsTodayFromTheSameDayAsked) {
    reports::keep_trial_balances_within(storage_sqlite::KeptBound{8, 512 * 1024});
    auto clock = core::clock::set_for_testing(*core::DateTime::parse_rfc3339("2024-03-10T12:00:00Z"));
    const auto kept = [&](const routes::reports::ReportQuery& query) {
        auto trial = routes::reports::kept_trial_balance_json(*pool_, "acme", query);
        EXPECT_TRUE(trial) << trial.error().to_string();
        return trial ? *trial : std::string();
    };
    const auto computed = [&](const routes::reports::ReportQuery& query) {
        auto trial = routes::reports::trial_balance(*pool_, "acme", query);
        EXPECT_TRUE(trial) << trial.error().to_string();
        return trial ? json::to_json_string(*trial) : std::string();
    };
    const routes::reports::ReportQuery today;
    routes::reports::ReportQuery asked_today;
    asked_today.date = core::clock::today_local();
    EXPECT_EQ(kept(today), computed(today));
    // The booking of 15 March counts for the year, not up to the 10th.
    EXPECT_NE(computed(asked_today), computed(today));
    EXPECT_EQ(kept(asked_today), computed(asked_today));
    EXPECT_EQ(kept(today), computed(today));
    clock.advance(std::chrono::hours(24));
    EXPECT_EQ(kept(today), computed(today));
    EXPECT_EQ(kept(asked_today), computed(asked_today));
}

TEST_F(KeptReadsTest, KeepsWithinTheBound) {
    const std::string acme = uncached("acme");
    const std::string other = uncached("other");
    // One company at a time: the second one's reads start the table again.
    keep_kept_test_answers_within(1, 512 * 1024);
    EXPECT_EQ(kept_test_answers(*pool_, "acme"), acme);
    EXPECT_EQ(ledger::kept_reads_use().companies, 1u);
    EXPECT_EQ(reports::kept_trial_balances_use().companies, 1u);
    EXPECT_EQ(kept_test_answers(*pool_, "other"), other);
    EXPECT_EQ(kept_test_answers(*pool_, "other"), other);
    EXPECT_EQ(ledger::kept_reads_use().companies, 1u);
    EXPECT_GT(ledger::kept_reads_use().answers, 0u);
    EXPECT_LE(ledger::kept_reads_use().bytes, 512u * 1024u);
    EXPECT_EQ(reports::kept_trial_balances_use().companies, 1u);

    // No answer fits in 4 bytes: none is kept, and the reports answer as read.
    keep_kept_test_answers_within(8, 4);
    EXPECT_EQ(kept_test_answers(*pool_, "acme"), acme);
    EXPECT_EQ(ledger::kept_reads_use().answers, 0u);
    EXPECT_EQ(reports::kept_trial_balances_use().answers, 0u);

    // A smaller bound drops what a larger one kept.
    keep_kept_test_answers_within(8, 512 * 1024);
    EXPECT_EQ(kept_test_answers(*pool_, "acme"), acme);
    EXPECT_GT(ledger::kept_reads_use().answers, 0u);
    EXPECT_EQ(reports::kept_trial_balances_use().answers, 3u);
    keep_kept_test_answers_within(0, 0);
    EXPECT_EQ(ledger::kept_reads_use().answers, 0u);
    EXPECT_EQ(reports::kept_trial_balances_use().answers, 0u);
}

}  // namespace
