// Backups under concurrent writes, their pruning and names, unfinished ones removed, and the
// scheduled backup pass: its outcome recorded and mailed, a password that cannot be opened logged.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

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
#include "sql/file_health.hpp"
#include "sql/file_sync.hpp"
#include "sql/migrate.hpp"
#include "support/api_fixture.hpp"
#include "support/damaged_page.hpp"
#include "support/temp_dir.hpp"
#include "work_database.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using server_test::MailRecorder;
using server_test::WorkDb;

TEST_F(WorkDb, BackupTakenWhileBookingsAreWrittenIsConsistent) {
    ASSERT_TRUE(pool->execute_script(
        "CREATE TABLE booking (id INTEGER PRIMARY KEY, amount TEXT NOT NULL);"
        "CREATE TABLE booking_line (booking_id INTEGER NOT NULL, side TEXT NOT NULL, amount TEXT NOT NULL);"));
    std::atomic<bool> done{false};
    std::atomic<int> written{0};
    std::thread writer([&] {
        for (int i = 0; !done; ++i) {
            auto connection = pool->acquire();
            ASSERT_TRUE(connection.has_value());
            auto tx = sqlite::Transaction::begin_immediate(**connection);
            ASSERT_TRUE(tx.has_value());
            ASSERT_TRUE((*connection)->execute("INSERT INTO booking (amount) VALUES (?1)", std::to_string(i) + ".00"));
            const auto id = (*connection)->last_insert_rowid();
            for (const char* side : {"Debit", "Credit"}) {
                ASSERT_TRUE(
                    (*connection)
                        ->execute("INSERT INTO booking_line VALUES (?1, ?2, ?3)", id, side, std::to_string(i) + ".00"));
            }
            ASSERT_TRUE(tx->commit());
            ++written;
        }
    });
    while (written < 50) std::this_thread::sleep_for(1ms);

    const fs::path backups = dir / "backups";
    const auto at = core::DateTime::now();
    std::vector<std::string> names;
    core::log::CaptureSink capture;
    for (int i = 0; i < 3; ++i) {
        auto made = server::run_backup(db_path, backups, 10, std::nullopt, at);
        ASSERT_TRUE(made.has_value()) << made.error().text();
        names.push_back(made->name);
        EXPECT_EQ(made->size, fs::file_size(backups / made->name));
    }
    done = true;
    writer.join();

    // Three backups in one minute: three files, none overwritten, in name order.
    EXPECT_NE(names[0], names[1]);
    EXPECT_NE(names[1], names[2]);
    EXPECT_LT(names[0], names[1]);
    EXPECT_TRUE(names[1].ends_with("_2.db")) << names[1];
    for (const auto& name : names) {
        struct stat info {};
        ASSERT_EQ(::stat((backups / name).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0077, 0u) << "backups are private to the owner";
        auto copy = sqlite::Connection::open((backups / name).string());
        ASSERT_TRUE(copy.has_value());
        auto check = copy->query("PRAGMA integrity_check");
        ASSERT_TRUE(check.has_value());
        EXPECT_EQ(*check->front().get_at<std::string>(0), "ok");
        auto partial = copy->query(
            "SELECT COUNT(*) FROM booking b WHERE (SELECT COUNT(*) FROM booking_line l WHERE l.booking_id = b.id) <> "
            "2");
        ASSERT_TRUE(partial.has_value());
        EXPECT_EQ(*partial->front().get_at<std::int64_t>(0), 0) << "no booking without both lines";
        auto bookings = copy->query("SELECT COUNT(*) FROM booking");
        EXPECT_GE(*bookings->front().get_at<std::int64_t>(0), 50);
        EXPECT_TRUE(capture.contains("Backup created: " + (backups / name).string()));
    }
    for (const auto& entry : fs::directory_iterator(backups)) {
        EXPECT_TRUE(server::is_backup_file_name(entry.path()) || entry.path().string().ends_with("-wal") ||
                    entry.path().string().ends_with("-shm"))
            << "no temporary file is left: " << entry.path();
    }
}

TEST_F(WorkDb, PruningKeepsTheNewestAndNeverLessThanOne) {
    const fs::path backups = dir / "backups";
    fs::create_directories(backups);
    for (const char* name :
         {"corvanta_2025-01-01_10-00.db", "corvanta_2025-01-02_10-00.db.enc", "corvanta_2025-01-03_10-00.db",
          "corvanta_manual.db", "notes.txt", "corvanta_2025-01-04_10-00.db.bak"}) {
        std::ofstream(backups / name) << "x";
    }
    core::log::CaptureSink capture;
    server::prune_old_backups(backups, 2);
    EXPECT_FALSE(fs::exists(backups / "corvanta_2025-01-01_10-00.db"));
    EXPECT_FALSE(fs::exists(backups / "corvanta_2025-01-02_10-00.db.enc"));
    EXPECT_TRUE(fs::exists(backups / "corvanta_2025-01-03_10-00.db"));
    EXPECT_TRUE(fs::exists(backups / "corvanta_manual.db"));
    EXPECT_TRUE(fs::exists(backups / "notes.txt"));
    EXPECT_TRUE(fs::exists(backups / "corvanta_2025-01-04_10-00.db.bak"));
    EXPECT_TRUE(capture.contains("Removed old backup: " + (backups / "corvanta_2025-01-01_10-00.db").string()));

    // A keep count of 0 keeps one: the backup just made, even though another name sorts after it.
    auto made = server::run_backup(db_path, backups, 0, std::nullopt);
    ASSERT_TRUE(made.has_value()) << made.error().text();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(backups)) {
        if (server::is_backup_file_name(entry.path())) left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{made->name}) << "the manual name sorts last, yet goes";
}

