// The start-up steps and background work that touch a real database: orphan counts, the first
// administrator, the master key file, backups under concurrent writes, the reminder pass, the
// session clean-up, the write-ahead log checkpoint and the supervisor's restarts.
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

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using server_test::read_file;

// A migrated database with the two fixed companies, copied per test from one template.
class WorkDb : public server_test::SeededDatabaseTest<WorkDb> {
public:
    static void seed(sqlite::Pool& pool) {
        ASSERT_TRUE(server::ensure_default_company(pool, "default", "Mijn Administratie"));
        ASSERT_TRUE(server::ensure_default_company(pool, "system", "System"));
        (void)storage_sqlite::seed_settings(pool);
        apitest::hand_permission_catalogue();
        ASSERT_TRUE(permissions::seed::seed_permissions(pool));
    }

protected:
    std::string setting(std::string_view key) { return storage_sqlite::get_setting(*pool, "default", key, "<none>"); }
    void set(std::string_view key, std::string_view value) {
        ASSERT_TRUE(pool->execute("INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', ?1, ?2)",
                                  key, value));
    }
};

TEST_F(WorkDb, OrphanRowsAreCountedPerTableInListOrder) {
    ASSERT_TRUE(pool->execute_script(
        "DROP TRIGGER trg_settings_company_fk; DROP TRIGGER trg_sequences_company_fk;"
        "INSERT INTO settings (company_id, key, value) VALUES ('gone', 'a', '1'), ('gone', 'b', '2'), ('gone', 'c', "
        "'3');"
        "INSERT INTO sequences (company_id, name, value) VALUES ('gone', 'transaction_id', 4), ('old', 'x', 1);"));
    core::log::CaptureSink capture;
    EXPECT_EQ(server::count_orphan_rows(*pool), 5);
    std::vector<std::string> warnings;
    for (const auto& r : capture.records()) {
        if (r.level == core::log::Level::Warn) warnings.push_back(r.message);
        EXPECT_EQ(r.target, "corvanta_storage_sqlite") << r.message;
    }
    // In the order the modules declare their tables: the ledger's before the settings'.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], "company_id integrity: 2 orphan rows in table 'sequences' (company_id not in companies)");
    EXPECT_EQ(warnings[1], "company_id integrity: 3 orphan rows in table 'settings' (company_id not in companies)");

    capture.clear();
    server::run_migrations_and_checks(*pool);
    EXPECT_TRUE(capture.contains(
        "Found 5 rows with a company_id that no longer matches any company. Review the warnings above."));
}

TEST_F(WorkDb, EveryDeclaredCompanyTableHasItsCompanyTrigger) {
    // The declarations name the tables the start holds to a live company; each needs the
    // trigger that refuses a row of an unknown company, or the start warns at every run.
    const auto& tables = server::company_tables();
    EXPECT_GE(tables.size(), 55u);
    for (const char* table : {"transactions", "settings", "bank_staging_lines", "user_recap_state"}) {
        EXPECT_NE(std::ranges::find(tables, table), tables.end()) << table;
    }
    EXPECT_EQ(std::ranges::find(tables, "audit_log"), tables.end()) << "audit rows outlive their company";
    core::log::CaptureSink capture;
    storage_sqlite::check_tenant_triggers(*pool, tables);
    for (const auto& record : capture.records()) ADD_FAILURE() << record.message;
}

TEST_F(WorkDb, AuditRowsOfDeletedCompaniesAreReportedApartAndNotInTheTotal) {
    ASSERT_TRUE(pool->execute_script(
        "DROP TRIGGER trg_audit_log_company_fk;"
        "INSERT INTO audit_log (company_id, action, entity_type, entity_id) VALUES "
        "('gone', 'create', 'journal', 'j1'), ('gone', 'delete', 'journal', 'j1'), ('default', 'create', 'x', '1');"));
    core::log::CaptureSink capture;
    EXPECT_EQ(server::count_orphan_rows(*pool), 0);
    const auto records = capture.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, core::log::Level::Debug);
    EXPECT_EQ(records[0].target, "corvanta_storage_sqlite");
    EXPECT_EQ(records[0].message,
              "audit_log: 2 bewaarde regels van verwijderde administraties (append-only, bewust behouden)");

    capture.clear();
    server::run_migrations_and_checks(*pool);
    EXPECT_FALSE(capture.contains("Found ")) << "audit rows never make the summary line";
}

