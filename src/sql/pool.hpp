#pragma once
// A bounded, thread-safe pool of SQLite connections over one database file.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sql/sqlite.hpp"

namespace sqlite {

class Pool;

// What every connection needs before its first statement, such as the SQL functions a module's
// statements call; a failure fails the connection's open.
using ConnectionSetup = std::function<Result<void>(Connection& connection)>;

// Adds `setup` for every pool of this process, once per connection: it runs on each connection a
// pool opens from now on, and on each one opened before, before that one is lent again (where it
// fails, that connection is closed and the acquire fails). Meant for start-up; thread-safe.
void add_connection_setup(ConnectionSetup setup);

// A connection borrowed from a pool (move-only); goes back to the pool on destruction, any open transaction rolled
// back.
class PooledConnection {
public:
    PooledConnection(PooledConnection&& other) noexcept;
    PooledConnection& operator=(PooledConnection&& other) noexcept;
    PooledConnection(const PooledConnection&) = delete;
    PooledConnection& operator=(const PooledConnection&) = delete;
    ~PooledConnection();

    // Returns the borrowed connection (precondition: not moved from).
    [[nodiscard]] Connection* operator->() { return connection_.get(); }
    [[nodiscard]] const Connection* operator->() const { return connection_.get(); }
    [[nodiscard]] Connection& operator*() { return *connection_; }
    [[nodiscard]] const Connection& operator*() const { return *connection_; }

private:
    friend class Pool;
    PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection,
                     std::chrono::steady_clock::time_point opened_at, std::size_t setups_run);

    std::shared_ptr<Pool> pool_;  // keeps the pool alive while a connection is out
    std::unique_ptr<Connection> connection_;
    std::chrono::steady_clock::time_point opened_at_;
    std::size_t setups_run_ = 0;  // how many of the process's connection setups ran on it
    std::thread::id borrower_;    // the thread that borrowed it
};

// How far a write-ahead log checkpoint goes: Passive copies what it can without waiting for anyone; Truncate waits for
// the writer and for readers of the log, copies every frame and empties the -wal file.
enum class CheckpointMode { Passive, Truncate };

// What one checkpoint did.
struct CheckpointOutcome {
    bool complete = false;  // every frame copied (for Truncate: the -wal file emptied as well)
    int log_frames = 0;     // frames left in the log after it (-1 when the database is not in WAL mode)
    int copied_frames = 0;  // of those, frames copied into the database (-1 likewise)
};

// Checkpoints the write-ahead log on `connection` (no transaction open), as Pool::checkpoint does.
[[nodiscard]] Result<CheckpointOutcome> checkpoint(Connection& connection, CheckpointMode mode,
                                                   std::chrono::milliseconds busy_wait);

// For tests: while an object lives, every checkpoint fails with the error a disk gives that no
// longer takes the database file's flush (SQLITE_IOERR_FSYNC), as SQLite reports it. Thread-safe.
class CheckpointFailureForTests {
public:
    CheckpointFailureForTests() noexcept;
    ~CheckpointFailureForTests();
    CheckpointFailureForTests(const CheckpointFailureForTests&) = delete;
    CheckpointFailureForTests& operator=(const CheckpointFailureForTests&) = delete;
};

