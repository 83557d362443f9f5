#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "server/write_queue.hpp"
#include "sql/pool.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using server::WriteQueue;

// Waits (bounded) until `done` holds; the bound only guards against a hung test.
template <class F>
bool eventually_true(F done) {
    for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(5ms);
    return done();
}

// Counts how many of its copies' owners were destroyed, and whether any ran.
struct Tally {
    std::atomic<int> ran{0};
    std::atomic<int> destroyed{0};
};
struct Counted {
    explicit Counted(std::shared_ptr<Tally> t) : tally(std::move(t)) {}
    Counted(Counted&& other) noexcept : tally(std::move(other.tally)) {}
    ~Counted() {
        if (tally) ++tally->destroyed;
    }
    void operator()() { ++tally->ran; }
    std::shared_ptr<Tally> tally;
};

TEST(WriteQueue, ShortJobsFollowEachOtherOnTheLeadThreadInOrder) {
    WriteQueue queue(3, 10s);
    std::mutex mutex;
    std::vector<int> order;
    std::set<std::thread::id> threads;
    std::promise<void> done;
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(queue.post([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            threads.insert(std::this_thread::get_id());
            if (i == 199) done.set_value();
        }));
    }
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    std::lock_guard lock(mutex);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(threads.size(), 1u) << "no other thread steps in while the lead keeps up";
}

TEST(WriteQueue, JobsBehindALeadHeldUpRunOnTheOtherThreads) {
    WriteQueue queue(3, 1ms);
    std::promise<void> second_ran;
    std::promise<void> third_ran;
    std::atomic<bool> first_still_running{false};
    std::promise<std::thread::id> first_thread;
    std::promise<void> first_done;
    ASSERT_TRUE(queue.post([&] {
        first_still_running = true;
        first_thread.set_value(std::this_thread::get_id());
        // Held until the jobs posted behind it have run elsewhere (bounded, so a fault fails
        // the test instead of hanging it).
        (void)second_ran.get_future().wait_for(30s);
        first_still_running = false;
        first_done.set_value();
    }));
    const std::thread::id lead = first_thread.get_future().get();
    std::thread::id second_thread;
    bool ran_beside_the_first = false;
    ASSERT_TRUE(queue.post([&] {
        second_thread = std::this_thread::get_id();
        ran_beside_the_first = first_still_running;
        (void)third_ran.get_future().wait_for(30s);
        second_ran.set_value();
    }));
    // Two jobs held up at once: the third runs on the last thread.
    ASSERT_TRUE(queue.post([&] { third_ran.set_value(); }));
    first_done.get_future().wait();
    queue.stop();
    EXPECT_TRUE(ran_beside_the_first);
    EXPECT_NE(second_thread, lead);
}

TEST(WriteQueue, StopFinishesTheJobUnderWayAndDropsTheRestUnrun) {
    auto tally = std::make_shared<Tally>();
    auto probes = std::make_shared<Tally>();
    WriteQueue queue(1, 1ms);
    std::promise<void> release;
    std::promise<void> started;
    bool finished = false;
    ASSERT_TRUE(queue.post([&] {
        started.set_value();
        release.get_future().wait();
        finished = true;
    }));
    started.get_future().wait();
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.post(Counted(tally)));

    std::thread stopper([&] { queue.stop(); });
    // Once a post is refused the queue is stopping; only then may the held job end.
    while (queue.post(Counted(probes))) std::this_thread::sleep_for(1ms);
    release.set_value();
    stopper.join();

    EXPECT_TRUE(finished);
    EXPECT_EQ(tally->ran, 0);
    EXPECT_EQ(probes->ran, 0);
    // Each job's owner is destroyed once the queue lets it go (moved-from shells count nothing).
    EXPECT_EQ(tally->destroyed, 3);
    EXPECT_FALSE(queue.post(Counted(probes)));
    queue.stop();
}

// A write handed over as a lane: it runs on the lead, in turn with the posted jobs, and the
// caller goes on only once it has; what it throws comes back to the caller; a stop that drops
// it unrun lets the caller go with false instead of leaving it waiting.
TEST(WriteQueue, RunHandsTheBodyToTheLeadAndWaitsForIt) {
    WriteQueue queue(2, 10s);
    std::promise<std::thread::id> lead;
    ASSERT_TRUE(queue.post([&] { lead.set_value(std::this_thread::get_id()); }));
    const std::thread::id lead_thread = lead.get_future().get();

    std::thread::id body_thread;
    int writes = 0;
    EXPECT_TRUE(queue.run([&] {
        body_thread = std::this_thread::get_id();
        ++writes;
    }));
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(body_thread, lead_thread);

    EXPECT_THROW((void)queue.run([] { throw std::runtime_error("disk full"); }), std::runtime_error);
    EXPECT_TRUE(queue.run([&] { ++writes; })) << "the lead goes on after a body that threw";
    EXPECT_EQ(writes, 2);

    // Held on the lead, with a second body waiting behind it, while the queue stops.
    std::promise<void> release;
    std::promise<void> held;
    ASSERT_TRUE(queue.post([&] {
        held.set_value();
        release.get_future().wait();
    }));
    held.get_future().wait();
    bool dropped_ran = false;
    std::promise<bool> dropped;
    std::thread caller([&] { dropped.set_value(queue.run([&] { dropped_ran = true; })); });
    auto outcome = dropped.get_future();
    EXPECT_EQ(outcome.wait_for(50ms), std::future_status::timeout) << "the caller waits for its turn";
    std::thread stopper([&] { queue.stop(); });
    while (queue.post([] {})) std::this_thread::sleep_for(1ms);
    release.set_value();
    stopper.join();
    caller.join();
    EXPECT_FALSE(outcome.get());
    EXPECT_FALSE(dropped_ran);
    EXPECT_FALSE(queue.run([] {}));
}

