// The VAT reminder pass: which quarters it reminds of, and the mails it sends once per quarter.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "modules/auth/public/password.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "core/encoding.hpp"
#include "core/log.hpp"
#include "modules/groups/public/seed.hpp"
#include "seeded_database.hpp"
#include "server/backup.hpp"
#include "server/database.hpp"
#include "server/first_admin.hpp"
#include "server/loops.hpp"
#include "server/master_key.hpp"
#include "server/restore.hpp"
#include "server/seed.hpp"
#include "server/supervisor.hpp"
#include "shared/seal.hpp"
#include "shared/settings.hpp"
#include "sql/migrate.hpp"
#include "support/api_fixture.hpp"
#include "support/temp_dir.hpp"
#include "work_database.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using server_test::MailRecorder;
using server_test::WorkDb;

// Preconditions are added one at a time to the same database: recipient, SMTP host, a date inside
// the window, then the marker. Each silent result is therefore down to the one condition still
// unmet, and reordering the steps would change what each expectation proves.
TEST_F(WorkDb, VatReminderPass) {
    // The Q1 deadline is 30 April 2026, so 31 March is exactly 30 days ahead, the first day of the
    // window.
    const auto today = *core::Date::from_ymd(2026, 3, 31);
    core::log::CaptureSink capture;
    server::check_ob_deadline(*pool, today);
    EXPECT_TRUE(capture.records().empty()) << "no recipient: silent";

    set("notification_email", "owner@example.test\nforged line");
    server::check_ob_deadline(*pool, today);
    EXPECT_TRUE(capture.records().empty()) << "no SMTP host: silent";

    set("smtp_host", "smtp.example.test");
    // Recipient and host are both set by now, so only the date can keep this pass silent: from 30
    // March to 30 April is 31 days, one too many.
    server::check_ob_deadline(*pool, *core::Date::from_ymd(2026, 3, 30));
    EXPECT_TRUE(capture.records().empty()) << "31 days away: silent";

    // No sender is passed here, unlike in the next test, so the pass uses its default one, and the
    // send to this host is expected to fail.
    server::check_ob_deadline(*pool, today);
    ASSERT_EQ(capture.records().size() >= 1, true);
    // Only the last record and the start of its message are checked, because the rest of the text
    // depends on how the send failed.
    const auto last = capture.records().back();
    EXPECT_EQ(last.level, core::log::Level::Error);
    EXPECT_TRUE(last.message.starts_with("Failed to send OB deadline email: ")) << last.message;
    EXPECT_EQ(setting("ob_deadline_notified_2026_Q1"), "<none>") << "a failed send leaves no marker";

    set("ob_deadline_notified_2026_Q1", "true");
    // The failure logged above would otherwise still be in the capture and break the check for
    // silence.
    capture.clear();
    // Same date and settings as the pass that just logged an error, so silence now shows that the
    // marker stops the pass before it tries to send.
    server::check_ob_deadline(*pool, today);
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(WorkDb, VatReminderMailsOncePerQuarterWithItsTexts) {
    set("notification_email", "owner@example.test");
    set("smtp_host", "smtp.example.test");
    // The year in the subject and marker is that of the quarter, not of the day: a pass in January
    // 2027 reminds of Q4 2026.
    struct Case {
        int y;
        unsigned m, d;
        std::string subject;
        std::string first_line;
        std::string marker;
    };
    // The rows cover both ends of the window, 30 and 0 days, and points between. The day count is
    // the deadline minus the day, so 15 January to 31 January gives 16.
    const std::vector<Case> cases{
        {2026, 3, 31, "Corvanta - OB-aangifte deadline Q1 2026",
         "De deadline voor de OB-aangifte Q1 2026 is over 30 dagen (30-04-2026).", "ob_deadline_notified_2026_Q1"},
        {2026, 7, 1, "Corvanta - OB-aangifte deadline Q2 2026",
         "De deadline voor de OB-aangifte Q2 2026 is over 30 dagen (31-07-2026).", "ob_deadline_notified_2026_Q2"},
        {2027, 1, 15, "Corvanta - OB-aangifte deadline Q4 2026",
         "De deadline voor de OB-aangifte Q4 2026 is over 16 dagen (31-01-2027).", "ob_deadline_notified_2026_Q4"},
        {2027, 1, 30, "Corvanta - OB-aangifte deadline Q4 2026",
         "De deadline voor de OB-aangifte Q4 2026 is over 1 dagen (31-01-2027).", "ob_deadline_notified_2026_Q4"},
        {2027, 1, 31, "Corvanta - OB-aangifte deadline Q4 2026",
         "De deadline voor de OB-aangifte Q4 2026 is over 0 dagen (31-01-2027).", "ob_deadline_notified_2026_Q4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subject + " on " + std::to_string(c.m) + "/" + std::to_string(c.d));
        // Three rows share the Q4 2026 marker. Without this delete, the row for 30 January would
        // find the marker left by 15 January and send nothing.
        ASSERT_TRUE(pool->execute("DELETE FROM settings WHERE key LIKE 'ob_deadline_notified_%'"));
        const auto today = *core::Date::from_ymd(c.y, c.m, c.d);
        MailRecorder mail;
        core::log::CaptureSink capture;
        server::check_ob_deadline(*pool, today, mail.sender());
        ASSERT_EQ(mail.sent.size(), 1u);
        EXPECT_EQ(mail.sent[0].to, "owner@example.test");
        EXPECT_EQ(mail.sent[0].subject, c.subject);
        EXPECT_EQ(mail.sent[0].body, c.first_line + "\n\nLog in om de aangifte te controleren.");
        // Comparing the whole list also proves that nothing else was logged.
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{"INFO corvanta: OB deadline reminder sent to owner@example.test"});
        auto marker = pool->query_optional(
            "SELECT value, description FROM settings WHERE company_id = 'default' AND key = ?1", c.marker);
        // The outer value tells that the query succeeded, the inner one that a row was found; both
        // must hold before the columns are read.
        ASSERT_TRUE(marker && *marker);
        EXPECT_EQ(*(*marker)->get_at<std::string>(0), "true");
        EXPECT_EQ(*(*marker)->get_at<std::string>(1), "Auto-set by notification");

        // The next pass in the window finds the marker and stays silent.
        capture.clear();
        server::check_ob_deadline(*pool, today, mail.sender());
        // The recorder keeps the first mail, so a count still at 1 means the second pass added
        // none.
        EXPECT_EQ(mail.sent.size(), 1u);
        EXPECT_TRUE(capture.records().empty());
    }

    // Only the exact word "true" counts as sent; the day after a deadline nothing is due.
    set("ob_deadline_notified_2026_Q4", "TRUE");
    MailRecorder again;
    server::check_ob_deadline(*pool, *core::Date::from_ymd(2027, 1, 20), again.sender());
    EXPECT_EQ(again.sent.size(), 1u);
    // The Q4 deadline was the day before, and the next one, 30 April 2027, is 88 days off, so the
    // count stays at 1.
    server::check_ob_deadline(*pool, *core::Date::from_ymd(2027, 2, 1), again.sender());
    EXPECT_EQ(again.sent.size(), 1u);

    // A failed send is logged with the sender's text and leaves no marker.
    ASSERT_TRUE(pool->execute("DELETE FROM settings WHERE key LIKE 'ob_deadline_notified_%'"));
    MailRecorder failing;
    failing.failure = "connection refused";
    core::log::CaptureSink capture;
    // 1 October is 30 days before the Q3 deadline of 31 October, so the pass does reach the
    // sender.
    server::check_ob_deadline(*pool, *core::Date::from_ymd(2026, 10, 1), failing.sender());
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"ERROR corvanta: Failed to send OB deadline email: connection refused"});
    EXPECT_EQ(setting("ob_deadline_notified_2026_Q3"), "<none>");
}

}  // namespace
