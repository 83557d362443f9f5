#pragma once
// Test databases migrated with every embedded script. Migrating takes long, so each distinct
// seed is migrated once per process into a template file and every test gets a copy of it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "sql/migrate.hpp"
#include "sql/pool.hpp"

namespace test_support {

// The seed most repository tests start from.
inline constexpr std::string_view two_companies =
    "INSERT INTO companies (id, name) VALUES ('acme', 'Acme'), ('other', 'Other')";

// Returns each row `sql` reads as its columns joined by "|", a NULL as "-"; a failing query fails
// the test and gives no rows.
inline std::vector<std::string> rows_as_text(sqlite::Pool& pool, std::string_view sql) {
    auto found = pool.query(sql);
    EXPECT_TRUE(found.has_value()) << sql;
    std::vector<std::string> out;
    if (!found) return out;
    for (const auto& row : *found) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            auto value = row.get_at<std::optional<std::string>>(i);
            line += (i > 0 ? "|" : "") + (value && *value ? **value : std::string("-"));
        }
        out.push_back(line);
    }
    return out;
}

// Returns a database file name under the temp dir unique within this process run; thread-safe.
inline std::string unique_database_path(std::string_view tag) {
    static std::atomic<int> counter{0};
    return (std::filesystem::temp_directory_path() /
            ("corvanta_" + std::string(tag) + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) +
             ".db"))
        .string();
}

// Removes a database file with its WAL and shared-memory side files and the record of damage a
// check found in it; missing files are fine.
inline void remove_database(const std::string& path) {
    std::error_code ignored;
    for (const char* suffix : {"", "-wal", "-shm", ".damaged"}) std::filesystem::remove(path + suffix, ignored);
}

// Returns the path of a migrated database holding `seed_sql`, built on first use and removed
// when the process ends; an empty path (with a test failure) when it cannot be built.
inline std::string migrated_template(std::string_view seed_sql) {
    struct Templates {
        std::map<std::string, std::string, std::less<>> paths;
        pid_t owner = ::getpid();
        // A child forked by a test ends without taking the parent's templates along.
        ~Templates() {
            if (::getpid() != owner) return;
            for (const auto& [seed, path] : paths) remove_database(path);
        }
    };
    static Templates templates;
    if (auto found = templates.paths.find(seed_sql); found != templates.paths.end()) return found->second;

    const std::string path = unique_database_path("template");
    {
        auto pool = sqlite::Pool::open(path);
        EXPECT_TRUE(pool) << pool.error().to_string();
        if (!pool) return {};
        storage_sqlite::migrate(**pool);
        auto seeded = (*pool)->execute_script(seed_sql);
        EXPECT_TRUE(seeded) << seeded.error().to_string();
        // Copies take only the main file, so everything must be in it.
        auto checkpoint = (*pool)->execute_script("PRAGMA wal_checkpoint(TRUNCATE)");
        EXPECT_TRUE(checkpoint) << checkpoint.error().to_string();
        if (!seeded || !checkpoint) {
            remove_database(path);
            return {};
        }
    }
    templates.paths.emplace(std::string(seed_sql), path);
    return path;
}

// Gives each test `pool_` over its own copy of a migrated database seeded by seed_sql(), at
// `path_`; removed after the test. Derived fixtures call SetUp/TearDown of this class.
class MigratedDatabaseTest : public ::testing::Test {
protected:
    // The SQL run once on the freshly migrated template.
    virtual std::string_view seed_sql() const { return two_companies; }

    void SetUp() override {
        const std::string source = migrated_template(seed_sql());
        ASSERT_FALSE(source.empty());
        path_ = unique_database_path("test");
        std::filesystem::copy_file(source, path_);
        auto pool = sqlite::Pool::open(path_);
        ASSERT_TRUE(pool) << pool.error().to_string();
        pool_ = *pool;
    }
    void TearDown() override {
        pool_.reset();
        remove_database(path_);
    }

    // Runs `sql` (one or more statements) on the test's database; a failure fails the test.
    void execute(std::string_view sql) {
        auto done = pool_->execute_script(sql);
        ASSERT_TRUE(done) << done.error().to_string();
    }

    std::string path_;
    std::shared_ptr<sqlite::Pool> pool_;
};

}  // namespace test_support