// A pool with a table of names, and grouped writes that insert one name each and note where
// they ran and what another connection could already see then.
struct NameBooks {
    NameBooks() {
        auto opened = sqlite::Pool::open(dir.file("books.db"), 4);
        EXPECT_TRUE(opened) << opened.error().to_string();
        pool = *opened;
        EXPECT_TRUE(pool->execute_script("CREATE TABLE names (name TEXT NOT NULL)"));
    }
    std::int64_t committed() {
        auto other = pool->acquire();
        EXPECT_TRUE(other);
        auto row = (*other)->query_optional("SELECT COUNT(*) FROM names");
        return row && *row ? (**row).get_at<std::int64_t>(0).value_or(-1) : -1;
    }
    test_support::TempDir dir;
    std::shared_ptr<sqlite::Pool> pool;
};

struct NameWrite {
    NameWrite(NameBooks& books, std::string name)
        : write{[this, &books, name = std::move(name)](sqlite::Connection& connection) {
                    thread = std::this_thread::get_id();
                    seen_committed = books.committed();
                    return connection.execute("INSERT INTO names (name) VALUES (?1)", name).has_value();
                },
                std::nullopt, nullptr} {}
    sqlite::GroupedWrite write;
    std::thread::id thread;
    std::int64_t seen_committed = -1;
};

// Runs `queue.run_grouped` for `write` on a thread of its own.
std::thread grouped_on_thread(WriteQueue& queue, NameBooks& books, NameWrite& write) {
    return std::thread([&queue, &books, &write] { queue.run_grouped(*books.pool, write.write); });
}

// Three grouped writes ("w0" to "w2") queued one after the other, each by a caller of its own.
struct QueuedWrites {
    QueuedWrites(WriteQueue& queue, NameBooks& books) {
        for (int i = 0; i < 3; ++i) {
            writes.push_back(std::make_unique<NameWrite>(books, "w" + std::to_string(i)));
            callers.push_back(grouped_on_thread(queue, books, *writes.back()));
            EXPECT_TRUE(eventually_true([&] { return queue.waiting() == static_cast<std::size_t>(i + 1); }));
        }
    }
    void join() {
        for (auto& caller : callers) caller.join();
    }
    std::vector<std::unique_ptr<NameWrite>> writes;
    std::vector<std::thread> callers;
};

// A grouped write ("first") that holds its transaction open from its start until released (at
// most 30 s), noting the thread it ran on.
struct HeldWrite {
    std::promise<void> writing;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::thread::id ran_on;
    sqlite::GroupedWrite write{[this](sqlite::Connection& connection) {
                                   ran_on = std::this_thread::get_id();
                                   writing.set_value();
                                   (void)released.wait_for(30s);
                                   return connection.execute("INSERT INTO names (name) VALUES ('first')").has_value();
                               },
                               std::nullopt, nullptr};
};

// A grouped write runs on the lead, never on its caller, the queue idle or not; writes waiting
// behind a busy lead run on it in one transaction with one commit; a stopped queue runs nothing and
// says why.
TEST(WriteQueue, GroupedWritesRunOnTheLeadAloneOrTogether) {
    NameBooks books;
    WriteQueue queue(2, 10s);
    NameWrite alone(books, "alone");
    queue.run_grouped(*books.pool, alone.write);
    ASSERT_TRUE(alone.write.outcome && *alone.write.outcome);
    EXPECT_NE(alone.thread, std::this_thread::get_id()) << "an idle queue still writes on its own thread";

    std::promise<std::thread::id> lead;
    std::promise<void> release;
    ASSERT_TRUE(queue.post([&] {
        lead.set_value(std::this_thread::get_id());
        release.get_future().wait();
    }));
    const std::thread::id lead_thread = lead.get_future().get();
    EXPECT_EQ(alone.thread, lead_thread);
    QueuedWrites queued(queue, books);
    release.set_value();
    queued.join();
    for (const auto& write : queued.writes) {
        ASSERT_TRUE(write->write.outcome && *write->write.outcome);
        EXPECT_EQ(write->thread, lead_thread);
        EXPECT_EQ(write->seen_committed, 1) << "only the first write was committed before the group";
    }
    EXPECT_EQ(books.committed(), 4);

    queue.stop();
    NameWrite late(books, "late");
    queue.run_grouped(*books.pool, late.write);
    ASSERT_TRUE(late.write.outcome);
    ASSERT_FALSE(*late.write.outcome);
    EXPECT_NE(late.write.outcome->error().to_string().find("stopping"), std::string::npos);
    EXPECT_EQ(late.thread, std::thread::id());
}

