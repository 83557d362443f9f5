#include "sql/pool.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/fsuid.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "sql/write_lane.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_lane.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sqlite::Pool;
using sqlite::PooledConnection;

using test_support::TempDir;

std::shared_ptr<Pool> open_test_pool(const std::string& path, Pool::Options options = {}) {
    auto pool = Pool::open(path, options);
    EXPECT_TRUE(pool.has_value()) << pool.error().to_string();
    return pool ? *pool : nullptr;
}

std::string value_of_mode(sqlite::Connection& connection) {
    const auto row = connection.query_optional("PRAGMA journal_mode");
    if (!row || !*row) return "?";
    return (*row)->get<std::string>("journal_mode").value_or("?");
}

// Waits (bounded) until `done` holds; the bound only guards against a hung test.
template <class F>
bool eventually(F done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(5ms);
    return done();
}

TEST(PoolUrl, PathFromUrl) {
    const struct {
        std::string_view url;
        std::string_view path;
    } cases[] = {
        {"sqlite:./data/corvanta.db", "./data/corvanta.db"},
        {"sqlite:/var/lib/corvanta/books.db", "/var/lib/corvanta/books.db"},
        {"sqlite:books.db", "books.db"},
        {"sqlite:///abs/books.db", "/abs/books.db"},
        {"sqlite://./rel/books.db", "./rel/books.db"},
        {"sqlite:./data/corvanta.db?mode=rwc", "./data/corvanta.db"},
        {"./plain/path.db", "./plain/path.db"},
        {"C:\\Users\\x\\corvanta.db", "C:\\Users\\x\\corvanta.db"},
    };
    for (const auto& c : cases) EXPECT_EQ(sqlite::path_from_url(c.url), c.path) << c.url;
}

TEST(Pool, OpensOneConnectionEagerlyAndTheRestOnDemand) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"));
    ASSERT_TRUE(pool);
    EXPECT_TRUE(fs::exists(dir.file("books.db")));
    EXPECT_EQ(pool->max_connections(), 5u);
    EXPECT_EQ(pool->open_count(), 1u);
    EXPECT_EQ(pool->idle_count(), 1u);
    {
        auto a = pool->acquire();
        ASSERT_TRUE(a);
        EXPECT_EQ(pool->open_count(), 1u);
        auto b = pool->acquire();
        ASSERT_TRUE(b);
        EXPECT_EQ(pool->open_count(), 2u);
        EXPECT_EQ(value_of_mode(**b), "wal");
    }
    EXPECT_EQ(pool->idle_count(), 2u);
}

// A thread gets back the connection it gave back last, even when another thread gave one back
// after it.
TEST(Pool, AThreadGetsBackTheConnectionItGaveBackLast) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"));
    ASSERT_TRUE(pool);
    const auto borrow_and_return = [&] {
        auto c = pool->acquire();
        EXPECT_TRUE(c);
        return c ? (*c)->handle() : nullptr;
    };
    sqlite3* mine = nullptr;
    sqlite3* theirs = nullptr;
    std::uintptr_t theirs_address = 0;
    {
        // Two at once, so there are two connections; this thread's goes back first.
        auto held = pool->acquire();
        ASSERT_TRUE(held);
        std::promise<void> taken;
        std::promise<void> give_back;
        std::thread other([&] {
            auto c = pool->acquire();
            ASSERT_TRUE(c);
            theirs = (*c)->handle();
            theirs_address = reinterpret_cast<std::uintptr_t>(&**c);
            taken.set_value();
            give_back.get_future().wait();
        });
        taken.get_future().wait();
        mine = (*held)->handle();
        held = std::unexpected(sqlite::Error::other("given back"));
        give_back.set_value();
        other.join();
    }
    ASSERT_NE(mine, theirs);
    EXPECT_EQ(borrow_and_return(), mine);
    EXPECT_EQ(borrow_and_return(), mine);
    // A connection asked for by its address comes first while it is idle.
    {
        auto preferred = pool->acquire(theirs_address);
        ASSERT_TRUE(preferred);
        EXPECT_EQ((*preferred)->handle(), theirs);
        auto next = pool->acquire(theirs_address);
        ASSERT_TRUE(next);
        EXPECT_EQ((*next)->handle(), mine) << "one that is out is not waited for";
    }
}

TEST(Pool, OpenFailsForMissingFolderOrZeroSize) {
    TempDir dir;
    const auto missing = Pool::open(dir.file("nowhere/books.db"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, sqlite::Error::Kind::Database);
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));

    const auto empty = Pool::open(dir.file("books.db"), 0);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind, sqlite::Error::Kind::Other);
}

