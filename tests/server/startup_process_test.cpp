// Starts the real executable in a scratch folder and checks what a start leaves behind: the log,
// the seeded database, the listener and the fatal stops.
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
#include "modules/groups/public/seed.hpp"
#include "seeded_database.hpp"
#include "server/first_admin.hpp"
#include "server/seed.hpp"
#include "shared/settings.hpp"
#include "sql/sqlite.hpp"
#include "support/free_port.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using server_test::read_file;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

using test_support::free_port;

// One run of the binary with a clean environment, its working directory and output files.
// `in_child` runs in the child just before the exec (async-signal-safe calls only).
class Process {
public:
    Process(const fs::path& cwd, std::map<std::string, std::string> env,
            const fs::path& binary = fs::path(CORVANTA_BINARY), void (*in_child)() = nullptr)
        : cwd_(cwd) {
        stdout_ = cwd / "stdout.txt";
        stderr_ = cwd / "stderr.txt";
        std::vector<std::string> env_text;
        env_text.push_back("PATH=/usr/bin:/bin");
        env_text.push_back("ASAN_OPTIONS=detect_leaks=0");
        for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
        pid_ = ::fork();
        if (pid_ == 0) {
            if (::chdir(cwd.c_str()) != 0) ::_exit(90);
            const int out = ::open(stdout_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            const int err = ::open(stderr_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> envp;
            for (auto& e : env_text) envp.push_back(e.data());
            envp.push_back(nullptr);
            std::string program = binary.string();
            char* argv[] = {program.data(), nullptr};
            if (in_child != nullptr) in_child();
            ::execve(program.c_str(), argv, envp.data());
            ::_exit(91);
        }
    }
    ~Process() { kill(); }

    // Waits until the process exits; returns its exit status, nullopt on time-out.
    std::optional<int> wait_exit(std::chrono::seconds limit = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

    // Waits until `log` holds `text` (true) or the process ended / time ran out (false).
    // A log shared with earlier runs must hold the text more often than `before` times.
    bool wait_for_log(const fs::path& log, const std::string& text, std::size_t before = 0,
                      std::chrono::seconds limit = 120s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (occurrences(read_file(log), text) > before) return true;
            int status = 0;
            if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return occurrences(read_file(log), text) > before;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // True while the process has not ended.
    bool running() {
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }

    void kill() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

    // Sends `signal_number` to the process while it runs.
    void signal(int signal_number) {
        if (pid_ > 0) ::kill(pid_, signal_number);
    }

    std::string err() const { return read_file(stderr_); }

private:
    fs::path cwd_;
    fs::path stdout_;
    fs::path stderr_;
    pid_t pid_ = -1;
};

// Sends one HTTP/1.1 request and returns the whole raw answer.
std::string http(std::uint16_t port, const std::string& method, const std::string& path) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    const std::string request = method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    (void)::send(fd, request.data(), request.size(), 0);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

// Sends `head` (a request head whose announced body never follows) and returns the answer the
// server gives to the head alone; empty when it waits for the body until the time-out.
std::string answer_to_head(std::uint16_t port, const std::string& head) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return {};
    }
    (void)::send(fd, head.data(), head.size(), 0);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
}

std::optional<std::string> header(const std::string& answer, const std::string& name) {
    for (const auto& raw : lines_of(answer.substr(0, answer.find("\r\n\r\n")))) {
        std::string line = raw;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string key = line.substr(0, colon);
        for (auto& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (key == name) return line.substr(line.find_first_not_of(' ', colon + 1));
    }
    return std::nullopt;
}

std::int64_t count(sqlite::Connection& db, const std::string& sql) {
    auto rows = db.query(sql);
    EXPECT_TRUE(rows.has_value()) << sql;
    if (!rows || rows->empty()) return -1;
    return *rows->front().get_at<std::int64_t>(0);
}

std::string text_of(sqlite::Connection& db, const std::string& sql) {
    auto rows = db.query(sql);
    if (!rows || rows->empty()) return "<none>";
    auto value = rows->front().get_at<std::optional<std::string>>(0);
    return value && *value ? **value : "<null>";
}

// Waits (up to 30 s) until a connection to `port` succeeds; false when none did.
bool listening(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (connected) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class StartupProcess : public ::testing::Test {
protected:
    test_support::TempDir dir{"startup"};
    std::uint16_t port = free_port();

    std::map<std::string, std::string> base_env() {
        fs::create_directories(dir.path() / "static");
        std::ofstream(dir.path() / "static" / "index.html") << "<!doctype html><title>Corvanta</title>";
        return {{"PORT", std::to_string(port)}, {"STATIC_DIR", (dir.path() / "static").string()}};
    }

    // Starts the binary and waits until it listens; the process is killed with the fixture.
    std::unique_ptr<Process> start_serving(std::map<std::string, std::string> env, const fs::path& log) {
        const std::size_t before = occurrences(read_file(log), "Open http://");
        auto process = std::make_unique<Process>(dir.path(), std::move(env));
        EXPECT_TRUE(process->wait_for_log(log, "Open http://", before)) << read_file(log) << process->err();
        // The address lines come once the port is bound, so a client may connect at once.
        EXPECT_TRUE(listening(port)) << read_file(log) << process->err();
        return process;
    }
};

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
    EXPECT_NE(text.find("INFO corvanta: Open http://" + address + " in your browser for the first steps\n"),
              std::string::npos);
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
    start_serving(env, log)->kill();
    EXPECT_NE(read_file(log).find("Geen ADMIN_PASSWORD gezet en geen users — maak de eerste beheerder aan met POST "
                                  "/api/v1/auth/setup"),
              std::string::npos);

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
        ASSERT_TRUE(
            db->execute("INSERT OR REPLACE INTO settings (company_id, key, value) VALUES ('default', "
                        "'backup_encryption_password', 'gcm1:c2VhbGVkIHVuZGVyIHRoZSBvbGQga2V5')"));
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

    std::ofstream(key_file) << key;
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
    Process second(dir.path(), env);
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

// A connected socket to the server; -1 when it does not answer.
int connect_to(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    timeval limit{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends all of `bytes`; false once the server stopped taking them.
bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Logs the seeded administrator in and returns the session id (empty on failure).
std::string log_in(std::uint16_t port, const std::string& password) {
    const std::string body = R"({"username":"admin","password":")" + password + R"("})";
    const int fd = connect_to(port);
    if (fd < 0) return {};
    send_all(fd,
             "POST /api/v1/auth/login HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: "
             "application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\n\r\n" + body);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    std::smatch found;
    if (!std::regex_search(answer, found, std::regex(R"re("session_id"\s*:\s*"([^"]+)")re"))) return {};
    return found[1].str();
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

    const std::size_t size = limit + 1024 * 1024;
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    std::thread sender([fd, &session, size] {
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
    // root may write any file whatever its mode: the server then runs as an ordinary user.
    constexpr uid_t nobody = 65534;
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
        if (::geteuid() == 0) {
            for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
                ASSERT_EQ(::lchown(entry.path().c_str(), nobody, nobody), 0);
            }
            ASSERT_EQ(::chown(dir.path().c_str(), nobody, nobody), 0);
        }
        fs::permissions(data / "corvanta.db", fs::perms::owner_read, fs::perm_options::replace);
        fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                        fs::perm_options::replace);

        Process process(dir.path(), env, fs::path(CORVANTA_BINARY), [] {
            if (::geteuid() == 0 && (::setgid(nobody) != 0 || ::setuid(nobody) != 0)) ::_exit(92);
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

// A settings save: a write whose audit row the request log appends in the background after the
// answer. A query field makes each row's details its own.
std::string setting_save(const std::string& session, int n, bool keep_alive) {
    const std::string body = R"({"key":"stop_check_)" + std::to_string(n) + R"(","value":"v"})";
    return "POST /api/v1/settings?company_id=default&n=stop_" + std::to_string(n) +
           " HTTP/1.1\r\nHost: x\r\nx-session-id: " + session + (keep_alive ? "" : "\r\nConnection: close") +
           "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Reads one answer (head and its Content-Length body) from `fd`; empty when the connection ended
// first.
std::string read_answer(int fd) {
    std::string answer;
    char buffer[4096];
    for (;;) {
        const auto head_end = answer.find("\r\n\r\n");
        if (head_end != std::string::npos) {
            std::smatch length;
            const std::string head = answer.substr(0, head_end);
            const std::size_t body =
                std::regex_search(head, length, std::regex(R"((?:^|\r\n)content-length: *(\d+))", std::regex::icase))
                    ? std::stoul(length[1].str())
                    : 0;
            if (answer.size() >= head_end + 4 + body) return answer;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return {};
        answer.append(buffer, static_cast<std::size_t>(n));
    }
}

// SIGTERM ended the process at once: audit rows of answered writes still queued were lost and a
// request under way got no answer. Now the listener closes, the requests under way are answered,
// the queued rows are written, the log is checkpointed and the process exits with 0.
TEST_F(StartupProcess, SigtermFinishesTheRequestsUnderWayAndTheQueuedRowsThenExitsZero) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "stop-pw";
    env["CORVANTA_STOP_GRACE_SECONDS"] = "10";
    const fs::path log = dir.path() / "corvanta.log";
    auto process = start_serving(env, log);
    const std::string session = log_in(port, "stop-pw");
    ASSERT_FALSE(session.empty()) << read_file(log);

    // A request whose head has arrived and whose body has not when the signal comes.
    const int slow = connect_to(port);
    ASSERT_GE(slow, 0);
    const std::string slow_request = setting_save(session, 0, false);
    const std::size_t cut = slow_request.size() - 5;
    ASSERT_TRUE(send_all(slow, slow_request.substr(0, cut)));

    // Clients writing over keep-alive connections; the signal comes while they write.
    constexpr int clients = 6;
    std::atomic<int> next{1};
    std::atomic<bool> stop_sending{false};
    std::mutex answered_mutex;
    std::vector<int> answered;
    std::vector<std::thread> writers;
    for (int c = 0; c < clients; ++c) {
        writers.emplace_back([&] {
            int fd = -1;
            while (!stop_sending) {
                if (fd < 0 && (fd = connect_to(port)) < 0) return;  // the listener is gone
                const int n = next++;
                if (!send_all(fd, setting_save(session, n, true))) {
                    ::close(fd);
                    fd = -1;
                    continue;
                }
                const std::string answer = read_answer(fd);
                if (answer.starts_with("HTTP/1.1 200")) {
                    std::lock_guard lock(answered_mutex);
                    answered.push_back(n);
                }
                if (answer.empty() || answer.find("\r\nconnection: close") != std::string::npos ||
                    answer.find("\r\nConnection: close") != std::string::npos) {
                    ::close(fd);
                    fd = -1;
                }
            }
            if (fd >= 0) ::close(fd);
        });
    }
    while (next.load() < 60) std::this_thread::sleep_for(5ms);
    const auto signalled = std::chrono::steady_clock::now();
    process->signal(SIGTERM);
    std::this_thread::sleep_for(300ms);
    // The request under way is still read and answered.
    EXPECT_TRUE(send_all(slow, slow_request.substr(cut)));
    const std::string slow_answer = read_answer(slow);
    ::close(slow);
    EXPECT_TRUE(slow_answer.starts_with("HTTP/1.1 200")) << slow_answer;
    if (slow_answer.starts_with("HTTP/1.1 200")) answered.push_back(0);

    const auto status = process->wait_exit(40s);
    stop_sending = true;
    for (auto& w : writers) w.join();
    EXPECT_EQ(status, 0) << process->err() << read_file(log);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 35s);
    const std::string text = read_file(log);
    EXPECT_NE(text.find("SIGTERM received: stopping gracefully"), std::string::npos) << text;
    EXPECT_NE(text.find("INFO corvanta: Stopped"), std::string::npos) << text;
    EXPECT_EQ(http(port, "GET", "/"), "") << "the listener is closed";

    // The clean stop leaves no log to replay.
    std::error_code ec;
    const auto wal_size = fs::file_size(dir.path() / "data" / "corvanta.db-wal", ec);
    if (!ec) {
        EXPECT_EQ(wal_size, 0u);
    }

    // Every answered write has its audit row.
    ASSERT_GT(answered.size(), 50u);
    auto db = sqlite::Connection::open((dir.path() / "data" / "corvanta.db").string());
    ASSERT_TRUE(db.has_value());
    std::set<int> logged;
    auto rows = db->query("SELECT details FROM audit_log WHERE action = 'POST' AND entity_type = 'settings'");
    ASSERT_TRUE(rows.has_value());
    for (const auto& row : *rows) {
        std::smatch found;
        const std::string details = row.get_at<std::string>(0).value_or("");
        if (std::regex_search(details, found, std::regex(R"(n=stop_(\d+))"))) logged.insert(std::stoi(found[1].str()));
    }
    std::vector<int> missing;
    for (const int n : answered) {
        if (!logged.contains(n)) missing.push_back(n);
    }
    EXPECT_TRUE(missing.empty()) << missing.size() << " of " << answered.size() << " answered writes have no row";
}

// One request for the year 2147483647 made the multi-year report list years until memory ran
// out, and the depreciation schedule walk years for ever: the handler burnt a core after its
// client had gone, and SIGTERM waited for it. Both are refused where the query is decoded, the
// client that gives up leaves nothing at work, and the stop takes no longer than its grace.
TEST_F(StartupProcess, YearAtTheEndOfTheIntegerRangeIsRefusedAndTheStopKeepsItsGrace) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "year-pw";
    env["CORVANTA_STOP_GRACE_SECONDS"] = "3";
    const fs::path log = dir.path() / "corvanta.log";
    auto process = start_serving(env, log);
    const std::string session = log_in(port, "year-pw");
    ASSERT_FALSE(session.empty()) << read_file(log);

    auto ask = [&](const std::string& method, const std::string& target, const std::string& body) {
        const int fd = connect_to(port);
        if (fd < 0) return std::string();
        timeval limit{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        const std::string request = method + " " + target + " HTTP/1.1\r\nHost: x\r\nx-session-id: " + session +
                                    "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        std::string answer = send_all(fd, request) ? read_answer(fd) : std::string();
        ::close(fd);
        return answer;
    };
    const std::string asset = ask(
        "POST", "/api/v1/annual-report/fixed-assets?company_id=default",
        R"({"company_id":"default","description":"Bureau","purchase_date":"2024-07-15","purchase_price":"1000.00"})");
    ASSERT_TRUE(asset.starts_with("HTTP/1.1 200")) << asset;

    const auto asked = std::chrono::steady_clock::now();
    const std::string schedule =
        ask("POST", "/api/v1/annual-report/fixed-assets/calculate-depreciation?company_id=default&year=2147483647", "");
    const std::string years =
        ask("GET", "/api/v1/annual-report/multi-year?company_id=default&fiscal_year=2147483647", "");
    EXPECT_TRUE(schedule.starts_with("HTTP/1.1 400")) << schedule;
    EXPECT_NE(schedule.find("expected a year from 1 to 9999"), std::string::npos) << schedule;
    EXPECT_TRUE(years.starts_with("HTTP/1.1 400")) << years;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 15s);

    // A client that sends the schedule's request and leaves at once.
    const int gone = connect_to(port);
    ASSERT_GE(gone, 0);
    EXPECT_TRUE(
        send_all(gone,
                 "POST /api/v1/annual-report/fixed-assets/calculate-depreciation?company_id=default&year=2147483647"
                 " HTTP/1.1\r\nHost: x\r\nx-session-id: " +
                     session + "\r\nContent-Length: 0\r\n\r\n"));
    ::close(gone);
    std::this_thread::sleep_for(200ms);

    const auto signalled = std::chrono::steady_clock::now();
    process->signal(SIGTERM);
    EXPECT_EQ(process->wait_exit(40s), 0) << process->err() << read_file(log);
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 15s);
    EXPECT_NE(read_file(log).find("INFO corvanta: Stopped"), std::string::npos) << read_file(log);
}

// A JSON POST of the signed-in session, head and body in one piece, the connection closed after.
std::string json_post(const std::string& session, const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: x\r\nx-session-id: " + session +
           "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A booking of today on the demo books, as a client sends it: small, with its head.
std::string booking_request(const std::string& session, int n) {
    const core::Date today = core::Date::today_local();
    const std::string date = today.to_string();
    const std::string line =
        R"("effective_date":")" + date + R"(","description":"lock )" + std::to_string(n) + R"(","amount":"10.00")";
    const std::string body = R"({"company_id":"default","id":0,"journal_id":"MEMO","description":"lock )" +
                             std::to_string(n) + R"(","period_number":)" + std::to_string(today.month()) +
                             R"(,"fiscal_year":)" + std::to_string(today.year()) + R"(,"date":")" + date +
                             R"(","lines":[{"line_nr":1,"account_id":"40100","debit_credit":"Debit",)" + line +
                             R"(},{"line_nr":2,"account_id":"11001","debit_credit":"Credit",)" + line + "}]}";
    return json_post(session, "/api/v1/journals/book?force=true", body);
}

// Another process holding the write lock for longer than the busy time-out: writes waiting for it
// took every handler thread and pooled connection, so even the public version read waited for the
// lock; later the bookings run on the network threads held the handler places while they waited,
// and six of them stalled the reads again. Reads now go on however many writes wait (ten here,
// bookings and other writes), and each write that gives up answers 503 with a key of its own (a
// broken disk stays 500 "error.storage").
TEST_F(StartupProcess, WriteLockHeldElsewhereStallsNoReadAndWritesAnswer503) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "lock-pw";
    const fs::path log = dir.path() / "corvanta.log";
    auto process = start_serving(env, log);
    const std::string session = log_in(port, "lock-pw");
    ASSERT_FALSE(session.empty());
    {
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(
            send_all(fd, json_post(session, "/api/v1/demo/seed?company_id=default", R"({"company_id":"default"})")));
        const std::string seeded = read_answer(fd);
        ::close(fd);
        ASSERT_TRUE(seeded.starts_with("HTTP/1.1 200")) << seeded.substr(0, 300);
        const int check = connect_to(port);
        ASSERT_GE(check, 0);
        ASSERT_TRUE(send_all(check, booking_request(session, 0)));
        const std::string booked = read_answer(check);
        ::close(check);
        ASSERT_TRUE(booked.starts_with("HTTP/1.1 200")) << booked.substr(0, 300);
    }

    auto holder = sqlite::Connection::open((dir.path() / "data" / "corvanta.db").string());
    ASSERT_TRUE(holder.has_value());
    ASSERT_TRUE(holder->execute_script("BEGIN IMMEDIATE"));

    // Ten writes, more than the server has handler threads or pooled connections: eight
    // bookings (run on the network threads, their writes handed to the write threads) and two
    // setting saves (run on the write threads whole).
    constexpr int writes = 10;
    std::vector<std::string> write_answers(writes);
    std::atomic<int> writes_answered{0};
    std::vector<std::thread> writers;
    for (int i = 0; i < writes; ++i) {
        writers.emplace_back([&, i] {
            const int fd = connect_to(port);
            if (fd < 0) return;
            const std::string request =
                i < 8 ? booking_request(session, i + 1) : setting_save(session, 1000 + i, false);
            if (send_all(fd, request)) write_answers[i] = read_answer(fd);
            ++writes_answered;
            ::close(fd);
        });
    }
    std::this_thread::sleep_for(1s);  // the writes are waiting for the lock now

    // Several reads, one after the other, each answered while every write still waits.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const std::string public_read = http(port, "GET", "/api/v1/settings/version");
        const int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(send_all(fd, "GET /api/v1/settings?company_id=default HTTP/1.1\r\nHost: x\r\nx-session-id: " +
                                     session + "\r\nConnection: close\r\n\r\n"));
        const std::string signed_in_read = read_answer(fd);
        ::close(fd);
        EXPECT_EQ(writes_answered.load(), 0) << "the reads waited as long as the writes";
        EXPECT_TRUE(public_read.starts_with("HTTP/1.1 200")) << public_read;
        EXPECT_TRUE(signed_in_read.starts_with("HTTP/1.1 200")) << signed_in_read.substr(0, 300);
    }

    for (auto& w : writers) w.join();
    ASSERT_TRUE(holder->execute_script("ROLLBACK"));
    for (const std::string& answer : write_answers) {
        EXPECT_TRUE(answer.starts_with("HTTP/1.1 503")) << answer.substr(0, 300);
        EXPECT_NE(answer.find(R"("error_key":"error.database_busy")"), std::string::npos) << answer;
        EXPECT_NE(header(answer, "retry-after"), std::nullopt);
    }
    // Once the lock is free, writes go through again.
    for (const std::string& request : {setting_save(session, 2000, false), booking_request(session, 2000)}) {
        const int again = connect_to(port);
        ASSERT_GE(again, 0);
        ASSERT_TRUE(send_all(again, request));
        EXPECT_TRUE(read_answer(again).starts_with("HTTP/1.1 200"));
        ::close(again);
    }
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

// The restart route ended the process 500 ms after its answer, whatever was under way. It stops
// the same way as SIGTERM now (the request under way answered, its row written) and then starts
// again in the same process.
TEST_F(StartupProcess, RestartFinishesTheRequestsUnderWayBeforeTheFreshStart) {
    auto env = base_env();
    env["ADMIN_PASSWORD"] = "restart-pw";
    const fs::path log = dir.path() / "corvanta.log";
    auto process = start_serving(env, log);
    const std::string session = log_in(port, "restart-pw");
    ASSERT_FALSE(session.empty());

    const int slow = connect_to(port);
    ASSERT_GE(slow, 0);
    const std::string slow_request = setting_save(session, 7, false);
    const std::size_t cut = slow_request.size() - 3;
    ASSERT_TRUE(send_all(slow, slow_request.substr(0, cut)));

    const int restart = connect_to(port);
    ASSERT_GE(restart, 0);
    ASSERT_TRUE(send_all(restart, "POST /api/v1/settings/restart HTTP/1.1\r\nHost: x\r\nx-session-id: " + session +
                                      "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"));
    const std::string restart_answer = read_answer(restart);
    ::close(restart);
    EXPECT_TRUE(restart_answer.starts_with("HTTP/1.1 200")) << restart_answer;
    ASSERT_TRUE(process->wait_for_log(log, "Stopping: no new connections", 0, 30s)) << read_file(log);
    EXPECT_TRUE(send_all(slow, slow_request.substr(cut)));
    const std::string slow_answer = read_answer(slow);
    ::close(slow);
    EXPECT_TRUE(slow_answer.starts_with("HTTP/1.1 200")) << slow_answer;

    // The same process starts again and serves.
    ASSERT_TRUE(process->wait_for_log(log, "Open http://", 1, 60s)) << read_file(log) << process->err();
    ASSERT_TRUE(listening(port));
    EXPECT_TRUE(process->running());
    const std::string text = read_file(log);
    EXPECT_LT(text.find("INFO corvanta: Stopped"), text.rfind("starting...")) << text;
    EXPECT_TRUE(http(port, "GET", "/").starts_with("HTTP/1.1 200"));
    auto db = sqlite::Connection::open((dir.path() / "data" / "corvanta.db").string());
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM audit_log WHERE details LIKE '%n=stop_7%'"), 1);
}

}  // namespace
