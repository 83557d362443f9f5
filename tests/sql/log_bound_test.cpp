// The write-ahead log's bound held at every commit, whatever path makes it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "sql/database_sync_fault.hpp"
#include "sql/file_health.hpp"
#include "sql/pool.hpp"
#include "sql/write_lane.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sqlite::Pool;
using test_support::TempDir;

// With every flush of the database file failing no checkpoint empties the log: ten writers grew
// it past 2 GB, the stop that watched the checkpoints coming seconds and gigabytes late or never.
// Held to its bound, the pool takes no commit past it, from any path and thread, and says so once;
// the commits are taken again only once a checkpoint has emptied the log. Before the bound is held
// (a start's migrations) nothing is refused.
TEST(PoolLogBound, NoCommitIsTakenPastTheBoundWhileTheDatabaseFileRefusesItsFlush) {
    ASSERT_TRUE(sqlite::DatabaseSyncFailureForTests::install());
    TempDir dir("log_bound");
    const std::string path = dir.file("bound.db");
    constexpr std::uint64_t bound = 512 * 1024;
    auto opened = Pool::open(path, {.max_connections = 4,
                                    .log_trim_bytes = 64 * 1024,
                                    .log_trim_wait = 10ms,
                                    .log_limit_bytes = bound,
                                    .log_limit_wait = 10ms});
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    const std::shared_ptr<Pool> pool = *opened;
    ASSERT_TRUE(pool->execute_script("CREATE TABLE growth (text TEXT)"));
    const std::string row(16 * 1024, 'x');
    const auto log_size = [&] {
        std::error_code ec;
        const auto size = fs::file_size(path + "-wal", ec);
        return ec ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
    };
    core::log::CaptureSink capture;
    std::optional<sqlite::DatabaseSyncFailureForTests> failing(std::in_place);

    // Not held yet: the log grows past the bound and every write is taken.
    while (log_size() < 2 * bound) ASSERT_TRUE(pool->execute("INSERT INTO growth (text) VALUES (?1)", row));
    EXPECT_FALSE(sqlite::writes_stopped(path).has_value());
    ASSERT_FALSE(pool->checkpoint(sqlite::CheckpointMode::Truncate, 100ms).has_value()) << "the flush fails";
    failing.reset();
    ASSERT_TRUE(
        pool->checkpoint(sqlite::CheckpointMode::Truncate, 1000ms).value_or(sqlite::CheckpointOutcome{}).complete);
    ASSERT_EQ(log_size(), 0u);

    pool->hold_log_bound();
    failing.emplace();
    std::atomic<int> taken{0};
    std::atomic<int> refused{0};
    std::atomic<int> other_failures{0};
    std::atomic<std::uint64_t> largest{0};
    const auto writer = [&](int number) {
        for (int i = 0; i < 120; ++i) {
            sqlite::Result<void> done;
            if ((number + i) % 2 == 0) {
                auto changed = pool->execute("INSERT INTO growth (text) VALUES (?1)", row);
                if (!changed) done = std::unexpected(changed.error());
            } else {
                done = sqlite::run_grouped_write(*pool, [&](sqlite::Connection& db) {
                    return db.execute("INSERT INTO growth (text) VALUES (?1)", row).has_value();
                });
            }
            if (done) {
                ++taken;
                std::uint64_t seen = largest.load();
                const std::uint64_t now = log_size();
                while (now > seen && !largest.compare_exchange_weak(seen, now)) {}
            } else if (done.error().code == SQLITE_CONSTRAINT_COMMITHOOK) {
                ++refused;
            } else {
                ++other_failures;
            }
        }
    };
    std::vector<std::thread> writers;
    for (int n = 0; n < 4; ++n) writers.emplace_back(writer, n);
    for (auto& thread : writers) thread.join();

    EXPECT_GT(taken.load(), 0);
    EXPECT_GT(refused.load(), 0);
    EXPECT_EQ(other_failures.load(), 0);
    // The commit that crossed the bound is the last one taken: a row's pages past it at most.
    EXPECT_LE(largest.load(), bound + 64 * 1024);
    EXPECT_LE(log_size(), bound + 64 * 1024);
    std::size_t stops = 0;
    for (const std::string& message : capture.messages()) {
        stops += message.starts_with("Changes are refused from now on: the write-ahead log holds ") ? 1 : 0;
    }
    EXPECT_EQ(stops, 1u) << "logged once";
    const auto stopped = sqlite::writes_stopped(path);
    ASSERT_TRUE(stopped.has_value());
    EXPECT_TRUE(stopped->starts_with("The write-ahead log holds ")) << *stopped;
    EXPECT_NE(stopped->find(", past its bound of 524288, "), std::string::npos) << *stopped;

    // The disk takes flushes again: the stop holds until a checkpoint has emptied the log.
    failing.reset();
    auto still = pool->execute("INSERT INTO growth (text) VALUES ('x')");
    ASSERT_FALSE(still.has_value());
    EXPECT_EQ(still.error().code, SQLITE_CONSTRAINT_COMMITHOOK);
    ASSERT_TRUE(
        pool->checkpoint(sqlite::CheckpointMode::Truncate, 1000ms).value_or(sqlite::CheckpointOutcome{}).complete);
    EXPECT_FALSE(sqlite::writes_stopped(path).has_value());
    EXPECT_TRUE(capture.contains("Changes are taken again: a checkpoint emptied the write-ahead log"));
    EXPECT_TRUE(pool->execute("INSERT INTO growth (text) VALUES ('x')").has_value());
}

}  // namespace