// Eleven or more backups in one second: "_10" sorts before "_2" as text, so pruning by name
// removed the newest ones. Pruning goes by the time each file was written, and the backup just
// made stays even when its time says it is the oldest (a clock set back).
TEST_F(WorkDb, PruningGoesByTimeAndKeepsTheBackupJustMade) {
    const fs::path backups = dir / "backups";
    const core::DateTime at = core::DateTime::from_unix(1'740'823'200);  // 2025-03-01 10:00 UTC
    const std::string stamp = core::format_local(at, "%Y-%m-%d_%H-%M-%S");
    const auto name = [&](int n) {
        return "corvanta_" + stamp + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".db";
    };
    const auto base_time = fs::file_time_type::clock::now();
    // Writes backups 1..count of the minute; backup n was written `n` minutes after `base_time`
    // + `offset` (or all at the same moment when `same_time`).
    const auto lay_out = [&](int count, std::chrono::minutes offset, bool same_time) {
        fs::remove_all(backups);
        fs::create_directories(backups);
        for (int n = 1; n <= count; ++n) {
            std::ofstream(backups / name(n)) << "x";
            fs::last_write_time(backups / name(n), base_time + offset + std::chrono::minutes(same_time ? 0 : n));
        }
    };
    const auto left = [&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(backups)) names.insert(entry.path().filename().string());
        return names;
    };
    const struct {
        const char* title;
        bool same_time;
        std::optional<int> protect;
        std::set<std::string> kept;
    } cases[] = {
        {"newest by time", false, std::nullopt, {name(10), name(11), name(12)}},
        {"equal times fall back to the counter's value", true, std::nullopt, {name(10), name(11), name(12)}},
        {"the protected file counts as one kept", false, 2, {name(2), name(11), name(12)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        lay_out(12, -24h, c.same_time);
        if (c.protect) {
            server::prune_old_backups(backups, 3, name(*c.protect));
        } else {
            server::prune_old_backups(backups, 3);
        }
        EXPECT_EQ(left(), c.kept);
    }

    // Eleven backups of the second written "later" than now: the twelfth, made now, is kept.
    lay_out(11, 1h, false);
    auto made = server::run_backup(db_path, backups, 3, std::nullopt, at);
    ASSERT_TRUE(made.has_value()) << made.error().text();
    EXPECT_EQ(made->name, name(12));
    EXPECT_EQ(left(), (std::set<std::string>{name(10), name(11), name(12)}));
}

// A database with a damaged page: every backup of it carries the damage, and after as many of
// them as are kept no sound one would be left. Each copy is checked before it is kept: a damaged
// one is refused, plain or encrypted, leaves no file and prunes nothing. The start's check names
// the damage too.
TEST_F(WorkDb, BackupOfADamagedDatabaseIsRefusedAndPrunesNoSoundOne) {
    ASSERT_TRUE(
        pool->execute_script("CREATE TABLE ballast (id INTEGER PRIMARY KEY, text TEXT);"
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
                             "INSERT INTO ballast (text) SELECT printf('%0100d', i) FROM n;"));
    const fs::path backups = dir / "backups";
    const core::DateTime at = core::DateTime::from_unix(1'740'823'205);
    std::set<std::string> sound;
    for (int i = 0; i < 3; ++i) {
        auto made = server::run_backup(db_path, backups, 3, std::nullopt, at);
        ASSERT_TRUE(made.has_value()) << made.error().text();
        sound.insert(made->name);
    }
    EXPECT_TRUE(server::check_database_sound(*pool).has_value());

    test_support::damage_table_page(db_path, "ballast");
    (void)pool->release_idle_memory(std::chrono::seconds(0));
    for (const std::optional<std::string>& password :
         {std::optional<std::string>(), std::optional<std::string>("pw")}) {
        SCOPED_TRACE(password ? "encrypted" : "plain");
        auto made = server::run_backup(db_path, backups, 3, password, at);
        ASSERT_FALSE(made.has_value()) << made->name;
        EXPECT_NE(made.error().text().find("the database is damaged: "), std::string::npos) << made.error().text();
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(backups)) left.insert(entry.path().filename().string());
        EXPECT_EQ(left, sound) << "no damaged copy kept, no sound one pruned";
    }
    auto checked = server::check_database_sound(*pool);
    ASSERT_FALSE(checked.has_value());
    EXPECT_TRUE(checked.error().starts_with("the file fails SQLite's quick check (")) << checked.error();
    EXPECT_EQ(checked.error().find(db_path.filename().string()), std::string::npos) << "names no path";
}

// A failed flush of the backup folder was ignored: the backup answered as made and a good one
// was pruned for it, though a power cut could take its name. A backup counts only once its
// bytes and its folder entry are on disk: when either flush fails, plain or encrypted, the run
// fails naming it, the new file is not kept and no sound backup is pruned.
TEST_F(WorkDb, BackupWhoseFileOrFolderEntryIsNotSyncedIsNotMadeAndPrunesNothing) {
    const fs::path backups = dir / "backups";
    const core::DateTime at = core::DateTime::from_unix(1'740'823'205);
    std::set<std::string> sound;
    for (int i = 0; i < 3; ++i) {
        auto made = server::run_backup(db_path, backups, 3, std::nullopt, at);
        ASSERT_TRUE(made.has_value()) << made.error().text();
        sound.insert(made->name);
    }
    struct Case {
        sqlite::SyncTarget target;
        int error;
        const char* named;
    };
    for (const Case& c : {Case{sqlite::SyncTarget::Folder, EIO, "the backup folder's entry could not be synced: "},
                          Case{sqlite::SyncTarget::File, ENOSPC, "No space left on device"}}) {
        for (const std::optional<std::string>& password :
             {std::optional<std::string>(), std::optional<std::string>("pw")}) {
            SCOPED_TRACE(std::string(c.named) + (password ? " encrypted" : " plain"));
            const sqlite::SyncFailureForTests failing(c.target, c.error);
            auto made = server::run_backup(db_path, backups, 3, password, at);
            ASSERT_FALSE(made.has_value()) << made->name;
            EXPECT_NE(made.error().text().find(c.named), std::string::npos) << made.error().text();
            std::set<std::string> left;
            for (const auto& entry : fs::directory_iterator(backups)) left.insert(entry.path().filename().string());
            EXPECT_EQ(left, sound) << "nothing kept, nothing pruned";
        }
    }
    auto made = server::run_backup(db_path, backups, 3, std::nullopt, at);
    ASSERT_TRUE(made.has_value()) << made.error().text();
}

// The start's check of the file runs beside the server: until it has passed, a backup may be of
// a file damaged in ways the copy's own check misses, so no backup is pruned for it; once the
// check passed the count is kept again.
TEST_F(WorkDb, NoBackupIsPrunedUntilTheStartsCheckOfTheFilePassed) {
    const fs::path backups = dir / "backups";
    const auto count = [&] {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(backups), fs::directory_iterator()));
    };
    ASSERT_TRUE(server::run_backup(db_path, backups, 1, std::nullopt).has_value());
    for (const sqlite::FileCheck state : {sqlite::FileCheck::Running, sqlite::FileCheck::Damaged}) {
        sqlite::set_file_check(db_path.string(), state, "a problem");
        const std::size_t before = count();
        ASSERT_TRUE(server::run_backup(db_path, backups, 1, std::nullopt).has_value());
        EXPECT_EQ(count(), before + 1) << "nothing pruned";
    }
    sqlite::set_file_check(db_path.string(), sqlite::FileCheck::Sound);
    ASSERT_TRUE(server::run_backup(db_path, backups, 1, std::nullopt).has_value());
    EXPECT_EQ(count(), 1u);
    sqlite::set_file_check(db_path.string(), sqlite::FileCheck::Unwatched);
}

// With the disk full the failed backup's monitor rows fail as well, and the monitor went on
// showing the last backup that worked: the outcome of this process's last run is kept in
// memory too, and that is what the monitor shows.
TEST_F(WorkDb, AFailedBackupShowsAsFailedWhenItsMonitorRowsCannotBeWritten) {
    set("backup_enabled", "true");
    (void)server::run_backup_pass(*pool, db_path);
    ASSERT_EQ(setting("monitor.last_backup_status"), "ok");
    auto outcome = backups::last_backup_outcome(*pool);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_TRUE(outcome->ok);

    ASSERT_TRUE(
        pool->execute_script("CREATE TRIGGER disk_full BEFORE UPDATE ON settings WHEN OLD.key LIKE 'monitor.%' BEGIN "
                             "SELECT RAISE(ABORT, 'database or disk is full'); END"));
    {
        const sqlite::SyncFailureForTests full(sqlite::SyncTarget::File, ENOSPC);
        (void)server::run_backup_pass(*pool, db_path);
    }
    EXPECT_EQ(setting("monitor.last_backup_status"), "ok") << "the rows could not be written";
    outcome = backups::last_backup_outcome(*pool);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->ok);
    EXPECT_EQ(outcome->bytes, 0u);
}

