// The weekly summary: its week window, the figures of one week in a real schema (opening
// journal left out, base amounts preferred, the receipt bound as text), the recipient order,
// and the hourly pass's weekday, switch and 23-hour rules with a sender that only records.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "modules/email/weekly_summary.hpp"
#include "support/migrated_database.hpp"

namespace {

using routes::email::previous_week;

// These tests check how the previous calendar week is found, which figures it yields, and when and
// to whom the summary is sent. Each test books its own lines and settings into a migrated
// database, then calls the figures, the single send or the pass over the companies with a fixed
// date. Sends end in a list kept by the fixture, so the number of mails and their contents can be
// compared. Dates built by the helper must exist in the calendar, because its result is unwrapped
// unchecked.
core::Date day(int y, unsigned m, unsigned d) { return *core::Date::from_ymd(y, m, d); }

struct Sent {
    std::string to;
    std::string subject;
    std::string body;
};

// Bookings always go to "acme"; "default" supplies fallback settings, and "other" shows that one
// company's data and mails stay apart from another's.
class WeeklySummary : public test_support::MigratedDatabaseTest {
protected:
    std::string_view seed_sql() const override {
        return "INSERT INTO companies (id, name) VALUES ('default', 'Default'), ('acme', 'Acme'), ('other', 'Other');"
               "INSERT INTO journals (company_id, id, description, journal_type) VALUES ('acme', 'MEM', 'Memoriaal', "
               "'Memorial'), ('acme', 'OB', 'Opening', 'Opening');"
               "INSERT INTO ledger_accounts (company_id, id, description, account_type) VALUES ('acme', '8000', "
               "'Omzet', 'ProfitLoss'), ('acme', '4000', 'Kosten', 'ProfitLoss'), ('acme', '1100', 'Bank', "
               "'Balance');";
    }
    // Replaces an existing value, so a test can move the same setting through several states. A
    // failed ASSERT leaves only this helper, not the calling test.
    void set(const std::string& company, const std::string& key, const std::string& value) {
        ASSERT_TRUE(pool_->execute("INSERT OR REPLACE INTO settings (company_id, key, value) VALUES (?1, ?2, ?3)",
                                   company, key, value));
    }
    // Adds one line per call; calls with the same id build up one transaction. Debits and credits
    // need not balance.
    void book(int id, const std::string& journal, const std::string& date, const std::string& account,
              const std::string& side, const std::string& amount, const char* base = nullptr) {
        // Only the first call for an id writes the transaction row. Later calls are ignored here,
        // so the first journal and date stand even if another is passed.
        ASSERT_TRUE(pool_->execute(
            "INSERT OR IGNORE INTO transactions (company_id, id, journal_id, description, period_number, fiscal_year, "
            "date) VALUES ('acme', ?1, ?2, 'x', 2, 2024, ?3)",
            static_cast<std::int64_t>(id), journal, date));
        auto line = pool_->execute(
            "INSERT INTO transaction_lines (company_id, transaction_id, line_nr, account_id, effective_date, "
            "description, amount, debit_credit, base_amount) VALUES ('acme', ?1, (SELECT COUNT(*) + 1 FROM "
            "transaction_lines WHERE company_id = 'acme' AND transaction_id = ?1), ?2, ?3, 'x', ?4, ?5, ?6)",
            static_cast<std::int64_t>(id), account, date, amount, side,
            base ? std::optional<std::string>(base) : std::nullopt);
        ASSERT_TRUE(line) << line.error().to_string();
    }
    // The returned sender captures the fixture, so it must not be used after the test ends. It
    // reports success each time.
    routes::email::Sender recorder() {
        return [this](sqlite::Pool&, std::string_view to, std::string_view subject, std::string_view body) {
            sent_.push_back({std::string(to), std::string(subject), std::string(body)});
            return std::expected<void, std::string>{};
        };
    }
    std::vector<Sent> sent_;
};

TEST(WeeklySummaryWindow, AlwaysThePreviousCalendarWeek) {
    // A Wednesday, the Monday and the Sunday of one week, 12 to 18 February, must all give 5 to 11
    // February. The running week is never reported, not even on its last day.
    for (const auto& today : {day(2024, 2, 14), day(2024, 2, 12), day(2024, 2, 18)}) {
        const auto [start, end] = previous_week(today);
        EXPECT_EQ(start, day(2024, 2, 5)) << today.to_string();
        EXPECT_EQ(end, day(2024, 2, 11)) << today.to_string();
    }
    // 8 January 2025 lies in the week of Monday 6 January, so the week before starts in the old
    // year.
    EXPECT_EQ(previous_week(day(2025, 1, 8)).first, day(2024, 12, 30));
    // Days count from Monday as 0 and case is ignored. A name that is not recognised, also through
    // a leading space or another language, gives 0, the same as Monday.
    EXPECT_EQ(routes::email::summary_weekday("FRIDAY"), 4u);
    EXPECT_EQ(routes::email::summary_weekday(" friday"), 0u);
    EXPECT_EQ(routes::email::summary_weekday("vrijdag"), 0u);
    EXPECT_EQ(routes::email::summary_weekday("Sunday"), 6u);
}

TEST_F(WeeklySummary, FiguresLeaveOutOpeningAndPreferBaseAmounts) {
    // 5 and 11 February are the first and last day of the window, and bookings on both must count.
    book(1, "MEM", "2024-02-05", "8000", "Credit", "100.00");
    book(1, "MEM", "2024-02-05", "1100", "Debit", "100.00");
    book(2, "MEM", "2024-02-11", "4000", "Debit", "50.00", "40.50");  // foreign currency: base counts
    book(2, "MEM", "2024-02-11", "1100", "Credit", "50.00", "40.50");
    book(3, "OB", "2024-02-06", "1100", "Debit", "999.00");       // opening: nowhere
    book(4, "NOJOURNAL", "2024-02-07", "4000", "Debit", "1.25");  // no journal row: counts
    book(5, "MEM", "2024-02-12", "8000", "Credit", "7.00");       // next week
    // Message 1 counts as received and message 2, one second later, does not. As instants both
    // fall at 22:59 UTC on 11 February, so converting the times would change the count. Message 3
    // is far older than the week but still pending.
    ASSERT_TRUE(pool_->execute_script(
        "INSERT INTO mailbox_messages (company_id, imap_uid, received_at, status) VALUES "
        "('acme', 1, '2024-02-11T23:59:58+01:00', 'processed'), ('acme', 2, '2024-02-11T23:59:59+01:00', 'pending'),"
        "('acme', 3, '2024-01-01T00:00:00Z', 'pending'), ('other', 4, '2024-02-06T00:00:00Z', 'pending');"));

    auto figures = routes::email::weekly_summary_figures(*pool_, "acme", day(2024, 2, 14));
    ASSERT_TRUE(figures) << figures.error();
    // Transactions 1, 2 and 4.
    EXPECT_EQ(figures->transaction_count, 3);
    // 100.00 + 40.50 + 1.25; the credit lines add nothing here.
    EXPECT_EQ(figures->total_debit.to_string(), "141.75");
    EXPECT_EQ(figures->received_count, 1);
    // Messages 2 and 3: pending mail is counted whatever its date, but not that of "other".
    EXPECT_EQ(figures->pending_count, 2);
    EXPECT_EQ(figures->revenue.to_string(), "100.00");
    // 40.50 + 1.25, so the result is 100.00 - 41.75 = 58.25.
    EXPECT_EQ(figures->costs.to_string(), "41.75");
    EXPECT_EQ(figures->result.to_string(), "58.25");
}

TEST_F(WeeklySummary, UnreadableOrOverflowingAmountsAreErrorsNotFigures) {
    // On a balance account the bad amount reaches only the week's debit total.
    book(1, "MEM", "2024-02-05", "1100", "Debit", "abc");
    auto unreadable = routes::email::weekly_summary_figures(*pool_, "acme", day(2024, 2, 14));
    ASSERT_FALSE(unreadable);
    EXPECT_THAT(unreadable.error(), testing::HasSubstr("Invalid amount in DB"));
    // The same bad line must also stop the send before the sender is called.
    auto week = routes::email::send_weekly_summary(*pool_, "acme", "boss@example.com", day(2024, 2, 14), recorder());
    ASSERT_FALSE(week);
    EXPECT_TRUE(sent_.empty());

    // A base amount that does not read falls back to the line's own amount, as in every report.
    ASSERT_TRUE(pool_->execute("DELETE FROM transaction_lines"));
    book(2, "MEM", "2024-02-06", "8000", "Credit", "10.00", "1.2.3");
    auto result = routes::email::weekly_summary_figures(*pool_, "acme", day(2024, 2, 14));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->revenue.to_string(), "10.00");

