#include "sql/pool.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/log.hpp"
#include "sql/file_health.hpp"
#include "sql/pragmas.hpp"

namespace sqlite {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view timed_out = "pool timed out while waiting for an open connection";
// The storage layer's log target, as the migration run's.
constexpr std::string_view pool_log_target = "corvanta_storage_sqlite";

// The process's connection setups; the list only grows, so a connection's count of those run on
// it says which are still to run.
struct ConnectionSetups {
    std::mutex mutex;
    std::vector<ConnectionSetup> list;
    std::atomic<std::size_t> added{0};
};

ConnectionSetups& connection_setups() {
    static ConnectionSetups setups;
    return setups;
}

// Runs on `connection` the setups after the first `done`; returns how many have run on it then.
Result<std::size_t> run_setups(Connection& connection, std::size_t done) {
    ConnectionSetups& setups = connection_setups();
    // The path of nearly every acquire: nothing was added since the connection last ran them.
    if (setups.added.load(std::memory_order_acquire) == done) return done;
    std::vector<ConnectionSetup> pending;
    {
        std::lock_guard lock(setups.mutex);
        pending.assign(setups.list.begin() + static_cast<std::ptrdiff_t>(done), setups.list.end());
    }
    for (const ConnectionSetup& setup : pending) {
        if (auto set_up = setup(connection); !set_up) return std::unexpected(std::move(set_up.error()));
    }
    return done + pending.size();
}

}  // namespace

void add_connection_setup(ConnectionSetup setup) {
    ConnectionSetups& setups = connection_setups();
    std::lock_guard lock(setups.mutex);
    setups.list.push_back(std::move(setup));
    setups.added.store(setups.list.size(), std::memory_order_release);
}

// ---------------------------------------------------------------------------------------------
// PooledConnection

PooledConnection::PooledConnection(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> connection,
                                   Clock::time_point opened_at, std::size_t setups_run)
    : pool_(std::move(pool)),
      connection_(std::move(connection)),
      opened_at_(opened_at),
      setups_run_(setups_run),
      borrower_(pool_->note_borrowed()) {}

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::move(other.pool_)),
      connection_(std::move(other.connection_)),
      opened_at_(other.opened_at_),
      setups_run_(other.setups_run_),
      borrower_(other.borrower_) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
    if (this != &other) {
        if (pool_ && connection_) pool_->release(std::move(connection_), opened_at_, setups_run_, borrower_);
        pool_ = std::move(other.pool_);
        connection_ = std::move(other.connection_);
        opened_at_ = other.opened_at_;
        setups_run_ = other.setups_run_;
        borrower_ = other.borrower_;
    }
    return *this;
}

PooledConnection::~PooledConnection() {
    if (pool_ && connection_) pool_->release(std::move(connection_), opened_at_, setups_run_, borrower_);
}

// ---------------------------------------------------------------------------------------------
// Pool

Pool::Pool(std::string path, Options options) : path_(std::move(path)), log_path_(path_ + "-wal"), options_(options) {}

Pool::~Pool() = default;

Result<std::shared_ptr<Pool>> Pool::open(const std::string& path, std::size_t max_connections) {
    Options options;
    options.max_connections = max_connections;
    return open(path, options);
}

Result<std::shared_ptr<Pool>> Pool::open(const std::string& path, Options options) {
    if (options.max_connections == 0) return std::unexpected(Error::other("a pool needs at least one connection"));
    std::shared_ptr<Pool> pool(new Pool(path, options));
    // The first connection proves the file can be opened and configured; it stays idle for the first caller.
    auto first = pool->acquire();
    if (!first) return std::unexpected(std::move(first.error()));
    return pool;
}

namespace {
// The innermost open ReadScope of this thread; each points to the one it was opened inside.
thread_local ReadScope* current_scope = nullptr;
}  // namespace

ReadScope* ReadScope::open_for(const Pool* pool) noexcept {
    for (ReadScope* scope = current_scope; scope != nullptr; scope = scope->outer_) {
        if (scope->pool_ == pool) return scope->closed_ ? nullptr : scope;
    }
    return nullptr;
}

ReadScope::ReadScope(Pool& pool) noexcept : pool_(&pool), outer_(current_scope) { current_scope = this; }

