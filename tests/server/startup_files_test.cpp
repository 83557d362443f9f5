// What the real executable does with the files beside its database: a pending restore activated
// or refused at the start, upload bodies spooled beside the database (past a file-size limit, or
// left by a killed process), and a database made read-only.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "modules/auth/public/password.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/date.hpp"
#include "modules/groups/public/seed.hpp"
#include "seeded_database.hpp"
#include "server/first_admin.hpp"
#include "server/seed.hpp"
#include "shared/settings.hpp"
#include "sql/sqlite.hpp"
#include "startup_process.hpp"
#include "support/damaged_page.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace startup_process;

// The live database keeps committed rows in its write-ahead log only; a restore must take the
// log along with the file it belongs to and must not replay it into the restored database.
void make_database_with_rows_only_in_wal(const fs::path& target, const std::string& marker) {
    const fs::path scratch = target.parent_path() / "scratch-source.db";
    auto db = sqlite::Connection::open(scratch.string());
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(db->execute_script("PRAGMA wal_autocheckpoint=0; CREATE TABLE marker (v TEXT);"));
    ASSERT_TRUE(db->execute("INSERT INTO marker (v) VALUES (?1)", marker));
    // Copied while the connection is open, so the row sits in the -wal copy only.
    fs::copy_file(scratch, target);
    fs::copy_file(fs::path(scratch.string() + "-wal"), fs::path(target.string() + "-wal"));
    fs::copy_file(fs::path(scratch.string() + "-shm"), fs::path(target.string() + "-shm"));
}

