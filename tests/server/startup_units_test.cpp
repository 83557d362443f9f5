// Pure rules of start-up: the environment file, the single-user flag, the log directory, the
// backup settings and file names, the VAT deadlines and the supervisor's lines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/date.hpp"
#include "server/backup.hpp"
#include "server/config.hpp"
#include "server/logging.hpp"
#include "server/loops.hpp"
#include "server/startup.hpp"
#include "server/supervisor.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Each line is split at its first equals sign, so URL keeps the second one in "?mode=rwc". Blanks
// and a carriage return are trimmed from both ends of name and value. Quotes, a trailing "# ..."
// and a leading "export " are kept as plain text. A line without an equals sign, or with nothing
// before it, yields no pair. A repeated name is not merged: NAME appears twice, in file order,
// which leaves the choice between them to the caller.
TEST(StartupConfig, EnvironmentFileLines) {
    const std::string text =
        "# comment\n"
        "   # indented comment\n"
        "\n"
        "  NAME  =  value with blanks  \r\n"
        "URL=sqlite:./x.db?mode=rwc\n"
        "EMPTY=\n"
        "QUOTED=\"kept\" # also kept\n"
        "export SHELLISH=1\n"
        "no equals sign here\n"
        "=no name\n"
        "NAME=later wins\n"
        "LAST=no line end";
    const auto pairs = server::parse_env_file(text);
    const std::vector<std::pair<std::string, std::string>> expected{{"NAME", "value with blanks"},
                                                                    {"URL", "sqlite:./x.db?mode=rwc"},
                                                                    {"EMPTY", ""},
                                                                    {"QUOTED", "\"kept\" # also kept"},
                                                                    {"export SHELLISH", "1"},
                                                                    {"NAME", "later wins"},
                                                                    {"LAST", "no line end"}};
    // This has to be fatal: the loop indexes both lists by the size of the parsed one, so a
    // surplus pair would read past the end of the expected list.
    ASSERT_EQ(pairs.size(), expected.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        EXPECT_EQ(pairs[i].name, expected[i].first);
        EXPECT_EQ(pairs[i].value, expected[i].second);
    }
    // Only the number of pairs is compared here, two on each side; the trimming of the carriage
    // return itself is checked by the first NAME above.
    EXPECT_EQ(server::parse_env_file("A=1\r\nB=2\r\n").size(), server::parse_env_file("A=1\nB=2\n").size());
}

// Surrounding blanks are ignored but case is not: " yes " turns the flag on while "YES" and "True"
// leave it off. A word outside the accepted ones, such as "2", counts as off and is not an error.
TEST(StartupConfig, SingleUserWords) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases{
        {std::nullopt, false}, {"1", true},     {"true", true}, {" yes ", true}, {"on", true},
        {"YES", false},        {"True", false}, {"2", false},   {"", false},     {"off", false}};
    for (const auto& [value, on] : cases) {
        // The optional is rebuilt as a view into the string held by the case list, which outlives
        // the call. The cast gives both branches of the conditional a common type.
        EXPECT_EQ(server::parse_single_user(value ? std::optional<std::string_view>(*value) : std::nullopt), on)
            << (value ? *value : "<unset>");
    }
}

// Only the "sqlite:" prefix is removed. The rest comes back as written, so a relative path stays
// relative and a plain path passes through unchanged.
TEST(StartupConfig, DatabasePathFollowsThePoolsRule) {
    EXPECT_EQ(server::database_path_from_url("sqlite:./data/corvanta.db"), "./data/corvanta.db");
    EXPECT_EQ(server::database_path_from_url("/abs/main.db"), "/abs/main.db");
    EXPECT_EQ(server::database_path_from_url("sqlite:main.db"), "main.db");
}