// A prune once freed the first name of a minute, and the next backup of that minute took it:
// the name then told the newest backup for the oldest. Names carry seconds, and the counter of
// a second only grows, both encrypted and plain.
TEST_F(WorkDb, BackupNamesAreNeverGivenOutTwice) {
    const fs::path backups = dir / "backups";
    const core::DateTime at = core::DateTime::from_unix(1'740'823'205);
    const std::string head = "corvanta_" + core::format_local(at, "%Y-%m-%d_%H-%M-%S");
    std::vector<std::string> names;
    for (const std::optional<std::string>& password :
         {std::optional<std::string>(), std::optional<std::string>(), std::optional<std::string>("geheim"),
          std::optional<std::string>()}) {
        auto made = server::run_backup(db_path, backups, 1, password, at);
        ASSERT_TRUE(made.has_value()) << made.error().text();
        names.push_back(made->name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{head + ".db", head + "_2.db", head + "_3.db.enc", head + "_4.db"}));
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(backups)) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{head + "_4.db"});
}

// A backup cut by a crash left its temporary file (up to the database's size) for good. The
// start and every prune remove such files and every SQLite file beside them (journal, log, index); a backup still being
// written (its file held locked, here by the test) keeps its file.
TEST_F(WorkDb, UnfinishedBackupsAreRemovedAtTheStartAndByEveryPrune) {
    const fs::path backups = dir / "elsewhere";
    set("backup_path", backups.string());
    const auto lay_out = [&] {
        fs::remove_all(backups);
        fs::create_directories(backups);
        // cut003 was cut near its end, before the copy left write-ahead logging: its log and
        // index lie beside it.
        for (const char* name :
             {".corvanta_backup-cut001.tmp", ".corvanta_backup-cut001.tmp-journal", ".corvanta_backup-cut002.tmp",
              ".corvanta_backup-cut003.tmp", ".corvanta_backup-cut003.tmp-wal", ".corvanta_backup-cut003.tmp-shm",
              ".corvanta_backup-gone01.tmp-journal", ".corvanta_backup-gone02.tmp-wal",
              ".corvanta_backup-gone02.tmp-shm", ".corvanta_backup-held01.tmp", ".corvanta_backup-held01.tmp-journal",
              ".corvanta_backup-held01.tmp-wal", ".corvanta_backup-held01.tmp-shm", "corvanta_2025-01-01_10-00.db",
              ".corvanta_other.tmp"}) {
            std::ofstream(backups / name) << "half a database";
        }
    };
    const std::set<std::string> kept = {".corvanta_backup-held01.tmp",     ".corvanta_backup-held01.tmp-journal",
                                        ".corvanta_backup-held01.tmp-wal", ".corvanta_backup-held01.tmp-shm",
                                        "corvanta_2025-01-01_10-00.db",    ".corvanta_other.tmp"};
    const struct {
        const char* title;
        std::function<void()> clean;
    } cases[] = {
        {"the start", [&] { server::remove_unfinished_backups_at_start(*pool, db_path); }},
        {"a prune", [&] { server::prune_old_backups(backups, 10); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        lay_out();
        const int held = ::open((backups / ".corvanta_backup-held01.tmp").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        core::log::CaptureSink capture;
        c.clean();
        ::close(held);
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(backups)) left.insert(entry.path().filename().string());
        EXPECT_EQ(left, kept);
        EXPECT_TRUE(
            capture.contains("Removed unfinished backup: " + (backups / ".corvanta_backup-cut001.tmp").string()));
    }

    // A backup made beside a file a crash left removes it, and leaves nothing of its own.
    lay_out();
    auto made = server::run_backup(db_path, backups, 10, std::nullopt);
    ASSERT_TRUE(made.has_value()) << made.error().text();
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(backups)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"corvanta_2025-01-01_10-00.db", ".corvanta_other.tmp", made->name}));
}

