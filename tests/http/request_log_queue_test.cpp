#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "http/request_log.hpp"

namespace {

// The shared writer keeps the order of rows and never drops one: past its bound the caller
// writes the row itself instead of queueing it or starting a thread.
TEST(RequestLogQueue, KeepsOrderAndRunsOnTheCallerWhenFull) {
    const api::BackgroundRunner runner = api::detached_thread_runner();

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::thread::id> writer_id;
    runner([&writer_id, released] {
        writer_id.set_value(std::this_thread::get_id());
        released.wait();
    });
    const std::thread::id writer = writer_id.get_future().get();
    EXPECT_NE(writer, std::this_thread::get_id());

    // The writer is held: these fill the queue, in order.
    std::vector<int> order;
    std::mutex order_mutex;
    std::atomic<int> ran_on_caller = 0;
    constexpr int offered = 4096 + 3;
    for (int i = 0; i < offered; ++i) {
        runner([&, i, caller = std::this_thread::get_id()] {
            if (std::this_thread::get_id() == caller) ++ran_on_caller;
            std::lock_guard lock(order_mutex);
            order.push_back(i);
        });
    }
    EXPECT_EQ(ran_on_caller.load(), 3);

    release.set_value();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            std::lock_guard lock(order_mutex);
            if (order.size() == static_cast<std::size_t>(offered)) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    std::lock_guard lock(order_mutex);
    ASSERT_EQ(order.size(), static_cast<std::size_t>(offered));
    // The three that overflowed ran first, on the caller; the queued ones follow in offer order.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(order[i], 4096 + i);
    for (int i = 0; i < 4096; ++i) EXPECT_EQ(order[3 + i], i);
}

}  // namespace
