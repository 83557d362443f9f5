// A pending restore activated at the start: the live database and its sidecars moved aside, a
// pending file that is no database refused, and the master key a restore brought taken over only
// for the restored database.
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

using server_test::read_file;
using server_test::ScopedEnv;

class RestoreFiles : public ::testing::Test {
protected:
    void SetUp() override { db_path = dir / "corvanta.db"; }
    void TearDown() override { release(); }
    // Undoes what a test did to make a move fail.
    void release() {
        ::chmod(dir.c_str(), 0755);
        if (immutable) set_immutable(*immutable, false);
        immutable.reset();
    }
    // Marks a file immutable or clears the mark; false where the file system or the process's
    // capabilities do not allow it.
    static bool set_immutable(const fs::path& path, bool on) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }
    std::optional<fs::path> immutable;
    void make_db(const fs::path& path, const std::string& marker) {
        auto db = sqlite::Connection::open(path.string());
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(db->execute_script("CREATE TABLE marker (v TEXT)"));
        ASSERT_TRUE(db->execute("INSERT INTO marker VALUES (?1)", marker));
    }
    std::string marker_of(const fs::path& path) {
        auto db = sqlite::Connection::open(path.string());
        if (!db) return "<unopenable>";
        auto rows = db->query("SELECT v FROM marker");
        if (!rows || rows->empty()) return "<none>";
        return *rows->front().get_at<std::string>(0);
    }
    test_support::TempDir scratch{"restore"};
    const fs::path dir = scratch.path();
    fs::path db_path;
};

TEST_F(RestoreFiles, NothingHappensWithoutAPendingFile) {
    make_db(db_path, "live");
    core::log::CaptureSink capture;
    const auto result = server::activate_pending_restore(db_path);
    EXPECT_EQ(result.outcome, server::RestoreOutcome::NoPendingFile);
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(marker_of(db_path), "live");
}

TEST_F(RestoreFiles, StaleLogFilesOfAMissingDatabaseMoveAsideToo) {
    make_db(dir / "pending_restore.db", "restored");
    std::ofstream(fs::path(db_path.string() + "-wal")) << std::string(4096, 'w');
    std::ofstream(fs::path(db_path.string() + "-shm")) << std::string(4096, 's');
    core::log::CaptureSink capture;
    const auto result = server::activate_pending_restore(db_path);
    EXPECT_EQ(result.outcome, server::RestoreOutcome::Activated);
    EXPECT_FALSE(result.set_aside.has_value());
    EXPECT_FALSE(fs::exists(db_path.string() + "-wal"));
    EXPECT_EQ(marker_of(db_path), "restored");
    EXPECT_FALSE(capture.contains("Huidige database bewaard als"));
    EXPECT_TRUE(capture.contains("Pending restore geactiveerd — nieuwe live database: " + db_path.string()));
}

TEST_F(RestoreFiles, APendingFileCutShortIsRefusedAndTheLiveDatabaseStays) {
    make_db(db_path, "live");
    const fs::path pending = dir / "pending_restore.db";
    make_db(pending, "restored");
    fs::resize_file(pending, fs::file_size(pending) - 16);
    core::log::CaptureSink capture;
    const auto result = server::activate_pending_restore(db_path);
    EXPECT_EQ(result.outcome, server::RestoreOutcome::Refused);
    EXPECT_EQ(result.detail, "file size is not a whole number of pages");
    EXPECT_EQ(marker_of(db_path), "live");
    EXPECT_TRUE(fs::exists(pending));
}

TEST_F(RestoreFiles, TwoActivationsInOneSecondKeepBothOldDatabases) {
    make_db(db_path, "first");
    make_db(dir / "pending_restore.db", "second");
    const auto one = server::activate_pending_restore(db_path);
    make_db(dir / "pending_restore.db", "third");
    const auto two = server::activate_pending_restore(db_path);
    ASSERT_TRUE(one.set_aside && two.set_aside);
    EXPECT_NE(*one.set_aside, *two.set_aside);
    EXPECT_EQ(marker_of(*one.set_aside), "first");
    EXPECT_EQ(marker_of(*two.set_aside), "second");
    EXPECT_EQ(marker_of(db_path), "third");
}