// Grouped writes queued behind a write under way run after it on the lead thread, in one
// transaction, none of them on a waiting caller; a job queued behind them runs after them, and a
// write alone afterwards runs on the lead again.
TEST(WriteQueue, GroupedWritesBehindOneUnderWayRunTogetherOnTheLead) {
    NameBooks books;
    WriteQueue queue(2, 10s);
    HeldWrite first;
    std::thread first_caller([&] { queue.run_grouped(*books.pool, first.write); });
    const std::thread::id first_thread = first_caller.get_id();
    first.writing.get_future().wait();

    QueuedWrites queued(queue, books);
    std::vector<std::thread::id> waiting_callers;
    for (const auto& caller : queued.callers) waiting_callers.push_back(caller.get_id());
    std::promise<std::pair<std::thread::id, std::int64_t>> job;
    ASSERT_TRUE(queue.post([&] { job.set_value({std::this_thread::get_id(), books.committed()}); }));
    first.release.set_value();
    first_caller.join();
    queued.join();
    ASSERT_TRUE(first.write.outcome && *first.write.outcome);
    // The job ran on the lead: the queue's lead thread takes jobs unless held up past the patience.
    const auto [lead_thread, committed_before_job] = job.get_future().get();
    EXPECT_EQ(first.ran_on, lead_thread);
    EXPECT_NE(first.ran_on, first_thread);
    EXPECT_EQ(committed_before_job, 4) << "the job waited for the grouped writes queued before it";
    for (std::size_t i = 0; i < queued.writes.size(); ++i) {
        const auto& write = *queued.writes[i];
        ASSERT_TRUE(write.write.outcome && *write.write.outcome);
        EXPECT_EQ(write.thread, lead_thread);
        for (const auto& caller : waiting_callers) EXPECT_NE(write.thread, caller) << "write " << i;
        EXPECT_EQ(write.seen_committed, 1) << "one transaction after the first write's";
    }

    NameWrite alone(books, "alone");
    queue.run_grouped(*books.pool, alone.write);
    ASSERT_TRUE(alone.write.outcome && *alone.write.outcome);
    EXPECT_EQ(alone.thread, lead_thread);
}

// A write held past the patience keeps the grouped writes over its database waiting for it: a
// second transaction beside it would only wait for its commit and then commit on its own. They
// follow it on the lead in one transaction; a write over another database still runs on another
// thread meanwhile.
TEST(WriteQueue, GroupedWritesBehindOneHeldPastThePatienceWaitForItOnTheLeadAndHoldNothingBehindThem) {
    NameBooks books;
    NameBooks elsewhere;
    WriteQueue queue(3, 1ms);
    HeldWrite first;
    std::thread first_caller([&] { queue.run_grouped(*books.pool, first.write); });
    first.writing.get_future().wait();

    NameWrite other(elsewhere, "other");
    queue.run_grouped(*elsewhere.pool, other.write);
    ASSERT_TRUE(other.write.outcome && *other.write.outcome);
    EXPECT_NE(other.thread, first.ran_on) << "another database's write does not wait for the held one";

    QueuedWrites queued(queue, books);
    // Well past the patience: a helper that would step in has had its turn.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(queue.waiting(), 3u);
    // What is queued behind the waiting writes is not held up by them: a helper takes it.
    NameWrite behind(elsewhere, "behind");
    queue.run_grouped(*elsewhere.pool, behind.write);
    ASSERT_TRUE(behind.write.outcome && *behind.write.outcome);
    EXPECT_NE(behind.thread, first.ran_on);
    EXPECT_EQ(queue.waiting(), 3u) << "the writes over the held database still wait for its writer";
    first.release.set_value();
    first_caller.join();
    queued.join();
    ASSERT_TRUE(first.write.outcome && *first.write.outcome);
    for (std::size_t i = 0; i < queued.writes.size(); ++i) {
        const auto& write = *queued.writes[i];
        ASSERT_TRUE(write.write.outcome && *write.write.outcome);
        EXPECT_EQ(write.thread, first.ran_on) << "write " << i;
        EXPECT_EQ(write.seen_committed, 1) << "one transaction after the first write's, write " << i;
    }
    EXPECT_EQ(books.committed(), 4);
}

}  // namespace
