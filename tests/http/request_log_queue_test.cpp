#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "http/request_log.hpp"
#include "shared/audit_chain.hpp"
#include "support/api_fixture.hpp"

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

// A stop waits for the rows already handed to the writer: the wait ends when the last of them is
// written, and no later than its deadline while the writer is held up.
TEST(RequestLogQueue, DrainWaitsForQueuedRowsWithinItsDeadline) {
    const api::BackgroundRunner runner = api::detached_thread_runner();
    using namespace std::chrono_literals;
    EXPECT_TRUE(api::drain_background_writes(std::chrono::steady_clock::now() + 5s)) << "nothing queued";

    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> holding;
    runner([&holding, released] {
        holding.set_value();
        released.wait();
    });
    holding.get_future().wait();
    std::atomic<int> written = 0;
    for (int i = 0; i < 100; ++i) runner([&written] { ++written; });

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(api::drain_background_writes(started + 200ms)) << "the writer is held";
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    EXPECT_EQ(written.load(), 0);

    std::thread later([&release] {
        std::this_thread::sleep_for(100ms);
        release.set_value();
    });
    EXPECT_TRUE(api::drain_background_writes(std::chrono::steady_clock::now() + 60s));
    EXPECT_EQ(written.load(), 100);
    later.join();
}

// The rows of the jobs queued while the writer was busy are written together when it gets to
// them: all of them, in the order given, chained. A row the books refuse takes only itself
// away: the round is written again row by row. drain_background_writes waits for every one of them.
TEST(RequestLogQueue, WritesTheQueuedRowsOfARoundTogetherInOrder) {
    apitest::ApiFixture fx;
    // The audit log refuses one row: its round can no longer be written in one transaction.
    apitest::exec(fx.pool(),
                  "CREATE TRIGGER refuse_bad BEFORE INSERT ON audit_log WHEN NEW.entity_id = 'bad' BEGIN "
                  "SELECT RAISE(ABORT, 'refused'); END");
    const api::BackgroundRunner runner = api::detached_thread_runner();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    runner([released] { released.wait(); });

    const std::shared_ptr<sqlite::Pool> pool = fx.state().pool;
    std::vector<std::string> written;
    for (int i = 0; i < 40; ++i) {
        api::RequestLogEntry entry;
        entry.method = "POST";
        entry.path = "/api/v1/relations";
        entry.user = "u_clerk";
        entry.company = "acme";
        entry.entity_type = "relations";
        entry.entity_id = i == 17 ? "bad" : std::to_string(i);
        if (i != 17) written.push_back(entry.entity_id);
        runner([pool, entry] { api::write_request_log(*pool, entry); });
    }
    EXPECT_FALSE(api::drain_background_writes(std::chrono::steady_clock::now() + std::chrono::milliseconds(50)))
        << "the writer is still held";
    release.set_value();
    ASSERT_TRUE(api::drain_background_writes(std::chrono::steady_clock::now() + std::chrono::seconds(60)));

    auto rows = fx.pool().query("SELECT entity_id FROM audit_log ORDER BY id");
    ASSERT_TRUE(rows);
    std::vector<std::string> stored;
    for (const auto& row : *rows) stored.push_back(row.get_at<std::string>(0).value_or("?"));
    EXPECT_EQ(stored, written);
    auto verdict = audit_chain::verify_chain(fx.pool());
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->ok);
    EXPECT_EQ(verdict->chained_rows, static_cast<std::int64_t>(written.size()));
}

// A request is answered as a success only once its own row is kept: the request whose row the
// audit log refuses is answered 500, saying that its change stands without it; the requests
// whose rows the same writer kept are answered as their handlers did.
TEST(RequestLogQueue, ARequestWhoseRowWasNotKeptIsNotAnsweredAsASuccess) {
    apitest::ApiFixture fx;
    apitest::exec(fx.pool(),
                  "CREATE TRIGGER refuse_lost BEFORE INSERT ON audit_log WHEN NEW.entity_id = 'lost' BEGIN "
                  "SELECT RAISE(ABORT, 'refused'); END");
    const api::BackgroundRunner runner = api::detached_thread_runner();
    // The writer is held, so the requests' rows meet in its next rounds.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    runner([released] { released.wait(); });

    const std::vector<std::string> ids = {"r0", "r1", "lost", "r3", "r4", "r5"};
    std::vector<api::Response> answers(ids.size());
    std::atomic<std::size_t> handled = 0;
    const api::Handler created = [&handled](api::Request&) {
        ++handled;
        return api::Response::json(201, R"({"status":"created"})");
    };
    std::vector<std::thread> requests;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        requests.emplace_back([&, i] {
            auto request = apitest::make_request("POST", "/api/v1/relations/" + ids[i] + "?company_id=acme",
                                                 {{"x-session-id", "sess-clerk"}});
            const api::RequestScope scope = api::anonymous_scope(request);
            answers[i] = api::request_log_middleware(fx.state(), request, scope, created, runner);
        });
    }
    while (handled.load() < ids.size()) std::this_thread::yield();
    release.set_value();
    for (auto& request : requests) request.join();

    for (std::size_t i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(ids[i]);
        if (ids[i] == "lost") {
            EXPECT_EQ(answers[i].status, 500);
            EXPECT_NE(answers[i].body.find(R"("error_key":"error.storage")"), std::string::npos) << answers[i].body;
            EXPECT_NE(answers[i].body.find("The change was stored, but its audit row could not be written"),
                      std::string::npos)
                << answers[i].body;
        } else {
            EXPECT_EQ(answers[i].status, 201);
            EXPECT_EQ(answers[i].body, R"({"status":"created"})");
        }
    }
    auto rows = fx.pool().query("SELECT entity_id FROM audit_log ORDER BY entity_id");
    ASSERT_TRUE(rows);
    std::vector<std::string> stored;
    for (const auto& row : *rows) stored.push_back(row.get_at<std::string>(0).value_or("?"));
    EXPECT_EQ(stored, (std::vector<std::string>{"r0", "r1", "r3", "r4", "r5"}));
    auto verdict = audit_chain::verify_chain(fx.pool());
    ASSERT_TRUE(verdict);
    EXPECT_TRUE(verdict->ok);
}

}  // namespace