TEST_F(WorkDb, BackupPassRecordsTheOutcomeAndReportsMailFailures) {
    set("backup_enabled", "True");
    EXPECT_EQ(server::run_backup_pass(*pool, db_path), 24u);
    EXPECT_EQ(setting("monitor.last_backup_status"), "<none>");
    EXPECT_FALSE(fs::exists(dir / "backups"));

    set("backup_enabled", "true");
    set("backup_interval_hours", "+6");
    set("backup_notify_success", "true");
    set("notification_email", "owner@example.test");
    core::log::CaptureSink capture;
    EXPECT_EQ(server::run_backup_pass(*pool, db_path), 6u);
    EXPECT_EQ(setting("monitor.last_backup_status"), "ok");
    EXPECT_EQ(setting("monitor.last_backup_encrypted"), "false");
    EXPECT_NE(setting("monitor.last_backup_bytes"), "0");
    EXPECT_TRUE(core::DateTime::parse_rfc3339(setting("monitor.last_backup_at")).has_value());
    EXPECT_TRUE(capture.contains("Failed to send backup success email: Email not configured (smtp_host is empty)"));

    // A failed encrypted backup: recorded as encrypted with no bytes, mailed, nothing written.
    set("backup_encryption_password", "geheim");
    set("backup_path", (dir / "enc").string());
    capture.clear();
    (void)server::run_backup_pass(*pool, dir / "no-such.db");
    EXPECT_EQ(setting("monitor.last_backup_status"), "failed");
    EXPECT_EQ(setting("monitor.last_backup_encrypted"), "true");
    EXPECT_EQ(setting("monitor.last_backup_bytes"), "0");
    EXPECT_TRUE(capture.contains("Failed to send backup failure email: Email not configured (smtp_host is empty)"));
    std::size_t files = 0;
    if (fs::exists(dir / "enc")) files = std::distance(fs::directory_iterator(dir / "enc"), fs::directory_iterator());
    EXPECT_EQ(files, 0u);
}