TEST_F(WorkDb, AFixedCompanyThatCannotBeWrittenFailsAsStorageWithTheDatabasesText) {
    // The seeding chain hands the companies module's own error on, kind and text unchanged.
    ASSERT_TRUE(pool->execute_script("ALTER TABLE companies RENAME TO companies_elsewhere"));
    const auto made = server::ensure_default_company(*pool, "default", "Mijn Administratie");
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_NE(made.error().text().find("no such table: companies"), std::string::npos) << made.error().text();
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

TEST_F(WorkDb, AFirstAdministratorWhoseLinksFailIsNotCreated) {
    // Without its links the administrator could sign in to nothing, and no later start would
    // make them: users is no longer empty.
    ASSERT_TRUE(pool->execute_script("CREATE TRIGGER refuse_links BEFORE INSERT ON user_groups "
                                     "BEGIN SELECT RAISE(ABORT, 'links refused'); END")
                    .has_value());
    auto created = server::ensure_admin_user(*pool, "admin", "hash");
    ASSERT_FALSE(created.has_value());
    EXPECT_NE(created.error().to_string().find("links refused"), std::string::npos) << created.error().to_string();
    auto users = pool->query("SELECT id FROM users");
    ASSERT_TRUE(users.has_value());
    EXPECT_TRUE(users->empty()) << "the user was kept without its links";
    auto links = pool->query("SELECT user_id FROM user_companies");
    ASSERT_TRUE(links.has_value());
    EXPECT_TRUE(links->empty());

    ASSERT_TRUE(pool->execute_script("DROP TRIGGER refuse_links").has_value());
    auto again = server::ensure_admin_user(*pool, "admin", "hash");
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_TRUE(*again) << "the next start makes the administrator";
}

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(WorkDb, FirstAdministratorStepFollowsItsDecisionTable) {
    const std::string url = "sqlite:./books/x.db";
    const std::string initialized = "INFO corvanta: Database initialized at " + url;
    struct Case {
        std::string name;
        std::optional<std::string> password;
        std::optional<std::string> single_user;
        bool users_before;
        std::vector<std::string> lines;
        bool created;
        std::optional<std::string> signs_in_with;
    };
    const std::vector<Case> cases{
        {"password, empty users",
         " pw ",
         std::nullopt,
         false,
         {initialized, "INFO corvanta: Admin account aangemaakt met het opgegeven wachtwoord"},
         true,
         " pw "},
        {"password wins over single-user",
         "pw",
         "yes",
         false,
         {initialized, "INFO corvanta: Admin account aangemaakt met het opgegeven wachtwoord"},
         true,
         "pw"},
        {"password with users present", "pw", std::nullopt, true, {initialized}, false, std::nullopt},
        {"empty password counts as unset",
         "",
         std::nullopt,
         false,
         {initialized,
          "INFO corvanta: Geen ADMIN_PASSWORD gezet en geen users — maak de eerste beheerder aan met POST "
          "/api/v1/auth/setup en {\"username\": ..., \"password\": ...}, of start opnieuw met "
          "ADMIN_PASSWORD=... of CORVANTA_SINGLE_USER=1"},
         false,
         std::nullopt},
        {"single-user, empty users",
         std::nullopt,
         " on ",
         false,
         {initialized, "INFO corvanta: Single-user kiosk: lokale admin aangemaakt (willekeurig wachtwoord)"},
         true,
         std::nullopt},
        {"single-user in capitals is off",
         std::nullopt,
         "ON",
         false,
         {initialized,
          "INFO corvanta: Geen ADMIN_PASSWORD gezet en geen users — maak de eerste beheerder aan met POST "
          "/api/v1/auth/setup en {\"username\": ..., \"password\": ...}, of start opnieuw met "
          "ADMIN_PASSWORD=... of CORVANTA_SINGLE_USER=1"},
         false,
         std::nullopt},
        {"neither, users present", std::nullopt, std::nullopt, true, {initialized}, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pool->execute_script("DELETE FROM user_groups; DELETE FROM user_companies; DELETE FROM users;"));
        if (c.users_before) {
            ASSERT_TRUE(
                pool->execute("INSERT INTO users (id, username, password_hash, display_name, role) "
                              "VALUES ('u1', 'someone', 'h', 'Someone', 'Admin')"));
        }
        ScopedEnv password("ADMIN_PASSWORD", c.password);
        ScopedEnv single("CORVANTA_SINGLE_USER", c.single_user);
        core::log::CaptureSink capture;
        ASSERT_TRUE(server::run_first_admin_step(*pool, url).has_value());
        EXPECT_EQ(capture.lines(), c.lines);
        auto admins = pool->query("SELECT password_hash FROM users WHERE username = 'admin'");
        ASSERT_TRUE(admins.has_value());
        EXPECT_EQ(admins->size(), c.created ? 1u : 0u);
        auto count = pool->query_optional("SELECT COUNT(*) FROM users");
        EXPECT_EQ(*(*count)->get_at<std::int64_t>(0), (c.users_before ? 1 : 0) + (c.created ? 1 : 0));
        if (c.signs_in_with && !admins->empty()) {
            const auto hash = *admins->front().get_at<std::string>(0);
            EXPECT_EQ(routes::auth::verify_password(*c.signs_in_with, hash), true);
        }
    }

    // A users table that cannot be counted stops start-up with the fixed message.
    ASSERT_TRUE(pool->execute_script("ALTER TABLE users RENAME TO users_elsewhere"));
    ScopedEnv password("ADMIN_PASSWORD", std::string("pw"));
    const auto failed = server::run_first_admin_step(*pool, url);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "Failed to create admin user");
    EXPECT_NE(failed.error().detail.find("no such table: users"), std::string::npos) << failed.error().detail;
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

// A key file gone while values sealed under it are stored: no new key is made (it would leave
// them unreadable for good) and no file is written. Other blobs (a document) are not sealed
// values: a database holding only those still gets its first key.
TEST_F(WorkDb, MasterKeyIsNotMadeAfreshOverSealedValues) {
    const fs::path key_file = dir / "integrations_master.key";
    const struct {
        const char* title;
        const char* sql;
        bool refused;
    } cases[] = {
        {"a sealed backup password",
         "INSERT INTO settings (company_id, key, value) VALUES ('default', 'backup_encryption_password', "
         "'gcm1:AAAA')",
         true},
        {"a sealed text in any other table", "UPDATE companies SET name = 'gcm1:BBBB' WHERE id = 'system'", true},
        {"integration credentials",
         "INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, created_at, "
         "updated_at) VALUES ('i1', 'default', 'mollie', 'Mollie', X'0102030405', '2026-01-01T00:00:00Z', "
         "'2026-01-01T00:00:00Z')",
         true},
        {"integration credentials dropped",
         "INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, created_at, "
         "updated_at) VALUES ('i1', 'default', 'mollie', 'Mollie', X'', '2026-01-01T00:00:00Z', "
         "'2026-01-01T00:00:00Z')",
         false},
        {"a document only",
         "INSERT INTO documents (id, company_id, filename, mime_type, size_bytes, data) VALUES ('d1', "
         "'default', 'a.pdf', 'application/pdf', 3, X'010203')",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove(key_file);
        ASSERT_TRUE(pool->execute_script(
            "DELETE FROM settings WHERE key = 'backup_encryption_password'; DELETE FROM integrations; DELETE FROM "
            "documents; UPDATE companies SET name = 'System' WHERE id = 'system'"));
        auto laid = pool->execute_script(c.sql);
        ASSERT_TRUE(laid.has_value()) << laid.error().to_string();
        auto key = server::ensure_master_key(*pool, key_file);
        EXPECT_EQ(key.has_value(), !c.refused);
        EXPECT_EQ(fs::exists(key_file), !c.refused);
        if (c.refused && !key) {
            EXPECT_EQ(key.error().kind, integrations::IntegrationError::Kind::Config);
            EXPECT_EQ(key.error().text, server::lost_key_text(key_file));
        }
    }
}

// The key file deleted, damaged or replaced under a running server: the server keeps its key,
// and the error is logged once for each change, not at every look.
TEST_F(WorkDb, KeyFileGoneUnderTheRunningServerIsLoggedOnce) {
    const fs::path key_file = dir / "integrations_master.key";
    auto key = server::ensure_master_key(*pool, key_file);
    ASSERT_TRUE(key.has_value()) << key.error().to_string();
    const std::string stored = read_file(key_file);
    server::MasterKeyWatch watch(key_file, *key);
    const auto errors = [](const core::log::CaptureSink& capture) {
        std::vector<std::string> found;
        for (const auto& record : capture.records()) {
            if (record.level == core::log::Level::Error) found.push_back(record.message);
        }
        return found;
    };
    {
        core::log::CaptureSink capture;
        watch.check();
        EXPECT_TRUE(capture.records().empty()) << "nothing to say while the file holds the key";
    }
    const struct {
        const char* title;
        std::function<void()> change;
        const char* says;
    } cases[] = {
        {"deleted", [&] { fs::remove(key_file); }, "is gone"},
        {"replaced", [&] { std::ofstream(key_file) << core::base64_encode(std::string(32, 'x')); }, "another key"},
        {"damaged", [&] { std::ofstream(key_file) << "not a key"; }, "cannot be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        core::log::CaptureSink capture;
        c.change();
        watch.check();
        watch.check();
        const auto logged = errors(capture);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged.front().find(key_file.string()), std::string::npos) << logged.front();
        EXPECT_NE(logged.front().find(c.says), std::string::npos) << logged.front();
        std::ofstream(key_file, std::ios::trunc) << stored;
        watch.check();
        EXPECT_TRUE(capture.contains("holds the key in use again"));
    }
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

// Records the mails a pass sends and answers with a chosen outcome.
struct MailRecorder {
    struct Mail {
        std::string to, subject, body;
    };
    std::vector<Mail> sent;
    std::optional<std::string> failure;

    routes::email::Sender sender() {
        return [this](sqlite::Pool&, std::string_view to, std::string_view subject,
                      std::string_view body) -> std::expected<void, std::string> {
            sent.push_back({std::string(to), std::string(subject), std::string(body)});
            if (failure) return std::unexpected(*failure);
            return {};
        };
    }
};

TEST_F(WorkDb, VatReminderMailsOncePerQuarterWithItsTexts) {
    set("notification_email", "owner@example.test");
    set("smtp_host", "smtp.example.test");
    struct Case {
        int y;
        unsigned m, d;
        std::string subject;
        std::string first_line;
        std::string marker;
    };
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
        ASSERT_TRUE(pool->execute("DELETE FROM settings WHERE key LIKE 'ob_deadline_notified_%'"));
        const auto today = *core::Date::from_ymd(c.y, c.m, c.d);
        MailRecorder mail;
        core::log::CaptureSink capture;
        server::check_ob_deadline(*pool, today, mail.sender());
        ASSERT_EQ(mail.sent.size(), 1u);
        EXPECT_EQ(mail.sent[0].to, "owner@example.test");
        EXPECT_EQ(mail.sent[0].subject, c.subject);
        EXPECT_EQ(mail.sent[0].body, c.first_line + "\n\nLog in om de aangifte te controleren.");
        EXPECT_EQ(capture.lines(),
                  std::vector<std::string>{"INFO corvanta: OB deadline reminder sent to owner@example.test"});
        auto marker = pool->query_optional(
            "SELECT value, description FROM settings WHERE company_id = 'default' AND key = ?1", c.marker);
        ASSERT_TRUE(marker && *marker);
        EXPECT_EQ(*(*marker)->get_at<std::string>(0), "true");
        EXPECT_EQ(*(*marker)->get_at<std::string>(1), "Auto-set by notification");

        // The next pass in the window finds the marker and stays silent.
        capture.clear();
        server::check_ob_deadline(*pool, today, mail.sender());
        EXPECT_EQ(mail.sent.size(), 1u);
        EXPECT_TRUE(capture.records().empty());
    }

    // Only the exact word "true" counts as sent; the day after a deadline nothing is due.
    set("ob_deadline_notified_2026_Q4", "TRUE");
    MailRecorder again;
    server::check_ob_deadline(*pool, *core::Date::from_ymd(2027, 1, 20), again.sender());
    EXPECT_EQ(again.sent.size(), 1u);
    server::check_ob_deadline(*pool, *core::Date::from_ymd(2027, 2, 1), again.sender());
    EXPECT_EQ(again.sent.size(), 1u);

    // A failed send is logged with the sender's text and leaves no marker.
    ASSERT_TRUE(pool->execute("DELETE FROM settings WHERE key LIKE 'ob_deadline_notified_%'"));
    MailRecorder failing;
    failing.failure = "connection refused";
    core::log::CaptureSink capture;
    server::check_ob_deadline(*pool, *core::Date::from_ymd(2026, 10, 1), failing.sender());
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>{"ERROR corvanta: Failed to send OB deadline email: connection refused"});
    EXPECT_EQ(setting("ob_deadline_notified_2026_Q3"), "<none>");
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

TEST_F(WorkDb, SessionCleanUpDeletesOnlyExpiredSessions) {
    ASSERT_TRUE(pool->execute(
        "INSERT INTO users (id, username, password_hash, display_name, role) VALUES ('u', 'u', 'h', 'U', 'Admin')"));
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

    // A delete that fails says so: the expired sessions stay until a later pass.
    ASSERT_TRUE(pool->execute_script("ALTER TABLE sessions RENAME TO sessions_elsewhere"));
    EXPECT_EQ(server::cleanup_expired_sessions(*pool, now), 0u);
    EXPECT_TRUE(capture.contains("Expired sessions not cleaned up: ")) << "the failure was dropped";
}

// The checkpoint the server runs every minute, at start-up and at a clean stop empties the log
// while nobody waits for a connection; the books stay whole.
TEST_F(WorkDb, WalCheckpointEmptiesTheLogWhileNobodyWaits) {
    const fs::path wal = db_path.string() + "-wal";
    ASSERT_TRUE(pool->execute_script("CREATE TABLE scratch (v BLOB)"));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool->execute("INSERT INTO scratch (v) VALUES (randomblob(4096))"));
    ASSERT_GT(fs::file_size(wal), 0u);
    EXPECT_TRUE(server::checkpoint_wal(*pool, 1000ms));
    EXPECT_EQ(fs::file_size(wal), 0u);
    const auto count = pool->query_optional("SELECT COUNT(*) FROM scratch");
    ASSERT_TRUE(count && *count);
    EXPECT_EQ((*count)->get_at<int>(0).value_or(-1), 50);
}

// Under sustained load some request always waits for a connection, so only passive checkpoints
// ran and the log grew to hundreds of megabytes. Once the log has reached its limit the
// checkpoint truncates it even while requests wait (here: every connection lent, one borrower
// queued before the checkpoint asks for its own).
TEST_F(WorkDb, WalCheckpointEmptiesALogAtItsLimitWhileRequestsWait) {
    const fs::path wal = db_path.string() + "-wal";
    ASSERT_TRUE(pool->execute_script("CREATE TABLE scratch (v BLOB)"));
    for (int i = 0; i < 80; ++i) ASSERT_TRUE(pool->execute("INSERT INTO scratch (v) VALUES (randomblob(4096))"));
    const std::uint64_t limit = 256 * 1024;
    ASSERT_GE(fs::file_size(wal), limit);

    for (const bool at_limit : {false, true}) {
        SCOPED_TRACE(at_limit ? "log at its limit" : "log below the limit");
        std::vector<sqlite::PooledConnection> lent;
        for (std::size_t i = 0; i < pool->max_connections(); ++i) {
            auto connection = pool->acquire();
            ASSERT_TRUE(connection.has_value());
            lent.push_back(std::move(*connection));
        }
        std::thread borrower([&] { (void)pool->acquire(); });
        while (pool->waiting_count() < 1) std::this_thread::sleep_for(1ms);
        std::atomic<bool> emptied{false};
        std::thread checkpoint(
            [&] { emptied = server::checkpoint_wal(*pool, 1000ms, at_limit ? limit : std::uint64_t{1} << 40); });
        while (pool->waiting_count() < 2) std::this_thread::sleep_for(1ms);
        lent.clear();
        checkpoint.join();
        borrower.join();
        EXPECT_EQ(emptied.load(), at_limit);
        EXPECT_EQ(fs::file_size(wal) == 0, at_limit);
    }
    const auto count = pool->query_optional("SELECT COUNT(*) FROM scratch");
    ASSERT_TRUE(count && *count);
    EXPECT_EQ((*count)->get_at<int>(0).value_or(-1), 80);
}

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
        while ((panics < 3 || returns < 3) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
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
