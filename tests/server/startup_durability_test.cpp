// The durability of the served file with a fault injected, on the real executable: a backup of
// damage only the restore's check sees, a record of damage that cannot be written where it should,
// a long check of the file under steady writes, and a kill just after an answer.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "sql/sqlite.hpp"
#include "startup_process.hpp"
#include "support/damaged_page.hpp"

namespace {

using namespace startup_process;

// Sends one request as `session` (a JSON body when given) on a connection of its own; the raw answer.
std::string call(std::uint16_t port, const std::string& method, const std::string& target, const std::string& session,
                 const std::string& body = {}) {
    std::string request = method + " " + target +
                          " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nx-session-id: " + session +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    if (!body.empty()) request += "Content-Type: application/json\r\n";
    return exchange(port, request + "\r\n" + body, 60);
}

// A change of the company "default" that the request log files a row for: one more suggestion rule,
// with notes of `notes` characters.
std::string add_rule(std::uint16_t port, const std::string& session, const std::string& prefix, std::size_t notes = 0) {
    return call(port, "POST", "/api/v1/account-rules/suggestions?company_id=default", session,
                R"({"scope":"company","company_id":"default","prefix":")" + prefix +
                    R"(","section_label":"Proef","notes":")" + std::string(notes, 'n') + R"("})");
}

std::set<std::string> file_names_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        names.insert(it->path().filename().string());
    }
    return names;
}

// Gives the database a small table whose index fits one leaf page, empties the log into the file,
// and changes one byte of one key in that leaf, keeping the keys' order: SQLite's quick check,
// which does not compare an index with its table, passes; the integrity check does not.
void damage_an_index_key(const fs::path& db_path) {
    std::int64_t leaf = 0;
    std::int64_t page_size = 0;
    {
        auto db = sqlite::Connection::open(db_path.string());
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(db->execute_script(
            "CREATE TABLE keyed (id INTEGER PRIMARY KEY, k TEXT); CREATE INDEX keyed_k ON keyed (k);"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20) "
            "INSERT INTO keyed (k) SELECT printf('key-%04d-a', i) FROM n; PRAGMA wal_checkpoint(TRUNCATE)"));
        leaf = count(*db, "SELECT rootpage FROM sqlite_master WHERE name = 'keyed_k'");
        page_size = count(*db, "PRAGMA page_size");
    }
    std::fstream file(db_path, std::ios::in | std::ios::out | std::ios::binary);
    std::string page(static_cast<std::size_t>(page_size), '\0');
    file.seekg((leaf - 1) * page_size);
    file.read(page.data(), page_size);
    const auto at = page.find("key-0007-a");
    ASSERT_NE(at, std::string::npos) << "the index is one leaf page";
    file.seekp((leaf - 1) * page_size + static_cast<std::streamoff>(at) + 9);
    file.put('b');
    file.close();
    auto db = sqlite::Connection::open(db_path.string());
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(text_of(*db, "PRAGMA quick_check"), "ok");
    EXPECT_NE(text_of(*db, "PRAGMA integrity_check"), "ok");
}