TEST(Pool, EveryConnectionHasWalForeignKeysAndJournalLimit) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"));
    ASSERT_TRUE(pool);
    std::vector<PooledConnection> held;
    for (int i = 0; i < 5; ++i) {
        auto c = pool->acquire();
        ASSERT_TRUE(c);
        const auto fk = (*c)->query_optional("PRAGMA foreign_keys");
        ASSERT_TRUE(fk && *fk);
        EXPECT_EQ((*fk)->get<int>("foreign_keys").value_or(-1), 1);
        EXPECT_EQ(value_of_mode(**c), "wal");
        const auto limit = (*c)->query_optional("PRAGMA journal_size_limit");
        ASSERT_TRUE(limit && *limit);
        EXPECT_EQ((*limit)->get<std::int64_t>("journal_size_limit").value_or(-1), sqlite::journal_size_limit_bytes);
        // The page cache budget split over the five connections, in KiB (negative: a size, not pages).
        const auto cache = (*c)->query_optional("PRAGMA cache_size");
        ASSERT_TRUE(cache && *cache);
        EXPECT_EQ((*cache)->get<std::int64_t>("cache_size").value_or(0),
                  -static_cast<std::int64_t>(Pool::Options{}.page_cache_bytes / 5 / 1024));
        held.push_back(std::move(*c));
    }
}

TEST(Pool, SixthAcquireWaitsUntilOneIsReturned) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"));
    ASSERT_TRUE(pool);
    std::vector<PooledConnection> held;
    for (int i = 0; i < 5; ++i) {
        auto c = pool->acquire();
        ASSERT_TRUE(c);
        held.push_back(std::move(*c));
    }
    EXPECT_EQ(pool->open_count(), 5u);

    std::atomic<bool> got{false};
    std::thread waiter([&] {
        auto c = pool->acquire();
        EXPECT_TRUE(c);
        got = true;
    });
    ASSERT_TRUE(eventually([&] { return pool->waiting_count() == 1; }));
    EXPECT_FALSE(got);
    held.pop_back();
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(pool->open_count(), 5u);  // the returned connection was reused, none opened beyond the limit
}

// A thread asking for a second connection while it holds one is what stalls a pool whose every
// connection is so held: each such ask is counted; asks of other threads, or after the first went
// back, are not.
TEST(Pool, ASecondAcquireByAThreadHoldingOneIsCounted) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"), {.max_connections = 3});
    ASSERT_TRUE(pool);
    {
        auto first = pool->acquire();
        ASSERT_TRUE(first);
        std::thread([&] { EXPECT_TRUE(pool->acquire()); }).join();
        EXPECT_EQ(pool->nested_acquires(), 0u);
        auto second = pool->acquire();
        ASSERT_TRUE(second);
        EXPECT_EQ(pool->nested_acquires(), 1u);
    }
    EXPECT_TRUE(pool->acquire());
    EXPECT_EQ(pool->nested_acquires(), 1u);
}

TEST(Pool, AcquireTimesOutWithOtherError) {
    TempDir dir;
    Pool::Options options;
    options.max_connections = 1;
    options.acquire_timeout = 50ms;
    auto pool = open_test_pool(dir.file("books.db"), options);
    ASSERT_TRUE(pool);
    auto held = pool->acquire();
    ASSERT_TRUE(held);
    const auto timed_out = pool->acquire();
    ASSERT_FALSE(timed_out);
    EXPECT_EQ(timed_out.error().kind, sqlite::Error::Kind::Other);
    EXPECT_EQ(timed_out.error().to_string(), "pool timed out while waiting for an open connection");
    EXPECT_EQ(pool->waiting_count(), 0u);
    // The pool still works after a caller gave up.
    held = std::unexpected(sqlite::Error::other("released"));
    EXPECT_TRUE(pool->acquire());
}

TEST(Pool, WaitersAreServedInArrivalOrder) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"), {.max_connections = 1});
    ASSERT_TRUE(pool);
    auto held = pool->acquire();
    ASSERT_TRUE(held);

    std::mutex order_mutex;
    std::vector<int> order;
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            auto c = pool->acquire();
            ASSERT_TRUE(c);
            std::lock_guard lock(order_mutex);
            order.push_back(i);
        });
        ASSERT_TRUE(eventually([&] { return pool->waiting_count() == static_cast<std::size_t>(i + 1); }));
    }
    held = std::unexpected(sqlite::Error::other("released"));
    for (auto& t : waiters) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(Pool, OpenTransactionIsRolledBackBeforeReuse) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"), {.max_connections = 1});
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->execute_script("CREATE TABLE t (x)"));
    {
        auto c = pool->acquire();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->execute_script("BEGIN"));
        ASSERT_TRUE((*c)->execute("INSERT INTO t VALUES (?1)", 1));
        // Handle dropped without COMMIT or ROLLBACK.
    }
    auto c = pool->acquire();
    ASSERT_TRUE(c);
    EXPECT_FALSE((*c)->in_transaction());
    EXPECT_TRUE((*c)->query("SELECT x FROM t")->empty());
}