    ASSERT_TRUE(pool_->execute("DELETE FROM transaction_lines"));
    // The two debits are 2^96 - 1 and 1, and they meet in the week's debit total. The large one is
    // on a balance account, so costs see only the 1. The sum has to come back as an error, not as
    // a wrapped figure.
    book(3, "MEM", "2024-02-07", "1100", "Debit", "79228162514264337593543950335");
    book(3, "MEM", "2024-02-07", "4000", "Debit", "1");
    auto overflow = routes::email::weekly_summary_figures(*pool_, "acme", day(2024, 2, 14));
    ASSERT_FALSE(overflow);
    EXPECT_FALSE(overflow.error().empty());
}

TEST_F(WeeklySummary, RecipientOrderAndSendTime) {
    EXPECT_EQ(routes::email::send_weekly_summary(*pool_, "acme", std::nullopt, day(2024, 2, 14), recorder()).error(),
              "error.weekly_summary.no_recipient");
    set("default", "accountant_email", "office@default.test");
    set("acme", "company_name", "Acme BV");
    // With nothing passed in and nothing set for "acme", the accountant of "default" is used.
    EXPECT_EQ(*routes::email::send_weekly_summary(*pool_, "acme", std::nullopt, day(2024, 2, 14), recorder()),
              "office@default.test");
    set("acme", "weekly_summary_recipient", "boss@acme.test");
    // An empty argument counts as absent, and the company's own summary recipient goes before the
    // accountant of "default".
    EXPECT_EQ(*routes::email::send_weekly_summary(*pool_, "acme", "", day(2024, 2, 14), recorder()), "boss@acme.test");
    EXPECT_EQ(*routes::email::send_weekly_summary(*pool_, "acme", "x@y.test", day(2024, 2, 14), recorder()),
              "x@y.test");
    // The first call failed for lack of a recipient and never reached the sender, so four calls
    // leave three mails.
    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_EQ(sent_[0].subject, "Weekoverzicht 05-02 t/m 11-02-2024 — Acme BV");
    EXPECT_TRUE(sent_[0].body.ends_with("\nAutomatisch verzonden door Corvanta.\n"));
    auto stored = pool_->query_optional(
        "SELECT value FROM settings WHERE company_id = 'acme' AND key = 'weekly_summary_last_sent_at'");
    // Two checks in one: the query itself worked, and it found a row.
    ASSERT_TRUE(stored && *stored);
    EXPECT_TRUE(core::DateTime::parse_rfc3339((**stored).get_at<std::string>(0).value_or("")));
}

