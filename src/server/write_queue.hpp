#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "sql/write_lane.hpp"

// The threads that run requests which may write. SQLite takes one writer at a time, and writers
// that contend for its lock sleep in its busy handler (a millisecond and more) while the lock
// stands free, and each hand-over moves the writing to a connection whose page cache the last
// commit emptied. So one lead thread takes the jobs in turn: the writes follow each other on one
// warm thread and connection. The other threads step in only while the lead has been on one job
// longer than the patience allows (an upload, a call to an outside service), so a slow write holds
// up the others no longer than that. A helper leaves the grouped writes over a database one of the
// threads is writing to (SQLite's single write lock would make them wait anyway) and takes the
// first job behind them instead; the lead takes them next, in one transaction. As a write lane it
// also takes the write transactions of requests run elsewhere (see sqlite::WriteLane); grouped
// writes queued one after the other share one transaction and its commit.
namespace server {

class WriteQueue final : public sqlite::WriteLane {
public:
    using Job = std::move_only_function<void()>;

    // Starts `threads` threads (at least one: the lead); `patience` is how long the lead may be on
    // one job before the others take the jobs waiting behind it.
    WriteQueue(unsigned threads, std::chrono::microseconds patience);
    // Stops and joins; jobs not started are destroyed unrun.
    ~WriteQueue() override;
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    // Queues `job`; jobs start in the order they were posted. False once stopping: the job is
    // destroyed unrun.
    [[nodiscard]] bool post(Job job);
    // Queues `body` as post does and waits until it has run, rethrowing what it threw; false once
    // stopping, or when a stop destroyed it unrun. Not from one of the queue's own threads.
    [[nodiscard]] bool run(Body body) override;
    // Runs `write` and returns once the transaction it ran in has ended. It is queued, idle queue
    // or not, and the grouped writes over `pool` waiting next to each other, up to max_group, run
    // on the lead in one transaction (see sqlite::run_grouped_writes). Never on the caller: on a
    // network thread, whose caches hold the network's work, a write cost about twice what it
    // costs on the lead, more than the two hand-overs it spared. Not from one of the queue's own
    // threads.
    void run_grouped(sqlite::Pool& pool, sqlite::GroupedWrite& write) override;
    // Returns how many jobs and grouped writes wait to start; thread-safe.
    [[nodiscard]] std::size_t waiting() const;
    // Lets the jobs under way finish, joins every thread and destroys the jobs not started.
    // Idempotent; not from one of its own threads.
    void stop() noexcept;

    // The most grouped writes one transaction takes.
    static constexpr std::size_t max_group = 32;

private:
    struct Grouped;
    // A queued job, or a grouped write whose caller waits for it: settled as it is destroyed,
    // run or not.
    struct Entry {
        Job job;
        Grouped* grouped = nullptr;
        Entry(Job j, Grouped* g) noexcept : job(std::move(j)), grouped(g) {}
        Entry(Entry&& other) noexcept;
        // Tells this entry's caller it is done (as destroying it does), then takes `other`'s:
        // taking a job from within the queue moves the ones behind it up.
        Entry& operator=(Entry&& other) noexcept;
        ~Entry();
        // Tells a grouped write's caller its entry is gone, with a stopping error unless it ran.
        void finish() noexcept;
    };

    // Queues `entry`; false once stopping (the entry is destroyed unrun, outside the lock).
    [[nodiscard]] bool push(Entry entry);
    // Queues `entry` with `mutex_` held, not stopping, and wakes the thread that takes it.
    void queue_locked(Entry entry);
    void lead_loop();
    void helper_loop();
    // Runs the waiting job at `position` (with the grouped writes over the same pool right behind
    // it, when it is one) with `lock` (on `mutex_`, held, `position` within the queue) let go, and
    // destroys it before taking the lock again.
    void run_at(std::unique_lock<std::mutex>& lock, std::size_t position);
    // The position of the first waiting job a helper may take: not a grouped write over a pool
    // one of the threads is writing grouped writes to; the queue's size when there is none.
    // `mutex_` held.
    [[nodiscard]] std::size_t first_not_waiting_for_writer() const;
    // Runs `writes` in one transaction on the connection the last grouped writes took.
    void run_writes(sqlite::Pool& pool, std::span<sqlite::GroupedWrite* const> writes);

    const std::chrono::microseconds patience_;
    mutable std::mutex mutex_;
    std::condition_variable lead_wake_;
    std::condition_variable helper_wake_;
    std::deque<Entry> jobs_;
    // The pools of the grouped writes under way, one entry per thread writing them.
    std::vector<const sqlite::Pool*> writing_;
    bool stopping_ = false;
    bool lead_busy_ = false;
    // The address of the pooled connection the last grouped writes took: the next ones prefer it.
    std::atomic<std::uintptr_t> write_connection_{0};
    std::chrono::steady_clock::time_point lead_started_;
    // A helper waits with a deadline for the lead's job to outlast the patience; at most one
    // does, so a steady stream of short writes wakes no other thread.
    bool watched_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace server