// The memory policy frees the page caches of connections left idle, and only of those: one lent
// out, or back too shortly, keeps its pages; the data reads the same afterwards.
TEST(Pool, IdleConnectionsGiveTheirPageCachesUp) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"), {.max_connections = 2});
    ASSERT_TRUE(pool);
    ASSERT_TRUE(
        pool->execute_script("CREATE TABLE t (x TEXT); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                             "FROM n WHERE i < 20000) INSERT INTO t SELECT printf('%0100d', i) FROM n"));
    const auto cache_used = [](sqlite::Connection& connection) {
        int used = 0;
        int highest = 0;
        ::sqlite3_db_status(connection.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
        return used;
    };
    int filled = 0;
    {
        auto c = pool->acquire();
        ASSERT_TRUE(c);
        ASSERT_TRUE((*c)->query("SELECT count(*) FROM t WHERE x LIKE '%7%'"));
        filled = cache_used(**c);
        ASSERT_GT(filled, 1'000'000);
        // Lent out: not the pool's to free.
        EXPECT_EQ(pool->release_idle_memory(std::chrono::seconds(0)), 0u);
        EXPECT_EQ(cache_used(**c), filled);
    }
    // Back too shortly to count as idle.
    EXPECT_EQ(pool->release_idle_memory(std::chrono::hours(1)), 0u);
    EXPECT_EQ(pool->release_idle_memory(std::chrono::seconds(0)), 1u);
    auto c = pool->acquire();
    ASSERT_TRUE(c);
    EXPECT_LT(cache_used(**c), filled / 10);
    const auto counted = (*c)->query_optional("SELECT count(*) AS n FROM t");
    ASSERT_TRUE(counted && *counted);
    EXPECT_EQ((*counted)->get<std::int64_t>("n").value_or(0), 20000);
}

TEST(Pool, ExpiredConnectionsAreClosed) {
    TempDir dir;
    Pool::Options options;
    options.max_lifetime = 0ms;
    auto pool = open_test_pool(dir.file("books.db"), options);
    ASSERT_TRUE(pool);
    // The eager first connection is already past its lifetime when it comes back.
    EXPECT_EQ(pool->open_count(), 0u);
    {
        auto c = pool->acquire();
        ASSERT_TRUE(c);
        EXPECT_EQ(pool->open_count(), 1u);
    }
    EXPECT_EQ(pool->open_count(), 0u);

    options.max_lifetime = 1h;
    options.idle_timeout = 0ms;
    auto idle_pool = open_test_pool(dir.file("books.db"), options);
    ASSERT_TRUE(idle_pool);
    EXPECT_EQ(idle_pool->idle_count(), 1u);
    auto c = idle_pool->acquire();  // retires the idle one, opens a fresh one
    ASSERT_TRUE(c);
    EXPECT_EQ(idle_pool->open_count(), 1u);
    EXPECT_EQ(idle_pool->idle_count(), 0u);
}

TEST(Pool, ConcurrentWritersFromEightThreads) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"));
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->execute_script("CREATE TABLE t (thread INTEGER, n INTEGER, UNIQUE (thread, n))"));
    constexpr int thread_count = 8;
    constexpr int rows = 40;
    std::atomic<int> failures{0};
    std::atomic<std::size_t> most_open{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < rows; ++n) {
                auto c = pool->acquire();
                if (!c) {
                    ++failures;
                    continue;
                }
                std::size_t seen = pool->open_count();
                std::size_t prev = most_open.load();
                while (seen > prev && !most_open.compare_exchange_weak(prev, seen)) {}
                auto tx = sqlite::Transaction::begin_immediate(**c);
                if (!tx || !(*c)->execute("INSERT INTO t VALUES (?1, ?2)", t, n) || !tx->commit()) ++failures;
                if (n % 5 == 0 && !(*c)->query("SELECT COUNT(*) AS n FROM t WHERE thread = ?1", t)) ++failures;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, 0);
    EXPECT_LE(most_open.load(), 5u);
    const auto count = pool->query_optional("SELECT COUNT(*) AS n FROM t");
    ASSERT_TRUE(count && *count);
    EXPECT_EQ((*count)->get<int>("n").value_or(-1), thread_count * rows);
}

// A reader that stays in its snapshot keeps every checkpoint from reaching the end of the log,
// so the log grows past its limit, as it did under steady load.
TEST(PoolCheckpoint, TruncateEmptiesALogGrownPastItsLimitOnceReadersLeave) {
    TempDir dir;
    const std::string path = dir.file("books.db");
    const std::string wal = path + "-wal";
    auto pool = open_test_pool(path);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->execute_script("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));
    constexpr int rows = 72;  // of 1 MiB each: more than the 64 MiB limit
    {
        auto reader = pool->acquire();
        ASSERT_TRUE(reader);
        ASSERT_TRUE((*reader)->execute_script("BEGIN"));
        ASSERT_TRUE((*reader)->query("SELECT COUNT(*) FROM t"));
        ASSERT_TRUE(
            pool->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?1) "
                          "INSERT INTO t (b) SELECT randomblob(1048576) FROM n",
                          rows));
        ASSERT_GT(fs::file_size(wal), static_cast<std::uintmax_t>(sqlite::journal_size_limit_bytes));

        // The reader still needs the log: the checkpoint gives up without waiting and without an error.
        const auto blocked = pool->checkpoint(sqlite::CheckpointMode::Truncate, 0ms);
        ASSERT_TRUE(blocked) << blocked.error().to_string();
        EXPECT_FALSE(blocked->complete);
        EXPECT_GT(fs::file_size(wal), static_cast<std::uintmax_t>(sqlite::journal_size_limit_bytes));
    }  // the reader's transaction is rolled back as it goes back to the pool

    const auto done = pool->checkpoint(sqlite::CheckpointMode::Truncate, 1000ms);
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_TRUE(done->complete);
    EXPECT_EQ(fs::file_size(wal), 0u);
    const auto count = pool->query_optional("SELECT COUNT(*) AS n FROM t");
    ASSERT_TRUE(count && *count);
    EXPECT_EQ((*count)->get<int>("n").value_or(-1), rows);
}

