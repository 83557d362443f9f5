#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "modules/integrity/check.hpp"
#include "modules/ledger/public/totals.hpp"
#include "sql/file_health.hpp"
#include "sql/pool.hpp"
#include "support/damaged_page.hpp"
#include "support/migrated_database.hpp"

namespace {

class IntegrityCheckTest : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('default', 'Mijn Administratie'), ('acme', 'Acme'), "
               "('beta', 'Beta');"
               "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) "
               "VALUES ('acme', 1, 'KAS', 'x', 1, 2024, '2024-01-01'), ('beta', 1, 'KAS', 'x', 1, 2024, "
               "'2024-01-01');";
    }

    void line(std::string_view company, int nr, std::string_view amount, std::string_view side) {
        ASSERT_TRUE(pool_->execute(
            "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
            "description, amount, debit_credit) VALUES (?1, 1, ?2, '1000', '2024-01-01', 'x', ?3, ?4)",
            company, nr, amount, side));
    }

    std::string stored(std::string_view company, std::string_view key) {
        auto row = pool_->query_optional("SELECT value FROM settings WHERE company_id = ?1 AND key = ?2", company, key);
        if (!row || !*row) return "<none>";
        return *(*row)->get_at<std::string>(0);
    }
};

// The books can add up on a damaged file: the check of the file itself names the damage, logs
// it and records it for the monitor, where a sound file records "ok". Damage found by this check
// (on demand or the daily one, while the server runs) stopped nothing: writes went on into the
// damaged file. It stops them as the start's check does, and a later pass does not lift that.
TEST_F(IntegrityCheckTest, ADamagedFileIsFoundLoggedRecordedForTheMonitorAndStopsTheWrites) {
    auto sound = routes::integrity::check_database(*pool_);
    ASSERT_TRUE(sound) << sound.error().to_string();
    EXPECT_TRUE(sound->empty());
    EXPECT_EQ(stored("default", "monitor.quick_check"), "ok");
    EXPECT_NE(stored("default", "monitor.quick_check_at"), "<none>");
    EXPECT_EQ(sqlite::file_check(path_), sqlite::FileCheck::Sound);
    EXPECT_FALSE(sqlite::file_checked_at(path_).empty());
    EXPECT_FALSE(sqlite::writes_stopped(path_).has_value());

    ASSERT_TRUE(
        pool_->execute_script("CREATE TABLE ballast (id INTEGER PRIMARY KEY, text TEXT);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                              "INSERT INTO ballast (text) SELECT printf('%0100d', i) FROM n;"));
    test_support::damage_table_page(path_, "ballast");
    (void)pool_->release_idle_memory(std::chrono::seconds(0));
    core::log::CaptureSink capture("error");
    auto damaged = routes::integrity::check_database(*pool_);
    ASSERT_TRUE(damaged) << damaged.error().to_string();
    ASSERT_FALSE(damaged->empty());
    // Each problem, and once that the changes are refused.
    ASSERT_EQ(capture.messages().size(), damaged->size() + 1);
    EXPECT_EQ(capture.messages().back(), "The database is damaged, changes are refused from now on");
    EXPECT_EQ(stored("default", "monitor.quick_check").substr(0, damaged->front().size()), damaged->front());
    EXPECT_EQ(sqlite::file_check(path_), sqlite::FileCheck::Damaged);
    const auto stopped = sqlite::writes_stopped(path_);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_TRUE(stopped->starts_with("The database is damaged: SQLite's quick check finds " + damaged->front()))
        << *stopped;
    EXPECT_EQ(sqlite::file_problems(path_).substr(0, 27), "SQLite's quick check finds ");

    // Found again: not logged again. Damage once found outlives a later pass.
    auto again = routes::integrity::check_database(*pool_);
    ASSERT_TRUE(again && !again->empty());
    EXPECT_EQ(capture.messages().size(), 2 * damaged->size() + 1);
    (void)sqlite::note_file_check(path_, std::nullopt);
    EXPECT_EQ(sqlite::file_check(path_), sqlite::FileCheck::Damaged);
    EXPECT_EQ(sqlite::writes_stopped(path_), stopped);
    sqlite::resume_writes(path_, sqlite::WriteStop::DamagedFile);
    sqlite::set_file_check(path_, sqlite::FileCheck::Unwatched);
}

// On a damaged file the check on demand reports the damage instead of failing: balance is never
// claimed, and a part of the company's check that the damage keeps from being read says so.
TEST_F(IntegrityCheckTest, CheckNowOnADamagedFileReportsTheDamageAndClaimsNoBalance) {
    ASSERT_TRUE(pool_->execute_script(
        "CREATE TABLE ballast (id INTEGER PRIMARY KEY, text TEXT);"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
        "INSERT INTO ballast (text) SELECT printf('%0100d', i) FROM n;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000) "
        "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
        "description, amount, debit_credit) SELECT 'acme', 1, i, '1000', '2024-01-01', printf('%080d', i), "
        "'5.00', CASE i % 2 WHEN 0 THEN 'Debit' ELSE 'Credit' END FROM n;"));
    auto sound = routes::integrity::check_company_now(*pool_, "acme");
    ASSERT_TRUE(sound) << sound.error().to_string();
    EXPECT_TRUE(sound->balanced);
    EXPECT_TRUE(sound->database_problems.empty());

    struct Case {
        const char* table;
        bool sums_read;
    };
    for (const Case& c : {Case{"ballast", true}, Case{"transaction_lines", false}}) {
        SCOPED_TRACE(c.table);
        test_support::damage_table_page(path_, c.table);
        (void)pool_->release_idle_memory(std::chrono::seconds(0));
        auto damaged = routes::integrity::check_company_now(*pool_, "acme");
        ASSERT_TRUE(damaged) << damaged.error().to_string();
        EXPECT_FALSE(damaged->balanced);
        ASSERT_FALSE(damaged->database_problems.empty());
        bool unread = false;
        for (const std::string& problem : damaged->database_problems) {
            unread = unread || problem.starts_with("the sums of company 'acme' could not be read: ");
        }
        EXPECT_EQ(unread, !c.sums_read);
    }
}

TEST_F(IntegrityCheckTest, ImbalanceIsRecordedAndLoggedWithBothTotals) {
    line("acme", 1, "10.00", "Debit");
    line("acme", 2, "15.50", "Credit");
    line("acme", 3, " 7", "Debit");  // no decimal with its blank: counts as 0
    core::log::CaptureSink capture("warn");
    auto difference = routes::integrity::check_company(*pool_, "acme");
    ASSERT_TRUE(difference) << difference.error().to_string();
    EXPECT_EQ(difference->to_string(), "-5.50");
    EXPECT_EQ(stored("acme", "integrity_off_amount"), "-5.50");
    EXPECT_NE(stored("acme", "integrity_last_check"), "<none>");
    const auto lines = capture.messages();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "DB-integrity check: company 'acme' off by -5.50 (debit 10.00 vs credit 15.50)");
}

TEST_F(IntegrityCheckTest, BalancedLinesKeepTheirScaleAndLogNothing) {
    line("acme", 1, "12.30", "Debit");
    line("acme", 2, "12.3", "Credit");
    core::log::CaptureSink capture("warn");
    auto difference = routes::integrity::check_company(*pool_, "acme");
    ASSERT_TRUE(difference);
    EXPECT_EQ(stored("acme", "integrity_off_amount"), "0.00");
    EXPECT_TRUE(capture.messages().empty());
}

// Bookings written past the writer (plain SQL): acme's 1 in KAS, which it lacks; 2 in its own MEMO;
// 3 in beta's journal BANK and 4 in the empty code, neither of which acme has.
TEST_F(IntegrityCheckTest, BookingsInAJournalTheCompanyLacksAreListedAndLogged) {
    ASSERT_TRUE(pool_->execute_script(
        "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEMO', 'Memoriaal', "
        "'Memorial'), ('beta', 'BANK', 'Bank', 'Bank'), ('beta', 'KAS', 'Kas', 'Cash');"
        "INSERT INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, date) VALUES "
        "('acme', 2, 'MEMO', 'eigen', 2, 2024, '2024-02-14'), ('acme', 3, 'BANK', 'van beta', 2, 2024, "
        "'2024-02-15'), ('acme', 4, '', 'zonder', 2, 2024, '2024-02-16');"));
    core::log::CaptureSink capture("warn");
    auto stray = routes::integrity::check_journals(*pool_, "acme");
    ASSERT_TRUE(stray) << stray.error().to_string();
    std::vector<std::string> found;
    for (const auto& booking : *stray) {
        found.push_back(std::to_string(booking.id) + "|" + booking.journal_id + "|" + booking.date + "|" +
                        booking.description);
    }
    EXPECT_EQ(found,
              (std::vector<std::string>{"1|KAS|2024-01-01|x", "3|BANK|2024-02-15|van beta", "4||2024-02-16|zonder"}));
    const auto lines = capture.messages();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(
        lines[0],
        "DB-integrity check: company 'acme' booking 1 of 2024-01-01 lies in journal 'KAS', which it does not have");

    // Beta has the journal its booking names: nothing to list.
    auto none = routes::integrity::check_journals(*pool_, "beta");
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(IntegrityCheckTest, PassOverAllCompaniesGoesOnAfterAFailure) {
    line("beta", 1, "3", "Debit");
    // Writing the result of "acme" fails; the pass still checks the others.
    ASSERT_TRUE(pool_->execute_script(
        "CREATE TRIGGER block_acme BEFORE INSERT ON settings WHEN NEW.company_id = 'acme' BEGIN SELECT "
        "RAISE(ABORT, 'blocked'); END"));
    core::log::CaptureSink capture("warn");
    routes::integrity::check_all_companies(*pool_);
    EXPECT_EQ(stored("beta", "integrity_off_amount"), "3");
    EXPECT_EQ(stored("default", "integrity_off_amount"), "0");
    EXPECT_EQ(stored("acme", "integrity_off_amount"), "<none>");
    const auto lines = capture.messages();
    bool failure_logged = false;
    for (const auto& text : lines) {
        if (text.starts_with("Integrity check failed for company 'acme': Storage(")) failure_logged = true;
    }
    EXPECT_TRUE(failure_logged);
}

TEST(IntegrityOffAmount, TextThatIsNoNumberCountsAsZero) {
    EXPECT_TRUE(routes::integrity::off_amount_is_zero("0"));
    EXPECT_TRUE(routes::integrity::off_amount_is_zero("0.00"));
    EXPECT_TRUE(routes::integrity::off_amount_is_zero("kapot"));
    EXPECT_FALSE(routes::integrity::off_amount_is_zero("-0.01"));
}

}  // namespace

namespace {

class KeptTotalsCheckTest : public IntegrityCheckTest {};

// The ledger's per-period totals are compared with the lines: a group that differs is logged
// with both sides, and the company's totals are no longer used until they are built again.
TEST_F(KeptTotalsCheckTest, ADifferenceIsLoggedAndTheTotalsAreNoLongerUsed) {
    line("acme", 1, "10.00", "Debit");
    line("acme", 2, "10.00", "Credit");
    ASSERT_TRUE(ledger::rebuild_totals(*pool_));
    {
        core::log::CaptureSink capture("warn");
        ASSERT_TRUE(routes::integrity::check_company(*pool_, "acme"));
        EXPECT_TRUE(capture.messages().empty());
    }
    ASSERT_TRUE(
        pool_->execute("UPDATE ledger_totals SET total = '12.00' WHERE company_id = 'acme' AND debit_credit "
                       "= 'Credit'"));
    core::log::CaptureSink capture("warn");
    auto checked = routes::integrity::check_kept_totals(*pool_, "acme");
    ASSERT_TRUE(checked) << checked.error().to_string();
    EXPECT_EQ(*checked, 1U);
    const auto lines = capture.messages();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0],
              "DB-integrity check: company 'acme' keeps totals 1/12.00/10.00 for year 2024 period 1 account '1000' "
              "Credit where its lines hold 1/10.00/10.00");
    auto after = ledger::check_totals(*pool_, "acme");
    ASSERT_TRUE(after);
    EXPECT_FALSE(after->kept);
    auto beta = ledger::check_totals(*pool_, "beta");
    ASSERT_TRUE(beta);
    EXPECT_TRUE(beta->kept);
}

}  // namespace