// Backups switched on while the server ran began only after the interval the loop was asleep
// for (a day, as the pass that found them off returned). The loop looks at the settings as it
// waits: switched on, the first backup follows at once, and the next one not before its interval.
TEST_F(WorkDb, BackupsSwitchedOnWhileTheLoopRunsStartWithinTheInterval) {
    const fs::path backups = dir / "backups";
    set("backup_path", backups.string());
    set("backup_interval_hours", "1");
    const auto count = [&] {
        std::error_code ec;
        std::size_t n = 0;
        for (fs::directory_iterator it(backups, ec), end; !ec && it != end; it.increment(ec)) {
            n += server::is_backup_file_name(it->path()) ? 1 : 0;
        }
        return n;
    };
    const auto wait_for = [&](std::size_t files) {
        for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
            if (count() >= files) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    std::jthread loop([pool = pool, db_path = db_path](std::stop_token stop) {
        server::backup_loop(stop, pool, db_path, integrations::MasterKey{}, 20ms);
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(count(), 0u) << "off: no backup";

    set("backup_enabled", "true");
    EXPECT_TRUE(wait_for(1)) << "the first backup follows the switch";
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(count(), 1u) << "the next one waits for its hour";

    // Off and on again: a switch on is a fresh start.
    set("backup_enabled", "false");
    std::this_thread::sleep_for(100ms);
    set("backup_enabled", "true");
    EXPECT_TRUE(wait_for(2));
    loop.request_stop();
}

// With the database file's flush refused every checkpoint failed, the log grew without bound
// and ten writers logged nothing useful. A failing checkpoint is logged once and named for the
// monitor; past the bound writes stop, saying why, and a checkpoint that passes takes them again.
TEST_F(WorkDb, FailingCheckpointsAreLoggedOnceAndStopWritesPastTheBound) {
    ASSERT_TRUE(pool->execute_script("CREATE TABLE growth (text TEXT)"));
    const auto grow = [&] {
        ASSERT_TRUE(pool->execute("INSERT INTO growth (text) VALUES (?1)", std::string(64 * 1024, 'x')));
    };
    const std::string path = pool->path();
    server::CheckpointWatch watch(pool, 32 * 1024);
    core::log::CaptureSink capture;
    {
        const sqlite::CheckpointFailureForTests failing;
        grow();
        EXPECT_FALSE(watch.checkpoint(10ms));
        // Past the watch's bound no write is taken, whoever makes it.
        for (int i = 0; i < 2; ++i) {
            auto refused = pool->execute("INSERT INTO growth (text) VALUES ('x')");
            ASSERT_FALSE(refused.has_value());
            EXPECT_EQ(refused.error().code, SQLITE_CONSTRAINT_COMMITHOOK);
            EXPECT_FALSE(watch.checkpoint(10ms));
        }
        std::size_t failures = 0;
        for (const std::string& line : capture.messages()) {
            failures += line.starts_with("Write-ahead log checkpoints fail: ") ? 1 : 0;
        }
        EXPECT_EQ(failures, 1u) << "logged once";
        EXPECT_TRUE(sqlite::checkpoint_problem(path).has_value());
        const auto stopped = sqlite::writes_stopped(path);
        ASSERT_TRUE(stopped.has_value());
        EXPECT_TRUE(stopped->starts_with("The write-ahead log holds ")) << *stopped;
    }
    EXPECT_TRUE(watch.checkpoint(1000ms));
    EXPECT_FALSE(sqlite::writes_stopped(path).has_value());
    EXPECT_FALSE(sqlite::checkpoint_problem(path).has_value());
    EXPECT_TRUE(capture.contains("Changes are taken again: a checkpoint emptied the write-ahead log"));
    grow();
}

// A sealed backup password that does not open stopped every scheduled backup, and only a mail
// (when an address was set) told of it. Each attempt logs what stops it, and writes nothing.
TEST_F(WorkDb, ABackupPasswordThatCannotBeOpenedIsLoggedAtEveryScheduledAttempt) {
    integrations::MasterKey sealing{};
    sealing.fill(7);
    auto sealed = routes::auth::seal_text(sealing, "geheim", "setting:backup_encryption_password");
    ASSERT_TRUE(sealed.has_value());
    set("backup_encryption_password", *sealed);
    set("backup_enabled", "true");
    integrations::MasterKey other{};
    other.fill(8);
    core::log::CaptureSink capture;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        (void)server::run_backup_pass(*pool, db_path, routes::email::send_mail, &other);
        int logged = 0;
        for (const auto& r : capture.records()) {
            if (r.level == core::log::Level::Error &&
                r.message == "Backup not made: backup password: sealed value failed authentication") {
                ++logged;
            }
        }
        EXPECT_EQ(logged, attempt);
        EXPECT_EQ(setting("monitor.last_backup_status"), "failed");
    }
    EXPECT_FALSE(fs::exists(dir / "backups") && !fs::is_empty(dir / "backups"));
}

TEST_F(WorkDb, BackupPassMailsTheOutcome) {
    set("backup_enabled", "true");
    set("backup_notify_success", "true");
    MailRecorder mail;
    core::log::CaptureSink capture;
    (void)server::run_backup_pass(*pool, db_path, mail.sender());
    EXPECT_TRUE(mail.sent.empty()) << "no recipient, no mail";
    EXPECT_FALSE(capture.contains("email"));

    set("notification_email", "owner@example.test");
    (void)server::run_backup_pass(*pool, db_path, mail.sender());
    ASSERT_EQ(mail.sent.size(), 1u);
    EXPECT_EQ(mail.sent[0].to, "owner@example.test");
    EXPECT_EQ(mail.sent[0].subject, "Corvanta - Backup geslaagd");
    const std::string bytes = setting("monitor.last_backup_bytes");
    EXPECT_TRUE(std::regex_match(
        mail.sent[0].body,
        std::regex("Backup aangemaakt: corvanta_\\d{4}-\\d\\d-\\d\\d_\\d\\d-\\d\\d-\\d\\d(_\\d+)?\\.db \\(" + bytes +
                   " bytes\\)")))
        << mail.sent[0].body;

    set("backup_notify_success", "false");
    (void)server::run_backup_pass(*pool, db_path, mail.sender());
    EXPECT_EQ(mail.sent.size(), 1u) << "success mails only when asked for";

    // A failure is mailed whatever backup_notify_success says.
    std::ofstream(dir / "not-a-folder") << "x";
    set("backup_path", (dir / "not-a-folder" / "sub").string());
    (void)server::run_backup_pass(*pool, db_path, mail.sender());
    ASSERT_EQ(mail.sent.size(), 2u);
    EXPECT_EQ(mail.sent[1].subject, "Corvanta - Backup mislukt");
    EXPECT_TRUE(mail.sent[1].body.starts_with("De automatische backup is mislukt: Failed to create backup directory: "))
        << mail.sent[1].body;
    EXPECT_TRUE(mail.sent[1].body.ends_with(")\n\nControleer de backup instellingen.")) << mail.sent[1].body;
    EXPECT_EQ(setting("monitor.last_backup_status"), "failed");
}

}  // namespace