// Every form the server opens is taken; a URL of another kind, which the pool's rule would open
// as a relative file path, and one that names no file are refused.
TEST(StartupConfig, DatabaseUrlsTheServerServes) {
    // A lone word such as "garbage" counts as a relative file name. A drive letter with its colon
    // is not mistaken for a URL scheme, although "mysql:books" below is.
    for (const char* taken : {"sqlite:./data/corvanta.db", "sqlite:///srv/books.db", "sqlite:main.db?mode=rwc",
                              "/abs/main.db", "./main.db", "garbage", "C:\\data\\books.db", "my books.db"}) {
        EXPECT_EQ(server::database_url_refusal(taken), std::nullopt) << taken;
    }
    // The scheme is matched by case, so "SQLite:main.db" is refused, and a query alone does not
    // name a file, so "sqlite:?mode=rwc" is refused as well.
    for (const char* refused : {"postgres://localhost/x", "mysql:books", "file:main.db", "SQLite:main.db",
                                "sqlite:", "sqlite://", "sqlite:?mode=rwc", ""}) {
        const auto refusal = server::database_url_refusal(refused);
        ASSERT_TRUE(refusal.has_value()) << refused;
        // The message must quote the value exactly as it was given. Only its start and its closing
        // advice are pinned; the reason in between may differ by the kind of URL.
        EXPECT_TRUE(refusal->starts_with("DATABASE_URL \"" + std::string(refused) + "\" names ")) << *refusal;
        EXPECT_TRUE(
            refusal->ends_with("it takes \"sqlite:\" followed by a file path (as sqlite:./data/corvanta.db or "
                               "sqlite:/srv/corvanta/books.db) or a plain file path"))
            << *refusal;
    }
}

// Whole numbers from 1 to 600 are accepted. Anything else gives the default of 20 instead of the
// nearest bound: "601" becomes 20, not 600. The entire text must be the number, so "5s" and " 5"
// fall back too, as does a value with too many digits.
TEST(StartupConfig, StopGraceSeconds) {
    using std::chrono::seconds;
    const std::vector<std::pair<std::optional<std::string>, seconds>> cases{
        {std::nullopt, seconds(20)}, {"10", seconds(10)},  {"1", seconds(1)},           {"600", seconds(600)},
        {"0", seconds(20)},          {"601", seconds(20)}, {"-5", seconds(20)},         {"5s", seconds(20)},
        {" 5", seconds(20)},         {"", seconds(20)},    {"99999999999", seconds(20)}};
    for (const auto& [value, grace] : cases) {
        // The environment belongs to the whole process, so each case sets or clears the variable
        // itself and inherits nothing from the case before. The expectation below is not fatal,
        // which means the final unset is reached even after a mismatch and later tests start
        // without the variable.
        if (value) {
            ::setenv("CORVANTA_STOP_GRACE_SECONDS", value->c_str(), 1);
        } else {
            ::unsetenv("CORVANTA_STOP_GRACE_SECONDS");
        }
        EXPECT_EQ(server::stop_grace(), grace) << (value ? *value : "<unset>");
    }
    ::unsetenv("CORVANTA_STOP_GRACE_SECONDS");
}

// Stricter than the single-user flag: blanks around the 1 are ignored, but "true" and "yes" do not
// enable the fake services.
TEST(StartupConfig, FakeServicesOnlyForExactlyOne) {
    const std::vector<std::pair<std::optional<std::string>, bool>> cases{
        {std::nullopt, false}, {"1", true},    {" 1 ", true}, {"0", false},
        {"true", false},       {"yes", false}, {"", false},   {"11", false}};
    for (const auto& [value, allowed] : cases) {
        if (value) {
            ::setenv("CORVANTA_ALLOW_FAKE_SERVICES", value->c_str(), 1);
        } else {
            ::unsetenv("CORVANTA_ALLOW_FAKE_SERVICES");
        }
        EXPECT_EQ(server::fake_services_enabled(), allowed) << (value ? *value : "<unset>");
    }
    ::unsetenv("CORVANTA_ALLOW_FAKE_SERVICES");
}

// The argument is the number of pooled connections. Two are held back for reads, and the rest is
// capped by the cores and never falls below one. Five connections give 3 threads on a machine with
// four cores but 1 on a single core; two connections would leave none, so the floor gives 1.
TEST(StartupConfig, WritesLeaveTwoConnectionsToTheReads) {
    // The standard allows hardware_concurrency to return 0 when the count is unknown, so the
    // expected cap is raised to at least 1.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    EXPECT_EQ(server::write_handler_threads_for(5), std::min(3u, cores));
    EXPECT_EQ(server::write_handler_threads_for(2), 1u);
    EXPECT_EQ(server::write_handler_threads_for(1), 1u);
    EXPECT_EQ(server::write_handler_threads_for(0), 1u);
}