// A passive checkpoint never empties the file itself; the size limit cuts the log back when the
// next write restarts it.
TEST(PoolCheckpoint, PassiveCheckpointLeavesTheLogAtMostAtItsLimitAfterTheNextWrite) {
    TempDir dir;
    const std::string path = dir.file("books.db");
    const std::string wal = path + "-wal";
    auto pool = open_test_pool(path);
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->execute_script("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));
    {
        auto reader = pool->acquire();
        ASSERT_TRUE(reader);
        ASSERT_TRUE((*reader)->execute_script("BEGIN"));
        ASSERT_TRUE((*reader)->query("SELECT COUNT(*) FROM t"));
        ASSERT_TRUE(
            pool->execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 72) "
                          "INSERT INTO t (b) SELECT randomblob(1048576) FROM n"));
    }
    ASSERT_GT(fs::file_size(wal), static_cast<std::uintmax_t>(sqlite::journal_size_limit_bytes));
    const auto done = pool->checkpoint(sqlite::CheckpointMode::Passive, 0ms);
    ASSERT_TRUE(done) << done.error().to_string();
    EXPECT_TRUE(done->complete);
    ASSERT_TRUE(pool->execute("INSERT INTO t (b) VALUES (x'00')"));
    EXPECT_LE(fs::file_size(wal), static_cast<std::uintmax_t>(sqlite::journal_size_limit_bytes));
}