ReadScope::~ReadScope() {
    current_scope = outer_;
    // The connection goes back to the pool, its read transaction ended (or rolled back there).
    (void)close();
}

std::optional<PooledConnection> ReadScope::close() {
    closed_ = true;
    if (!connection_) return std::nullopt;
    PooledConnection connection = std::move(*connection_);
    connection_.reset();
    if (connection->in_transaction() && !connection->execute("COMMIT")) return std::nullopt;
    if (connection->in_transaction()) return std::nullopt;
    return connection;
}

Connection* Pool::scoped_reader(std::string_view sql) {
    ReadScope* scope = ReadScope::open_for(this);
    if (scope == nullptr) return nullptr;
    if (!scope->connection_) {
        auto borrowed = acquire_unscoped(0);
        // Without a connection of its own the call goes the usual way and meets the same error.
        if (!borrowed) {
            scope->closed_ = true;
            return nullptr;
        }
        if (!(*borrowed)->execute("BEGIN")) {
            scope->closed_ = true;
            return nullptr;
        }
        scope->connection_ = std::move(*borrowed);
    }
    Connection& connection = **scope->connection_;
    // A statement that writes (or cannot be prepared) ends the shared reads and goes the usual
    // way: a write never runs inside the scope's transaction, on an older snapshot.
    auto reads = connection.reads_only(sql);
    if (!reads || !*reads) {
        (void)scope->close();
        return nullptr;
    }
    return &connection;
}

void Pool::end_shared_reads() {
    if (ReadScope* scope = ReadScope::open_for(this)) {
        // The connection, if one was borrowed, goes back to the pool as it leaves this block.
        (void)scope->close();
    }
}

Result<PooledConnection> Pool::acquire(std::uintptr_t preferred) {
    if (ReadScope* scope = ReadScope::open_for(this)) {
        // The thread's first call for anything but a shared read: it gets the scope's connection,
        // its read transaction ended, so it never holds two where it held one before.
        if (auto handed = scope->close()) return std::move(*handed);
    }
    return acquire_unscoped(preferred);
}

std::thread::id Pool::note_borrowed() {
    const auto borrower = std::this_thread::get_id();
    std::lock_guard lock(mutex_);
    borrowers_.push_back(borrower);
    return borrower;
}

Result<PooledConnection> Pool::acquire_unscoped(std::uintptr_t preferred) {
    std::vector<std::unique_ptr<Connection>> retired;  // closed outside the lock
    std::unique_lock lock(mutex_);
    // Counted, not refused: the wait may still be served, but it is the one that stalls a pool
    // whose every connection is held by a thread waiting for another (the tests hold routes to it).
    if (std::find(borrowers_.begin(), borrowers_.end(), std::this_thread::get_id()) != borrowers_.end()) {
        nested_acquires_.fetch_add(1, std::memory_order_relaxed);
    }
    // The common case on the request path: nobody waits and a fresh idle connection is there. It
    // is taken without a ticket or a wake-up; arrival order only matters among waiters.
    if (queue_.empty() && !idle_.empty()) {
        const auto now = Clock::now();
        const auto fresh = [&](const Idle& idle) {
            return now - idle.returned_at < options_.idle_timeout && now - idle.opened_at < options_.max_lifetime;
        };
        // The connection this thread gave back last, else the one given back last. A thread that
        // takes the writes in turn so keeps one connection while other threads borrow beside it:
        // a page cache survives its own connection's commits but is emptied once another one has
        // written, and the connection's memory is still in this thread's CPU caches.
        const auto caller = std::this_thread::get_id();
        auto mine = idle_.rend();
        if (preferred != 0) {
            mine = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& idle) {
                return reinterpret_cast<std::uintptr_t>(idle.connection.get()) == preferred && fresh(idle);
            });
        }
        if (mine == idle_.rend()) {
            mine = std::find_if(idle_.rbegin(), idle_.rend(),
                                [&](const Idle& idle) { return idle.returned_by == caller && fresh(idle); });
        }
        auto pick = mine != idle_.rend() ? std::prev(mine.base()) : idle_.end();
        if (pick == idle_.end() && fresh(idle_.back())) pick = std::prev(idle_.end());
        if (pick != idle_.end()) {
            Idle entry = std::move(*pick);
            idle_.erase(pick);
            lock.unlock();
            return lend(std::move(entry));
        }
    }
    const std::uint64_t ticket = next_ticket_++;
    queue_.push_back(ticket);
    const auto deadline = Clock::now() + options_.acquire_timeout;

    for (;;) {
        if (queue_.front() == ticket) {
            const auto now = Clock::now();
            while (!idle_.empty()) {
                Idle entry = std::move(idle_.back());
                idle_.pop_back();
                if (now - entry.returned_at >= options_.idle_timeout ||
                    now - entry.opened_at >= options_.max_lifetime) {
                    retired.push_back(std::move(entry.connection));
                    --open_;
                    continue;
                }
                queue_.pop_front();
                // The next in line may be served by another idle connection.
                if (!queue_.empty()) available_.notify_all();
                lock.unlock();
                retired.clear();
                return lend(std::move(entry));
            }
            if (open_ < options_.max_connections) {
                ++open_;
                queue_.pop_front();
                if (!queue_.empty()) available_.notify_all();
                lock.unlock();
                retired.clear();
                auto opened = open_connection();
                if (!opened) {
                    lock.lock();
                    --open_;
                    available_.notify_all();
                }
                return opened;
            }
        }
        if (available_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
            // Served callers left the queue already, so the ticket is still in it.
            queue_.erase(std::find(queue_.begin(), queue_.end(), ticket));
            available_.notify_all();
            return std::unexpected(Error::other(std::string(timed_out)));
        }
    }
}

