#include "server/write_queue.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "sql/pool.hpp"

namespace server {

WriteQueue::WriteQueue(unsigned threads, std::chrono::microseconds patience) : patience_(patience) {
    threads = std::max(1u, threads);
    threads_.reserve(threads);
    threads_.emplace_back([this] { lead_loop(); });
    for (unsigned i = 1; i < threads; ++i) threads_.emplace_back([this] { helper_loop(); });
}

WriteQueue::~WriteQueue() { stop(); }

// A grouped write on its way, on its caller's stack. The caller is told under the waiter's lock,
// so it cannot return and be gone before the notification is made.
struct WriteQueue::Grouped {
    sqlite::Pool* pool;
    sqlite::GroupedWrite* write;
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
};

WriteQueue::Entry::Entry(Entry&& other) noexcept
    : job(std::move(other.job)), grouped(std::exchange(other.grouped, nullptr)) {}

WriteQueue::Entry& WriteQueue::Entry::operator=(Entry&& other) noexcept {
    if (this != &other) {
        finish();
        job = std::move(other.job);
        grouped = std::exchange(other.grouped, nullptr);
    }
    return *this;
}

WriteQueue::Entry::~Entry() { finish(); }

void WriteQueue::Entry::finish() noexcept {
    if (grouped == nullptr) return;
    if (!grouped->write->outcome) grouped->write->outcome = std::unexpected(sqlite::stopping_error());
    std::lock_guard lock(grouped->mutex);
    grouped->done = true;
    grouped->finished.notify_one();
    grouped = nullptr;
}

void WriteQueue::queue_locked(Entry entry) {
    jobs_.push_back(std::move(entry));
    if (!lead_busy_) {
        lead_wake_.notify_one();
    } else if (!watched_) {
        helper_wake_.notify_one();
    }
}

bool WriteQueue::push(Entry entry) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            queue_locked(std::move(entry));
            return true;
        }
    }
    return false;  // `entry` is destroyed outside the lock, as in stop()
}

bool WriteQueue::post(Job job) { return push(Entry(std::move(job), nullptr)); }

void WriteQueue::run_grouped(sqlite::Pool& pool, sqlite::GroupedWrite& write) {
    Grouped grouped{&pool, &write, {}, {}, false};
    {
        // Queued even when the queue is idle: the lead, warm from one group to the next, writes
        // for about half what the caller's core would take.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            write.outcome = std::unexpected(sqlite::stopping_error());
            return;
        }
        queue_locked(Entry(nullptr, &grouped));
    }
    std::unique_lock own(grouped.mutex);
    grouped.finished.wait(own, [&] { return grouped.done; });
}

bool WriteQueue::run(Body body) {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool ran = false;
        std::exception_ptr thrown;
    };
    // The body on its way: when it goes, run or not (a stop destroys the jobs not started), it is
    // destroyed first and the waiter told then. The waiter lives on the caller's stack: it is
    // notified under its lock, so it cannot return and be gone before the notification is made.
    struct Handed {
        Waiter* waiter;
        Body body;
        Handed(Waiter* w, Body b) noexcept : waiter(w), body(std::move(b)) {}
        Handed(Handed&& other) noexcept : waiter(std::exchange(other.waiter, nullptr)), body(std::move(other.body)) {}
        Handed& operator=(Handed&&) = delete;
        ~Handed() {
            if (waiter == nullptr) return;
            body = nullptr;
            std::lock_guard lock(waiter->mutex);
            waiter->done = true;
            waiter->finished.notify_one();
        }
        void operator()() {
            try {
                body();
                waiter->ran = true;
            } catch (...) {
                waiter->thrown = std::current_exception();
            }
        }
    };
    Waiter waiter;
    if (!post(Handed(&waiter, std::move(body)))) return false;
    std::unique_lock lock(waiter.mutex);
    waiter.finished.wait(lock, [&] { return waiter.done; });
    if (waiter.thrown) std::rethrow_exception(waiter.thrown);
    return waiter.ran;
}

std::size_t WriteQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void WriteQueue::stop() noexcept {
    std::deque<Entry> dropped;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        lead_wake_.notify_all();
        helper_wake_.notify_all();
    }
    for (auto& thread : threads_) {
        if (thread.joinable()) thread.join();
    }
    threads_.clear();
    {
        std::lock_guard lock(mutex_);
        dropped.swap(jobs_);
    }
    // Destroyed outside the lock: a job's captures may post or take locks of their own.
}

void WriteQueue::run_writes(sqlite::Pool& pool, std::span<sqlite::GroupedWrite* const> writes) {
    auto hint = write_connection_.load(std::memory_order_relaxed);
    sqlite::run_grouped_writes(pool, writes, &hint);
    write_connection_.store(hint, std::memory_order_relaxed);
}

void WriteQueue::run_at(std::unique_lock<std::mutex>& lock, std::size_t position) {
    const auto at = jobs_.begin() + static_cast<std::ptrdiff_t>(position);
    if (at->grouped == nullptr) {
        Job job = std::move(at->job);
        jobs_.erase(at);
        lock.unlock();
        job();
        job = nullptr;
        lock.lock();
        return;
    }
    sqlite::Pool& pool = *at->grouped->pool;
    std::vector<Entry> group;
    auto end = at;
    while (end != jobs_.end() && group.size() < max_group && end->grouped != nullptr && end->grouped->pool == &pool) {
        group.push_back(std::move(*end));
        ++end;
    }
    jobs_.erase(at, end);
    writing_.push_back(&pool);
    lock.unlock();
    std::vector<sqlite::GroupedWrite*> writes;
    writes.reserve(group.size());
    for (const auto& entry : group) writes.push_back(entry.grouped->write);
    run_writes(pool, writes);
    group.clear();  // tells the callers
    lock.lock();
    writing_.erase(std::find(writing_.begin(), writing_.end(), &pool));
}

std::size_t WriteQueue::first_not_waiting_for_writer() const {
    std::size_t position = 0;
    for (const Entry& entry : jobs_) {
        if (entry.grouped == nullptr ||
            std::find(writing_.begin(), writing_.end(), entry.grouped->pool) == writing_.end()) {
            return position;
        }
        ++position;
    }
    return position;
}

void WriteQueue::lead_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        lead_wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        lead_busy_ = true;
        lead_started_ = std::chrono::steady_clock::now();
        if (jobs_.size() > 1 && !watched_) helper_wake_.notify_one();
        run_at(lock, 0);
        lead_busy_ = false;
    }
}

void WriteQueue::helper_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopping_) return;
        if (jobs_.empty() || !lead_busy_) {
            helper_wake_.wait(lock);
            continue;
        }
        // A second write transaction over a pool a thread here is writing to waits for that one's
        // commit in SQLite's busy handler, then commits on its own: each hand-over costs an fsync
        // the group would have shared. Those are left for the lead, with those beside them; the
        // jobs behind them (another database's writes, plain jobs) are not held up by them.
        const std::size_t position = first_not_waiting_for_writer();
        if (position == jobs_.size()) {
            helper_wake_.wait(lock);
            continue;
        }
        const auto due = lead_started_ + patience_;
        if (std::chrono::steady_clock::now() >= due) {
            // The lead is held up: this thread takes the next job, and wakes another for the rest.
            if (jobs_.size() > position + 1) helper_wake_.notify_one();
            run_at(lock, position);
            continue;
        }
        if (watched_) {
            helper_wake_.wait(lock);
            continue;
        }
        watched_ = true;
        helper_wake_.wait_until(lock, due);
        watched_ = false;
    }
}

}  // namespace server
