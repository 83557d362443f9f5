// A restore staged through the routes is what the next start of the real server opens: the
// books are the backup's, and the database it replaced is kept beside it.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/encoding.hpp"
#include "modules/integrations/public/integrations.hpp"
#include "server/backup.hpp"
#include "server/master_key.hpp"
#include "shared/backup_protection.hpp"
#include "shared/seal.hpp"
#include "support/api_fixture.hpp"
#include "support/free_port.hpp"
#include "support/values.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test_support::read_file;

using test_support::free_port;

// Starts the server binary (a hard link in `dir`, so no config file beside the build's binary
// is read) on the database and waits until it serves; the process is killed afterwards.
bool start_server_once(const fs::path& dir, const fs::path& database) {
    const fs::path binary = dir / "corvanta";
    std::error_code link_error;
    // The hard link costs no copy of the binary but fails when the build and the test directory
    // lie on different file systems. The error code overload keeps that from throwing, and the
    // plain copy takes its place.
    fs::create_hard_link(CORVANTA_BINARY, binary, link_error);
    if (link_error) fs::copy_file(CORVANTA_BINARY, binary);
    // This list is the child's whole environment, since execve passes nothing else on. A
    // DATABASE_URL or PORT set for the test runner therefore cannot reach the server.
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "ASAN_OPTIONS=detect_leaks=0",
                                 "DATABASE_URL=sqlite:" + database.string(), "PORT=" + std::to_string(free_port())};
    const fs::path output = dir / "output.txt";
    const pid_t pid = ::fork();
    if (pid == 0) {
        // In the forked child every failure ends in _exit, not exit or return: those would run the
        // test process's exit handlers, flush its buffered output a second time, or carry on with
        // the tests in a second process.
        if (::chdir(dir.c_str()) != 0) ::_exit(90);
        // Standard output and error go to one file in append mode, so what the server prints
        // before its own log exists can still be shown when the wait times out.
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        // execve needs an array of pointers closed by a null pointer. The pointers refer into env,
        // which lives in this process until the new program replaces it.
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = binary.string();
        char* argv[] = {program.data(), nullptr};
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(91);
    }
    const fs::path log = database.parent_path() / "corvanta.log";
    bool serving = false;
    // The log is polled every 50 ms for at most 120 s. The steady clock keeps a change of the
    // system time from shortening or stretching that limit.
    for (auto deadline = std::chrono::steady_clock::now() + 120s; std::chrono::steady_clock::now() < deadline;) {
        if (read_file(log).find("Open http://") != std::string::npos) {
            serving = true;
            break;
        }
        // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has exited. An
        // early exit returns here because the child is then already reaped, and its pid must not
        // be passed to kill, as the system may have given it to another process.
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(50ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (!serving) ADD_FAILURE() << read_file(log) << read_file(output);
    return serving;
}

// Tells which state of the books a database file holds: only the two marker rows are asked for, so
// other companies in the file do not matter, and the sort gives a fixed order to compare. A failed
// open or query records a test failure and yields an empty list.
std::vector<std::string> company_ids(const fs::path& database) {
    auto connection = sqlite::Connection::open(database.string());
    EXPECT_TRUE(connection.has_value());
    std::vector<std::string> ids;
    if (!connection) return ids;
    auto rows = connection->query("SELECT id FROM companies WHERE id IN ('kept', 'later') ORDER BY id");
    EXPECT_TRUE(rows.has_value());
    if (rows) {
        for (const auto& row : *rows) ids.push_back(row.get_at<std::string>(0).value_or(""));
    }
    return ids;
}

// One row is written before the backup and one after it, so a file with only 'kept' is the
// backup's state and a file with both is the replaced database. The same pair is checked before
// the restart, after it, and in the file set aside.
TEST(RestoreAtNextStart, TheStagedBackupBecomesTheLiveDatabase) {
    apitest::ApiFixture fixture;
    const fs::path database = fixture.pool().path();
    const fs::path dir = database.parent_path();
    auto handler = fixture.handler();
    auto call = [&](std::string method, std::string target, std::string body = {}) {
        std::vector<std::pair<std::string, std::string>> headers{{"x-session-id", "sess-admin"}};
        // The content type is sent only along with a body, so backup-now goes out as a bare POST.
        if (!body.empty()) headers.emplace_back("content-type", "application/json");
        auto request = apitest::make_request(std::move(method), std::move(target), headers, std::move(body));
        return handler(request);
    };

    apitest::exec(fixture.pool(), "INSERT INTO companies (id, name) VALUES ('kept', 'In de backup')");
    auto made = call("POST", "/api/v1/settings/backup-now");
    ASSERT_EQ(made.status, 200) << made.body;
    // The backup route answers with a path, while the restore route is given a bare file name, so
    // the directory part is cut off.
    const std::string name =
        fs::path(nlohmann::json::parse(made.body).at("file").get<std::string>()).filename().string();
    apitest::exec(fixture.pool(), "INSERT INTO companies (id, name) VALUES ('later', 'Na de backup')");
    auto staged = call("POST", "/api/v1/settings/backup/restore-from-list", R"({"filename":")" + name + R"("})");
    ASSERT_EQ(staged.status, 200) << staged.body;
    // Until the restart the server works on the live books.
    EXPECT_EQ(company_ids(database), (std::vector<std::string>{"kept", "later"}));

    // A staging killed between writing its copy and renaming it left the copy there for good.
    const fs::path cut_short = dir / ".corvanta_pending-Xq3r7Z.tmp";
    fs::copy_file(dir / "pending_restore.db", cut_short);
    // This name resembles a staging's leftover but lacks the leading dot. It must survive the
    // start, which shows that the cleanup does not take every file with "corvanta_pending" in its
    // name.
    std::ofstream(dir / "corvanta_pending-notes.tmp") << "not a staging's";

    // The handler and the pool are given up before the server starts, so that this process does
    // not keep using the database file while the server swaps it. Neither call nor fixture.pool()
    // may be used after this point.
    handler = {};
    fixture.state().pool.reset();
    ASSERT_TRUE(start_server_once(dir, database));

    EXPECT_EQ(company_ids(database), (std::vector<std::string>{"kept"}));
    EXPECT_FALSE(fs::exists(dir / "pending_restore.db"));
    EXPECT_FALSE(fs::exists(cut_short));
    EXPECT_TRUE(fs::exists(dir / "corvanta_pending-notes.tmp"));
    EXPECT_NE(read_file(dir / "corvanta.log").find("Removed what an unfinished restore staging left: "),
              std::string::npos);
    // The test does not know the full name of the replaced database, so it searches by prefix and
    // ending. Asking for ".db" at the end leaves out SQLite side files such as "-wal".
    std::vector<fs::path> set_aside;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string file = entry.path().filename().string();
        if (file.starts_with("pre_restore_") && file.ends_with(".db")) set_aside.push_back(entry.path());
    }
    // This has to be an ASSERT, because front() on an empty vector is undefined.
    ASSERT_EQ(set_aside.size(), 1u);
    EXPECT_EQ(company_ids(set_aside.front()), (std::vector<std::string>{"kept", "later"}));
}