Result<PooledConnection> Pool::open_connection() {
    auto opened = Connection::open(path_);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // Every commit of every path (a grouped write, a statement of its own, a request's audit row)
    // passes here: no write is taken past the log's bound, whoever makes it.
    sqlite3_commit_hook(opened->handle(), &Pool::commit_gate, this);
    if (options_.page_cache_bytes != 0) {
        // SQLite's own default is 2 MB: a read of a year of lines on larger books then goes to the
        // file for nearly every page it has read before, and the cost grows faster than the lines.
        const std::uint64_t share_kib =
            std::max<std::uint64_t>(options_.page_cache_bytes / options_.max_connections / 1024, 2048);
        if (auto sized = set_pragma(*opened, "cache_size", -static_cast<std::int64_t>(share_kib)); !sized) {
            return std::unexpected(std::move(sized.error()));
        }
    }
    auto set_up = run_setups(*opened, 0);
    if (!set_up) return std::unexpected(std::move(set_up.error()));
    return PooledConnection(shared_from_this(), std::make_unique<Connection>(std::move(*opened)), Clock::now(),
                            *set_up);
}

Result<PooledConnection> Pool::lend(Idle entry) {
    auto set_up = run_setups(*entry.connection, entry.setups_run);
    if (!set_up) {
        entry.connection.reset();
        std::lock_guard lock(mutex_);
        --open_;
        available_.notify_all();
        return std::unexpected(std::move(set_up.error()));
    }
    return PooledConnection(shared_from_this(), std::move(entry.connection), entry.opened_at, *set_up);
}

void Pool::release(std::unique_ptr<Connection> connection, Clock::time_point opened_at, std::size_t setups_run,
                   std::thread::id borrower) {
    // A connection opened while the file could not be written to is opened read-only by SQLite,
    // and stays so for its whole life: every write on it fails long after the file is writable
    // again. One that just failed a write as read-only goes too; the next borrower opens afresh.
    sqlite3* db = connection->handle();
    bool keep = sqlite3_db_readonly(db, "main") != 1 && (sqlite3_extended_errcode(db) & 0xff) != SQLITE_READONLY;
    if (keep && connection->in_transaction()) {
        // A handle dropped mid-transaction must not leak its uncommitted work to the next borrower.
        keep = connection->execute_script("ROLLBACK").has_value() && !connection->in_transaction();
    }
    const auto now = Clock::now();
    if (now - opened_at >= options_.max_lifetime) keep = false;
    if (!keep) connection.reset();

    std::lock_guard lock(mutex_);
    if (auto lent = std::find(borrowers_.begin(), borrowers_.end(), borrower); lent != borrowers_.end()) {
        *lent = borrowers_.back();
        borrowers_.pop_back();
    }
    if (keep) {
        idle_.push_back(Idle{std::move(connection), opened_at, now, std::this_thread::get_id(), setups_run});
    } else {
        --open_;
    }
    // Waking threads when nobody waits costs a futex call per request.
    if (!queue_.empty()) available_.notify_all();
}

