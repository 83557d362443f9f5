// Starts the real executable in a scratch folder and checks what a start leaves behind: the log,
// the seeded database, the listener, the configuration it reads and the fatal stops.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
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
#include "core/encoding.hpp"
#include "core/version.hpp"
#include "modules/groups/public/seed.hpp"
#include "seeded_database.hpp"
#include "server/first_admin.hpp"
#include "server/master_key.hpp"
#include "server/seed.hpp"
#include "shared/seal.hpp"
#include "shared/settings.hpp"
#include "sql/sqlite.hpp"
#include "startup_process.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace startup_process;

TEST_F(StartupProcess, FirstStartOnAnEmptyFolderSeedsAndServes) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = " secret pw ";
    const fs::path log = dir.path() / "corvanta.log";
    auto process = start_serving(env, log);

    const auto lines = lines_of(read_file(log));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(
        lines.front(),
        std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z  INFO corvanta: Corvanta v0\.95\.33 starting\.\.\.)")))
        << lines.front();
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const std::string text = read_file(log);
    EXPECT_NE(text.find("INFO corvanta: Database initialized at sqlite:./data/corvanta.db"), std::string::npos);
    EXPECT_NE(text.find("INFO corvanta: Admin account aangemaakt met het opgegeven wachtwoord"), std::string::npos);
    EXPECT_NE(text.find("INFO corvanta: Server listening on http://" + address + "\n"), std::string::npos) << text;
    // The address line as it is; a start that made its administrator has no first steps to hint at.
    EXPECT_NE(text.find("INFO corvanta: Open http://" + address + " in your browser\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("first steps"), std::string::npos) << text;
    EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;

    // GET / serves index.html with the static cache policy and the other server-wide headers.
    const std::string answer = http(port, "GET", "/");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer;
    EXPECT_NE(answer.find("<title>Corvanta</title>"), std::string::npos);
    EXPECT_EQ(header(answer, "cache-control"), "public, max-age=300, must-revalidate");
    EXPECT_EQ(header(answer, "x-frame-options"), "DENY");
    EXPECT_EQ(header(answer, "x-content-type-options"), "nosniff");
    EXPECT_EQ(header(answer, "referrer-policy"), "strict-origin-when-cross-origin");
    EXPECT_EQ(header(answer, "permissions-policy"), "camera=(self), microphone=(), geolocation=(), payment=()");
    EXPECT_TRUE(header(answer, "content-security-policy").has_value());

    // The API is mounted behind its gate: a caller without credentials is turned away there,
    // and the answer still carries the server-wide headers.
    const std::string api = http(port, "GET", "/api/v1/nothing-here");
    EXPECT_TRUE(api.starts_with("HTTP/1.1 401")) << api;
    EXPECT_EQ(header(api, "cache-control"), "no-cache, no-store, must-revalidate");
    EXPECT_TRUE(header(api, "content-security-policy").has_value());

    // The head decides before any body is read: a caller the gate turns away, or a declared
    // length over the route's limit, is answered at once (the whole body was read first before).
    const struct {
        std::string head;
        std::string status;
    } early[] = {
        {"POST /api/v1/companies HTTP/1.1\r\nHost: x\r\nContent-Length: 60000000\r\n\r\n", "HTTP/1.1 401"},
        {"POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nContent-Length: 3000000\r\n\r\n", "HTTP/1.1 413"},
    };
    for (const auto& c : early) {
        const std::string answer = answer_to_head(port, c.head);
        EXPECT_TRUE(answer.starts_with(c.status)) << c.head << " -> " << answer;
    }

    auto opened = sqlite::Connection::open((dir.path() / "data" / "corvanta.db").string());
    ASSERT_TRUE(opened.has_value());
    auto& db = *opened;
    EXPECT_EQ(text_of(db, "SELECT name FROM companies WHERE id = 'default'"), "Mijn Administratie");
    EXPECT_EQ(text_of(db, "SELECT name FROM companies WHERE id = 'system'"), "System");
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM companies"), 2);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM bank_profiles WHERE is_builtin = 1"), 10);
    EXPECT_EQ(text_of(db, "SELECT delimiter FROM bank_profiles WHERE id = 'abn'"), "\t");
    EXPECT_EQ(count(db,
                    "SELECT COUNT(*) FROM bank_profiles WHERE id = 'knab' AND reference_column = 14 AND "
                    "credit_debit_column = 3 AND amount_is_signed = 0"),
              1);
    std::set<std::string_view> keys;
    for (const auto& s : storage_sqlite::default_settings()) keys.insert(s.key);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM settings WHERE company_id = 'default' AND key NOT LIKE 'monitor.%'"),
              static_cast<std::int64_t>(keys.size()));
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM permissions"), 27);
    for (const char* company : {"default", "system"}) {
        const std::string c = company;
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM groups WHERE is_system = 1 AND company_id = '" + c + "'"), 5);
        EXPECT_EQ(count(db, "SELECT COUNT(*) FROM group_permissions WHERE company_id = '" + c + "'"), 61);
    }
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM groups WHERE length(id) = 36 AND id LIKE 'grp_%'"), 10);

    // The administrator signs in with the password exactly as given, blanks included.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM users WHERE username = 'admin' AND display_name = 'Administrator'"), 1);
    const std::string hash = text_of(db, "SELECT password_hash FROM users WHERE username = 'admin'");
    EXPECT_TRUE(hash.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << hash;
    EXPECT_EQ(routes::auth::verify_password(" secret pw ", hash), true);
    EXPECT_EQ(routes::auth::verify_password("secret pw", hash), false);
    EXPECT_EQ(count(db,
                    "SELECT COUNT(*) FROM user_groups ug JOIN groups g ON g.id = ug.group_id "
                    "WHERE g.name = 'Admin' AND g.company_id = 'default'"),
              1);
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM user_companies WHERE company_id = 'default'"), 1);

    // The master key lives in a private file, not in the database.
    EXPECT_EQ(count(db, "SELECT COUNT(*) FROM settings WHERE key = 'integrations_master_key'"), 0);
    const fs::path key_file = dir.path() / "data" / "integrations_master.key";
    struct stat info {};
    ASSERT_EQ(::stat(key_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(read_file(key_file).size(), 44u);
    EXPECT_EQ(read_file(key_file).back(), '=');

    // Password hashes and the audit trail are readable by the owner only: the database with its
    // write-ahead files, the log and the data folder (they were made 0644 / 0755 before).
    const std::pair<fs::path, unsigned> private_entries[] = {
        {dir.path() / "data" / "corvanta.db", 0600u},
        {dir.path() / "data" / "corvanta.db-wal", 0600u},
        {dir.path() / "data" / "corvanta.db-shm", 0600u},
        {dir.path() / "data", 0700u},
        {log, 0600u},
    };
    for (const auto& [entry, mode] : private_entries) {
        if (!fs::exists(entry)) {
            ADD_FAILURE() << entry << " missing";
            continue;
        }
        struct stat entry_info {};
        ASSERT_EQ(::stat(entry.c_str(), &entry_info), 0) << entry;
        EXPECT_EQ(entry_info.st_mode & 0777, mode) << entry;
    }
}

TEST_F(StartupProcess, SecondStartKeepsDataAndResetsSystemGroups) {
    auto env = base_env();
    const fs::path log = dir.path() / "corvanta.log";
    const fs::path db_path = dir.path() / "data" / "corvanta.db";
    {
        auto first = start_serving(env, log);
        // The hint is logged right after the address lines.
        EXPECT_TRUE(first->wait_for_log(log, "for the first steps")) << read_file(log);
        first->kill();
    }
    EXPECT_NE(read_file(log).find("Geen ADMIN_PASSWORD gezet en geen users — maak de eerste beheerder aan met POST "
                                  "/api/v1/auth/setup"),
              std::string::npos);
    // A start without users: the address line as it is, the first steps' hint on a line of its own.
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const std::string first_log = read_file(log);
    EXPECT_NE(first_log.find("INFO corvanta: Open http://" + address + " in your browser\n"), std::string::npos)
        << first_log;
    EXPECT_NE(first_log.find("INFO corvanta: No users yet: open http://" + address +
                             " in your browser for the first steps\n"),
              std::string::npos)
        << first_log;

    std::string group_ids;
    const std::string key_before = read_file(dir.path() / "data" / "integrations_master.key");
    {
        auto db = sqlite::Connection::open(db_path.string());
        ASSERT_TRUE(db.has_value());
        group_ids = text_of(*db, "SELECT group_concat(id, ',') FROM (SELECT id FROM groups ORDER BY id)");
        ASSERT_TRUE(
            db->execute("UPDATE settings SET value = '12' WHERE company_id = 'default' AND key = 'backup_keep_count'"));
        ASSERT_TRUE(db->execute("UPDATE companies SET name = 'Mijn Bedrijf' WHERE id = 'default'"));
        ASSERT_TRUE(db->execute("DELETE FROM bank_profiles WHERE id = 'bunq'"));
        ASSERT_TRUE(db->execute("DELETE FROM group_permissions WHERE permission_key = 'report.view'"));
        ASSERT_TRUE(db->execute("INSERT INTO companies (id, name) VALUES ('acme', 'Acme')"));
    }
    // As an earlier version left them: readable by everyone. A start makes them owner-only.
    fs::permissions(db_path,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(log,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    auto again = start_serving(env, log);
    for (const fs::path& entry : {db_path, log}) {
        struct stat info {};
        ASSERT_EQ(::stat(entry.c_str(), &info), 0) << entry;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << entry;
    }

    const auto lines = lines_of(read_file(log));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.ends_with("Corvanta v0.95.33 starting..."); }),
              2);
    auto db = sqlite::Connection::open(db_path.string());
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(text_of(*db, "SELECT value FROM settings WHERE company_id = 'default' AND key = 'backup_keep_count'"),
              "12");
    EXPECT_EQ(text_of(*db, "SELECT name FROM companies WHERE id = 'default'"), "Mijn Bedrijf");
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM bank_profiles"), 10);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM group_permissions WHERE company_id IN ('default', 'system')"), 122);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM group_permissions WHERE company_id = 'acme'"), 61);
    EXPECT_EQ(text_of(*db,
                      "SELECT group_concat(id, ',') FROM (SELECT id FROM groups WHERE company_id <> 'acme' "
                      "ORDER BY id)"),
              group_ids);
    EXPECT_EQ(read_file(dir.path() / "data" / "integrations_master.key"), key_before);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM users"), 0);
}

