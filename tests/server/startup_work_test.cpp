// The start-up steps and background work that touch a real database: orphan counts, the first
// administrator, the master key file, backups under concurrent writes, the reminder pass, the
// session clean-up and the supervisor's restarts.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "api/auth/password.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "api/permissions/seed.hpp"
#include "core/encoding.hpp"
#include "core/log.hpp"
#include "server/backup.hpp"
#include "server/database.hpp"
#include "server/first_admin.hpp"
#include "server/loops.hpp"
#include "server/master_key.hpp"
#include "server/restore.hpp"
#include "server/seed.hpp"
#include "server/supervisor.hpp"
#include "storage/migrate.hpp"
#include "storage/settings.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A migrated database with the two fixed companies, copied per test from one template.
class WorkDb : public ::testing::Test {
protected:
    static inline fs::path template_dir;

    static void SetUpTestSuite() {
        template_dir = fs::temp_directory_path() / ("corvanta-work-template-" + std::to_string(::getpid()));
        fs::remove_all(template_dir);
        fs::create_directories(template_dir);
        {
            auto pool = sqlite::Pool::open((template_dir / "corvanta.db").string());
            ASSERT_TRUE(pool.has_value());
            core::log::CaptureSink quiet;
            storage_sqlite::migrate(**pool);
            ASSERT_TRUE(server::ensure_default_company(**pool, "default", "Mijn Administratie"));
            ASSERT_TRUE(server::ensure_default_company(**pool, "system", "System"));
            (void)storage_sqlite::seed_settings(**pool);
            ASSERT_TRUE(permissions::seed::seed_permissions(**pool));
            ASSERT_TRUE((*pool)->execute_script("PRAGMA wal_checkpoint(TRUNCATE)"));
        }
    }
    static void TearDownTestSuite() { fs::remove_all(template_dir); }

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "corvanta-work-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        db_path = dir / "corvanta.db";
        fs::copy_file(template_dir / "corvanta.db", db_path);
        auto opened = sqlite::Pool::open(db_path.string());
        ASSERT_TRUE(opened.has_value());
        pool = *opened;
    }
    void TearDown() override {
        pool.reset();
        fs::remove_all(dir);
    }

    std::string setting(std::string_view key) { return storage_sqlite::get_setting(*pool, "default", key, "<none>"); }
    void set(std::string_view key, std::string_view value) {
        ASSERT_TRUE(pool->execute("INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', ?1, ?2)",
                                  key, value));
    }

    fs::path dir;
    fs::path db_path;
    std::shared_ptr<sqlite::Pool> pool;
};

TEST_F(WorkDb, OrphanRowsAreCountedPerTableInListOrder) {
    ASSERT_TRUE(pool->execute_script(
        "DROP TRIGGER trg_settings_company_fk; DROP TRIGGER trg_sequences_company_fk;"
        "INSERT INTO settings (company_id, key, value) VALUES ('gone', 'a', '1'), ('gone', 'b', '2'), ('gone', 'c', '3');"
        "INSERT INTO sequences (company_id, name, value) VALUES ('gone', 'transaction_id', 4), ('old', 'x', 1);"));
    core::log::CaptureSink capture;
    EXPECT_EQ(server::count_orphan_rows(*pool), 5);
    std::vector<std::string> warnings;
    for (const auto& r : capture.records()) {
        if (r.level == core::log::Level::Warn) warnings.push_back(r.message);
    }
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "company_id integrity: 3 orphan rows in table 'settings' (company_id not in companies)");
    EXPECT_EQ(warnings[1], "company_id integrity: 2 orphan rows in table 'sequences' (company_id not in companies)");

    capture.clear();
    server::run_migrations_and_checks(*pool);
    EXPECT_TRUE(capture.contains(
        "Found 5 rows with a company_id that no longer matches any company. Review the warnings above."));
}

TEST_F(WorkDb, FirstAdministratorIsCreatedOnceWithItsLinks) {
    auto hash = routes::auth::hash_password("pw");
    ASSERT_TRUE(hash.has_value()) << hash.error().to_string();
    EXPECT_TRUE(hash->starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
    EXPECT_EQ(routes::auth::verify_password("pw", *hash), true);
    EXPECT_NE(*routes::auth::hash_password("pw"), *hash) << "each hash has its own salt";

    auto created = server::ensure_admin_user(*pool, "admin", *hash);
    ASSERT_TRUE(created.has_value());
    EXPECT_TRUE(*created);
    auto again = server::ensure_admin_user(*pool, "admin", "other");
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again);
    auto rows = pool->query(
        "SELECT u.id, u.password_hash, (SELECT COUNT(*) FROM user_companies uc WHERE uc.user_id = u.id), "
        "(SELECT COUNT(*) FROM user_groups ug JOIN groups g ON g.id = ug.group_id WHERE ug.user_id = u.id AND "
        "g.name = 'Admin' AND g.company_id = 'default') FROM users u");
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(rows->front().get_at<std::string>(0)->size(), 36u);
    EXPECT_EQ(*rows->front().get_at<std::string>(1), *hash);
    EXPECT_EQ(*rows->front().get_at<std::int64_t>(2), 1);
    EXPECT_EQ(*rows->front().get_at<std::int64_t>(3), 1);
}

