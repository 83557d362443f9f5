// The start-up steps and background work that touch a real database: orphan counts, the first
// administrator, the session clean-up, the write-ahead log checkpoint and the supervisor's
// restarts.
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
using server_test::WorkDb;

// Checks that orphans are counted by row, that each affected table gets one warning, and that the
// start-up run turns the same total into a summary line. The count runs first on its own, so the
// per-table warnings can be told apart from whatever the full run logs.
TEST_F(WorkDb, OrphanRowsAreCountedPerTableInListOrder) {
    // These triggers refuse rows of an unknown company, so they have to go before the orphans can
    // be inserted. Three rows go into settings and two into sequences, which gives the total of 5
    // expected below.
    ASSERT_TRUE(pool->execute_script(
        "DROP TRIGGER trg_settings_company_fk; DROP TRIGGER trg_sequences_company_fk;"
        "INSERT INTO settings (company_id, key, value) VALUES ('gone', 'a', '1'), ('gone', 'b', '2'), ('gone', 'c', "
        "'3');"
        "INSERT INTO sequences (company_id, name, value) VALUES ('gone', 'transaction_id', 4), ('old', 'x', 1);"));
    core::log::CaptureSink capture;
    EXPECT_EQ(server::count_orphan_rows(*pool), 5);
    std::vector<std::string> warnings;
    for (const auto& r : capture.records()) {
        // Only warnings are collected for the order check, but the target is checked on every
        // record, whatever its level.
        if (r.level == core::log::Level::Warn) warnings.push_back(r.message);
        EXPECT_EQ(r.target, "corvanta_storage_sqlite") << r.message;
    }
    // In the order the modules declare their tables: the ledger's before the settings'.
    ASSERT_EQ(warnings.size(), 2u);
    // The two sequences rows name different companies, 'gone' and 'old', yet share one line: the
    // number counts rows, not missing companies.
    EXPECT_EQ(warnings[0], "company_id integrity: 2 orphan rows in table 'sequences' (company_id not in companies)");
    EXPECT_EQ(warnings[1], "company_id integrity: 3 orphan rows in table 'settings' (company_id not in companies)");

    // Clearing first means the summary line can only come from the run that follows, not from the
    // direct count above.
    capture.clear();
    server::run_migrations_and_checks(*pool);
    EXPECT_TRUE(capture.contains(
        "Found 5 rows with a company_id that no longer matches any company. Review the warnings above."));
}

TEST_F(WorkDb, EveryDeclaredCompanyTableHasItsCompanyTrigger) {
    // The declarations name the tables the start holds to a live company; each needs the
    // trigger that refuses a row of an unknown company, or the start warns at every run.
    const auto& tables = server::company_tables();
    // A lower bound rather than an exact number, so declaring another table does not break the
    // test.
    EXPECT_GE(tables.size(), 55u);
    for (const char* table : {"transactions", "settings", "bank_staging_lines", "user_recap_state"}) {
        EXPECT_NE(std::ranges::find(tables, table), tables.end()) << table;
    }
    EXPECT_EQ(std::ranges::find(tables, "audit_log"), tables.end()) << "audit rows outlive their company";
    core::log::CaptureSink capture;
    storage_sqlite::check_tenant_triggers(*pool, tables);
    // The check is expected to be silent when each trigger is present, so a record of any level is
    // a failure and its message names the problem.
    for (const auto& record : capture.records()) ADD_FAILURE() << record.message;
}

TEST_F(WorkDb, AuditRowsOfDeletedCompaniesAreReportedApartAndNotInTheTotal) {
    // The third row belongs to 'default', which the fixture seeds, so only the two 'gone' rows may
    // be reported.
    ASSERT_TRUE(pool->execute_script(
        "DROP TRIGGER trg_audit_log_company_fk;"
        "INSERT INTO audit_log (company_id, action, entity_type, entity_id) VALUES "
        "('gone', 'create', 'journal', 'j1'), ('gone', 'delete', 'journal', 'j1'), ('default', 'create', 'x', '1');"));
    core::log::CaptureSink capture;
    // Zero even though two rows lack a company: audit rows are left out of the returned total and
    // show up only in the debug record checked next.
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
    // With the table renamed, SQLite cannot resolve the name companies, so the call fails inside
    // the database rather than on a rule about its arguments.
    const auto made = server::ensure_default_company(*pool, "default", "Mijn Administratie");
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().kind(), core::DomainError::Kind::Storage);
    EXPECT_NE(made.error().text().find("no such table: companies"), std::string::npos) << made.error().text();
}