// At most max_connections connections to one file, opened on demand; thread-safe; share it through std::shared_ptr.
class Pool : public std::enable_shared_from_this<Pool> {
public:
    struct Options {
        std::size_t max_connections = 5;
        std::chrono::milliseconds acquire_timeout{30'000};
        std::chrono::milliseconds idle_timeout{10 * 60'000};
        std::chrono::milliseconds max_lifetime{30 * 60'000};
        // Once the -wal file holds this many bytes, the writer checkpoints and empties it right
        // after its next commit (see trim_log); 0 leaves the log to the checkpoint loop.
        std::uint64_t log_trim_bytes = 32 * 1024 * 1024;
        // How long that checkpoint may wait for readers of the log per threshold it holds (it
        // holds the write lock meanwhile, so writers wait with it).
        std::chrono::milliseconds log_trim_wait{200};
        // The log's bound. Reads longer than the wait above (reports of a few seconds) cut every
        // try short, and under steady reads the log then grew for as long as the load lasted. At
        // this size the writer's checkpoint waits `log_limit_wait` instead, at every commit: writers
        // stand still meanwhile, so the log cannot grow while the reads on it end (a checkpoint
        // waits for the reads that began before it, then for those that began before it had
        // copied the log: twice the longest read). With reads shorter than half that wait, the
        // -wal file stays below this bound plus the commit that crossed it: under 128 MiB with
        // these defaults and commits of the lane's size. 0: no bound beyond the trim above.
        std::uint64_t log_limit_bytes = 96 * 1024 * 1024;
        // How long the checkpoint at the bound may hold writers up; below the connections' 10 s
        // busy time-out, so a writer that waits for it is not refused as busy.
        std::chrono::milliseconds log_limit_wait{5'000};
        // The page cache all connections may fill together, split evenly over max_connections;
        // each connection's share is a ceiling that only fills as pages are read.
        std::uint64_t page_cache_bytes = 256 * 1024 * 1024;
    };

    // Opens the pool and one first connection (kept idle); errors when that connection cannot be opened.
    [[nodiscard]] static Result<std::shared_ptr<Pool>> open(const std::string& path, std::size_t max_connections = 5);
    // As open(path, max_connections) with every pool setting given.
    [[nodiscard]] static Result<std::shared_ptr<Pool>> open(const std::string& path, Options options);

    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    ~Pool();

    // Borrows a connection, waiting in arrival order up to the acquire time-out: the idle one at
    // address `preferred` when given (writes that follow each other from several threads keep to
    // the connection whose page cache the last one left warm), else the one this thread gave back
    // last when it is idle; Other error on time-out, Database error when opening fails.
    [[nodiscard]] Result<PooledConnection> acquire(std::uintptr_t preferred = 0);

    // Runs `sql` (one or more statements, no parameters, auto-commit) on some pooled connection.
    [[nodiscard]] Result<void> execute_script(std::string_view sql);

    // Runs one statement on some pooled connection; returns the changed row count.
    template <class... P>
    [[nodiscard]] Result<std::size_t> execute(std::string_view sql, const P&... params) {
        auto connection = acquire();
        if (!connection) return std::unexpected(std::move(connection.error()));
        return (*connection)->execute(sql, params...);
    }
    // Runs one query on some pooled connection (within this thread's ReadScope: its connection,
    // when the query only reads); returns all rows.
    template <class... P>
    [[nodiscard]] Result<std::vector<Row>> query(std::string_view sql, const P&... params) {
        if (Connection* shared = scoped_reader(sql)) return shared->query(sql, params...);
        auto connection = acquire();
        if (!connection) return std::unexpected(std::move(connection.error()));
        return (*connection)->query(sql, params...);
    }
    // Runs one query as query() does; returns its first row or nullopt.
    template <class... P>
    [[nodiscard]] Result<std::optional<Row>> query_optional(std::string_view sql, const P&... params) {
        if (Connection* shared = scoped_reader(sql)) return shared->query_optional(sql, params...);
        auto connection = acquire();
        if (!connection) return std::unexpected(std::move(connection.error()));
        return (*connection)->query_optional(sql, params...);
    }

    // Ends the calling thread's shared reads over this pool for good (see ReadScope), as its first
    // write would, giving their connection back; nothing when it has none open.
    void end_shared_reads();

    // Checkpoints the write-ahead log on some pooled connection, waiting at most `busy_wait` for locks other
    // connections hold; a checkpoint those locks cut short is an incomplete outcome, not an error.
    [[nodiscard]] Result<CheckpointOutcome> checkpoint(CheckpointMode mode, std::chrono::milliseconds busy_wait);

    // Called on `connection` (borrowed from this pool, no transaction open) right after a commit:
    // once the -wal file holds Options::log_trim_bytes or more, checkpoints it with Truncate,
    // waiting at most Options::log_trim_wait for each whole threshold the log holds (up to eight);
    // after one that readers cut short, the next try waits until the log has grown by another
    // quarter of the threshold. From Options::log_limit_bytes on, every call tries, waiting
    // Options::log_limit_wait. Returns whether the log was emptied; a failure is an outcome, not
    // an error (the checkpoint loop tries again).
    bool trim_log(Connection& connection);

    // Holds the log to its bound (Options::log_limit_bytes; nothing with 0) from now on: a commit
    // on any of the pool's connections while the -wal file holds that many bytes or more is
    // refused (SQLITE_CONSTRAINT_COMMITHOOK, nothing of it kept) and writes are stopped, saying
    // why (sqlite::stop_writes), until a truncating checkpoint through the pool empties the log.
    // The stop is logged once at ERROR, its end at INFO. For a server once it serves: its start's
    // own writes (a migration's included) are not held to it. Thread-safe.
    void hold_log_bound() noexcept { bound_held_.store(true, std::memory_order_release); }

    // Stops the commits now as the bound does, the log holding `held` bytes against `bound`: for a
    // watch of failing checkpoints whose own bound the log has passed. Nothing while stopped.
    void stop_commits_past_bound(std::uint64_t held, std::uint64_t bound);

    // While the commits are stopped past the bound: tries one truncating checkpoint (waiting at
    // most Options::log_trim_wait for the readers), which ends the stop when it empties the log;
    // one caller at a time, the others return at once. The writer's own checkpoint follows a
    // commit, and none comes while every commit is refused: without this only the checkpoint
    // loop ended the stop, up to a minute later. Returns whether the stop has ended. Thread-safe.
    bool empty_log_past_bound();

    // Returns the database file path the pool opens.
    [[nodiscard]] const std::string& path() const { return path_; }
    // Returns the most connections the pool holds at once.
    [[nodiscard]] std::size_t max_connections() const { return options_.max_connections; }
    // The log's bound (Options::log_limit_bytes; 0: none).
    [[nodiscard]] std::uint64_t log_limit_bytes() const { return options_.log_limit_bytes; }
    // Returns the number of connections open now (borrowed plus idle); thread-safe.
    [[nodiscard]] std::size_t open_count() const;
    // Returns the number of idle connections now; thread-safe.
    [[nodiscard]] std::size_t idle_count() const;
    // Returns the number of callers waiting in acquire() now; thread-safe.
    [[nodiscard]] std::size_t waiting_count() const;
    // Returns how often a thread asked for a connection while it held one of this pool's already;
    // thread-safe. Each such ask waits for a second connection with the first held: as many of
    // them at once as the pool has connections wait for each other until the acquire time-out.
    [[nodiscard]] std::uint64_t nested_acquires() const { return nested_acquires_.load(std::memory_order_relaxed); }
    // Frees the page caches of the connections idle for at least `idle_for` (their pages are read
    // again, from the operating system's file cache, when next needed); thread-safe. Returns how
    // many connections it released.
    std::size_t release_idle_memory(std::chrono::steady_clock::duration idle_for);

private:
    friend class PooledConnection;
    friend class ReadScope;
    // The connection of this thread's open ReadScope over this pool for a statement that only
    // reads (borrowed and its read transaction begun on first use); null otherwise, and for
    // good once the scope has ended its shared reads.
    [[nodiscard]] Connection* scoped_reader(std::string_view sql);
    // acquire() without looking at any ReadScope.
    [[nodiscard]] Result<PooledConnection> acquire_unscoped(std::uintptr_t preferred);

    struct Idle {
        std::unique_ptr<Connection> connection;
        std::chrono::steady_clock::time_point opened_at;
        std::chrono::steady_clock::time_point returned_at;
        std::thread::id returned_by;  // handed out to it again first
        std::size_t setups_run = 0;
    };

    Pool(std::string path, Options options);
    // The commit hook of every connection: refuses the commit while the log is held past its bound.
    static int commit_gate(void* pool) noexcept;
    // Whether a commit now would pass the held bound (stopping the commits when it does).
    [[nodiscard]] bool refuses_commit() noexcept;
    // After a checkpoint through the pool that emptied the log: ends a stop of the commits.
    void note_log_emptied();
    // Opens one more connection to the file with the pool's page cache share and runs every
    // connection setup on it.
    [[nodiscard]] Result<PooledConnection> open_connection();
    // Lends an idle connection (taken out of idle_, the lock released) once the connection setups
    // added since it last ran them have run; one that fails is closed.
    [[nodiscard]] Result<PooledConnection> lend(Idle entry);
    void release(std::unique_ptr<Connection> connection, std::chrono::steady_clock::time_point opened_at,
                 std::size_t setups_run, std::thread::id borrower);
    // Counts a connection lent to the calling thread (see nested_acquires); returns that thread.
    std::thread::id note_borrowed();

    const std::string path_;
    const std::string log_path_;  // the -wal file beside it
    const Options options_;
    mutable std::mutex mutex_;
    std::condition_variable available_;
    std::vector<Idle> idle_;           // most recently returned last
    std::size_t open_ = 0;             // idle plus borrowed plus being opened
    std::deque<std::uint64_t> queue_;  // waiting callers' tickets, arrival order
    std::uint64_t next_ticket_ = 0;
    std::vector<std::thread::id> borrowers_;  // one entry per connection lent, its borrower
    std::atomic<std::uint64_t> nested_acquires_{0};
    // The -wal size below which trim_log does not try again after a try readers cut short.
    std::atomic<std::uint64_t> next_trim_bytes_{0};
    std::atomic<bool> bound_held_{false};
    // Commits are refused until a checkpoint empties the log.
    std::atomic<bool> over_bound_{false};
    // An empty_log_past_bound is under way.
    std::atomic<bool> emptying_{false};
};

// One read transaction for the reads a thread makes through a pool while the scope is open (a
// request's caller lookup and its handler's queries): Pool::query and Pool::query_optional of
// statements that only read run on one borrowed connection inside one deferred transaction, so
// they see one snapshot and pay for one transaction. The first time the thread asks the pool for
// anything else (acquire, execute, a statement that writes) the shared reads end: the read
// transaction is committed, the connection is what acquire() hands out, and every later call of
// the thread goes to the pool as without a scope, so its writes and the reads after them are never
// judged against an older snapshot. Scopes nest (the innermost one over a pool serves it); not movable.
class ReadScope {
public:
    // Opens the scope on the calling thread; borrows nothing until the first read.
    explicit ReadScope(Pool& pool) noexcept;
    // Ends the read transaction and gives the connection back.
    ~ReadScope();
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

private:
    friend class Pool;
    // The innermost scope of this thread over `pool`, when its shared reads have not ended.
    static ReadScope* open_for(const Pool* pool) noexcept;
    // Ends the shared reads for good; returns the connection with its read transaction ended, or
    // nullopt when none was borrowed (or it could not be ended cleanly).
    std::optional<PooledConnection> close();

    Pool* pool_;
    ReadScope* outer_;
    std::optional<PooledConnection> connection_;
    bool closed_ = false;
};

// Returns the file path of a database URL: "sqlite:" (and "//") removed, options after "?" dropped; other text
// unchanged.
[[nodiscard]] std::string path_from_url(std::string_view url);

}  // namespace sqlite