// Under steady reads and writes some reader is always on the log, so it never starts again from
// its beginning by itself and grows for as long as the load lasts. Here one thread keeps a read
// transaction open at every moment (each new one begins before the last one ends) while another
// commits 64 KiB at a time through the grouped writes: the writer's checkpoint after its commits
// must still empty the log, again and again, keeping it near its threshold.
TEST(PoolCheckpoint, TheWriterEmptiesTheLogBetweenCommitsWhileReadsOverlap) {
    TempDir dir;
    const std::string path = dir.file("books.db");
    const std::string wal = path + "-wal";
    constexpr std::uint64_t threshold = 1024 * 1024;
    // Generous: the readers' transactions are short, the wait only bounds a hung test.
    auto pool = open_test_pool(path, Pool::Options{.log_trim_bytes = threshold, .log_trim_wait = 10'000ms});
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->execute_script("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    std::atomic<int> read_failures{0};
    std::thread readers([&] {
        auto older = pool->acquire();
        auto newer = pool->acquire();
        if (!older || !newer) {
            ++read_failures;
            return;
        }
        const auto open_snapshot = [&](PooledConnection& connection) {
            if (!connection->execute_script("BEGIN") || !connection->query("SELECT COUNT(*) FROM t")) ++read_failures;
        };
        open_snapshot(*older);
        while (!stop.load()) {
            open_snapshot(*newer);
            if (!(*older)->execute_script("COMMIT")) ++read_failures;
            std::swap(*older, *newer);
            ++reads;
        }
        if (!(*older)->execute_script("COMMIT")) ++read_failures;
    });

    // The reads are under way before the first write, so none of the log is ever free of readers.
    ASSERT_TRUE(eventually([&] { return reads.load() > 0 || read_failures.load() > 0; }));
    constexpr int writes = 160;  // 10 MiB: ten times the threshold
    std::uintmax_t largest = 0;
    int emptied = 0;
    for (int i = 0; i < writes; ++i) {
        const auto written = sqlite::run_grouped_write(*pool, [](sqlite::Connection& db) {
            return db.execute("INSERT INTO t (b) VALUES (randomblob(65536))").has_value();
        });
        ASSERT_TRUE(written) << written.error().to_string();
        const auto size = fs::file_size(wal);
        largest = std::max(largest, size);
        if (size == 0) ++emptied;
    }
    stop = true;
    readers.join();

    EXPECT_EQ(read_failures.load(), 0);
    EXPECT_GE(emptied, 5);
    // The threshold, the commit that crossed it and the frames' headers.
    EXPECT_LT(largest, 2 * threshold);
    const auto count = pool->query_optional("SELECT COUNT(*) AS n FROM t");
    ASSERT_TRUE(count && *count);
    EXPECT_EQ((*count)->get<int>("n").value_or(-1), writes);
}

// A read that outlasts the writer's wait cuts its checkpoint short; the writer then leaves the log
// alone until it has grown by another quarter of the threshold, so the commits behind a long read
// do not each wait for it too.
TEST(PoolCheckpoint, AfterACheckpointAReaderCutShortTheWriterWaitsForMoreLog) {
    TempDir dir;
    const std::string path = dir.file("books.db");
    const std::string wal = path + "-wal";
    constexpr std::uint64_t threshold = 1024 * 1024;
    auto pool = open_test_pool(path, Pool::Options{.log_trim_bytes = threshold, .log_trim_wait = 0ms});
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->execute_script("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));
    const auto grow = [&](int kib) {
        ASSERT_TRUE(pool->execute("INSERT INTO t (b) VALUES (randomblob(?1))", kib * 1024));
    };
    auto writer = pool->acquire();
    ASSERT_TRUE(writer);
    {
        auto reader = pool->acquire();
        ASSERT_TRUE(reader);
        ASSERT_TRUE((*reader)->execute_script("BEGIN"));
        ASSERT_TRUE((*reader)->query("SELECT COUNT(*) FROM t"));
        grow(1200);
        ASSERT_GE(fs::file_size(wal), threshold);
        EXPECT_FALSE(pool->trim_log(**writer));
        EXPECT_GT(fs::file_size(wal), 0u);
    }  // the long read ends
    // Nothing stands in the way now, but the log has not grown enough since the try.
    EXPECT_FALSE(pool->trim_log(**writer));
    EXPECT_GT(fs::file_size(wal), 0u);
    grow(400);
    EXPECT_TRUE(pool->trim_log(**writer));
    EXPECT_EQ(fs::file_size(wal), 0u);
    // Below the threshold nothing is done, and nothing is tried inside a transaction.
    grow(100);
    EXPECT_FALSE(pool->trim_log(**writer));
    grow(1200);
    ASSERT_TRUE((*writer)->execute_script("BEGIN"));
    EXPECT_FALSE(pool->trim_log(**writer));
    ASSERT_TRUE((*writer)->execute_script("COMMIT"));
    EXPECT_TRUE(pool->trim_log(**writer));
    EXPECT_EQ(fs::file_size(wal), 0u);
}

// Four readers whose reads each outlast the writer's usual wait, begun one after another so the
// log is never free of them, and twenty writers at once: every usual try is cut short, and the
// log grew for as long as the load lasted. At its bound the writer waits the reads out, holding
// the writes meanwhile: sampled throughout, the -wal file never passes the bound by more than
// the commit that crossed it. (The server's sizes scaled down a hundredfold, its reads tenfold.)
TEST(PoolCheckpoint, LongReadsAndManyWritersKeepTheLogWithinItsBound) {
    TempDir dir;
    const std::string path = dir.file("books.db");
    const std::string wal = path + "-wal";
    constexpr std::uint64_t limit = 2 * 1024 * 1024;
    constexpr auto read_time = 300ms;
    auto pool = open_test_pool(path, Pool::Options{.max_connections = 8,
                                                   .log_trim_bytes = 256 * 1024,
                                                   .log_trim_wait = 10ms,
                                                   .log_limit_bytes = limit,
                                                   .log_limit_wait = 4 * read_time});
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->execute_script("CREATE TABLE t (id INTEGER PRIMARY KEY, b BLOB)"));

    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> threads;
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&, r] {
            std::this_thread::sleep_for(read_time / 4 * r);
            while (!stop.load()) {
                auto reader = pool->acquire();
                if (!reader || !(*reader)->execute_script("BEGIN") || !(*reader)->query("SELECT COUNT(*) FROM t")) {
                    ++failures;
                    return;
                }
                std::this_thread::sleep_for(read_time);
                if (!(*reader)->execute_script("COMMIT")) ++failures;
                ++reads;
            }
        });
    }
    ASSERT_TRUE(eventually([&] { return reads.load() >= 4 || failures.load() > 0; }));
    std::atomic<int> writes{0};
    for (int w = 0; w < 20; ++w) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                const auto written = sqlite::run_grouped_write(*pool, [](sqlite::Connection& db) {
                    return db.execute("INSERT INTO t (b) VALUES (randomblob(16384))").has_value();
                });
                if (!written) ++failures;
                ++writes;
            }
        });
    }
    // Sampled until enough is written to pass the bound many times over (the time only guards
    // against a hung test).
    constexpr std::uint64_t target = 4 * limit;
    const auto written_bytes = [&] { return static_cast<std::uint64_t>(writes.load()) * 16384; };
    std::uintmax_t largest = 0;
    int samples = 0;
    for (const auto give_up = std::chrono::steady_clock::now() + 15s;
         written_bytes() < target && std::chrono::steady_clock::now() < give_up; ++samples) {
        std::error_code ec;
        largest = std::max(largest, fs::file_size(wal, ec));
        std::this_thread::sleep_for(2ms);
    }
    stop = true;
    for (auto& thread : threads) thread.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_GE(written_bytes(), target);
    // The bound, and the commits of the writers that got in before the checkpoint took the write
    // lock, with their frames' headers.
    EXPECT_LT(largest, limit + 1024 * 1024) << "samples: " << samples;
    const auto count = pool->query_optional("SELECT COUNT(*) AS n FROM t");
    ASSERT_TRUE(count && *count);
    EXPECT_EQ((*count)->get<int>("n").value_or(-1), writes.load());
}