TEST_F(WorkDb, MasterKeyIsCreatedInAPrivateFileAndReused) {
    const fs::path key_file = dir / "integrations_master.key";
    auto first = server::ensure_master_key(*pool, key_file);
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    struct stat info {};
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string stored = read_file(key_file);
    EXPECT_EQ(stored.size(), 44u);
    auto decoded = core::base64_decode(stored);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(std::equal(decoded->begin(), decoded->end(), first->begin()));
    EXPECT_EQ(setting("integrations_master_key"), "<none>");

    ::chmod(key_file.c_str(), 0644);
    auto second = server::ensure_master_key(*pool, key_file);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(*second, *first);
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "a key readable by others is narrowed";
}

TEST_F(WorkDb, MasterKeyFromAnOlderDatabaseMovesToTheFile) {
    const std::string old_value = core::base64_encode(std::string(32, '\x07'));
    set("integrations_master_key", "  " + old_value + "\n");
    const fs::path key_file = dir / "integrations_master.key";
    auto key = server::ensure_master_key(*pool, key_file);
    ASSERT_TRUE(key.has_value()) << key.error().to_string();
    EXPECT_EQ((*key)[0], 7);
    EXPECT_EQ(read_file(key_file), old_value);
    EXPECT_EQ(setting("integrations_master_key"), "<none>");

    // The row reappearing with another key (an old backup restored) is not silently resolved.
    set("integrations_master_key", core::base64_encode(std::string(32, '\x09')));
    auto conflict = server::ensure_master_key(*pool, key_file);
    ASSERT_FALSE(conflict.has_value());
    EXPECT_EQ(conflict.error().kind, integrations::IntegrationError::Kind::Crypto);
    EXPECT_NE(setting("integrations_master_key"), "<none>") << "nothing is removed on a conflict";
}

TEST_F(WorkDb, MasterKeyFailuresKeepTheirTexts) {
    const fs::path key_file = dir / "integrations_master.key";
    struct Case {
        std::string stored;
        std::string debug;
    };
    const std::string sixteen = core::base64_encode(std::string(16, 'a'));
    const std::vector<Case> cases{
        {sixteen, "Crypto(\"master-key has wrong length 16 (expected 32)\")"},
        {core::base64_encode(std::string(32, 'a')).substr(0, 43), "Crypto(\"base64 decode: "},
        {"-_-_" + core::base64_encode(std::string(32, 'a')).substr(4), "Crypto(\"base64 decode: "},
    };
    for (const auto& c : cases) {
        std::ofstream(key_file, std::ios::trunc) << c.stored;
        auto key = server::ensure_master_key(*pool, key_file);
        ASSERT_FALSE(key.has_value()) << c.stored;
        EXPECT_TRUE(key.error().debug_string().starts_with(c.debug)) << key.error().debug_string();
        EXPECT_EQ(read_file(key_file), c.stored) << "a damaged key is never replaced";
    }
}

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
                ASSERT_TRUE((*connection)->execute("INSERT INTO booking_line VALUES (?1, ?2, ?3)", id, side,
                                                   std::to_string(i) + ".00"));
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
        ASSERT_TRUE(made.has_value()) << made.error();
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
            "SELECT COUNT(*) FROM booking b WHERE (SELECT COUNT(*) FROM booking_line l WHERE l.booking_id = b.id) <> 2");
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
    for (const char* name : {"corvanta_2025-01-01_10-00.db", "corvanta_2025-01-02_10-00.db.enc",
                             "corvanta_2025-01-03_10-00.db", "corvanta_manual.db", "notes.txt",
                             "corvanta_2025-01-04_10-00.db.bak"}) {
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

    // A keep count of 0 keeps the newest backup instead of deleting the one just made.
    auto made = server::run_backup(db_path, backups, 0, std::nullopt);
    ASSERT_TRUE(made.has_value()) << made.error();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(backups)) {
        if (server::is_backup_file_name(entry.path())) left.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{"corvanta_manual.db"}) << "the manual name sorts last";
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

    // With a password and no encryption available nothing unprotected is written.
    set("backup_encryption_password", "geheim");
    set("backup_path", (dir / "enc").string());
    capture.clear();
    (void)server::run_backup_pass(*pool, db_path);
    EXPECT_EQ(setting("monitor.last_backup_status"), "failed");
    EXPECT_EQ(setting("monitor.last_backup_encrypted"), "true");
    EXPECT_EQ(setting("monitor.last_backup_bytes"), "0");
    EXPECT_TRUE(capture.contains("Failed to send backup failure email: Email not configured (smtp_host is empty)"));
    std::size_t files = 0;
    if (fs::exists(dir / "enc")) files = std::distance(fs::directory_iterator(dir / "enc"), fs::directory_iterator());
    EXPECT_EQ(files, 0u);
}