TEST_F(WorkDb, FirstAdministratorIsCreatedOnceWithItsLinks) {
    auto hash = routes::auth::hash_password("pw");
    ASSERT_TRUE(hash.has_value()) << hash.error().to_string();
    // The prefix fixes the Argon2id parameters: version 19, 19456 KiB of memory, two passes and
    // one lane. A change of cost settings shows up here.
    EXPECT_TRUE(hash->starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
    EXPECT_EQ(routes::auth::verify_password("pw", *hash), true);
    EXPECT_NE(*routes::auth::hash_password("pw"), *hash) << "each hash has its own salt";

    auto created = server::ensure_admin_user(*pool, "admin", *hash);
    ASSERT_TRUE(created.has_value());
    EXPECT_TRUE(*created);
    // The second call passes a different hash on purpose. It must report false, and the stored
    // hash compared further down must still be the first one.
    auto again = server::ensure_admin_user(*pool, "admin", "other");
    ASSERT_TRUE(again.has_value());
    EXPECT_FALSE(*again);
    // One row per user, with the links counted in subqueries. A join to the link tables could drop
    // a user without links or repeat one with several, and hide the mistake. The group link counts
    // only if it leads to the Admin group of 'default'.
    auto rows = pool->query(
        "SELECT u.id, u.password_hash, (SELECT COUNT(*) FROM user_companies uc WHERE uc.user_id = u.id), "
        "(SELECT COUNT(*) FROM user_groups ug JOIN groups g ON g.id = ug.group_id WHERE ug.user_id = u.id AND "
        "g.name = 'Admin' AND g.company_id = 'default') FROM users u");
    ASSERT_TRUE(rows.has_value());
    ASSERT_EQ(rows->size(), 1u);
    // 36 characters is the length of a UUID written with hyphens.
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

    // With the trigger gone the same call must return true, which it can do only if the failed
    // attempt left users empty.
    ASSERT_TRUE(pool->execute_script("DROP TRIGGER refuse_links").has_value());
    auto again = server::ensure_admin_user(*pool, "admin", "hash");
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
    EXPECT_TRUE(*again) << "the next start makes the administrator";
}

TEST_F(WorkDb, FirstAdministratorStepFollowsItsDecisionTable) {
    const std::string url = "sqlite:./books/x.db";
    const std::string initialized = "INFO corvanta: Database initialized at " + url;
    // One row of the decision table: the two environment values and whether a user already exists,
    // followed by the exact log lines, whether 'admin' is created and a password that must verify.
    struct Case {
        std::string name;
        // An empty optional removes the variable, while an empty string sets it to nothing. The
        // table has a case for each.
        std::optional<std::string> password;
        std::optional<std::string> single_user;
        bool users_before;
        std::vector<std::string> lines;
        bool created;
        // Left empty where no administrator is made, and for the single-user case, whose password
        // is random and so unknown to the test.
        std::optional<std::string> signs_in_with;
    };
    // The spaces matter: " pw " must sign in with its spaces kept, whereas " on " still switches
    // single-user mode on. "ON" does not, so that comparison is case-sensitive.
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
        // The cases share one database, so each starts by emptying users. The link rows go first,
        // so that none is left pointing at a deleted user.
        ASSERT_TRUE(pool->execute_script("DELETE FROM user_groups; DELETE FROM user_companies; DELETE FROM users;"));
        if (c.users_before) {
            ASSERT_TRUE(
                pool->execute("INSERT INTO users (id, username, password_hash, display_name, role) "
                              "VALUES ('u1', 'someone', 'h', 'Someone', 'Admin')"));
        }
        // Both variables are set for this pass only; the destructors put the earlier values back
        // before the next case begins.
        ScopedEnv password("ADMIN_PASSWORD", c.password);
        ScopedEnv single("CORVANTA_SINGLE_USER", c.single_user);
        // Created after the set-up statements, because the lines are compared as a complete list
        // and an extra one would fail the case.
        core::log::CaptureSink capture;
        ASSERT_TRUE(server::run_first_admin_step(*pool, url).has_value());
        EXPECT_EQ(capture.lines(), c.lines);
        auto admins = pool->query("SELECT password_hash FROM users WHERE username = 'admin'");
        ASSERT_TRUE(admins.has_value());
        EXPECT_EQ(admins->size(), c.created ? 1u : 0u);
        auto count = pool->query_optional("SELECT COUNT(*) FROM users");
        // The total guards against a second, unexpected user. With a user present beforehand and
        // none created it is 1 + 0 = 1.
        EXPECT_EQ(*(*count)->get_at<std::int64_t>(0), (c.users_before ? 1 : 0) + (c.created ? 1 : 0));
        if (c.signs_in_with && !admins->empty()) {
            const auto hash = *admins->front().get_at<std::string>(0);
            EXPECT_EQ(routes::auth::verify_password(*c.signs_in_with, hash), true);
        }
    }

    // A users table that cannot be counted stops start-up with the fixed message.
    ASSERT_TRUE(pool->execute_script("ALTER TABLE users RENAME TO users_elsewhere"));
    // A password is set again because the last case's values were restored when its pass ended.
    // The step then has an administrator to create and runs into the missing table.
    ScopedEnv password("ADMIN_PASSWORD", std::string("pw"));
    const auto failed = server::run_first_admin_step(*pool, url);
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "Failed to create admin user");
    EXPECT_NE(failed.error().detail.find("no such table: users"), std::string::npos) << failed.error().detail;
}

