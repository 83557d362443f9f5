#include "sql/file_check.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

#include "core/log.hpp"
#include "core/text.hpp"

namespace sqlite {

namespace {

constexpr std::string_view log_target = "corvanta::database";

// How often the watch looks at the log's size while a try reads.
constexpr auto watch_interval = std::chrono::milliseconds(10);
// How long the checkpoint between two tries may wait for the readers of the log: it holds the
// write lock meanwhile, so the writers wait with it.
constexpr auto empty_wait = std::chrono::milliseconds(200);

std::uint64_t size_of(const std::string& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

// Interrupts the statement running on `db` once the log at `log_path` holds `let_go` bytes, until
// it ends; whether it did interrupt.
class LogWatch {
public:
    LogWatch(sqlite3* db, std::string log_path, std::uint64_t let_go)
        : db_(db), log_path_(std::move(log_path)), let_go_(let_go), thread_([this] { watch(); }) {}
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;
    ~LogWatch() { finish(); }

    // Ends the watch; returns whether it interrupted the statement.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        return interrupted_;
    }

private:
    void watch() {
        std::unique_lock lock(mutex_);
        while (!done_) {
            if (size_of(log_path_) >= let_go_) {
                // Under the lock: the statement has not ended, so the interrupt reaches it alone.
                ::sqlite3_interrupt(db_);
                interrupted_ = true;
                return;
            }
            wake_.wait_for(lock, watch_interval, [this] { return done_; });
        }
    }

    sqlite3* db_;
    std::string log_path_;
    std::uint64_t let_go_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool interrupted_ = false;
    std::thread thread_;
};

// The rows of one quick check statement but "ok": at most `most`.
Result<std::vector<std::string>> quick_check_rows(Connection& connection, const std::string& sql, std::size_t most) {
    auto rows = connection.query(sql);
    if (!rows) return std::unexpected(std::move(rows.error()));
    std::vector<std::string> problems;
    for (const auto& row : *rows) {
        std::string line = row.get_at<std::string>(0).value_or("");
        if (line != "ok" && problems.size() < most) problems.push_back(std::move(line));
    }
    return problems;
}

// One try's outcome: the problems, or nullopt when the try was let go.
using Try = Result<std::optional<std::vector<std::string>>>;

// Runs `sql` (a quick check) once on a connection of the pool, let go as check_file_beside_writes
// says. After a try let go, the log is emptied before this returns.
Try try_check(Pool& pool, const std::string& sql, std::size_t most) {
    const std::uint64_t bound = pool.log_limit_bytes();
    const std::string log_path = pool.path() + "-wal";
    {
        // A try begins on a log as empty as a checkpoint leaves it: room for the writes while it reads.
        if (bound != 0 && size_of(log_path) > bound / 4) {
            (void)pool.checkpoint(CheckpointMode::Truncate, empty_wait);
        }
        auto connection = pool.acquire();
        if (!connection) return std::unexpected(std::move(connection.error()));
        const std::uint64_t held = size_of(log_path);
        std::optional<LogWatch> watch;
        // Let go at a quarter of the room: the writes that come until the interrupt takes and the
        // log is emptied stay well below the bound.
        if (bound != 0 && held < bound) watch.emplace((*connection)->handle(), log_path, held + (bound - held) / 4);
        auto found = quick_check_rows(**connection, sql, most);
        // What a try cut short says is no verdict, whatever it answered.
        if (!watch || !watch->finish()) {
            { const PooledConnection given_back = std::move(*connection); }
            // The log the try held is emptied now, not left to grow on from where it stands.
            if (bound != 0 && size_of(log_path) > bound / 4) {
                (void)pool.checkpoint(CheckpointMode::Truncate, empty_wait);
            }
            if (!found) return std::unexpected(std::move(found.error()));
            return std::optional<std::vector<std::string>>(std::move(*found));
        }
    }
    // The connection is back, its snapshot ended, before the log is emptied.
    if (auto emptied = pool.checkpoint(CheckpointMode::Truncate, empty_wait); !emptied) {
        core::log::warn(log_target, "Checkpoint between two tries of the file's check failed: {}",
                        emptied.error().to_string());
    }
    return std::optional<std::vector<std::string>>();
}

// The quoted name of a table for the pragma's argument.
std::string quoted(const std::string& name) {
    std::string text = "\"";
    for (const char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
    return text + "\"";
}

}  // namespace

Result<std::optional<FileCheckVerdict>> check_file_beside_writes(Pool& pool, std::size_t most, int whole_tries,
                                                                 int table_tries) {
    const std::string whole = "PRAGMA quick_check(" + std::to_string(std::max<std::size_t>(most, 1)) + ")";
    for (int attempt = 1; attempt <= whole_tries; ++attempt) {
        auto found = try_check(pool, whole, most);
        if (!found) return std::unexpected(std::move(found.error()));
        if (*found) return std::optional<FileCheckVerdict>(FileCheckVerdict{std::move(**found), true});
        core::log::info(log_target,
                        "The check of the database file let go of its read (try {} of {}): the write-ahead log grew "
                        "a quarter of the way to its bound meanwhile",
                        attempt, whole_tries);
    }
    // Each table's snapshot is short: the log is emptied between them.
    core::log::info(log_target, "The database file is checked table by table, beside the writes");
    auto tables = pool.query("SELECT name FROM sqlite_master WHERE type = 'table'");
    if (!tables) return std::unexpected(std::move(tables.error()));
    std::vector<std::string> names{"sqlite_master"};
    for (const auto& row : *tables) {
        if (auto name = row.get_at<std::string>(0)) names.push_back(std::move(*name));
    }
    FileCheckVerdict verdict{{}, false};
    for (const std::string& name : names) {
        std::optional<std::vector<std::string>> table;
        for (int attempt = 1; attempt <= table_tries && !table; ++attempt) {
            auto found = try_check(pool, "PRAGMA quick_check(" + quoted(name) + ")", most);
            // A table dropped since the list was read has nothing left to check.
            if (!found && found.error().message.find("no such table") != std::string::npos) {
                table = std::vector<std::string>{};
            } else if (!found) {
                return std::unexpected(std::move(found.error()));
            } else {
                table = std::move(*found);
            }
        }
        if (!table) {
            core::log::warn(log_target, "The check of table {} could not finish beside the writes in {} tries",
                            core::escape_control(name), table_tries);
            return std::optional<FileCheckVerdict>();
        }
        for (std::string& problem : *table) {
            if (verdict.problems.size() < most) verdict.problems.push_back(std::move(problem));
        }
    }
    return std::optional<FileCheckVerdict>(std::move(verdict));
}

}  // namespace sqlite