TEST_F(RestoreFiles, ALiveDatabaseThatCannotMoveStaysInUse) {
    make_db(db_path, "live");
    make_db(dir / "pending_restore.db", "restored");
    // A read-only folder does not bind the super-user, an immutable file does.
    if (::geteuid() == 0) {
        if (!set_immutable(db_path, true)) GTEST_SKIP() << "this file system cannot mark a file immutable";
        immutable = db_path;
    } else {
        ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    }
    core::log::CaptureSink capture;
    const auto result = server::activate_pending_restore(db_path);
    release();
    EXPECT_EQ(result.outcome, server::RestoreOutcome::KeptLive);
    EXPECT_FALSE(result.set_aside.has_value());
    EXPECT_EQ(marker_of(db_path), "live");
    EXPECT_EQ(marker_of(dir / "pending_restore.db"), "restored");
    EXPECT_FALSE(capture.contains("Pending restore geactiveerd"));
    // The error is the operating system's text in its display form.
    bool logged = false;
    for (const auto& r : capture.records()) {
        if (r.level == core::log::Level::Error && r.message.starts_with("Kon huidige database niet opzij zetten: ")) {
            logged = true;
            EXPECT_TRUE(r.message.ends_with(")") && r.message.find(" (os error ") != std::string::npos) << r.message;
        }
    }
    EXPECT_TRUE(logged);
    for (const auto& entry : fs::directory_iterator(dir)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("pre_restore_")) << entry.path();
    }
}

// Killed after the live database was moved aside but before its log, an activation left the
// set-aside copy with only the bookings already checkpointed (40 of 80): the next start filed the
// log under another name. The live database is checkpointed first, so its main file alone holds
// every booking, whatever move a crash cuts; a database another process holds stays live.
TEST_F(RestoreFiles, TheSetAsideDatabaseHoldsEveryBookingInItsMainFile) {
    // A live database as a killed server leaves it, half its bookings only in the log, and a
    // pending restore beside it.
    const auto lay_out = [&] {
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        const fs::path killed = dir / "killed";
        fs::create_directories(killed);
        {
            auto db = sqlite::Connection::open(db_path.string());
            ASSERT_TRUE(db.has_value());
            ASSERT_TRUE(db->execute_script(
                "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE marker (v TEXT); "
                "INSERT INTO marker VALUES ('live'); CREATE TABLE booking (n INTEGER)"));
            for (int n = 1; n <= 40; ++n) ASSERT_TRUE(db->execute("INSERT INTO booking VALUES (?1)", n));
            ASSERT_TRUE(db->execute_script("PRAGMA wal_checkpoint(TRUNCATE)"));
            for (int n = 41; n <= 80; ++n) ASSERT_TRUE(db->execute("INSERT INTO booking VALUES (?1)", n));
            // Copied while the connection is open: its close would fold the log in.
            for (const std::string suffix : {"", "-wal"}) {
                fs::copy_file(db_path.string() + suffix, killed / ("corvanta.db" + suffix));
            }
        }
        for (const std::string suffix : {"", "-wal", "-shm"}) fs::remove(db_path.string() + suffix);
        for (const std::string suffix : {"", "-wal"}) {
            fs::rename(killed / ("corvanta.db" + suffix), db_path.string() + suffix);
        }
        fs::remove_all(killed);
        ASSERT_GT(fs::file_size(db_path.string() + "-wal"), 0u);
        make_db(dir / "pending_restore.db", "restored");
    };

    // Another process reading the live database keeps its log from being emptied: it stays live.
    lay_out();
    {
        auto reader = sqlite::Connection::open(db_path.string());
        ASSERT_TRUE(reader.has_value());
        ASSERT_TRUE(reader->execute_script("BEGIN; SELECT COUNT(*) FROM booking;"));
        const auto kept = server::activate_pending_restore(db_path);
        EXPECT_EQ(kept.outcome, server::RestoreOutcome::KeptLive);
        EXPECT_TRUE(fs::exists(dir / "pending_restore.db"));
        ASSERT_TRUE(reader->execute_script("COMMIT"));
    }
    EXPECT_EQ(marker_of(db_path), "live");

    lay_out();
    const auto result = server::activate_pending_restore(db_path);
    ASSERT_EQ(result.outcome, server::RestoreOutcome::Activated);
    ASSERT_TRUE(result.set_aside.has_value());
    EXPECT_EQ(marker_of(db_path), "restored");
    // Read as the main file alone, with no log beside it: what a crash between the moves keeps.
    const fs::path alone = dir / "alone.db";
    fs::copy_file(*result.set_aside, alone);
    auto aside = sqlite::Connection::open(alone.string());
    ASSERT_TRUE(aside.has_value());
    auto count = aside->query("SELECT COUNT(*) FROM booking");
    ASSERT_TRUE(count.has_value());
    EXPECT_EQ(*count->front().get_at<std::int64_t>(0), 80);
}