// A backup was kept after SQLite's quick check, while every restore judges a file by the full
// integrity check: damage the quick check cannot see was backed up as sound, pruned the good
// backups, and no kept backup could be restored. A backup is kept only after the restore's own
// check: the damaged copy is not kept and prunes nothing, the failure is logged and on the
// monitor, and the restore of such a file says what the check found.
TEST_F(StartupProcess, ABackupIsKeptOnlyAfterTheCheckItsRestoreApplies) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "index-pw";
    const fs::path log = dir.path() / "corvanta.log";
    const fs::path db_path = dir.path() / "data" / "corvanta.db";
    const fs::path backups = dir.path() / "data" / "backups";
    std::set<std::string> sound;
    {
        auto serving = start_serving(env, log);
        const std::string session = log_in(port, "index-pw");
        for (int i = 0; i < 2; ++i) {
            const std::string made = call(port, "POST", "/api/v1/settings/backup-now", session);
            ASSERT_TRUE(made.starts_with("HTTP/1.1 200")) << made;
        }
        sound = file_names_in(backups);
        ASSERT_EQ(sound.size(), 2u);
        serving->kill();
    }
    damage_an_index_key(db_path);
    if (HasFatalFailure()) return;
    // The damaged file as a backup of its own, as a quick check once let it be kept.
    const std::string damaged_backup = "corvanta_2026-01-01_00-00-00.db";
    fs::copy_file(db_path, backups / damaged_backup);

    auto serving = start_serving(env, log);
    EXPECT_TRUE(serving->wait_for_log(log, "Database file check passed in ")) << "the quick check sees nothing";
    const std::string session = log_in(port, "index-pw");
    for (int i = 0; i < 3; ++i) {
        const std::string refused = call(port, "POST", "/api/v1/settings/backup-now", session);
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 500")) << refused;
        EXPECT_NE(refused.find(R"("error_key":"error.backup.database_damaged")"), std::string::npos) << refused;
        EXPECT_NE(refused.find("missing from index keyed_k"), std::string::npos) << refused;
    }
    std::set<std::string> kept = sound;
    kept.insert(damaged_backup);
    EXPECT_EQ(file_names_in(backups), kept) << "no damaged copy kept, no sound one pruned";
    EXPECT_NE(read_file(log).find("Manual backup failed: Backup failed: the database is damaged: "), std::string::npos)
        << read_file(log);
    const std::string status = call(port, "GET", "/api/v1/monitor/status", session);
    EXPECT_NE(status.find(R"("last_status":"failed")"), std::string::npos) << status;

    const std::string refused = call(port, "POST", "/api/v1/settings/backup/restore-from-list", session,
                                     R"({"filename":")" + damaged_backup + R"("})");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 400")) << refused;
    EXPECT_NE(refused.find("Dit is geen geldig SQLite backup-bestand: SQLite's integrity check finds "),
              std::string::npos)
        << refused;
    EXPECT_NE(refused.find("missing from index keyed_k"), std::string::npos) << refused;
    // The way out of the damage stays open: the last sound backup is restored.
    const std::string restored = call(port, "POST", "/api/v1/settings/backup/restore-from-list", session,
                                      R"({"filename":")" + *sound.rbegin() + R"("})");
    EXPECT_TRUE(restored.starts_with("HTTP/1.1 200")) << restored;
}