// The order of preference is the directory of the database file, then "Corvanta" below the
// application data directory, then the working directory. A later choice is used only when the
// earlier one is absent or cannot be made.
TEST(StartupLogging, LogDirectoryRules) {
    // The process id keeps test processes running side by side apart, and the removal that follows
    // clears what an earlier process with the same id may have left.
    const fs::path scratch = fs::temp_directory_path() / ("corvanta-logdir-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    fs::create_directories(scratch);
    // A regular file stands where a directory would be needed, so creating "file/sub" fails
    // whatever rights the test runs with. That is what drives the cases that fall through to the
    // application data or working directory.
    std::ofstream(scratch / "file") << "x";
    const fs::path cwd = scratch / "cwd";
    struct Case {
        std::optional<std::string> url;
        std::optional<std::string> appdata;
        fs::path expected;
    };
    // A bare file name has no parent directory, so it leads to the working directory. The parent
    // "file" already exists and is returned as it is, whereas "file/sub" cannot be created and
    // moves the choice on.
    const std::vector<Case> cases{
        {std::nullopt, std::nullopt, cwd},
        {"postgres://elsewhere", std::nullopt, cwd},
        {"sqlite:bare.db", std::nullopt, cwd},
        {"sqlite:" + (scratch / "made" / "x.db").string(), std::nullopt, scratch / "made"},
        {"sqlite:" + (scratch / "file" / "x.db").string(), std::nullopt, scratch / "file"},
        {"sqlite:" + (scratch / "file" / "sub" / "x.db").string(), (scratch / "appdata").string(),
         scratch / "appdata" / "Corvanta"},
        {"sqlite:" + (scratch / "file" / "sub" / "x.db").string(), std::nullopt, cwd},
        {"sqlite:", (scratch / "appdata").string(), scratch / "appdata" / "Corvanta"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(server::choose_log_directory(c.url, c.appdata, cwd), c.expected) << c.url.value_or("<unset>");
    }
    // Choosing has a side effect: the missing parent of the database file is created during the
    // call, not merely named.
    EXPECT_TRUE(fs::is_directory(scratch / "made"));
    fs::remove_all(scratch);
}

// Text that is not a plain unsigned number gives the default, 24 hours or 7 copies, while a number
// out of range is moved to the nearest bound. So "0" becomes 1 and the largest 64-bit value
// becomes 876000, but "-6" and "6h" become 24. A leading plus or zero is accepted.
TEST(StartupBackupRules, SettingNumbers) {
    const std::vector<std::pair<std::string, std::uint64_t>> intervals{
        {"6", 6},    {"+6", 6},  {"06", 6},
        {"6h", 24},  {" 6", 24}, {"-6", 24},
        {"1.5", 24}, {"", 24},   {"99999999999999999999", 24},
        {"0", 1},    {"+", 24},  {"18446744073709551615", 876000}};
    for (const auto& [text, hours] : intervals) EXPECT_EQ(server::backup_interval_hours(text), hours) << text;
    EXPECT_EQ(server::backup_keep_count("abc"), 7u);
    EXPECT_EQ(server::backup_keep_count("0"), 1u);
    EXPECT_EQ(server::backup_keep_count("3"), 3u);
    // These two values sit on either side of the 64-bit limit. One more than the maximum must give
    // no number instead of wrapping to 0, which the interval rule would then turn into 1 hour.
    EXPECT_EQ(server::parse_backup_number("18446744073709551615"), UINT64_MAX);
    EXPECT_EQ(server::parse_backup_number("18446744073709551616"), std::nullopt);
}

TEST(StartupBackupRules, DirectoryAndFileNames) {
    // With no directory configured, backups go into "backups" beside the database file; a
    // configured directory is used as given, wherever the database lies.
    EXPECT_EQ(server::backup_directory("", "./data/corvanta.db"), fs::path("./data/backups"));
    EXPECT_EQ(server::backup_directory("", "corvanta.db"), fs::path("backups"));
    EXPECT_EQ(server::backup_directory("/srv/b", "./data/corvanta.db"), fs::path("/srv/b"));

    // The name must begin with "corvanta_" and end in ".db" or ".db.enc", both matched by case.
    // What stands between them need not be a timestamp, so "corvanta_manual.db" counts as a
    // backup. The last name fits both ends but holds a byte that is not valid UTF-8, and is
    // refused.
    const std::vector<std::pair<std::string, bool>> names{{"corvanta_2025-03-07_14-05.db", true},
                                                          {"corvanta_2025-03-07_14-05.db.enc", true},
                                                          {"corvanta_.db", true},
                                                          {"corvanta_manual.db", true},
                                                          {"corvanta_2025.txt", false},
                                                          {"backup_2025-03-07_14-05.db", false},
                                                          {"corvanta_2025-03-07_14-05.db.bak", false},
                                                          {"Corvanta_2025.db", false},
                                                          {".corvanta_backup-abc.tmp", false},
                                                          {"corvanta_\xff.db", false}};
    for (const auto& [name, ok] : names) EXPECT_EQ(server::is_backup_file_name(fs::path("/b") / name), ok) << name;
}

// A quarter's deadline is the last day of the month after it. The deadline day itself still
// belongs to that quarter with 0 days left, and the day after moves on: 30 April 2026 gives the
// first quarter, 1 May gives the second, due 31 July in 91 days.
TEST(StartupVatReminder, NextDeadline) {
    struct Case {
        int y;
        unsigned m, d;
        unsigned quarter;
        int year;
        std::string deadline;
        std::int64_t days;
    };
    // The expected year is that of the quarter, not of the deadline. Throughout January the answer
    // is still the fourth quarter of the previous year, so 15 January 2027 gives quarter 4 of 2026
    // with 16 days left.
    const std::vector<Case> cases{{2026, 3, 30, 1, 2026, "2026-04-30", 31}, {2026, 3, 31, 1, 2026, "2026-04-30", 30},
                                  {2026, 4, 30, 1, 2026, "2026-04-30", 0},  {2026, 5, 1, 2, 2026, "2026-07-31", 91},
                                  {2026, 6, 30, 2, 2026, "2026-07-31", 31}, {2026, 7, 1, 2, 2026, "2026-07-31", 30},
                                  {2026, 10, 1, 3, 2026, "2026-10-31", 30}, {2026, 12, 31, 4, 2026, "2027-01-31", 31},
                                  {2027, 1, 1, 4, 2026, "2027-01-31", 30},  {2027, 1, 15, 4, 2026, "2027-01-31", 16},
                                  {2027, 1, 30, 4, 2026, "2027-01-31", 1},  {2027, 2, 1, 1, 2027, "2027-04-30", 88}};
    for (const auto& c : cases) {
        // The date is dereferenced without a check, so a case added to the table must name a day
        // that exists.
        const auto next = server::next_ob_deadline(*core::Date::from_ymd(c.y, c.m, c.d));
        const std::string when = std::to_string(c.y) + "-" + std::to_string(c.m) + "-" + std::to_string(c.d);
        EXPECT_EQ(next.quarter, c.quarter) << when;
        EXPECT_EQ(next.year, c.year) << when;
        EXPECT_EQ(next.deadline.to_string(), c.deadline) << when;
        EXPECT_EQ(next.days, c.days) << when;
    }
}

// The loop runs on the test's own thread and returns only once a stop is requested, so the pass
// itself has to request it.
TEST(StartupLoops, AModuleLoopWaitsFirstThenRunsEachPassAfterTheWaitTheOneBeforeReturned) {
    api::AppState state;
    std::stop_source source;
    int passes = 0;
    // Passes asking for no wait run back to back until the third stops the loop.
    const api::BackgroundLoop eager{"eager_loop", std::chrono::seconds(0), [&](const api::AppState&) {
                                        // The stop is requested inside the third pass. The count
                                        // staying at 3 shows that the loop looks at the token
                                        // again before starting another pass, even when the wait
                                        // is zero.
                                        if (++passes == 3) source.request_stop();
                                        return std::chrono::seconds(0);
                                    }};
    server::module_loop(source.get_token(), eager, state);
    EXPECT_EQ(passes, 3);

    // A stop during the first wait ends the loop before any pass.
    passes = 0;
    // The stop source is shared with the first loop and a request cannot be withdrawn, so the
    // token is already stopped here. The hour-long wait must therefore end at once; a wait that
    // ignored the token would hold the test for that hour.
    const api::BackgroundLoop patient{"patient_loop", std::chrono::seconds(3600), eager.pass};
    server::module_loop(source.get_token(), patient, state);
    EXPECT_EQ(passes, 0);
}

TEST(StartupLoops, AModuleLoopRunsNoPassWhileARestoreWaits) {
    const test_support::TempDir folder;
    api::AppState state;
    // The restore counts as waiting for as long as this file exists, so the test controls the loop
    // simply by creating and removing it.
    state.pending_restore_file = folder.path() / "pending_restore.db";
    { std::ofstream(state.pending_restore_file) << "staged"; }
    std::stop_source source;
    // Atomic because the loop's thread increments it while the test's thread reads it.
    std::atomic<int> passes = 0;
    const api::BackgroundLoop loop{"mailbox_loop", std::chrono::seconds(0), [&](const api::AppState&) {
                                       ++passes;
                                       source.request_stop();
                                       return std::chrono::seconds(0);
                                   }};
    std::thread running([&] { server::module_loop(source.get_token(), loop, state, std::chrono::milliseconds(1)); });
    // With a zero wait, an unblocked loop would have finished its pass well within this time, so a
    // count of 0 afterwards means it was held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // This check must not be fatal: returning here would destroy a thread that is still joinable,
    // which ends the whole process.
    EXPECT_EQ(passes.load(), 0);
    // Once the staged file is gone (activated at a start, or removed by hand) the passes go on.
    std::filesystem::remove(state.pending_restore_file);
    // The join returns because the first pass after the removal requests the stop, which also
    // fixes the count at exactly 1.
    running.join();
    EXPECT_EQ(passes.load(), 1);
}

// The second field is the task id, printed for a panic or a cancellation but not for a normal
// return. The text is compared whole, so a change of wording or punctuation in the supervisor's
// line has to be made here as well.
TEST(StartupSupervisor, LinesForEachEnd) {
    server::LoopEnd returned{server::LoopEnd::Kind::Completed, 3, std::nullopt};
    EXPECT_EQ(server::supervisor_line("backup_loop", returned),
              "background-task 'backup_loop' returned normally — restart in 60s");
    // The panic message is printed as a quoted literal, with quotes and line breaks escaped, so
    // one failure stays on one log line.
    server::LoopEnd panicked{server::LoopEnd::Kind::Panicked, 7, "bad \"value\"\nnext"};
    EXPECT_EQ(
        server::supervisor_line("integrations_loop", panicked),
        "background-task 'integrations_loop' panicked: JoinError::Panic(Id(7), \"bad \\\"value\\\"\\nnext\", ...) "
        "— restart in 60s");
    // Here the message ends in a backslash followed by the letter n, not in a line break. Each
    // backslash is doubled, which keeps this text distinguishable from the real line break in the
    // case above.
    server::LoopEnd backslash{server::LoopEnd::Kind::Panicked, 10, "C:\\data\\x.db \\n"};
    EXPECT_EQ(server::supervisor_line("backup_loop", backslash),
              "background-task 'backup_loop' panicked: JoinError::Panic(Id(10), \"C:\\\\data\\\\x.db \\\\n\", ...) "
              "— restart in 60s");
    // Without a message the quoted part is left out entirely, so the line does not show an empty
    // pair of quotes.
    server::LoopEnd opaque{server::LoopEnd::Kind::Panicked, 8, std::nullopt};
    EXPECT_EQ(server::supervisor_line("mailbox_loop", opaque),
              "background-task 'mailbox_loop' panicked: JoinError::Panic(Id(8), ...) — restart in 60s");
    server::LoopEnd cancelled{server::LoopEnd::Kind::Cancelled, 9, std::nullopt};
    EXPECT_EQ(server::supervisor_line("integrity_loop", cancelled),
              "background-task 'integrity_loop' join-error: JoinError::Cancelled(Id(9)) — restart in 60s");
}

}  // namespace