TEST_F(StartupProcess, ConfigFileInTheWorkingDirectoryOverridesTheEnvironment) {
    auto env = base_env();
    const std::uint16_t other_port = free_port();
    env["PORT"] = std::to_string(other_port + 1);  // overridden by the file
    std::ofstream(dir.path() / "config.env") << "# scratch settings\r\n"
                                             << "  PORT = " << other_port << "\r\n"
                                             << "DATABASE_URL=sqlite:./books/main.db\r\n"
                                             << "CORVANTA_SINGLE_USER= yes \r\n"
                                             << "not a setting\r\n";
    const fs::path log = dir.path() / "books" / "corvanta.log";
    auto process = std::make_unique<Process>(dir.path(), env);
    ASSERT_TRUE(process->wait_for_log(log, "Open http://")) << process->err();
    const std::string text = read_file(log);
    EXPECT_NE(text.find("Server listening on http://127.0.0.1:" + std::to_string(other_port)), std::string::npos);
    EXPECT_NE(text.find("Single-user kiosk: lokale admin aangemaakt (willekeurig wachtwoord)"), std::string::npos);
    EXPECT_NE(text.find("Single-user mode enabled (CORVANTA_SINGLE_USER): login screen will be bypassed"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(dir.path() / "books" / "main.db"));
    EXPECT_FALSE(fs::exists(dir.path() / "corvanta.log"));
}

TEST_F(StartupProcess, ConfigFileBesideTheExecutableHidesTheOneInTheWorkingDirectory) {
    // Each run stops at the bind address, after the single-user notice has been logged or not.
    // The binary runs from a folder of its own: a config.env beside the shared build output would
    // change every other start running at the same time.
    const fs::path own_folder = dir.path() / "bin";
    fs::create_directory(own_folder);
    const fs::path binary = own_folder / "corvanta";
    std::error_code link_error;
    fs::create_hard_link(CORVANTA_BINARY, binary, link_error);
    if (link_error) fs::copy_file(CORVANTA_BINARY, binary);
    const fs::path beside = own_folder / "config.env";
    const fs::path log = dir.path() / "corvanta.log";
    const std::string notice = "Single-user mode enabled (CORVANTA_SINGLE_USER): login screen will be bypassed";
    auto run = [&] {
        fs::remove(log);
        auto env = base_env();
        env["CORVANTA_BIND"] = "not-an-address";
        Process process(dir.path(), env, binary);
        EXPECT_EQ(process.wait_exit(), 101) << process.err();
        return read_file(log);
    };

    std::ofstream(beside) << "CORVANTA_SINGLE_USER=yes\n";
    std::ofstream(dir.path() / "config.env") << "CORVANTA_SINGLE_USER=no\n";
    EXPECT_NE(run().find(notice), std::string::npos) << "the file beside the executable counts";

    // An unreadable entry beside the executable (here a folder) is not passed over.
    fs::remove(beside);
    fs::create_directory(beside);
    std::ofstream(dir.path() / "config.env") << "CORVANTA_SINGLE_USER=yes\n";
    const std::string text = run();
    EXPECT_NE(text.find("Corvanta v0.95.33 starting..."), std::string::npos);
    EXPECT_EQ(text.find(notice), std::string::npos) << "the working directory's file stays unread";
}

TEST_F(StartupProcess, FatalStopsExitWith101AndReportOnStandardError) {
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        std::string message;
        bool seeded;
    };
    std::ofstream(dir.path() / "plain-file") << "x";
    const std::vector<Case> cases{
        {"host name as bind address",
         {{"CORVANTA_BIND", "localhost"}},
         "CORVANTA_BIND must be a valid IP address (e.g. 127.0.0.1 or 0.0.0.0): ",
         true},
        {"blank before the address",
         {{"CORVANTA_BIND", " 127.0.0.1"}},
         "CORVANTA_BIND must be a valid IP address (e.g. 127.0.0.1 or 0.0.0.0): ",
         true},
        {"database folder is a file",
         {{"DATABASE_URL", "sqlite:" + (dir.path() / "plain-file" / "sub" / "x.db").string()}},
         "Failed to connect to database: ",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(dir.path() / "corvanta.log");
        fs::remove(dir.path() / "stderr.txt");
        auto env = base_env();
        env.insert(c.env.begin(), c.env.end());
        Process process(dir.path(), env);
        EXPECT_EQ(process.wait_exit(), 101);
        EXPECT_TRUE(process.err().starts_with(c.message)) << process.err();
        const std::string text = read_file(dir.path() / "corvanta.log");
        EXPECT_TRUE(text.find("Corvanta v0.95.33 starting...") != std::string::npos) << text;
        EXPECT_EQ(text.find("Server listening"), std::string::npos);
        EXPECT_EQ(text.find(c.message.substr(0, 20)), std::string::npos) << "fatal text must not reach the log";
        EXPECT_EQ(text.find("Database initialized at") != std::string::npos, c.seeded);
    }
}

// An argument started a server in the working folder (its data folder and log made there) that
// it never asked for: the version and the help are printed, anything else is refused with the
// usage line, and nothing is started or made.
TEST_F(StartupProcess, ArgumentsPrintOrAreRefusedAndStartNothing) {
    const std::string version_line = "corvanta " + std::string(core::release_version) + "\n";
    const std::string usage = "Usage: corvanta [--version | --help]\n";
    const struct {
        std::vector<std::string> arguments;
        int exit_code;
        std::string out_starts;
        std::string err;
    } cases[] = {
        {{"--version"}, 0, version_line, ""},
        {{"--help"}, 0, usage, ""},
        // The short forms are no arguments of this server: the usage line names the two it takes.
        {{"-V"}, 2, "", "corvanta: unknown argument '-V'\n" + usage},
        {{"-h"}, 2, "", "corvanta: unknown argument '-h'\n" + usage},
        {{"--version", "--help"}, 0, usage, ""},
        {{"--port=9000"}, 2, "", "corvanta: unknown argument '--port=9000'\n" + usage},
        {{"--version", "serve"}, 2, "", "corvanta: unknown argument 'serve'\n" + usage},
        {{""}, 2, "", "corvanta: unknown argument ''\n" + usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const fs::path folder = dir.path() / "run";
        fs::remove_all(folder);
        fs::create_directories(folder);
        auto env = base_env();
        Process process(folder, env, fs::path(CORVANTA_BINARY), nullptr, c.arguments);
        EXPECT_EQ(process.wait_exit(30s), c.exit_code);
        const std::string out = read_file(folder / "stdout.txt");
        EXPECT_TRUE(out.starts_with(c.out_starts)) << out;
        if (c.exit_code != 0) EXPECT_EQ(out, "");
        EXPECT_EQ(process.err(), c.err);
        std::set<std::string> made;
        for (const auto& entry : fs::directory_iterator(folder)) made.insert(entry.path().filename().string());
        EXPECT_EQ(made, (std::set<std::string>{"stderr.txt", "stdout.txt"})) << "no data folder, log or lock";
    }
}

// The key file deleted while the database holds values sealed under it: the start makes no new
// key (every sealed value, and the encrypted backups that carry the old key, would stay shut),
// says where the key is looked for and how to bring it back, and stops. The key put back, the
// server starts again with it.
TEST_F(StartupProcess, MissingKeyFileWithSealedValuesStopsTheStartAndMakesNoKey) {
    auto env = base_env();
    const fs::path log = dir.path() / "corvanta.log";
    const fs::path db_path = dir.path() / "data" / "corvanta.db";
    const fs::path key_file = dir.path() / "data" / "integrations_master.key";
    start_serving(env, log)->kill();
    const std::string key = read_file(key_file);
    ASSERT_EQ(key.size(), 44u);
    {
        auto db = sqlite::Connection::open(db_path.string());
        ASSERT_TRUE(db.has_value());
        auto decoded = server::decode_master_key(key);
        ASSERT_TRUE(decoded.has_value());
        auto sealed = routes::auth::seal_text(*decoded, "backup password", "setting:backup_encryption_password");
        ASSERT_TRUE(sealed.has_value());
        ASSERT_TRUE(
            db->execute("INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', "
                        "'backup_encryption_password', ?1)",
                        *sealed));
    }
    fs::remove(key_file);
    fs::remove(dir.path() / "stderr.txt");

    Process stopped(dir.path(), env);
    EXPECT_EQ(stopped.wait_exit(), 101);
    const std::string err = stopped.err();
    EXPECT_TRUE(err.starts_with("The integrations master key is missing: no key file at " + key_file.string())) << err;
    for (const char* part : {"holds values sealed under a master key", "so none is made", "key file back",
                             "CORVANTA_MASTER_KEY_FILE", "restore an encrypted backup"}) {
        EXPECT_NE(err.find(part), std::string::npos) << part << " in " << err;
    }
    EXPECT_FALSE(fs::exists(key_file)) << "no new key is written over the sealed values";

    // A key file of another installation, or an empty one, stops the start the same way.
    for (const std::string& other : {core::base64_encode(std::string(32, '\x05')), std::string()}) {
        SCOPED_TRACE(other.empty() ? "empty key file" : "key of another installation");
        std::ofstream(key_file, std::ios::trunc) << other;
        fs::remove(dir.path() / "stderr.txt");
        Process refused(dir.path(), env);
        EXPECT_EQ(refused.wait_exit(), 101);
        const std::string text = other.empty() ? server::lost_key_text(key_file) : server::foreign_key_text(key_file);
        EXPECT_EQ(refused.err(), "The integrations master key is missing: " + text + "\n");
        EXPECT_EQ(read_file(key_file), other);
    }

    std::ofstream(key_file, std::ios::trunc) << key;
    start_serving(env, log)->kill();
    EXPECT_EQ(read_file(key_file), key);
}

TEST_F(StartupProcess, LogThatCannotBeOpenedGoesToStandardOutput) {
    // The database's folder is an existing file: it is chosen as the log folder, the log cannot
    // be opened inside it, and the lines go to standard output until the fatal stop.
    std::ofstream(dir.path() / "plain-file") << "x";
    for (const bool colour : {false, true}) {
        SCOPED_TRACE(colour ? "with colour" : "NO_COLOR set");
        fs::remove(dir.path() / "stdout.txt");
        auto env = base_env();
        env["DATABASE_URL"] = "sqlite:" + (dir.path() / "plain-file" / "x.db").string();
        if (!colour) env["NO_COLOR"] = "1";
        Process process(dir.path(), env);
        EXPECT_EQ(process.wait_exit(), 101);
        EXPECT_TRUE(process.err().starts_with("Failed to connect to database: ")) << process.err();
        const std::string out = read_file(dir.path() / "stdout.txt");
        EXPECT_EQ(out.find("Corvanta v0.95.33 starting...") != std::string::npos, true) << out;
        EXPECT_EQ(out.find("  INFO corvanta: Corvanta v0.95.33 starting...") != std::string::npos, !colour) << out;
        EXPECT_EQ(out.find('\x1b') != std::string::npos, colour) << out;
        EXPECT_FALSE(fs::exists(dir.path() / "corvanta.log"));
    }
}

TEST_F(StartupProcess, LogFilterVariableDecidesWhatIsWritten) {
    // Each run ends at the bind-address stop, after the migrations and the seeding; the
    // database made by the first run makes the later runs skip applied migration statements.
    struct Case {
        std::string name;
        std::string filter;
        bool banner;
        bool skipped_statements;
    };
    const std::vector<Case> cases{
        {"warn hides the info lines", "warn", false, false},
        {"debug shows the skipped statements", "debug", true, true},
        {"a misspelt level makes the whole value count as info", "corvanta=loud,debug", true, false},
        {"set but empty lets nothing through", "", false, false},
    };
    const fs::path log = dir.path() / "corvanta.log";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        auto env = base_env();
        env["CORVANTA_LOG"] = c.filter;
        env["CORVANTA_BIND"] = "not-an-address";
        Process process(dir.path(), env);
        ASSERT_EQ(process.wait_exit(), 101) << process.err();
        const std::string text = read_file(log);
        EXPECT_EQ(text.find("Corvanta v0.95.33 starting...") != std::string::npos, c.banner) << text;
        EXPECT_EQ(text.find("Migration statement skipped (already applied): ") != std::string::npos,
                  c.skipped_statements);
        if (c.filter.empty()) {
            EXPECT_EQ(text, "");
        }
    }
}

TEST_F(StartupProcess, PortInUseIsLoggedWithItsReasonAndNoAddress) {
    auto env = base_env();
    const fs::path log = dir.path() / "corvanta.log";
    auto first = start_serving(env, log);
    const std::string first_lines = read_file(log);
    // A database of its own (beside the same log): on the first one's, the second would stop
    // before it binds.
    auto second_env = env;
    second_env["DATABASE_URL"] = "sqlite:./second.db";
    Process second(dir.path(), second_env);
    EXPECT_EQ(second.wait_exit(), 101);
    EXPECT_TRUE(second.err().starts_with("Failed to bind address: ")) << second.err();
    // The second start's lines follow the first's in the same log.
    const std::string text = read_file(log);
    ASSERT_TRUE(text.starts_with(first_lines)) << text;
    const std::string added = text.substr(first_lines.size());
    EXPECT_EQ(added.find("Server listening"), std::string::npos) << added;
    std::string reason = second.err();
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    EXPECT_NE(added.find("ERROR corvanta: " + reason + "\n"), std::string::npos) << added;
}

// A handler that held its pooled connection while it waited for a second one: as many SQL dumps
// at once as the pool has connections held them all and waited for each other, and every other
// request with them, until the pool's time-out. Now they are answered, and well within it.
TEST_F(StartupProcess, AsManyDumpsAsThePoolHasConnectionsAreAnsweredTogether) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "dump-pw";
    const fs::path log = dir.path() / "corvanta.log";
    auto process = start_serving(env, log);
    const std::string session = log_in(port, "dump-pw");
    ASSERT_FALSE(session.empty());
    constexpr int pool_connections = 5;
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::string> answers(pool_connections);
    std::vector<std::thread> clients;
    for (int i = 0; i < pool_connections; ++i) {
        clients.emplace_back([&, i] {
            const int fd = connect_to(port);
            if (fd < 0) return;
            timeval limit{25, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            (void)send_all(fd,
                           "GET /api/v1/companies/backup-sql HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                           "x-session-id: " +
                               session + "\r\n\r\n");
            char buffer[4096];
            for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                answers[i].append(buffer, static_cast<std::size_t>(n));
            }
            ::close(fd);
        });
    }
    for (auto& client : clients) client.join();
    const auto took = std::chrono::steady_clock::now() - started;
    for (const auto& answer : answers) EXPECT_TRUE(answer.starts_with("HTTP/1.1 200")) << answer.substr(0, 300);
    // The pool gives up on a wait after 30 s; the dumps of a fresh database take well under a second.
    EXPECT_LT(took, std::chrono::seconds(15));
}

// The orphan-row count reads every tenant table: on a large database it was most of the start.
// It runs once the server listens, and still reports what it finds.
TEST_F(StartupProcess, OrphanRowsAreReportedAfterTheServerListens) {
    auto env = base_env();
    const fs::path log = dir.path() / "corvanta.log";
    start_serving(env, log)->kill();
    {
        auto db = sqlite::Connection::open((dir.path() / "data" / "corvanta.db").string());
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(
            db->execute_script("DROP TRIGGER trg_settings_company_fk;"
                               "INSERT INTO settings (company_id, key, value) VALUES ('gone', 'a', '1');"));
    }
    const std::size_t before = read_file(log).size();
    auto process = start_serving(env, log);
    const std::string summary = "Found 1 rows with a company_id that no longer matches any company.";
    ASSERT_TRUE(process->wait_for_log(log, summary, 0, 60s)) << read_file(log);
    const std::string second_start = read_file(log).substr(before);
    EXPECT_LT(second_start.find("Open http://"), second_start.find(summary)) << second_start;
    EXPECT_NE(second_start.find("company_id integrity: 1 orphan rows in table 'settings'"), std::string::npos);
}

}  // namespace