// Damages one page of a table of ballast (the quick check finds it), keeping a sound copy of the
// file at `sound`.
void damage_ballast(const fs::path& db_path, const fs::path& sound) {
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

// The record of damage found was written through one fixed temporary name: anything holding that
// name kept it from being written, without a word, and after a kill the next start took changes
// into the file known damaged until its own check found the damage again. The record is written
// whatever holds that name; one that cannot be written at all (its own name held) or removed is
// logged as an error and shown on the monitor, and a start reads what holds its name as damage.
TEST_F(StartupProcess, ADamageRecordThatIsBlockedIsReportedAndNoWriteLandsInTheDamagedFile) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "record-pw";
    const fs::path log = dir.path() / "corvanta.log";
    const fs::path db_path = dir.path() / "data" / "corvanta.db";
    const fs::path record = dir.path() / "data" / "corvanta.db.damaged";
    const fs::path sound = dir.path() / "sound.db";
    start_serving(env, log)->kill();
    damage_ballast(db_path, sound);
    if (HasFatalFailure()) return;
    const auto change = [&](const std::string& session, const std::string& prefix) {
        return add_rule(port, session, prefix);
    };

    // The old temporary name is taken: the record is written all the same.
    fs::create_directories(dir.path() / "data" / "corvanta.db.damaged.tmp" / "held");
    {
        auto damaged = start_serving(env, log);
        ASSERT_TRUE(damaged->wait_for_log(log, "is damaged, changes are refused from now on: ")) << read_file(log);
        damaged->kill();
    }
    ASSERT_TRUE(fs::is_regular_file(record)) << read_file(log);
    EXPECT_NE(read_file(record).find("\nfound=the file fails SQLite's quick check ("), std::string::npos)
        << read_file(record);
    EXPECT_EQ(read_file(log).find("could not be recorded"), std::string::npos) << read_file(log);
    {
        // After the kill: refused from the first request on, before this start's check has spoken.
        auto again = start_serving(env, log);
        const std::string session = log_in(port, "record-pw");
        const std::string refused = change(session, "71");
        EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
        EXPECT_NE(refused.find(R"("error_key":"error.writes_stopped")"), std::string::npos) << refused;
        again->kill();
    }

    // The record's own name is held (a folder with a file in it): it cannot be written.
    fs::remove(record);
    fs::create_directories(record / "held");
    {
        const std::size_t found = occurrences(read_file(log), "is damaged, changes are refused from now on: ");
        auto damaged = start_serving(env, log);
        ASSERT_TRUE(damaged->wait_for_log(log, "is damaged, changes are refused from now on: ", found));
        EXPECT_TRUE(
            damaged->wait_for_log(log, "The damage found could not be recorded in ./data/corvanta.db.damaged: "))
            << read_file(log);
        const std::string session = log_in(port, "record-pw");
        const std::string status = call(port, "GET", "/api/v1/monitor/status", session);
        EXPECT_NE(status.find(R"("damage_record_problem":"The damage found could not be recorded in )"),
                  std::string::npos)
            << status;
        damaged->kill();
    }
    // What holds the record's name counts as damage at the next start; once this start's check
    // passes (the sound file back), the record that cannot be removed is reported, and the writes
    // of the sound file are taken again.
    fs::remove(db_path);
    fs::copy_file(sound, db_path);
    auto serving = start_serving(env, log);
    const std::string session = log_in(port, "record-pw");
    EXPECT_TRUE(serving->wait_for_log(log, "Database file check passed in ")) << read_file(log);
    EXPECT_TRUE(serving->wait_for_log(log,
                                      "The record of the damage found, ./data/corvanta.db.damaged, it cannot "
                                      "be removed: "))
        << read_file(log);
    const std::string status = call(port, "GET", "/api/v1/monitor/status", session);
    EXPECT_NE(status.find(R"("damage_record_problem":"The record of the damage found, )"), std::string::npos) << status;
    const std::string taken = change(session, "72");
    EXPECT_TRUE(taken.starts_with("HTTP/1.1 201")) << taken;
}

// Fills the database with `tables` tables of ballast, about `megabytes` MB in all, and drops the
// file from the system's cache: a file whose check reads from the disk.
void add_cold_ballast(const fs::path& db_path, int tables, int megabytes) {
    {
        auto db = sqlite::Connection::open(db_path.string());
        ASSERT_TRUE(db.has_value());
        const int rows = megabytes * 1024 * 1024 / tables / 1100;
        for (int t = 0; t < tables; ++t) {
            ASSERT_TRUE(db->execute_script(
                "CREATE TABLE cold_" + std::to_string(t) +
                " (id INTEGER PRIMARY KEY, text TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                "WHERE i < " +
                std::to_string(rows) + ") INSERT INTO cold_" + std::to_string(t) +
                " (text) SELECT printf('%01000d', i) FROM n"));
        }
        ASSERT_TRUE(db->execute_script("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    const int fd = ::open(db_path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    (void)::fdatasync(fd);
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// A check of the whole file read it in one snapshot, and behind a snapshot no checkpoint empties
// the write-ahead log: under eight writers the log reached its bound during the check of a large
// cold file and every write of the sound file was refused (503) until the check ended, the check's
// own answer included. The check lets go of its read before the log reaches its bound, and answers
// its verdict; no write is refused. A bound of 4 MiB here, so that a file of 200 MB shows it.
TEST_F(StartupProcess, ACheckOfAColdFileUnderEightWritersStopsNoWrite) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "cold-pw";
    env["CORVANTA_WAL_LIMIT_BYTES"] = std::to_string(4 * 1024 * 1024);
    const fs::path log = dir.path() / "corvanta.log";
    const fs::path db_path = dir.path() / "data" / "corvanta.db";
    start_serving(env, log)->kill();
    add_cold_ballast(db_path, 12, 200);
    if (HasFatalFailure()) return;

    const std::size_t passed = occurrences(read_file(log), "Database file check passed in ");
    auto serving = start_serving(env, log);
    ASSERT_TRUE(serving->wait_for_log(log, "Database file check passed in ", passed)) << read_file(log);
    const std::string session = log_in(port, "cold-pw");
    ASSERT_FALSE(session.empty());
    {
        const int fd = ::open(db_path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
    std::atomic<bool> done{false};
    std::atomic<int> taken{0};
    std::atomic<int> refused{0};
    std::atomic<int> other{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 8; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; !done; ++i) {
                const std::string answer = add_rule(port, session, std::to_string(w) + "-" + std::to_string(i), 6000);
                if (answer.starts_with("HTTP/1.1 201")) {
                    ++taken;
                } else if (answer.starts_with("HTTP/1.1 503")) {
                    ++refused;
                } else {
                    ++other;
                }
            }
        });
    }
    while (taken < 40) std::this_thread::sleep_for(5ms);
    const std::size_t let_go = occurrences(read_file(log), "let go of its read");
    const int taken_before = taken;
    const std::string checked =
        call(port, "POST", "/api/v1/integrity/check-now?company_id=default", session, std::string());
    const int taken_during = taken - taken_before;
    done = true;
    for (auto& writer : writers) writer.join();

    EXPECT_TRUE(checked.starts_with("HTTP/1.1 200")) << checked;
    EXPECT_NE(checked.find(R"("database_problems":[])"), std::string::npos) << checked;
    EXPECT_EQ(refused.load(), 0) << "no write of the sound file refused while it was checked";
    EXPECT_EQ(other.load(), 0);
    EXPECT_GT(taken_during, 0) << "the writes went on";
    // The fault's shape: the log grew a quarter of the way to its bound while the check read.
    EXPECT_GT(occurrences(read_file(log), "let go of its read"), let_go) << read_file(log);
    const std::string status = call(port, "GET", "/api/v1/monitor/status", session);
    EXPECT_EQ(status.find("writes_stopped"), std::string::npos) << status;
}

// The audit row of a change other than a booking was written after its answer: a kill just after
// a 200 lost the row now and then, a change acknowledged that the trail the chain verifies does
// not hold. The answer waits for the row's commit (the rows of answers given together share it).
TEST_F(StartupProcess, AChangeAnsweredHasItsAuditRowWhenTheProcessIsKilledRightAfter) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "audit-pw";
    const fs::path log = dir.path() / "corvanta.log";
    const fs::path db_path = dir.path() / "data" / "corvanta.db";
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        auto serving = start_serving(env, log);
        const std::string session = log_in(port, "audit-pw");
        ASSERT_FALSE(session.empty());
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 6; ++c) {
            clients.emplace_back([&, c] {
                const std::string answer = add_rule(port, session, "a" + std::to_string(round) + std::to_string(c));
                if (answer.starts_with("HTTP/1.1 201")) ++answered;
            });
        }
        for (auto& client : clients) client.join();
        // At once after the last answer: nothing given to a thread after it has a chance to run.
        serving->kill();
        auto db = sqlite::Connection::open(db_path.string());
        ASSERT_TRUE(db.has_value());
        const auto rules = count(*db, "SELECT COUNT(*) FROM account_suggestion_rules WHERE section_label = 'Proef'");
        const auto rows = count(*db,
                                "SELECT COUNT(*) FROM audit_log WHERE details LIKE 'POST "
                                "/api/v1/account-rules/suggestions%'");
        EXPECT_EQ(answered.load(), 6);
        EXPECT_EQ(rows, rules) << "every change answered has its audit row";
        EXPECT_EQ(rules, 6 * (round + 1));
    }
}

}  // namespace