TEST(PoolCheckpoint, OnADatabaseWithoutLogIsCompleteAndCopiesNothing) {
    auto pool = open_test_pool(":memory:");
    ASSERT_TRUE(pool);
    for (const auto mode : {sqlite::CheckpointMode::Passive, sqlite::CheckpointMode::Truncate}) {
        const auto done = pool->checkpoint(mode, 0ms);
        ASSERT_TRUE(done) << done.error().to_string();
        EXPECT_TRUE(done->complete);
        EXPECT_EQ(done->log_frames, -1);
    }
}

TEST(PoolCheckpoint, ConnectionKeepsItsBusyTimeoutAfterwards) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"), Pool::Options{.max_connections = 1});
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->checkpoint(sqlite::CheckpointMode::Truncate, 0ms));
    const auto timeout = pool->query_optional("PRAGMA busy_timeout");
    ASSERT_TRUE(timeout && *timeout);
    EXPECT_EQ((*timeout)->get<int>("timeout").value_or(-1), 10'000);
}

TEST(Pool, HandleKeepsPoolAlive) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"));
    ASSERT_TRUE(pool);
    auto c = pool->acquire();
    ASSERT_TRUE(c);
    std::weak_ptr<Pool> weak = pool;
    pool.reset();
    EXPECT_FALSE(weak.expired());
    EXPECT_TRUE((*c)->execute_script("SELECT 1"));
    c = std::unexpected(sqlite::Error::other("released"));
    EXPECT_TRUE(weak.expired());
}

}  // namespace

namespace read_scope {

std::int64_t count_of(Pool& pool) {
    auto row = pool.query_optional("SELECT COUNT(*) FROM t");
    return row && *row ? (*row)->get_at<std::int64_t>(0).value_or(-1) : -1;
}

// Writes a row from another thread (its own connection), as a concurrent request would.
void insert_elsewhere(Pool& pool, int value) {
    std::thread([&pool, value] { ASSERT_TRUE(pool.execute("INSERT INTO t VALUES (?1)", value)); }).join();
}

// The reads of a scope share one connection and one snapshot: a row committed by another thread
// meanwhile is not seen until the scope ends.
TEST(PoolReadScope, ReadsShareOneConnectionAndOneSnapshot) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"));
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->execute_script("CREATE TABLE t (x)"));
    {
        const sqlite::ReadScope reads(*pool);
        EXPECT_EQ(count_of(*pool), 0);
        EXPECT_EQ(pool->idle_count(), pool->open_count() - 1);  // one borrowed, held between reads
        insert_elsewhere(*pool, 1);
        EXPECT_EQ(count_of(*pool), 0);
        EXPECT_TRUE(pool->query("SELECT x FROM t")->empty());
    }
    EXPECT_EQ(pool->idle_count(), pool->open_count());
    EXPECT_EQ(count_of(*pool), 1);
    auto c = pool->acquire();
    ASSERT_TRUE(c);
    EXPECT_FALSE((*c)->in_transaction());
}

// The thread's first call for anything but a read ends the shared reads: acquire() hands over
// the scope's connection with no transaction open, and every later read of the thread sees the
// books as they are, its own writes and other threads' included.
TEST(PoolReadScope, AWriteOrAnAcquireEndsTheSharedReads) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"), {.max_connections = 1});
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->execute_script("CREATE TABLE t (x)"));
    const struct {
        const char* name;
        std::function<void(Pool&)> leave;
    } ways[] = {
        {"acquire",
         [](Pool& p) {
             auto c = p.acquire();  // with one connection only this cannot wait for a second
             ASSERT_TRUE(c);
             EXPECT_FALSE((*c)->in_transaction());
             ASSERT_TRUE((*c)->execute("INSERT INTO t VALUES (?1)", 2));
         }},
        {"execute", [](Pool& p) { ASSERT_TRUE(p.execute("INSERT INTO t VALUES (?1)", 2)); }},
        {"writing query", [](Pool& p) { ASSERT_TRUE(p.query("INSERT INTO t VALUES (?1) RETURNING x", 2)); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_TRUE(pool->execute("DELETE FROM t"));
        {
            const sqlite::ReadScope reads(*pool);
            EXPECT_EQ(count_of(*pool), 0);
            way.leave(*pool);
            EXPECT_EQ(count_of(*pool), 1);
            // Not shared any more: another thread's commit is seen at once.
            std::thread([&] { ASSERT_TRUE(pool->execute("INSERT INTO t VALUES (3)")); }).join();
            EXPECT_EQ(count_of(*pool), 2);
        }
        EXPECT_EQ(pool->idle_count(), 1u);
    }
}

// A scope serves its own pool on its own thread only; scopes nest.
TEST(PoolReadScope, ServesItsPoolOnItsThreadAndNests) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"));
    auto other = open_test_pool(dir.file("other.db"));
    ASSERT_TRUE(pool && other);
    ASSERT_TRUE(pool->execute_script("CREATE TABLE t (x)"));
    ASSERT_TRUE(other->execute_script("CREATE TABLE t (x)"));
    const sqlite::ReadScope reads(*pool);
    EXPECT_EQ(count_of(*pool), 0);
    insert_elsewhere(*other, 1);
    EXPECT_EQ(count_of(*other), 1);  // the other pool reads as without a scope
    std::int64_t seen_elsewhere = -1;
    insert_elsewhere(*pool, 1);
    std::thread([&] { seen_elsewhere = count_of(*pool); }).join();
    EXPECT_EQ(seen_elsewhere, 1);  // another thread is outside the scope
    EXPECT_EQ(count_of(*pool), 0);
    {
        const sqlite::ReadScope inner(*other);
        EXPECT_EQ(count_of(*other), 1);
        insert_elsewhere(*other, 2);
        EXPECT_EQ(count_of(*other), 1);
        EXPECT_EQ(count_of(*pool), 0);  // the outer scope still serves its own pool
    }
    EXPECT_EQ(count_of(*other), 2);
    EXPECT_EQ(count_of(*pool), 0);
}

