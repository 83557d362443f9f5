#include "sql/write_lane.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "sql/pool.hpp"
#include "support/temp_dir.hpp"
#include "support/thread_lane.hpp"

namespace {

using sqlite::Connection;
using sqlite::GroupedWrite;
using test_support::TempDir;

// A pool over a fresh file with a table of booked names; a name "late" may only be committed
// with a parent row (the key is checked at the commit), so a commit can be made to fail.
struct Books {
    Books() {
        auto opened = sqlite::Pool::open(dir.file("books.db"), 3);
        EXPECT_TRUE(opened) << opened.error().to_string();
        pool = *opened;
        EXPECT_TRUE(
            pool->execute_script("CREATE TABLE parents (id INTEGER PRIMARY KEY);"
                                 "CREATE TABLE names (name TEXT NOT NULL, parent INTEGER REFERENCES parents (id) "
                                 "DEFERRABLE INITIALLY DEFERRED)"));
    }
    // The names committed so far, in insertion order, as another connection sees them.
    std::vector<std::string> committed() {
        auto other = pool->acquire();
        EXPECT_TRUE(other);
        std::vector<std::string> names;
        auto rows = (*other)->query("SELECT name FROM names ORDER BY rowid");
        EXPECT_TRUE(rows);
        for (const auto& row : *rows) names.push_back(row.get_at<std::string>(0).value_or("?"));
        return names;
    }
    TempDir dir;
    std::shared_ptr<sqlite::Pool> pool;
};

// What one write of a case does: insert its name and keep it, refuse before or after inserting,
// throw after inserting, or insert a row whose key fails the commit.
enum class Does { Keep, RefuseUntouched, RefuseAfterInsert, ThrowAfterInsert, BreakCommit };

struct Probe {
    std::string name;
    Does does;
    int runs = 0;
    // Names of this transaction other connections could already see when it ran.
    std::vector<std::string> seen_committed;
};

GroupedWrite write_of(Probe& probe, Books& books) {
    return GroupedWrite{[&probe, &books](Connection& connection) {
                            ++probe.runs;
                            probe.seen_committed = books.committed();
                            if (probe.does == Does::RefuseUntouched) return false;
                            const std::int64_t parent = probe.does == Does::BreakCommit ? 99 : 0;
                            auto inserted =
                                connection.execute("INSERT INTO names (name, parent) VALUES (?1, ?2)", probe.name,
                                                   parent == 0 ? std::optional<std::int64_t>() : std::optional(parent));
                            EXPECT_TRUE(inserted) << inserted.error().to_string();
                            if (probe.does == Does::ThrowAfterInsert) throw std::runtime_error("out of memory");
                            return probe.does != Does::RefuseAfterInsert;
                        },
                        std::nullopt, nullptr};
}

// Grouped writes share one transaction and its commit; a refusal undoes only its own rows, also
// when it had written some (the others are then written again); a body that throws counts as a
// refusal; a commit that fails is every kept write's failure, and nothing of them is stored.
TEST(GroupedWrites, ShareOneTransactionAndFailOnlyWhereTheyMust) {
    const struct {
        const char* name;
        std::vector<Does> writes;
        std::vector<std::string> stored;  // names, in order
        std::vector<int> runs;            // how often each body ran
        bool committed;                   // the kept writes' outcome
        bool one_transaction;             // nothing committed before the last body ran
    } cases[] = {
        {"all kept", {Does::Keep, Does::Keep, Does::Keep}, {"w0", "w1", "w2"}, {1, 1, 1}, true, true},
        {"a refusal before writing",
         {Does::Keep, Does::RefuseUntouched, Does::Keep},
         {"w0", "w2"},
         {1, 1, 1},
         true,
         true},
        {"a refusal after writing",
         {Does::Keep, Does::RefuseAfterInsert, Does::Keep},
         {"w0", "w2"},
         {2, 1, 1},
         true,
         false},
        {"a body that throws",
         {Does::Keep, Does::Keep, Does::ThrowAfterInsert, Does::Keep},
         {"w0", "w1", "w3"},
         {2, 2, 1, 1},
         true,
         false},
        {"a refusal alone", {Does::RefuseAfterInsert}, {}, {1}, true, true},
        {"a failing commit", {Does::Keep, Does::BreakCommit}, {}, {1, 1}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Books books;
        std::vector<Probe> probes;
        for (std::size_t i = 0; i < c.writes.size(); ++i)
            probes.push_back({"w" + std::to_string(i), c.writes[i], 0, {}});
        std::vector<GroupedWrite> writes;
        for (auto& probe : probes) writes.push_back(write_of(probe, books));
        std::vector<GroupedWrite*> handed;
        for (auto& write : writes) handed.push_back(&write);

        sqlite::run_grouped_writes(*books.pool, handed);

        EXPECT_EQ(books.committed(), c.stored);
        for (std::size_t i = 0; i < probes.size(); ++i) {
            SCOPED_TRACE(probes[i].name);
            EXPECT_EQ(probes[i].runs, c.runs[i]);
            if (c.one_transaction) {
                EXPECT_TRUE(probes[i].seen_committed.empty()) << "one transaction, one commit";
            }
            ASSERT_TRUE(writes[i].outcome.has_value());
            const bool refused = c.writes[i] == Does::RefuseUntouched || c.writes[i] == Does::RefuseAfterInsert ||
                                 c.writes[i] == Does::ThrowAfterInsert;
            EXPECT_EQ(writes[i].outcome->has_value(), refused || c.committed);
            EXPECT_EQ(writes[i].thrown != nullptr, c.writes[i] == Does::ThrowAfterInsert);
        }
    }
}

// Without a lane the write runs on the caller in a transaction of its own; a lane's refusal (a
// stopping server) is an error and runs nothing; what the body throws reaches the caller.
TEST(GroupedWrites, OneWriteRunsOnTheCallersLaneOrElseOnTheCaller) {
    Books books;
    const auto insert = [](std::string name, std::thread::id& ran_on) {
        return [name, &ran_on](Connection& connection) {
            ran_on = std::this_thread::get_id();
            return connection.execute("INSERT INTO names (name) VALUES (?1)", name).has_value();
        };
    };
    std::thread::id ran_on;
    ASSERT_TRUE(sqlite::run_grouped_write(*books.pool, insert("here", ran_on)));
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    {
        test_support::ThreadLane lane(false);
        const sqlite::WriteLaneScope scope(lane);
        ASSERT_TRUE(sqlite::run_grouped_write(*books.pool, insert("there", ran_on)));
        EXPECT_NE(ran_on, std::this_thread::get_id());
        EXPECT_THROW((void)sqlite::run_grouped_write(*books.pool, [](Connection&) -> bool { throw std::bad_alloc(); }),
                     std::bad_alloc);
    }
    {
        test_support::ThreadLane stopping(true);
        const sqlite::WriteLaneScope scope(stopping);
        ran_on = {};
        auto refused = sqlite::run_grouped_write(*books.pool, insert("never", ran_on));
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().to_string().find("stopping"), std::string::npos);
        EXPECT_EQ(ran_on, std::thread::id());
    }
    EXPECT_EQ(books.committed(), (std::vector<std::string>{"here", "there"}));
}

}  // namespace