TEST_F(WorkDb, VatReminderPass) {
    const auto today = *core::Date::from_ymd(2026, 3, 31);
    core::log::CaptureSink capture;
    server::check_ob_deadline(*pool, today);
    EXPECT_TRUE(capture.records().empty()) << "no recipient: silent";

    set("notification_email", "owner@example.test\nforged line");
    server::check_ob_deadline(*pool, today);
    EXPECT_TRUE(capture.records().empty()) << "no SMTP host: silent";

    set("smtp_host", "smtp.example.test");
    server::check_ob_deadline(*pool, *core::Date::from_ymd(2026, 3, 30));
    EXPECT_TRUE(capture.records().empty()) << "31 days away: silent";

    server::check_ob_deadline(*pool, today);
    ASSERT_EQ(capture.records().size() >= 1, true);
    const auto last = capture.records().back();
    EXPECT_EQ(last.level, core::log::Level::Error);
    EXPECT_TRUE(last.message.starts_with("Failed to send OB deadline email: ")) << last.message;
    EXPECT_EQ(setting("ob_deadline_notified_2026_Q1"), "<none>") << "a failed send leaves no marker";

    set("ob_deadline_notified_2026_Q1", "true");
    capture.clear();
    server::check_ob_deadline(*pool, today);
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(WorkDb, SessionCleanUpDeletesOnlyExpiredSessions) {
    ASSERT_TRUE(pool->execute("INSERT INTO users (id, username, password_hash, display_name, role) VALUES ('u', 'u', 'h', 'U', 'Admin')"));
    const auto now = core::DateTime::now();
    int n = 0;
    for (const std::int64_t offset : {-3600, -1, -1, 0, 1, 3600}) {
        ASSERT_TRUE(pool->execute("INSERT INTO sessions (id, user_id, expires_at) VALUES (?1, 'u', ?2)",
                                  "s" + std::to_string(n++), now.add_seconds(offset).to_rfc3339()));
    }
    core::log::CaptureSink capture;
    EXPECT_EQ(server::cleanup_expired_sessions(*pool, now), 3u);
    EXPECT_TRUE(capture.contains("Cleaned up 3 expired sessions"));
    capture.clear();
    EXPECT_EQ(server::cleanup_expired_sessions(*pool, now), 0u);
    EXPECT_TRUE(capture.records().empty());
}

class RestoreFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "corvanta-restore-XXXXXX").string();
        dir = ::mkdtemp(pattern.data());
        db_path = dir / "corvanta.db";
    }
    void TearDown() override {
        ::chmod(dir.c_str(), 0755);
        fs::remove_all(dir);
    }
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
    fs::path dir;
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
    if (::geteuid() == 0) GTEST_SKIP() << "file permissions do not bind the super-user";
    make_db(db_path, "live");
    make_db(dir / "pending_restore.db", "restored");
    ASSERT_EQ(::chmod(dir.c_str(), 0555), 0);
    const auto result = server::activate_pending_restore(db_path);
    ::chmod(dir.c_str(), 0755);
    EXPECT_EQ(result.outcome, server::RestoreOutcome::KeptLive);
    EXPECT_EQ(marker_of(db_path), "live");
    EXPECT_EQ(marker_of(dir / "pending_restore.db"), "restored");
}

TEST(StartupSupervisorRuns, RestartsAfterAPanicAndAfterAReturn) {
    core::log::CaptureSink capture("info");
    std::atomic<int> panics{0};
    std::atomic<int> returns{0};
    {
        server::Supervisor panicking(
            "integrations_loop",
            [&] {
                return server::LoopRun([&](std::stop_token) {
                    ++panics;
                    throw std::runtime_error("boom");
                });
            },
            20ms);
        server::Supervisor returning(
            "recurring_loop", [&] { return server::LoopRun([&](std::stop_token) { ++returns; }); }, 20ms);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((panics < 3 || returns < 3) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(panics.load(), 3);
    EXPECT_GE(returns.load(), 3);
    std::set<std::string> ids;
    int error_lines = 0;
    for (const auto& r : capture.records()) {
        if (r.level == core::log::Level::Error) {
            ++error_lines;
            EXPECT_TRUE(r.message.starts_with("background-task 'integrations_loop' panicked: JoinError::Panic(Id("))
                << r.message;
            EXPECT_TRUE(r.message.ends_with(", \"boom\", ...) — restart in 60s")) << r.message;
            ids.insert(r.message);
        } else if (r.level == core::log::Level::Info) {
            EXPECT_EQ(r.message, "background-task 'recurring_loop' returned normally — restart in 60s");
        }
    }
    EXPECT_GE(error_lines, 2);
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(error_lines)) << "every restart has a task id of its own";
}

TEST(StartupSupervisorRuns, SleepEndsEarlyOnStop) {
    std::stop_source source;
    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        source.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(server::sleep_for(source.get_token(), 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    stopper.join();
    EXPECT_TRUE(server::sleep_for(std::stop_token{}, 1ms));
}

}  // namespace
