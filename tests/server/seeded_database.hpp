#pragma once
// A migrated database per test, copied from one template that each suite seeds once: migrating
// takes long, copying a file does not.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "core/log.hpp"
#include "sql/migrate.hpp"
#include "sql/pool.hpp"
#include "support/migrated_database.hpp"

namespace server_test {

// Returns the whole file as bytes in a string; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Gives each test `pool` over its own copy, at `db_path` = `dir` / "corvanta.db", of a migrated
// database that `Suite::seed(sqlite::Pool&)` fills once per suite; `dir` is a fresh folder removed
// with everything in it after the test. Derived fixtures that override SetUp call this one first.
template <class Suite>
class SeededDatabaseTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        template_path = test_support::unique_database_path("server_template");
        auto opened = sqlite::Pool::open(template_path);
        ASSERT_TRUE(opened.has_value());
        core::log::CaptureSink quiet;
        storage_sqlite::migrate(**opened);
        Suite::seed(**opened);
        if (::testing::Test::HasFatalFailure()) return;
        // Copies take only the main file, so everything must be in it.
        ASSERT_TRUE((*opened)->execute_script("PRAGMA wal_checkpoint(TRUNCATE)"));
    }
    static void TearDownTestSuite() { test_support::remove_database(template_path); }

    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvanta-server-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        db_path = dir / "corvanta.db";
        std::filesystem::copy_file(template_path, db_path);
        auto opened = sqlite::Pool::open(db_path.string());
        ASSERT_TRUE(opened.has_value());
        pool = *opened;
    }
    void TearDown() override {
        pool.reset();
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    static inline std::string template_path;
    std::filesystem::path dir;
    std::filesystem::path db_path;
    std::shared_ptr<sqlite::Pool> pool;
};

}  // namespace server_test