// A fresh installation (its own new key file, or none at all) restores an encrypted backup of
// another one: the start takes the backup's key over, so the integration's sealed credentials
// and the sealed backup password open, and the scheduled backup runs again.
TEST(RestoreAtNextStart, AnEncryptedBackupBringsItsMasterKeyToAFreshInstallation) {
    for (const bool own_key_file : {true, false}) {
        SCOPED_TRACE(own_key_file ? "the fresh installation made a key file of its own" : "no key file");
        integrations::MasterKey old_key{};
        old_key.fill(0x5a);
        // The backup waits in a directory outside both installations, so it does not depend on the
        // old fixture, which is destroyed at the end of the inner block. The process id keeps
        // parallel runs apart, and remove_all clears leftovers of an earlier run.
        const fs::path held = fs::temp_directory_path() / ("corvanta_carried_" + std::to_string(::getpid()));
        fs::remove_all(held);
        fs::create_directories(held);
        std::string name;
        {
            apitest::ApiFixture old_installation;
            auto context = std::make_shared<integrations::IntegrationsContext>();
            context->master_key = old_key;
            old_installation.state().integrations_context = context;
            auto sealed = integrations::encrypt_credentials(old_key, R"({"api_key":"live_geheim"})");
            ASSERT_TRUE(sealed.has_value());
            apitest::exec(
                old_installation.pool(),
                "INSERT INTO integrations (id, company_id, provider, name, credentials_encrypted, created_at, "
                "updated_at) VALUES ('int-shop', 'default', 'mollie', 'Shop', ?1, 'x', 'x')",
                sqlite::Blob(sealed->begin(), sealed->end()));
            // With this sealed password in the settings, backup-now produces an encrypted file,
            // which the check for the ".db.enc" ending confirms.
            auto password = routes::auth::seal_text(old_key, "geheim", "setting:backup_encryption_password");
            ASSERT_TRUE(password.has_value());
            apitest::exec(old_installation.pool(),
                          "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', "
                          "'backup_encryption_password', ?1)",
                          *password);
            auto handler = old_installation.handler();
            auto request =
                apitest::make_request("POST", "/api/v1/settings/backup-now", {{"x-session-id", "sess-admin"}}, "");
            auto made = handler(request);
            ASSERT_EQ(made.status, 200) << made.body;
            const fs::path file = nlohmann::json::parse(made.body).at("file").get<std::string>();
            name = file.filename().string();
            ASSERT_TRUE(name.ends_with(".db.enc")) << name;
            fs::copy_file(file, held / name);
        }

        apitest::ApiFixture fresh;
        const fs::path database = fresh.pool().path();
        const fs::path dir = database.parent_path();
        const fs::path key_file = dir / "integrations_master.key";
        integrations::MasterKey fresh_key{};
        fresh_key.fill(0x33);
        // Only the first pass puts a key file on disk. In both passes the running installation
        // holds fresh_key in memory, so the staging never works with the backup's key from its own
        // context.
        if (own_key_file) {
            ASSERT_TRUE(server::create_master_key_file(key_file, fresh_key).value_or(false));
        }
        auto context = std::make_shared<integrations::IntegrationsContext>();
        context->master_key = fresh_key;
        fresh.state().integrations_context = context;
        fs::create_directories(dir / "backups");
        fs::copy_file(held / name, dir / "backups" / name);
        fs::remove_all(held);
        auto handler = fresh.handler();
        // The password has to come with the request: the stored one is a setting inside the
        // encrypted backup, sealed under a key this installation does not have.
        auto request = apitest::make_request("POST", "/api/v1/settings/backup/restore-from-list",
                                             {{"x-session-id", "sess-admin"}, {"content-type", "application/json"}},
                                             R"({"filename":")" + name + R"(","password":"geheim"})");
        auto staged = handler(request);
        ASSERT_EQ(staged.status, 200) << staged.body;
        EXPECT_FALSE(nlohmann::json::parse(staged.body).contains("note"));
        // The key is staged as a file beside the database and is gone again after the start.
        EXPECT_TRUE(fs::exists(dir / "pending_restore.key"));

        handler = {};
        fresh.state().integrations_context.reset();
        fresh.state().pool.reset();
        ASSERT_TRUE(start_server_once(dir, database));

        auto key = server::load_master_key(key_file);
        // The outer value is missing when loading failed, the inner one when there is no key, so
        // both are checked before the double dereference below.
        ASSERT_TRUE(key.has_value() && key->has_value());
        EXPECT_EQ(**key, old_key);
        EXPECT_FALSE(fs::exists(dir / "pending_restore.key"));
        std::vector<fs::path> kept;
        for (const auto& entry : fs::directory_iterator(dir)) {
            const std::string file = entry.path().filename().string();
            if (file.starts_with("pre_restore_") && file.ends_with(".key")) kept.push_back(entry.path());
        }
        // A replaced key file is kept under a pre_restore_ name, so the first pass finds one. In
        // the second pass there was no file to replace, so it finds none.
        ASSERT_EQ(kept.size(), own_key_file ? 1u : 0u);
        if (own_key_file) {
            EXPECT_EQ(server::load_master_key(kept.front()).value_or(std::nullopt), fresh_key);
        }

        auto opened = sqlite::Pool::open(database.string());
        ASSERT_TRUE(opened.has_value());
        auto pool = *opened;
        // The credentials are opened with the key read back from the file, not with old_key, which
        // proves that the file and the restored database fit together.
        auto stored = integrations::load_credentials(*pool, **key, "int-shop");
        ASSERT_TRUE(stored.has_value()) << stored.error().debug_string();
        EXPECT_EQ(::json::dump(*stored), R"({"api_key":"live_geheim"})");
        // The fallback text turns a password that cannot be opened into a readable mismatch
        // instead of an access to a missing value.
        EXPECT_EQ(backup_protection::stored_password(*pool, &**key).value_or("<unreadable>"), "geheim");
        auto table = pool->query_optional("SELECT 1 FROM sqlite_master WHERE name = 'backup_master_key'");
        ASSERT_TRUE(table.has_value());
        EXPECT_FALSE(table->has_value()) << "the carried key leaves the live database";

        apitest::exec(*pool,
                      "INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', 'backup_enabled', "
                      "'true')");
        (void)server::run_backup_pass(*pool, database, routes::email::send_mail, &**key);
        // The result of the pass is discarded, so its outcome is read from the monitor settings.
        // The encrypted flag shows that the pass could use the restored password and did not fall
        // back to a plain backup.
        EXPECT_EQ(storage_sqlite::get_setting(*pool, "default", "monitor.last_backup_status", ""), "ok");
        EXPECT_EQ(storage_sqlite::get_setting(*pool, "default", "monitor.last_backup_encrypted", ""), "true");
    }
}

}  // namespace
