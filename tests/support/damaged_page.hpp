#pragma once
// Damage as a disk or a copy gone wrong leaves it: bytes of one page of a table's b-tree
// overwritten in the database file, the file's header and every other page left as they were.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "sql/sqlite.hpp"

namespace test_support {

// Overwrites the head of the root page of `table` in the database file at `path` with garbage,
// after emptying the write-ahead log into the file (so no copy of the page outlives the damage
// there). Connections that keep the page in their cache may still read the sound copy.
inline void damage_table_page(const std::filesystem::path& path, const std::string& table) {
    std::int64_t root = 0;
    std::int64_t page_size = 0;
    {
        auto db = sqlite::Connection::open(path.string());
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(db->execute_script("PRAGMA wal_checkpoint(TRUNCATE)"));
        auto rows = db->query("SELECT rootpage FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
        ASSERT_TRUE(rows.has_value() && !rows->empty()) << table;
        root = rows->front().get_at<std::int64_t>(0).value_or(0);
        auto size = db->query("PRAGMA page_size");
        ASSERT_TRUE(size.has_value() && !size->empty());
        page_size = size->front().get_at<std::int64_t>(0).value_or(0);
    }
    ASSERT_GT(root, 1) << "page 1 holds the file's header";
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(file.good());
    file.seekp((root - 1) * page_size);
    const std::string garbage(64, '\xA5');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
    ASSERT_TRUE(file.good());
}

}  // namespace test_support