// A write handed to a lane ends the thread's shared reads first, as the thread's own write would:
// the lane can take the connection they held (the pool has only one here), and the thread's later
// reads see the write. Without a lane the write runs on the caller; a lane that refuses runs nothing.
TEST(PoolReadScope, AWriteHandedToALaneEndsTheSharedReadsFirst) {
    TempDir dir;
    auto pool = open_test_pool(dir.file("books.db"), {.max_connections = 1, .acquire_timeout = 5s});
    ASSERT_TRUE(pool);
    ASSERT_TRUE(pool->execute_script("CREATE TABLE t (x)"));
    const auto insert = [&](std::thread::id& ran_on) {
        return [&pool, &ran_on] {
            ran_on = std::this_thread::get_id();
            ASSERT_TRUE(pool->execute("INSERT INTO t VALUES (1)"));
        };
    };
    const struct {
        const char* name;
        std::optional<bool> lane;  // none, or whether it refuses
        bool runs_here;
        std::int64_t rows_after;
    } cases[] = {
        {"no lane", std::nullopt, true, 1},
        {"a lane", false, false, 1},
        {"a refusing lane", true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(pool->execute("DELETE FROM t"));
        std::optional<test_support::ThreadLane> lane;
        std::optional<sqlite::WriteLaneScope> on_lane;
        if (c.lane) {
            lane.emplace(*c.lane);
            on_lane.emplace(*lane);
        }
        const sqlite::ReadScope reads(*pool);
        EXPECT_EQ(count_of(*pool), 0);
        std::thread::id ran_on;
        EXPECT_EQ(sqlite::run_write(*pool, insert(ran_on)), !c.lane || !*c.lane);
        EXPECT_EQ(ran_on == std::this_thread::get_id(), c.runs_here);
        EXPECT_EQ(count_of(*pool), c.rows_after);
    }
}

}  // namespace read_scope

namespace connection_setup {

using test_support::TempDir;

// The setups of this process stay for every later test, so each one here acts only on the file
// whose name it is given.
bool opens(sqlite::Connection& connection, std::string_view name) {
    return std::filesystem::path(sqlite3_db_filename(connection.handle(), "main")).filename() == name;
}

// The statement cached on `connection` for `sql`, or null.
sqlite3_stmt* cached(sqlite::Connection& connection, std::string_view sql) {
    for (sqlite3_stmt* stmt = sqlite3_next_stmt(connection.handle(), nullptr); stmt != nullptr;
         stmt = sqlite3_next_stmt(connection.handle(), stmt)) {
        if (sql == sqlite3_sql(stmt)) return stmt;
    }
    return nullptr;
}

std::int64_t answer_of(sqlite::Connection& connection) {
    auto row = connection.query_optional("SELECT set_up_answer()");
    EXPECT_TRUE(row) << row.error().to_string();
    return row && *row ? (**row).get_at<std::int64_t>(0).value_or(-1) : -1;
}

TEST(PoolConnectionSetup, RunsOnceOnEachConnectionOpenedBeforeItWasAddedOrAfter) {
    TempDir dir;
    auto pool = Pool::open(dir.file("set_up.db"), 2);
    ASSERT_TRUE(pool) << pool.error().to_string();
    ASSERT_EQ((*pool)->open_count(), 1u);  // opened before the setup was added
    static std::atomic<int> runs{0};
    sqlite::add_connection_setup([](sqlite::Connection& connection) -> sqlite::Result<void> {
        if (!opens(connection, "set_up.db")) return {};
        ++runs;
        const int code = sqlite3_create_function_v2(
            connection.handle(), "set_up_answer", 0, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
            [](sqlite3_context* context, int, sqlite3_value**) { sqlite3_result_int(context, 42); }, nullptr, nullptr,
            nullptr);
        if (code != SQLITE_OK) return std::unexpected(sqlite::Error::database(code, "set_up_answer"));
        return {};
    });
    {
        auto first = (*pool)->acquire();
        auto later = (*pool)->acquire();  // opened now
        ASSERT_TRUE(first && later);
        EXPECT_EQ(answer_of(**first), 42);
        EXPECT_EQ(answer_of(**later), 42);
    }
    EXPECT_EQ(runs.load(), 2);
    // Lent again and again, the connections keep what they were set up with: nothing runs again,
    // and the statement they cached is never prepared anew.
    for (int round = 0; round < 3; ++round) {
        auto again = (*pool)->acquire();
        ASSERT_TRUE(again);
        EXPECT_EQ(answer_of(**again), 42);
        sqlite3_stmt* stmt = cached(**again, "SELECT set_up_answer()");
        ASSERT_NE(stmt, nullptr);
        EXPECT_EQ(sqlite3_stmt_status(stmt, SQLITE_STMTSTATUS_REPREPARE, 0), 0);
    }
    EXPECT_EQ(runs.load(), 2);
}

TEST(PoolConnectionSetup, AFailingSetupFailsTheOpenAndLeavesNoConnectionCounted) {
    static std::atomic<bool> refuse{false};
    sqlite::add_connection_setup([](sqlite::Connection& connection) -> sqlite::Result<void> {
        if (opens(connection, "refused.db") || (refuse && opens(connection, "later.db"))) {
            return std::unexpected(sqlite::Error::other("refused by its setup"));
        }
        return {};
    });
    TempDir dir;
    auto refused = Pool::open(dir.file("refused.db"));
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().to_string().find("refused by its setup"), std::string::npos);