// Gives the database a table of ballast that a checkpoint puts in the file, keeps a sound copy of
// it at `sound`, then damages one of the ballast's pages: damage the quick check finds.
void damage_ballast_keeping_a_sound_copy(const fs::path& db_path, const fs::path& sound) {
    {
        auto db = sqlite::Connection::open(db_path.string());
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(db->execute_script(
            "CREATE TABLE ballast (id INTEGER PRIMARY KEY, text TEXT);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
            "INSERT INTO ballast (text) SELECT printf('%0100d', i) FROM n; PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    fs::copy_file(db_path, sound);
    test_support::damage_table_page(db_path, "ballast");
}

// A change: the company "korf" made as `session`; answers the head of the answer.
std::string make_company(std::uint16_t port, const std::string& session) {
    const std::string body = R"({"id":"korf","name":"Bakkerij De Korf"})";
    return answer_to_head(
        port, "POST /api/v1/companies HTTP/1.1\r\nHost: x\r\nConnection: close\r\nx-session-id: " + session +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                  body);
}

TEST_F(StartupProcess, PendingRestoreIsActivatedWithTheOldDatabaseSidecarsMovedAside) {
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    make_database_with_rows_only_in_wal(data / "corvanta.db", "old live data");
    {
        auto pending = sqlite::Connection::open((data / "pending_restore.db").string());
        ASSERT_TRUE(pending.has_value());
        ASSERT_TRUE(pending->execute_script("CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('restored');"));
    }
    fs::remove(data / "scratch-source.db-wal");
    const fs::path log = dir.path() / "corvanta.log";
    auto process = start_serving(base_env(), log);
    process->kill();

    const std::string text = read_file(log);
    EXPECT_NE(text.find("INFO corvanta: Huidige database bewaard als ./data/pre_restore_"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO corvanta: Pending restore geactiveerd — nieuwe live database: ./data/corvanta.db"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(data / "pending_restore.db"));

    auto live = sqlite::Connection::open((data / "corvanta.db").string());
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(text_of(*live, "SELECT group_concat(v) FROM marker"), "restored");
    EXPECT_EQ(text_of(*live, "PRAGMA integrity_check"), "ok");

    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("pre_restore_") && name.ends_with(".db")) aside.push_back(entry.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(std::regex_match(aside.front().filename().string(),
                                 std::regex(R"(pre_restore_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.db)")));
    auto old = sqlite::Connection::open(aside.front().string());
    ASSERT_TRUE(old.has_value());
    EXPECT_EQ(text_of(*old, "SELECT group_concat(v) FROM marker"), "old live data");
}

TEST_F(StartupProcess, PendingFileThatIsNoDatabaseLeavesTheLiveDatabaseInUse) {
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);
    {
        auto live = sqlite::Connection::open((data / "corvanta.db").string());
        ASSERT_TRUE(live.has_value());
        ASSERT_TRUE(live->execute_script("CREATE TABLE marker (v TEXT); INSERT INTO marker VALUES ('live');"));
    }
    std::ofstream(data / "pending_restore.db") << "this is not a database file, only text that is long enough";
    const fs::path log = dir.path() / "corvanta.log";
    start_serving(base_env(), log)->kill();

    EXPECT_TRUE(fs::exists(data / "pending_restore.db"));
    EXPECT_NE(read_file(log).find("is not a usable database, left in place"), std::string::npos);
    EXPECT_NE(read_file(log).find("A restore still waits in "), std::string::npos) << "changes are refused meanwhile";
    auto live = sqlite::Connection::open((data / "corvanta.db").string());
    ASSERT_TRUE(live.has_value());
    EXPECT_EQ(text_of(*live, "SELECT group_concat(v) FROM marker"), "live");
}

// The head of a restore upload (the route that takes the largest bodies) of `size` bytes.
std::string upload_head(const std::string& session, std::size_t size) {
    return "POST /api/v1/settings/backup/restore HTTP/1.1\r\nHost: x\r\nx-session-id: " + session +
           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
}

std::vector<fs::path> entries_of(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) found.push_back(it->path());
    return found;
}

// Under a file-size limit the kernel sends SIGXFSZ to a process writing past it; by default that
// ended the server in the middle of an upload. The write fails instead, the upload is answered
// with the server's error and the server goes on serving.
TEST_F(StartupProcess, UploadPastTheFileSizeLimitIsAnsweredAndTheServerLives) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "limit-pw";
    const fs::path log = dir.path() / "corvanta.log";
    constexpr rlim_t limit = 16u * 1024 * 1024;
    const auto process = std::make_unique<Process>(dir.path(), env, fs::path(CORVANTA_BINARY), [] {
        const rlimit size{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(92);
    });
    ASSERT_TRUE(process->wait_for_log(log, "Open http://")) << read_file(log) << process->err();
    ASSERT_TRUE(listening(port));
    const std::string session = log_in(port, "limit-pw");
    ASSERT_FALSE(session.empty());

    constexpr std::size_t size = limit + 1024 * 1024;
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    std::thread sender([fd, &session] {
        (void)send_all(fd, upload_head(session, size));
        (void)send_all(fd, std::string(size, 'u'));
    });
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::shutdown(fd, SHUT_RDWR);
    sender.join();
    ::close(fd);

    EXPECT_TRUE(answer.starts_with("HTTP/1.1 500")) << answer.substr(0, 200);
    EXPECT_TRUE(process->running()) << process->err();
    EXPECT_TRUE(http(port, "GET", "/").starts_with("HTTP/1.1 200"));
    EXPECT_NE(read_file(log).find("request body not spooled: File too large"), std::string::npos) << read_file(log);
    EXPECT_TRUE(entries_of(dir.path() / "data" / "request-bodies").empty());
}

// A body too large for memory goes to a file beside the database, not to $TMPDIR. A process
// killed during an upload cannot remove it; the next start does.
TEST_F(StartupProcess, BodyLeftByAKilledProcessIsRemovedAtTheNextStart) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "spool-pw";
    fs::create_directories(dir.path() / "tmp");
    env["TMPDIR"] = (dir.path() / "tmp").string();
    const fs::path log = dir.path() / "corvanta.log";
    const fs::path spool = dir.path() / "data" / "request-bodies";
    auto first = start_serving(env, log);
    const std::string session = log_in(port, "spool-pw");
    ASSERT_FALSE(session.empty());

    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(send_all(fd, upload_head(session, 80u * 1024 * 1024)));
    ASSERT_TRUE(send_all(fd, std::string(8u * 1024 * 1024, 'k')));
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::vector<fs::path> partial;
    while (std::chrono::steady_clock::now() < deadline) {
        partial = entries_of(spool);
        std::error_code ec;
        if (partial.size() == 1 && fs::file_size(partial.front(), ec) >= 4u * 1024 * 1024) break;
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(partial.size(), 1u) << "the upload is spooled beside the database";
    EXPECT_TRUE(entries_of(dir.path() / "tmp").empty()) << "nothing in $TMPDIR";
    first->kill();
    ::close(fd);
    ASSERT_TRUE(fs::exists(partial.front())) << "the killed process left its partial body";

    auto second = start_serving(env, log);
    EXPECT_TRUE(entries_of(spool).empty());
    struct stat info {};
    ASSERT_EQ(::stat(spool.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A database file the operator made read-only: the start fails, and leaves the modes of the file
// and its folder as they were. A database in write-ahead mode opened read-only without a word,
// and its mode was set to owner read-write before the first write failed: the next start wrote.
TEST_F(StartupProcess, ReadOnlyDatabaseFailsTheStartAndKeepsItsMode) {
    const struct {
        const char* title;
        const char* journal_mode;
    } cases[] = {{"write-ahead log", "WAL"}, {"rollback journal", "DELETE"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const fs::path data = dir.path() / "data";
        fs::remove_all(data);
        fs::create_directories(data);
        {
            auto db = sqlite::Connection::open((data / "corvanta.db").string());
            ASSERT_TRUE(db.has_value());
            ASSERT_TRUE(db->execute_script(std::string("PRAGMA journal_mode=") + c.journal_mode +
                                           "; CREATE TABLE marker (v TEXT);"));
        }
        auto env = base_env();
        fs::permissions(data / "corvanta.db", fs::perms::owner_read, fs::perm_options::replace);
        fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        fs::perm_options::replace);

        // root may write any file whatever its mode. Run as another user, the server could not
        // reach the executable in a checkout only its owner may enter (a folder made by mktemp
        // -d): root keeps its own files and folders but gives up what passes by their modes.
        Process process(dir.path(), env, fs::path(CORVANTA_BINARY), [] {
            if (::geteuid() != 0) return;
            for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) ::_exit(92);
            }
        });
        EXPECT_EQ(process.wait_exit(), 101);
        EXPECT_TRUE(process.err().starts_with("Failed to connect to database: ")) << process.err();
        struct stat info {};
        ASSERT_EQ(::stat((data / "corvanta.db").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0400u);
        ASSERT_EQ(::stat(data.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0750u);
    }
}

// A URL of another kind was read as a relative file path, and the server served from a folder
// "postgres:" without a word; a folder it could not write stopped the start with SQLite's "unable
// to open database file" alone. Now the URL is refused before anything is made, naming what the
// server takes, and a file it cannot open is named with its folder and the cause.
TEST_F(StartupProcess, ADatabaseTheStartCannotServeIsNamedWithWhatItTakesOrWhy) {
    const fs::path root = fs::canonical(dir.path());
    const std::string takes =
        "it takes \"sqlite:\" followed by a file path (as sqlite:./data/corvanta.db or sqlite:/srv/corvanta/books.db) "
        "or a plain file path\n";
    std::ofstream(root / "plain-file") << "x";
    fs::create_directories(root / "closed");
    fs::permissions(root / "closed", fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
    const struct {
        const char* title;
        std::string url;
        std::string err;  // the whole of standard error, or the part after the file's name
        bool whole;
    } cases[] = {
        {"another kind of URL", "postgres://localhost/x",
         "Failed to connect to database: DATABASE_URL \"postgres://localhost/x\" names a database this server does "
         "not serve: " +
             takes,
         true},
        {"a scheme in capitals", "SQLITE:./x.db",
         "Failed to connect to database: DATABASE_URL \"SQLITE:./x.db\" names a database this server does not "
         "serve: " +
             takes,
         true},
        {"no file",
         "sqlite:", "Failed to connect to database: DATABASE_URL \"sqlite:\" names no database file: " + takes, true},
        {"its folder under a file", "sqlite:" + (root / "plain-file" / "sub" / "x.db").string(),
         "Failed to connect to database: cannot open the database file " + (root / "plain-file/sub/x.db").string() +
             ": its folder " + (root / "plain-file/sub").string() +
             " cannot be made: " + (root / "plain-file").string() + " is a file, not a folder (",
         false},
        {"its folder cannot be made", "sqlite:" + (root / "closed" / "data" / "x.db").string(),
         "Failed to connect to database: cannot open the database file " + (root / "closed/data/x.db").string() +
             ": its folder " + (root / "closed/data").string() + " does not exist and cannot be made in " +
             (root / "closed").string() + " (Permission denied) (",
         false},
        {"its folder cannot be written", "sqlite:" + (root / "closed" / "x.db").string(),
         "Failed to connect to database: cannot open the database file " + (root / "closed/x.db").string() +
             ": its folder " + (root / "closed").string() + " cannot be written (Permission denied) (",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        fs::remove(root / "stderr.txt");
        auto env = base_env();
        env["DATABASE_URL"] = c.url;
        // As in ReadOnlyDatabaseFailsTheStartAndKeepsItsMode: root gives up what passes by modes.
        Process process(root, env, fs::path(CORVANTA_BINARY), [] {
            if (::geteuid() != 0) return;
            for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
                if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) ::_exit(92);
            }
        });
        EXPECT_EQ(process.wait_exit(), 101);
        if (c.whole) {
            EXPECT_EQ(process.err(), c.err);
        } else {
            EXPECT_TRUE(process.err().starts_with(c.err)) << process.err();
        }
        EXPECT_FALSE(fs::exists(root / "postgres:")) << "nothing is made after the URL's name";
        EXPECT_FALSE(fs::exists(root / "closed" / "data"));
    }
    fs::permissions(root / "closed", fs::perms::owner_all, fs::perm_options::replace);
}

// A database with a damaged page opened without a word, and the server booked into it; then the
// start read the whole file before it answered, seconds for a large book. The check now runs
// beside the serving server: it answers at once, and the damage found stops every change, each
// refused write and the monitor saying why, while the routes a way back needs (log-in, backups,
// restore, restart) stay open. A sound file serves as before.
TEST_F(StartupProcess, DamagedDatabaseIsCheckedWhileServingAndStopsEveryChange) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "damage-pw";
    const fs::path log = dir.path() / "corvanta.log";
    const fs::path db_path = dir.path() / "data" / "corvanta.db";
    start_serving(env, log)->kill();
    const fs::path sound = dir.path() / "sound.db";
    damage_ballast_keeping_a_sound_copy(db_path, sound);
    if (HasFatalFailure()) return;

    const auto write = [&](const std::string& session) { return make_company(port, session); };
    {
        auto damaged = start_serving(env, log);
        EXPECT_TRUE(
            damaged->wait_for_log(log, "The database ./data/corvanta.db is damaged, changes are refused from now on: "))
            << read_file(log);
        EXPECT_NE(
            read_file(log).find("Checking the database file ./data/corvanta.db (SQLite's quick check) while serving"),
            std::string::npos);
        const std::string session = log_in(port, "damage-pw");
        ASSERT_FALSE(session.empty()) << "log-in stays open";
        const std::string refused = write(session);
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
        EXPECT_NE(refused.find(R"("error_key":"error.writes_stopped")"), std::string::npos) << refused;
        EXPECT_NE(refused.find("The database is damaged: the file fails SQLite's quick check ("), std::string::npos)
            << refused;
        const std::string status = answer_to_head(
            port, "GET /api/v1/monitor/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\nx-session-id: " + session +
                      "\r\n\r\n");
        EXPECT_TRUE(status.starts_with("HTTP/1.1 200")) << status;
        EXPECT_NE(status.find(R"("writes_stopped":"The database is damaged: )"), std::string::npos) << status;
        // The refusal any caller gets tells no one where the server keeps its files; the
        // monitor's findings name none either (its own `path` figure is the administrator's).
        EXPECT_EQ(refused.find("corvanta.db"), std::string::npos) << refused;
        EXPECT_EQ(refused.find(dir.path().string()), std::string::npos) << refused;
        EXPECT_NE(status.find(R"("quick_check":"the file fails SQLite's quick check ()"), std::string::npos) << status;
        EXPECT_NE(status.find(R"("writes_stopped":"The database is damaged: the file fails)"), std::string::npos)
            << status;
        // When the check that found the damage ran: the start's check writes no row.
        EXPECT_TRUE(std::regex_search(status, std::regex(R"re("quick_check_at":"\d{4}-\d\d-\d\dT)re"))) << status;
        damaged->kill();
    }

    fs::remove(db_path);
    fs::copy_file(sound, db_path);
    const std::size_t passed = occurrences(read_file(log), "Database file check passed in ");
    auto serving = start_serving(env, log);
    EXPECT_TRUE(serving->wait_for_log(log, "Database file check passed in ", passed)) << read_file(log);
    const std::string session = log_in(port, "damage-pw");
    const std::string made = write(session);
    EXPECT_TRUE(made.starts_with("HTTP/1.1 200")) << made;

    // Damage that comes while the server runs, found by the check on demand: it stopped nothing,
    // and the next booking went into the damaged file. The writes stop as after the start's check.
    test_support::damage_table_page(db_path, "ballast");
    {
        // A commit beside the server makes its connections drop the pages they hold.
        auto db = sqlite::Connection::open(db_path.string());
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(db->execute_script("CREATE TABLE touched (v TEXT)"));
    }
    const std::string checked = answer_to_head(
        port,
        "POST /api/v1/integrity/check-now?company_id=default HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "x-session-id: " +
            session + "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_TRUE(checked.starts_with("HTTP/1.1 200")) << checked;
    EXPECT_EQ(checked.find(R"("database_problems":[])"), std::string::npos) << checked;
    const std::string refused = write(session);
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
    EXPECT_NE(refused.find(R"("error_key":"error.writes_stopped")"), std::string::npos) << refused;
    EXPECT_NE(refused.find("The database is damaged: SQLite's quick check finds "), std::string::npos) << refused;
    const std::string status = answer_to_head(
        port,
        "GET /api/v1/monitor/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\nx-session-id: " + session + "\r\n\r\n");
    EXPECT_TRUE(status.starts_with("HTTP/1.1 200")) << "reads go on: " << status;
    EXPECT_NE(status.find(R"("writes_stopped":"The database is damaged: )"), std::string::npos) << status;
    EXPECT_NE(read_file(log).find("The database is damaged, changes are refused from now on"), std::string::npos);
    serving->kill();
}

// A stop for damage lived only as long as the process that found it: a restart (kill -9, a
// stop, the restart route) took bookings into the damaged file until its own check found the
// damage again, seconds on large books. The damage found is recorded beside the file; a start
// that finds the record refuses every change from before it listens until its own check passes,
// or a restore replaces the file. The record lasts while the file stays damaged.
TEST_F(StartupProcess, DamageFoundIsRecordedAndRefusesChangesAfterARestartUntilACheckPasses) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "record-pw";
    const fs::path log = dir.path() / "corvanta.log";
    const fs::path data = dir.path() / "data";
    const fs::path db_path = data / "corvanta.db";
    const fs::path record = data / "corvanta.db.damaged";
    start_serving(env, log)->kill();
    const fs::path sound = dir.path() / "sound.db";
    damage_ballast_keeping_a_sound_copy(db_path, sound);
    if (HasFatalFailure()) return;
    const auto write = [&](const std::string& session) { return make_company(port, session); };
    const std::string found_before = "The database ./data/corvanta.db was found damaged before (";

    // Found, recorded, and the process killed: the record stays.
    {
        auto damaged = start_serving(env, log);
        ASSERT_TRUE(damaged->wait_for_log(log, "is damaged, changes are refused from now on: ")) << read_file(log);
        damaged->kill();
    }
    ASSERT_TRUE(fs::exists(record));
    const std::string recorded = read_file(record);
    EXPECT_TRUE(std::regex_search(recorded, std::regex(R"re(^found_at=\d{4}-\d\d-\d\dT[^\n]+\nfound=)re"))) << recorded;
    EXPECT_NE(recorded.find("\nfound=the file fails SQLite's quick check ("), std::string::npos) << recorded;
    struct stat info {};
    ASSERT_EQ(::stat(record.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Still damaged: the stop is set before the server listens, and every change is refused,
    // reads going on; a graceful stop leaves the record too.
    {
        const std::size_t listened = occurrences(read_file(log), "Open http://");
        auto again = start_serving(env, log);
        const std::string text = read_file(log);
        const auto held_at = text.rfind(found_before);
        ASSERT_NE(held_at, std::string::npos) << text;
        std::size_t open_at = 0;
        for (std::size_t i = 0; i <= listened; ++i) open_at = text.find("Open http://", open_at + 1);
        EXPECT_LT(held_at, open_at) << "the stop holds before the first request: " << text;
        const std::string session = log_in(port, "record-pw");
        ASSERT_FALSE(session.empty()) << "log-in stays open";
        const std::string refused = write(session);
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
        EXPECT_NE(refused.find(R"("error_key":"error.writes_stopped")"), std::string::npos) << refused;
        EXPECT_EQ(refused.find("corvanta.db"), std::string::npos) << "no path in an answer: " << refused;
        const std::string status = answer_to_head(
            port, "GET /api/v1/monitor/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\nx-session-id: " + session +
                      "\r\n\r\n");
        EXPECT_TRUE(status.starts_with("HTTP/1.1 200")) << "reads go on: " << status;
        EXPECT_TRUE(again->wait_for_log(log, "is damaged, changes are refused from now on: ", 1)) << read_file(log);
        again->signal(SIGTERM);
        EXPECT_EQ(again->wait_exit(), 0);
    }
    EXPECT_TRUE(fs::exists(record)) << "the file is damaged still";

    // Repaired: refused until this start's check passes, which lifts the stop and the record.
    fs::remove(db_path);
    fs::copy_file(sound, db_path);
    {
        const std::size_t lifted = occurrences(read_file(log), "is lifted: this start's check passed");
        auto repaired = start_serving(env, log);
        EXPECT_TRUE(repaired->wait_for_log(log, "is lifted: this start's check passed", lifted)) << read_file(log);
        EXPECT_NE(read_file(log).find("The damage recorded in ./data/corvanta.db.damaged is lifted"),
                  std::string::npos);
        EXPECT_FALSE(fs::exists(record));
        const std::string made = write(log_in(port, "record-pw"));
        EXPECT_TRUE(made.starts_with("HTTP/1.1 200")) << made;
        repaired->kill();
    }

    // A restore that takes the place of a file found damaged removes its record.
    std::ofstream(record) << "found_at=2026-01-02T03:04:05Z\nfound=the file fails SQLite's quick check (x)\n";
    fs::copy_file(sound, data / "pending_restore.db");
    {
        auto restored = start_serving(env, log);
        EXPECT_NE(read_file(log).find("The restored database replaces the one found damaged: "
                                      "./data/corvanta.db.damaged removed"),
                  std::string::npos)
            << read_file(log);
        EXPECT_FALSE(fs::exists(record));
        const std::string session = log_in(port, "record-pw");
        const std::string body = R"({"id":"bloem","name":"Bloemist Roos"})";
        const std::string made = answer_to_head(
            port, "POST /api/v1/companies HTTP/1.1\r\nHost: x\r\nConnection: close\r\nx-session-id: " + session +
                      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                      "\r\n\r\n" + body);
        EXPECT_TRUE(made.starts_with("HTTP/1.1 200")) << made;
        restored->kill();
    }
}

// A restore's staged copy of a backup, or an upload's private copy, written under $TMPDIR by a
// process killed before it cleaned up stayed there for good: no start could tell its own copies
// from another program's. The server's temp folder is its installation's own, beside the
// database, and each start empties it; $TMPDIR, where other programs keep theirs, is left alone.
TEST_F(StartupProcess, WhatAKilledProcessLeftInTheTempFolderIsRemovedAtTheNextStart) {
    auto env = base_env();
    const fs::path shared_tmp = dir.path() / "tmp";
    fs::create_directories(shared_tmp / "corvanta_OTHER1");
    std::ofstream(shared_tmp / "corvanta_OTHER1" / "copy.db") << "another installation's";
    env["TMPDIR"] = shared_tmp.string();
    const fs::path log = dir.path() / "corvanta.log";
    const fs::path temp = dir.path() / "data" / "corvanta.db.temp";
    start_serving(env, log)->kill();
    struct stat info {};
    ASSERT_EQ(::stat(temp.c_str(), &info), 0) << "made at the start";
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // As a staging killed halfway leaves it: a private folder with a partial copy of a backup.
    fs::create_directories(temp / "corvanta_Ab12Cd");
    std::ofstream(temp / "corvanta_Ab12Cd" / "Xy34Zw.db") << std::string(256 * 1024, 'b');
    std::ofstream(temp / "stray.tmp") << "left";
    auto second = start_serving(env, log);
    EXPECT_TRUE(entries_of(temp).empty());
    EXPECT_NE(read_file(log).find("Removed what an unfinished restore staging or upload left in "), std::string::npos)
        << read_file(log);
    EXPECT_TRUE(fs::exists(shared_tmp / "corvanta_OTHER1" / "copy.db")) << "not this installation's";
}

// The start's checkpoint waited the whole busy wait (10 s) for a read transaction another
// process held on the log, and said nothing of it. It now copies what it can and goes on, and
// says why the log is left.
TEST_F(StartupProcess, AReaderInAnotherProcessDoesNotHoldTheStart) {
    auto env = base_env();
    const fs::path log = dir.path() / "corvanta.log";
    const fs::path db_path = dir.path() / "data" / "corvanta.db";
    start_serving(env, log)->kill();
    auto reader = sqlite::Connection::open(db_path.string());
    ASSERT_TRUE(reader.has_value());
    ASSERT_TRUE(
        reader->execute_script("PRAGMA wal_autocheckpoint=0; CREATE TABLE outside (v TEXT);"
                               "INSERT INTO outside VALUES ('held');"
                               "BEGIN; SELECT count(*) FROM outside;"));
    const std::size_t before = occurrences(read_file(log), "Open http://");
    Process process(dir.path(), env);
    // Well within the wait the checkpoint used to make.
    EXPECT_TRUE(process.wait_for_log(log, "Open http://", before, 8s)) << read_file(log) << process.err();
    EXPECT_NE(read_file(log).find("The write-ahead log was not emptied at the start: a reader holds it"),
              std::string::npos)
        << read_file(log);
    ASSERT_TRUE(listening(port));
    EXPECT_TRUE(http(port, "GET", "/api/v1/auth/mode").starts_with("HTTP/1.1 200"));
    ASSERT_TRUE(reader->execute_script("COMMIT"));
}

// Two servers on one database: a restore activated by one left the other writing into the file
// set aside. The second start finds the lock beside the database held and stops, naming the
// process that holds it; once that one has ended (killed, here), a start takes the lock again.
TEST_F(StartupProcess, SecondServerOnTheSameDatabaseRefusesToStart) {
    auto env = base_env();
    const fs::path log = dir.path() / "corvanta.log";
    auto first = start_serving(env, log);
    const fs::path lock_file = dir.path() / "data" / "corvanta.db.lock";
    EXPECT_EQ(read_file(lock_file), std::to_string(first->pid()) + "\n");

    auto second_env = env;
    second_env["PORT"] = std::to_string(free_port());
    fs::remove(dir.path() / "stderr.txt");
    Process second(dir.path(), second_env);
    EXPECT_EQ(second.wait_exit(std::chrono::seconds(60)), 101);
    EXPECT_EQ(second.err(),
              "The database is held by another server: ./data/corvanta.db is in use by another server "
              "(process " +
                  std::to_string(first->pid()) +
                  ", holding ./data/corvanta.db.lock). One server serves one database: stop that one "
                  "first, or give this one a database of its own\n");
    EXPECT_TRUE(first->running());
    EXPECT_TRUE(http(port, "GET", "/").starts_with("HTTP/1.1 200"));

    first->kill();
    auto third = start_serving(env, log);
    EXPECT_EQ(read_file(lock_file), std::to_string(third->pid()) + "\n");
}

// Whether the kernel's list of locks shows a whole-file write lock taken by process `pid`. The
// list is read a page at a time, and the locks other processes take and drop meanwhile (the other
// tests' servers) can shift a line past a page's end unread: a few readings, a moment apart.
bool kernel_lists_flock_of(int pid) {
    const std::string taken = " WRITE " + std::to_string(pid) + " ";
    for (int reading = 0; reading < 5; ++reading) {
        if (reading > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            if (line.find(" FLOCK ") != std::string::npos && line.find("->") == std::string::npos &&
                line.find(taken) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// The lock was by name: a second server reaching the file through a symlink started (and wrote
// into the file its neighbour's restore then set aside), one through a hard link wrote a log of
// its own beside the file and damaged it. Every name of the file is refused, naming the server
// that runs, and the first one serves on.
TEST_F(StartupProcess, SecondServerOnAnotherNameOfTheDatabaseRefusesToStart) {
    auto env = base_env();
    const fs::path log = dir.path() / "corvanta.log";
    auto first = start_serving(env, log);
    const fs::path live = dir.path() / "data" / "corvanta.db";

    struct Name {
        const char* what;
        const char* folder;
        void (*make)(const fs::path& target, const fs::path& name);
    };
    const Name names[] = {
        {"symlink to the file", "linked",
         [](const fs::path& target, const fs::path& name) { fs::create_symlink(target, name); }},
        {"hard link", "hard", [](const fs::path& target, const fs::path& name) { fs::create_hard_link(target, name); }},
        {"symlink to the folder", "folder", nullptr},
    };
    for (const Name& name : names) {
        SCOPED_TRACE(name.what);
        const fs::path folder = dir.path() / name.folder;
        if (name.make != nullptr) {
            fs::create_directories(folder);
            name.make(live, folder / "corvanta.db");
        } else {
            fs::create_directory_symlink(dir.path() / "data", folder);
        }
        auto second_env = env;
        second_env["PORT"] = std::to_string(free_port());
        second_env["DATABASE_URL"] = std::string("sqlite:./") + name.folder + "/corvanta.db";
        fs::remove(dir.path() / "stderr.txt");
        Process second(dir.path(), second_env);
        EXPECT_EQ(second.wait_exit(std::chrono::seconds(60)), 101);
        const std::string err = second.err();
        // The holder is named where the kernel's lock list shows it (a sandboxed kernel may keep
        // no such list); the refusal stands either way.
        const std::string holder = kernel_lists_flock_of(first->pid()) ? std::to_string(first->pid()) : "unknown";
        EXPECT_TRUE(err.starts_with(std::string("The database is held by another server: ./") + name.folder +
                                    "/corvanta.db is in use by another server (process " + holder + ", "))
            << err;
        EXPECT_TRUE(first->running());
        // Through the folder link the first server's own log lies there.
        if (name.make != nullptr) EXPECT_FALSE(fs::exists(folder / "corvanta.db-wal")) << "no log of its own";
    }
    EXPECT_TRUE(http(port, "GET", "/").starts_with("HTTP/1.1 200"));
    first->kill();
}

// An audit file upload larger than the disk can still take: the body fails to spool early in the
// upload, with many megabytes still to come. The client sends the whole body before it reads
// (as a browser or curl does); the server reads the rest and answers the storage error in JSON
// with its key, instead of closing the connection under the client. Nothing is kept.
TEST_F(StartupProcess, UploadTheDiskCannotHoldGetsTheStorageErrorInJson) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "full-pw";
    const fs::path log = dir.path() / "corvanta.log";
    constexpr rlim_t limit = 6u * 1024 * 1024;
    const auto process = std::make_unique<Process>(dir.path(), env, fs::path(CORVANTA_BINARY), [] {
        const rlimit size{limit, limit};
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0) ::_exit(92);
    });
    ASSERT_TRUE(process->wait_for_log(log, "Open http://")) << read_file(log) << process->err();
    ASSERT_TRUE(listening(port));
    const std::string session = log_in(port, "full-pw");
    ASSERT_FALSE(session.empty());

    constexpr std::size_t size = 24u * 1024 * 1024;
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    timeval send_limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit);
    const std::string head =
        "POST /api/v1/xaf/import?company_id=default HTTP/1.1\r\nHost: x\r\nx-session-id: " + session +
        "\r\nContent-Type: multipart/form-data; boundary=b\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    EXPECT_TRUE(send_all(fd, head));
    EXPECT_TRUE(send_all(fd, std::string(size, 'x'))) << "the server stopped reading the body";
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);

    EXPECT_TRUE(answer.starts_with("HTTP/1.1 500")) << answer.substr(0, 300);
    EXPECT_EQ(header(answer, "content-type"), "application/json");
    EXPECT_NE(answer.find(R"("error_key":"error.storage")"), std::string::npos) << answer;
    EXPECT_TRUE(process->running()) << process->err();
    EXPECT_TRUE(entries_of(dir.path() / "data" / "request-bodies").empty());
    EXPECT_TRUE(http(port, "GET", "/").starts_with("HTTP/1.1 200"));
}

}  // namespace
