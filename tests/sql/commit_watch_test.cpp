// The commit watch: every commit by another connection counts as a change, reads and the watch's
// own reads do not.
#include "sql/commit_watch.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using test_support::TempDir;

// A database with one table, a watch on it and a second connection that stands for any other
// writer (of this process or another: the log index they share is the same memory).
struct Watched {
    Watched() {
        auto opened = sqlite::Connection::open(path);
        if (!opened) throw std::runtime_error(opened.error().to_string());
        other.emplace(std::move(*opened));
        if (auto made = other->execute_script("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1);"); !made) {
            throw std::runtime_error(made.error().to_string());
        }
        auto watching = sqlite::CommitWatch::open(path);
        if (!watching) throw std::runtime_error(watching.error().to_string());
        watch.emplace(std::move(*watching));
    }
    bool unchanged() {
        auto same = watch->unchanged();
        EXPECT_TRUE(same) << same.error().to_string();
        return same && *same;
    }

    TempDir dir;
    const std::string path = dir.file("watched.db");
    std::optional<sqlite::Connection> other;
    std::optional<sqlite::CommitWatch> watch;
};

TEST(CommitWatch, WithoutAMarkNothingIsKnownUnchanged) {
    Watched db;
    EXPECT_FALSE(db.unchanged());
    ASSERT_TRUE(db.watch->mark());
    EXPECT_TRUE(db.unchanged());
}

TEST(CommitWatch, EveryCommitOfAnotherConnectionCountsAndReadsDoNot) {
    struct Case {
        const char* name;
        std::function<void(sqlite::Connection&)> act;
        bool unchanged;
    };
    auto run = [](const char* sql) {
        return [sql](sqlite::Connection& c) { ASSERT_TRUE(c.execute_script(sql)) << sql; };
    };
    const std::vector<Case> cases = {
        {"a read", [](sqlite::Connection& c) { ASSERT_TRUE(c.query("SELECT v FROM t")); }, true},
        {"a read transaction", run("BEGIN; SELECT v FROM t; COMMIT;"), true},
        {"an insert", run("INSERT INTO t VALUES (2)"), false},
        {"an update", run("UPDATE t SET v = v + 1"), false},
        {"a delete", run("DELETE FROM t"), false},
        {"a transaction of several writes", run("BEGIN; INSERT INTO t VALUES (3); DELETE FROM t; COMMIT;"), false},
        {"a write after the log was emptied", run("PRAGMA wal_checkpoint(TRUNCATE); INSERT INTO t VALUES (4);"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Watched db;
        ASSERT_TRUE(db.watch->mark());
        ASSERT_TRUE(db.unchanged());
        c.act(*db.other);
        EXPECT_EQ(db.unchanged(), c.unchanged);
        // Marked again, the database as it stands is the one compared with.
        ASSERT_TRUE(db.watch->mark());
        EXPECT_TRUE(db.unchanged());
    }
}

// The watch's own reads (of what the mark stands for) are no change.
TEST(CommitWatch, ItsOwnReadsAreNoChange) {
    Watched db;
    ASSERT_TRUE(db.watch->mark());
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(db.watch->connection().query("SELECT v FROM t"));
        EXPECT_TRUE(db.unchanged());
    }
    ASSERT_TRUE(db.other->execute("INSERT INTO t VALUES (5)"));
    EXPECT_FALSE(db.unchanged());
    EXPECT_FALSE(db.unchanged());
}

}  // namespace