// What the start does with the master key a restore brought, for each state a start can meet:
// the key file is written when there is none, a replaced one goes beside the database set aside,
// a named one is never changed, and a key whose restore never happened is not taken over.
TEST_F(RestoreFiles, TheMasterKeyARestoreBroughtIsTakenOverOnlyForTheRestoredDatabase) {
    using server::RestoreOutcome;
    const auto key_text = [](char fill) { return core::base64_encode(std::string(32, fill)); };
    const std::string brought = key_text('b');
    const std::string own = key_text('o');
    struct Case {
        const char* name;
        RestoreOutcome outcome;
        bool carried_table;                   // the live database still holds the carried-key table
        bool image_waits;                     // pending_restore.db is still there
        bool named_key_file;                  // CORVANTA_MASTER_KEY_FILE names the key file
        std::optional<std::string> key_file;  // the key file before the start
        std::optional<std::string> key_file_after;
        bool pending_key_after;
        bool carried_table_after;
        std::optional<std::string> kept_beside;  // the key file moved beside the set-aside database
    };
    const std::vector<Case> cases{
        {"no key file: the brought key becomes it", RestoreOutcome::Activated, true, false, false, std::nullopt,
         brought, false, false, std::nullopt},
        {"an unused key of a fresh start goes aside", RestoreOutcome::Activated, true, false, false, own, brought,
         false, false, own},
        {"the same key stays", RestoreOutcome::Activated, true, false, false, brought, brought, false, false,
         std::nullopt},
        {"a start cut short after the activation finishes the step", RestoreOutcome::NoPendingFile, true, false, false,
         std::nullopt, brought, false, false, std::nullopt},
        {"a key without a restored database is removed", RestoreOutcome::NoPendingFile, false, false, false, own, own,
         false, false, std::nullopt},
        {"a named key file is never changed", RestoreOutcome::Activated, true, false, true, own, own, true, true,
         std::nullopt},
        {"a key whose image still waits waits with it", RestoreOutcome::Refused, false, true, false, own, own, true,
         false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        make_db(db_path, "restored");
        const fs::path key_file = dir / "integrations_master.key";
        const fs::path pending_key = dir / "pending_restore.key";
        std::ofstream(pending_key) << brought;
        if (c.key_file) std::ofstream(key_file) << *c.key_file;
        if (c.image_waits) make_db(dir / "pending_restore.db", "waiting");
        server::RestoreResult restore;
        restore.outcome = c.outcome;
        if (c.outcome == RestoreOutcome::Activated) restore.set_aside = dir / "pre_restore_2026-01-02_03-04-05.db";
        auto opened = sqlite::Pool::open(db_path.string());
        ASSERT_TRUE(opened.has_value());
        auto pool = *opened;
        if (c.carried_table) {
            ASSERT_TRUE(pool->execute_script("CREATE TABLE backup_master_key (sealed BLOB NOT NULL)"));
        }
        std::optional<ScopedEnv> named;
        if (c.named_key_file) named.emplace(server::master_key_file_variable, key_file.string());

        core::log::CaptureSink capture;
        auto taken = server::take_over_restored_key(*pool, db_path, key_file, restore);
        ASSERT_TRUE(taken.has_value()) << taken.error();
        EXPECT_EQ(fs::exists(key_file) ? std::optional<std::string>(read_file(key_file)) : std::nullopt,
                  c.key_file_after);
        EXPECT_EQ(fs::exists(pending_key), c.pending_key_after);
        auto table = pool->query_optional("SELECT 1 FROM sqlite_master WHERE name = 'backup_master_key'");
        ASSERT_TRUE(table.has_value());
        EXPECT_EQ(table->has_value(), c.carried_table_after);
        const fs::path kept = dir / "pre_restore_2026-01-02_03-04-05.key";
        EXPECT_EQ(fs::exists(kept) ? std::optional<std::string>(read_file(kept)) : std::nullopt, c.kept_beside);
        if (c.named_key_file) {
            EXPECT_TRUE(capture.contains("need the master key kept in " + pending_key.string()));
        }
        if (fs::exists(key_file)) {
            struct stat info {};
            ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
            if (c.key_file_after == brought && c.key_file != brought) {
                EXPECT_EQ(info.st_mode & 0777, 0600u);
            }
        }
    }
}

}  // namespace
