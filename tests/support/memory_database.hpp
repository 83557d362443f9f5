#pragma once
// A private in-memory database for tests of the SQL layer itself.

#include <gtest/gtest.h>

#include <utility>

#include "sql/sqlite.hpp"

namespace test_support {

// Returns a new connection to an empty in-memory database; fails the calling test when SQLite
// cannot open one.
inline sqlite::Connection open_memory() {
    auto connection = sqlite::Connection::open(":memory:");
    EXPECT_TRUE(connection.has_value()) << connection.error().to_string();
    return std::move(*connection);
}

}  // namespace test_support