TEST_F(WorkDb, SessionCleanUpDeletesOnlyExpiredSessions) {
    ASSERT_TRUE(pool->execute(
        "INSERT INTO users (id, username, password_hash, display_name, role) VALUES ('u', 'u', 'h', 'U', 'Admin')"));
    // The same instant dates the rows and is handed to the clean-up, so the boundary case does not
    // depend on how long the test takes.
    const auto now = core::DateTime::now();
    int n = 0;
    // The offsets -3600, -1 and -1 have expired, which gives the 3 deletions. Offset 0 stays, so a
    // session expiring exactly now is not yet expired. The repeated -1 shows that rows sharing an
    // expiry time all go.
    for (const std::int64_t offset : {-3600, -1, -1, 0, 1, 3600}) {
        ASSERT_TRUE(pool->execute("INSERT INTO sessions (id, user_id, expires_at) VALUES (?1, 'u', ?2)",
                                  "s" + std::to_string(n++), now.add_seconds(offset).to_rfc3339()));
    }
    core::log::CaptureSink capture;
    EXPECT_EQ(server::cleanup_expired_sessions(*pool, now), 3u);
    EXPECT_TRUE(capture.contains("Cleaned up 3 expired sessions"));
    capture.clear();
    // A second pass with the same instant finds nothing left and must not log a line about zero
    // sessions.
    EXPECT_EQ(server::cleanup_expired_sessions(*pool, now), 0u);
    EXPECT_TRUE(capture.records().empty());

    // A delete that fails says so: the expired sessions stay until a later pass.
    ASSERT_TRUE(pool->execute_script("ALTER TABLE sessions RENAME TO sessions_elsewhere"));
    // The return value is 0 here as well, just as when nothing had expired, so only the log line
    // tells a failure from an idle pass.
    EXPECT_EQ(server::cleanup_expired_sessions(*pool, now), 0u);
    EXPECT_TRUE(capture.contains("Expired sessions not cleaned up: ")) << "the failure was dropped";
}