Result<void> Pool::execute_script(std::string_view sql) {
    auto connection = acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    return (*connection)->execute_script(sql);
}

namespace {

std::atomic<bool> checkpoints_fail{false};

}  // namespace

CheckpointFailureForTests::CheckpointFailureForTests() noexcept { checkpoints_fail.store(true); }

CheckpointFailureForTests::~CheckpointFailureForTests() { checkpoints_fail.store(false); }

Result<CheckpointOutcome> checkpoint(Connection& connection, CheckpointMode mode, std::chrono::milliseconds busy_wait) {
    if (checkpoints_fail.load(std::memory_order_relaxed)) {
        return std::unexpected(Error::database(SQLITE_IOERR_FSYNC, "disk I/O error"));
    }
    sqlite3* db = connection.handle();
    auto current = read_pragma(connection, "busy_timeout");
    if (!current) return std::unexpected(std::move(current.error()));
    const auto restored = static_cast<int>(std::clamp<std::int64_t>(*current, 0, INT_MAX));
    // While a truncating checkpoint waits for readers it holds the write lock, so every writer
    // waits with it: its own wait is the caller's, not the connection's usual one.
    const auto wait_ms = std::clamp<std::chrono::milliseconds::rep>(busy_wait.count(), 0, INT_MAX);
    sqlite3_busy_timeout(db, static_cast<int>(wait_ms));
    CheckpointOutcome outcome;
    const int rc = sqlite3_wal_checkpoint_v2(
        db, nullptr, mode == CheckpointMode::Truncate ? SQLITE_CHECKPOINT_TRUNCATE : SQLITE_CHECKPOINT_PASSIVE,
        &outcome.log_frames, &outcome.copied_frames);
    const int code = sqlite3_extended_errcode(db);
    const std::string message = sqlite3_errmsg(db);
    sqlite3_busy_timeout(db, restored);
    if ((rc & 0xff) == SQLITE_BUSY) return outcome;
    if (rc != SQLITE_OK) return std::unexpected(Error::database(code != SQLITE_OK ? code : rc, message));
    outcome.complete = outcome.log_frames == outcome.copied_frames;
    return outcome;
}

Result<CheckpointOutcome> Pool::checkpoint(CheckpointMode mode, std::chrono::milliseconds busy_wait) {
    auto connection = acquire();
    if (!connection) return std::unexpected(std::move(connection.error()));
    auto done = sqlite::checkpoint(**connection, mode, busy_wait);
    if (done && done->complete && mode == CheckpointMode::Truncate) {
        // The log starts again from nothing: the writer's next try waits for the threshold, not
        // for the size a try that readers cut short left it at (the log then grew up to the
        // bound before the writer tried again, and writes were refused at it).
        next_trim_bytes_.store(0, std::memory_order_relaxed);
        note_log_emptied();
    }
    return done;
}

int Pool::commit_gate(void* pool) noexcept { return static_cast<Pool*>(pool)->refuses_commit() ? 1 : 0; }

bool Pool::refuses_commit() noexcept {
    if (over_bound_.load(std::memory_order_acquire)) return true;
    const std::uint64_t bound = options_.log_limit_bytes;
    if (bound == 0 || !bound_held_.load(std::memory_order_acquire)) return false;
    // The size before this commit's frames: the commit that crosses the bound is the last one taken.
    struct stat log {};
    if (::stat(log_path_.c_str(), &log) != 0 || static_cast<std::uint64_t>(log.st_size) < bound) return false;
    try {
        stop_commits_past_bound(static_cast<std::uint64_t>(log.st_size), bound);
    } catch (...) {
        // Without the words the stop still holds: only the reason and its log line are lost.
        over_bound_.store(true, std::memory_order_release);
    }
    return true;
}

