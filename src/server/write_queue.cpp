#include "server/write_queue.hpp"

#include <algorithm>
#include <exception>
#include <utility>

namespace server {

WriteQueue::WriteQueue(unsigned threads, std::chrono::microseconds patience) : patience_(patience) {
    threads = std::max(1u, threads);
    threads_.reserve(threads);
    threads_.emplace_back([this] { lead_loop(); });
    for (unsigned i = 1; i < threads; ++i) threads_.emplace_back([this] { helper_loop(); });
}

WriteQueue::~WriteQueue() { stop(); }

bool WriteQueue::post(Job job) {
    {
        std::lock_guard lock(mutex_);
        if (!stopping_) {
            jobs_.push_back(std::move(job));
            if (!lead_busy_) {
                lead_wake_.notify_one();
            } else if (!watched_) {
                helper_wake_.notify_one();
            }
            return true;
        }
    }
    job = nullptr;  // outside the lock, as in stop()
    return false;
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

void WriteQueue::stop() noexcept {
    std::deque<Job> dropped;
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

void WriteQueue::run_front(std::unique_lock<std::mutex>& lock) {
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
}

void WriteQueue::lead_loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        lead_wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        lead_busy_ = true;
        lead_started_ = std::chrono::steady_clock::now();
        if (jobs_.size() > 1 && !watched_) helper_wake_.notify_one();
        run_front(lock);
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
        const auto due = lead_started_ + patience_;
        if (std::chrono::steady_clock::now() >= due) {
            // The lead is held up: this thread takes the next job, and wakes another for the rest.
            if (jobs_.size() > 1) helper_wake_.notify_one();
            run_front(lock);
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