// The checkpoint the server runs every minute, at start-up and at a clean stop empties the log
// while nobody waits for a connection; the books stay whole.
TEST_F(WorkDb, WalCheckpointEmptiesTheLogWhileNobodyWaits) {
    // SQLite keeps the write-ahead log beside the database file, under the same name with "-wal"
    // added.
    const fs::path wal = db_path.string() + "-wal";
    ASSERT_TRUE(pool->execute_script("CREATE TABLE scratch (v BLOB)"));
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool->execute("INSERT INTO scratch (v) VALUES (randomblob(4096))"));
    // A log that was empty already would make the size check after the checkpoint meaningless.
    ASSERT_GT(fs::file_size(wal), 0u);
    EXPECT_TRUE(server::checkpoint_wal(*pool, 1000ms));
    // Size zero shows that the file was truncated. A passive checkpoint can copy the pages into
    // the database and still leave the file at its old length.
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
    // 80 blobs of 4096 bytes are 327,680 bytes, more than the limit of 262,144 used below, even
    // before page overhead.
    for (int i = 0; i < 80; ++i) ASSERT_TRUE(pool->execute("INSERT INTO scratch (v) VALUES (randomblob(4096))"));
    const std::uint64_t limit = 256 * 1024;
    ASSERT_GE(fs::file_size(wal), limit);

    // The order matters: the pass below the limit must leave the log filled, because the second
    // pass needs it at its limit and writes nothing new itself.
    for (const bool at_limit : {false, true}) {
        SCOPED_TRACE(at_limit ? "log at its limit" : "log below the limit");
        std::vector<sqlite::PooledConnection> lent;
        // Every connection is lent out, so any further acquire has to queue until lent is cleared.
        for (std::size_t i = 0; i < pool->max_connections(); ++i) {
            auto connection = pool->acquire();
            ASSERT_TRUE(connection.has_value());
            lent.push_back(std::move(*connection));
        }
        // The borrower blocks in acquire. Once served it drops the result, which hands the
        // connection straight back to the pool.
        std::thread borrower([&] { (void)pool->acquire(); });
        while (pool->waiting_count() < 1) std::this_thread::sleep_for(1ms);
        std::atomic<bool> emptied{false};
        // In the first pass the limit is 2^40 bytes, far beyond this log, so the waiting borrower
        // decides the outcome. In the second it is 262,144 bytes, which the log has already
        // passed.
        std::thread checkpoint(
            [&] { emptied = server::checkpoint_wal(*pool, 1000ms, at_limit ? limit : std::uint64_t{1} << 40); });
        while (pool->waiting_count() < 2) std::this_thread::sleep_for(1ms);
        // Released only once two waiters are counted, the borrower and then the checkpoint.
        // Releasing earlier could let the checkpoint run with nobody waiting, and the first pass
        // would then empty the log.
        lent.clear();
        // Both threads are joined before the result is read, and before the locals they hold by
        // reference go out of scope.
        checkpoint.join();
        borrower.join();
        EXPECT_EQ(emptied.load(), at_limit);
        EXPECT_EQ(fs::file_size(wal) == 0, at_limit);
    }
    const auto count = pool->query_optional("SELECT COUNT(*) FROM scratch");
    ASSERT_TRUE(count && *count);
    EXPECT_EQ((*count)->get_at<int>(0).value_or(-1), 80);
}

TEST(StartupSupervisorRuns, RestartsAfterAPanicAndAfterAReturn) {
    core::log::CaptureSink capture("info");
    std::atomic<int> panics{0};
    std::atomic<int> returns{0};
    {
        // The supervisors live in an inner scope, so they are destroyed before the records are
        // examined, while the counters and the capture they use outlive them. The outer lambda
        // builds a run and the inner one is its body. The 20ms pause lets several restarts fit in
        // the test.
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
        // The deadline keeps a supervisor that stops restarting from hanging the test; the counts
        // below then fail instead.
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
            // Only the throwing loop may log an error, so a plain return must not be reported as a
            // panic. The 60s in the text is fixed wording and does not follow the 20ms pause given
            // above.
            EXPECT_TRUE(r.message.starts_with("background-task 'integrations_loop' panicked: JoinError::Panic(Id("))
                << r.message;
            EXPECT_TRUE(r.message.ends_with(", \"boom\", ...) — restart in 60s")) << r.message;
            // The whole message is stored. Its checked start and end are the same each time, so
            // two messages can differ only in the part between them, where the id stands.
            ids.insert(r.message);
        } else if (r.level == core::log::Level::Info) {
            EXPECT_EQ(r.message, "background-task 'recurring_loop' returned normally — restart in 60s");
        }
    }
    // Two rather than three, because the counter rises before the throw: the third panic may be
    // counted before its line has been written.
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
    // False means the stop request cut the sleep short. The 5s bound leaves room for a slow
    // machine and is still far below the 60s asked for.
    EXPECT_FALSE(server::sleep_for(source.get_token(), 60s));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    stopper.join();
    // A default-constructed token has no stop state and cannot be stopped, so the sleep runs its
    // full length and returns true.
    EXPECT_TRUE(server::sleep_for(std::stop_token{}, 1ms));
}

}  // namespace