void Pool::stop_commits_past_bound(std::uint64_t held, std::uint64_t bound) {
    if (over_bound_.exchange(true, std::memory_order_acq_rel)) return;
    // Every acknowledged write is in the log, but a log without bound fills the disk and makes
    // every read slower: when the disk refuses the database file's flush no checkpoint empties
    // it, and ten writers grew it past 2 GB. The writes wait instead, saying why.
    const std::optional<std::string> problem = checkpoint_problem(path_);
    stop_writes(path_, WriteStop::LogOverBound,
                fmt::format("The write-ahead log holds {} bytes, past its bound of {}, and no checkpoint has emptied "
                            "it{}; changes are taken again once one does.",
                            held, bound, problem ? " (" + *problem + ")" : std::string()));
    core::log::error(pool_log_target,
                     "Changes are refused from now on: the write-ahead log holds {} bytes, past its bound of {}", held,
                     bound);
}

bool Pool::empty_log_past_bound() {
    if (!over_bound_.load(std::memory_order_acquire)) return true;
    if (emptying_.exchange(true, std::memory_order_acq_rel)) return false;
    // Pool::checkpoint ends the stop when the log is emptied.
    (void)checkpoint(CheckpointMode::Truncate, options_.log_trim_wait);
    emptying_.store(false, std::memory_order_release);
    return !over_bound_.load(std::memory_order_acquire);
}

void Pool::note_log_emptied() {
    if (!over_bound_.exchange(false, std::memory_order_acq_rel)) return;
    resume_writes(path_, WriteStop::LogOverBound);
    core::log::info(pool_log_target, "Changes are taken again: a checkpoint emptied the write-ahead log");
}

bool Pool::trim_log(Connection& connection) {
    if (options_.log_trim_bytes == 0 || connection.in_transaction()) return false;
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path_ + "-wal", ec);
    if (ec) return false;
    const bool at_limit = options_.log_limit_bytes != 0 && size >= options_.log_limit_bytes;
    if (!at_limit && (size < options_.log_trim_bytes || size < next_trim_bytes_.load(std::memory_order_relaxed))) {
        return false;
    }
    // Auto-checkpoints copy frames as the log grows, but the log only starts again from its
    // beginning at a moment no reader is on it, which a steady stream of requests never leaves;
    // it then grows for as long as the load lasts. Here the writer has just committed and holds no
    // lock: the checkpoint takes the write lock at once instead of losing every race for it to
    // the next commit, copies what is left, and waits only for the readers that began before it
    // (those that begin meanwhile read the database file, not the log).
    // A log past its threshold had its tries cut short by reads longer than the wait: the longer
    // the log, the longer the next try waits (up to eight times), so it cannot outgrow them for long.
    const auto times = static_cast<int>(std::min<std::uint64_t>(size / options_.log_trim_bytes, 8));
    // At the bound the log must not grow on: the wait outlasts the reads that keep it.
    auto done = sqlite::checkpoint(connection, CheckpointMode::Truncate,
                                   at_limit ? options_.log_limit_wait : options_.log_trim_wait * times);
    const bool emptied = done && done->complete;
    if (emptied) note_log_emptied();
    // A read that outlasts the wait (a long report) would make every commit behind it wait as
    // well: the next try waits for more log instead.
    next_trim_bytes_.store(emptied ? 0 : size + options_.log_trim_bytes / 4, std::memory_order_relaxed);
    return emptied;
}

std::size_t Pool::open_count() const {
    std::lock_guard lock(mutex_);
    return open_;
}

std::size_t Pool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

std::size_t Pool::release_idle_memory(std::chrono::steady_clock::duration idle_for) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    std::size_t released = 0;
    for (Idle& idle : idle_) {
        if (now - idle.returned_at < idle_for) continue;
        // Under the lock the connection is no one's: nothing runs on it while its cache shrinks.
        release_memory(*idle.connection);
        ++released;
    }
    return released;
}

std::size_t Pool::waiting_count() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
}

// ---------------------------------------------------------------------------------------------

std::string path_from_url(std::string_view url) {
    constexpr std::string_view scheme = "sqlite:";
    if (!url.starts_with(scheme)) return std::string(url);
    std::string_view rest = url.substr(scheme.size());
    if (rest.starts_with("//")) rest.remove_prefix(2);
    if (const auto query = rest.find('?'); query != std::string_view::npos) rest = rest.substr(0, query);
    return std::string(rest);
}

}  // namespace sqlite