    auto pool = Pool::open(dir.file("later.db"), 2);
    ASSERT_TRUE(pool) << pool.error().to_string();
    auto held = (*pool)->acquire();
    ASSERT_TRUE(held);
    refuse = true;
    auto second = (*pool)->acquire();  // a connection opened on demand
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().to_string().find("refused by its setup"), std::string::npos);
    EXPECT_EQ((*pool)->open_count(), 1u);
    refuse = false;
    auto retried = (*pool)->acquire();
    EXPECT_TRUE(retried);
    EXPECT_EQ((*pool)->open_count(), 2u);
}

TEST(PoolConnectionSetup, AnIdleConnectionWhoseLateSetupFailsIsClosed) {
    TempDir dir;
    auto pool = Pool::open(dir.file("late.db"), 2);
    ASSERT_TRUE(pool) << pool.error().to_string();
    ASSERT_EQ((*pool)->idle_count(), 1u);
    static std::atomic<bool> refuse{true};
    sqlite::add_connection_setup([](sqlite::Connection& connection) -> sqlite::Result<void> {
        if (refuse && opens(connection, "late.db")) return std::unexpected(sqlite::Error::other("late refusal"));
        return {};
    });
    auto lent = (*pool)->acquire();
    ASSERT_FALSE(lent);
    EXPECT_NE(lent.error().to_string().find("late refusal"), std::string::npos);
    EXPECT_EQ((*pool)->open_count(), 0u);
    EXPECT_EQ((*pool)->idle_count(), 0u);
    refuse = false;
    EXPECT_TRUE((*pool)->acquire());
}

}  // namespace connection_setup

namespace {

// Runs the calling thread's file accesses as an ordinary user (the file-system user id is the
// thread's own), so that file modes hold for it even in a test run as root, which ignores them.
class FileAccessAs {
public:
    explicit FileAccessAs(uid_t user) : before_(static_cast<uid_t>(::setfsuid(user))) {}
    ~FileAccessAs() { ::setfsuid(before_); }
    FileAccessAs(const FileAccessAs&) = delete;
    FileAccessAs& operator=(const FileAccessAs&) = delete;

private:
    uid_t before_;
};

}  // namespace

// The database file read-only for a while: a connection opened then is read-only for good. Once
// the file is writable again, the writes go through at once instead of failing on that
// connection until the server is restarted.
TEST(Pool, WritesWorkAgainOnceTheFileIsWritableAgain) {
    TempDir dir;
    constexpr uid_t user = 65534;
    const fs::path db_path = dir.path() / "ro.db";
    ASSERT_EQ(::chown(dir.path().c_str(), user, user), 0);
    FileAccessAs as_user(user);
    auto pool = Pool::open(db_path.string(), 2);
    ASSERT_TRUE(pool.has_value()) << pool.error().to_string();
    ASSERT_TRUE((*pool)->execute_script("CREATE TABLE t (x INTEGER)"));
    const auto write = [&] { return (*pool)->execute("INSERT INTO t (x) VALUES (1)"); };
    ASSERT_TRUE(write());

    fs::permissions(db_path, fs::perms::owner_read);
    {
        // The idle connection still writes; the one opened now cannot, and is given back last.
        auto kept = (*pool)->acquire();
        ASSERT_TRUE(kept.has_value());
        auto opened_read_only = (*pool)->acquire();
        ASSERT_TRUE(opened_read_only.has_value()) << opened_read_only.error().to_string();
        auto refused = (*opened_read_only)->execute("INSERT INTO t (x) VALUES (2)");
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().code & 0xff, SQLITE_READONLY) << refused.error().to_string();
        { auto drop = std::move(*kept); }
    }

    fs::permissions(db_path, fs::perms::owner_read | fs::perms::owner_write);
    for (int i = 0; i < 5; ++i) {
        auto written = write();
        EXPECT_TRUE(written.has_value()) << "write " << i << ": " << written.error().to_string();
    }
    auto rows = (*pool)->query("SELECT COUNT(*) FROM t");
    ASSERT_TRUE(rows.has_value());
    EXPECT_EQ(rows->front().get_at<std::int64_t>(0).value_or(0), 6);
}