TEST_F(WeeklySummary, PassSendsOnTheWeekdayOnceIn23Hours) {
    // The pass takes the date and the moment as separate arguments, so weekday and waiting time
    // can be tested without the real clock.
    const core::Date wednesday = day(2024, 2, 14);
    const core::DateTime now = *core::DateTime::parse_rfc3339("2024-02-14T10:00:00Z");
    set("acme", "accountant_email", "office@acme.test");
    set("acme", "weekly_summary_enabled", "true");
    set("acme", "weekly_summary_day", "Wednesday");
    set("other", "accountant_email", "office@other.test");
    set("other", "weekly_summary_enabled", "TRUE");

    // Weekday, switch and recipient are already right for "acme", so the absent mail server is
    // what holds the mail back.
    routes::email::run_weekly_summary_pass(*pool_, wednesday, now, recorder());
    EXPECT_TRUE(sent_.empty()) << "no smtp_host: the pass does nothing";

    set("default", "smtp_host", "smtp.test");
    set("acme", "weekly_summary_last_sent_at", "2024-02-13T11:01:00+00:00");  // 22 h 59 min ago
    routes::email::run_weekly_summary_pass(*pool_, wednesday, now, recorder());
    EXPECT_TRUE(sent_.empty());

    set("acme", "weekly_summary_last_sent_at", "2024-02-13T11:00:00+00:00");  // 23 h ago
    // Exactly 23 hours is enough; the limit itself counts as passed. "other" has no day set and
    // gets no mail in this Wednesday pass.
    routes::email::run_weekly_summary_pass(*pool_, wednesday, now, recorder());
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].to, "office@acme.test");

    set("acme", "weekly_summary_last_sent_at", "not a time");
    // The date moves to Thursday while the moment stays at Wednesday 10:00. The count of one is
    // still the mail of the pass before.
    routes::email::run_weekly_summary_pass(*pool_, day(2024, 2, 15), now, recorder());
    EXPECT_EQ(sent_.size(), 1u) << "Thursday is not the company's day";
}

}  // namespace
